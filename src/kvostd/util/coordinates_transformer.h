#pragma once

// The affine map from one coordinate system into another, as the
// coordinate-system core keeps it for each pair of systems it links.
//
// Built in one of two ways:
//   - from six stored coefficients (a, b, c, d, e, f), when saved
//     transformations are restored: valid at once. A list that does not hold
//     six values throws std::invalid_argument.
//   - from three source points and the three destination points they
//     correspond to, by the calibration workflows: not valid until
//     `find_transformation` (or `calculate`) has solved it. Source points on
//     one line leave it invalid.
// `transform` throws std::runtime_error "affine_transformation_2d::transform()
// missing transformation matrix" while the map is not valid.
//
// The transformer owns its map for its whole life; it is neither copied nor
// moved (the core holds it through a unique pointer).

#include <array>
#include <memory>
#include <vector>

#include "kvostd/math/affine_transformation_2d.h"
#include "kvostd/math/point_xy_template.h"

namespace kelvora::kvostd::util {

class coordinates_transformer {
public:
    using point = math::point_xy_template<double>;

    explicit coordinates_transformer(const std::vector<double>& coefficients);
    coordinates_transformer(const point& source_0, const point& source_1, const point& source_2,
                            const point& destination_0, const point& destination_1, const point& destination_2);

    coordinates_transformer(const coordinates_transformer&) = delete;
    coordinates_transformer& operator=(const coordinates_transformer&) = delete;

    // Hands the three pairs to the map and solves it; `is_valid` tells the
    // outcome.
    void find_transformation();

    bool is_valid() const;

    // (a, b, c, d, e, f) of the map.
    std::vector<double> transformation_matrix() const;

    point transform(const point& p) const;

    // The names the coordinate-system core calls: `calculate` solves and
    // reports validity, `valid` is `is_valid`.
    bool calculate();
    bool valid() const { return is_valid(); }

private:
    std::array<point, 3> source_points_{};
    std::array<point, 3> destination_points_{};
    std::unique_ptr<math::affine_transformation_2d> transformation_;
};

}  // namespace kelvora::kvostd::util
