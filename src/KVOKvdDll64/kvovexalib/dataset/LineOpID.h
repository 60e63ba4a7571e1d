#pragma once

// Keys of the line operations.
//
// The integer value is what callers pass to the channel data exports and what
// a view stores under "LineOp"; the display name of key k is message text
// 1968 + k. Integers arrive through LineOpIdMapper(), which refuses anything
// outside 0 to 5 before an operation is created.

#include "kvostdlib/util/BiMapper.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

enum class LineOpID : int {
    Raw = 0,       // samples unchanged
    Avg = 1,       // mean removed
    Plain = 2,     // straight line removed
    Diff = 3,      // differences of neighbours
    Parable = 4,   // parabola removed
    PolyFit4 = 5,  // fourth-order polynomial removed
};

// Identity on the keys 0 to 5; built once, on first use, and only read after.
const kvostdlib::util::BiMapper<LineOpID, int>& LineOpIdMapper();

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
