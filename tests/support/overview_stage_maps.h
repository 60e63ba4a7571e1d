#pragma once

// The maps between a lens of the simulated overview camera and the stage
// system, as the camera's full format (2592 x 1944) draws the world over a
// field of `field_width` metres without distortion: what a lens/stage
// correlation would have stored, for tests that need a correlated lens.

#include <gtest/gtest.h>

#include <memory>

#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/math/point_xy_template.h"
#include "kvostd/util/coordinates_transformer.h"

namespace ozu_test {

// The stage position (metres) that puts the sample origin at `pixel`. The
// camera draws stage +x to the right and +y upwards, its view centred on the
// pixel grid.
inline kelvora::kvostd::math::point_xy_template<double> overview_stage_of(
    const kelvora::kvostd::math::point_xy_template<double>& pixel, double field_width) {
    const double ppm = 2592 / field_width;
    return {(pixel.x - 1295.5) / ppm, (971.5 - pixel.y) / ppm};
}

// The pixel of a picture of `cols` x `rows` pixels across the field at
// which the overview camera shows the sample point `sample` while the stage
// is at `stage` (metres).
inline kelvora::kvostd::math::point_xy_template<double> overview_pixel_of(
    const kelvora::kvostd::math::point_xy_template<double>& sample,
    const kelvora::kvostd::math::point_xy_template<double>& stage, int cols, int rows, double field_width) {
    const double ppm = cols / field_width;
    return {(cols - 1) / 2.0 + (stage.x - sample.x) * ppm, (rows - 1) / 2.0 + (sample.y - stage.y) * ppm};
}

// Both maps, lens to stage and stage to lens.
inline void add_overview_maps(kelvora::kvostd::core::coordinates_core& coordinates,
                              const kelvora::kvostd::core::system_key& lens,
                              const kelvora::kvostd::core::system_key& stage, double field_width) {
    using kelvora::kvostd::util::coordinates_transformer;
    const kelvora::kvostd::math::point_xy_template<double> a{0, 0}, b{2592, 0}, c{0, 1944};
    const auto sa = overview_stage_of(a, field_width), sb = overview_stage_of(b, field_width),
               sc = overview_stage_of(c, field_width);
    auto forward = std::make_unique<coordinates_transformer>(a, b, c, sa, sb, sc);
    auto backward = std::make_unique<coordinates_transformer>(sa, sb, sc, a, b, c);
    ASSERT_TRUE(forward->calculate());
    ASSERT_TRUE(backward->calculate());
    coordinates.add(lens, stage, std::move(forward));
    coordinates.add(stage, lens, std::move(backward));
}

}  // namespace ozu_test
