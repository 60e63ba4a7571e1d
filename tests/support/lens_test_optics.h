#pragma once

// The chessboard scene of the lens calibration tests: a board of 2 mm
// squares in place of the sample, seen by the overview camera through test
// optics 80 mm wide with a radial distortion k1 of 0.15, which bends the
// board's rows far more than the default overview's lens does. The whole
// board stays in the picture, clear of the chip's dark patch, wherever the
// stage goes.

#include "simulator/cameras.h"

namespace ozu_test {

inline constexpr double lens_test_square = 2e-3;

inline kelvora::simulator::cameras::camera_optics lens_test_optics() {
    return {2, 80e-3, 0.15, 0.0, 0.0};
}

}  // namespace ozu_test
