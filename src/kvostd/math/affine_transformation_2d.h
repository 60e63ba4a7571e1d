#pragma once

// The affine map between two planes (camera pixels, lens coordinates, stage
// coordinates):
//     x' = a·x + c·y + e
//     y' = b·x + d·y + f
// held as the 2×3 matrix of doubles [[a, c, e], [b, d, f]].
//
// The map is fixed in one of two ways:
//   - by three point pairs (source, destination), handed in one by one with
//     `transformation_vector` and solved by `find_transformation_cv`; the
//     result meets every destination exactly. Only the first three pairs
//     count: later ones are logged and dropped, and stored pairs are never
//     cleared. Source points on one line admit no map; the solution is then
//     the zero matrix and the map is not valid.
//   - by six stored coefficients, `set_transformation_matrix`, which always
//     makes the map valid (six zeros included).
// Coefficient lists run column by column: (a, b, c, d, e, f).
//
// The pairs are solved in single precision, as the calibration workflows
// have always done; the matrix and every transformed point are double.
//
// Errors are thrown plainly, without a log line; the caller decides what
// they mean:
//   std::runtime_error   fewer than three pairs when solving, or
//                        transforming without a valid matrix
//   std::invalid_argument a coefficient list that does not hold six values
//                        (the map is left as it was)
//
// No lock: one thread fills and solves a map before it is shared; afterwards
// it is only read.

#include <memory>
#include <vector>

#include "kvostd/math/point_xy_template.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::math {

class affine_transformation_2d : util::non_copyable_::non_copyable {
public:
    using point = point_xy_template<double>;

    // One corresponding pair: where a point lies in the source plane and
    // where it lies in the destination plane.
    struct point_pair {
        point source;
        point destination;
    };

    affine_transformation_2d();
    virtual ~affine_transformation_2d();

    // Stores the pair as the next of three; a fourth and later pair is only
    // logged.
    void transformation_vector(const point_pair& vector);

    // Solves the map from the three stored pairs and returns whether it is
    // valid. Throws when fewer than three pairs are stored; nothing changes
    // then.
    bool find_transformation_cv();

    // (a, b, c, d, e, f); the map becomes valid whatever the values.
    void set_transformation_matrix(std::vector<double> coefficients);

    // The current matrix as (a, b, c, d, e, f), valid or not; six zeros
    // before any matrix was set or found.
    std::vector<double> transformation_matrix() const;

    bool is_valid() const;

    point transform(const point& p) const;

private:
    struct transformation_data;
    std::unique_ptr<transformation_data> transformation_data_;
};

}  // namespace kelvora::kvostd::math
