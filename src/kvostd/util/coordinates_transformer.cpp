/*
 * Wraps one affine map that is either filled with coefficients at construction or solved later
 * from three stored point pairs; queries for validity, matrix and transformed points go straight
 * to that map.
 */
#include "kvostd/util/coordinates_transformer.h"

namespace kelvora::kvostd::util {

// The point arrays stay value-initialised on this path; the map rests on the coefficients alone.
coordinates_transformer::coordinates_transformer(const std::vector<double>& coefficients)
    : transformation_(std::make_unique<math::affine_transformation_2d>()) {
    transformation_->set_transformation_matrix(coefficients);
}

coordinates_transformer::coordinates_transformer(const point& source_0, const point& source_1, const point& source_2,
                                                 const point& destination_0, const point& destination_1,
                                                 const point& destination_2)
    : source_points_{source_0, source_1, source_2},
      destination_points_{destination_0, destination_1, destination_2},
      transformation_(std::make_unique<math::affine_transformation_2d>()) {}

void coordinates_transformer::find_transformation() {
    // Pairs are matched by index, so source_1 must correspond to destination_1; all three go in
    // before the solve below.
    for (std::size_t i = 0; i < source_points_.size(); ++i)
        transformation_->transformation_vector({source_points_[i], destination_points_[i]});
    transformation_->find_transformation_cv();
}

bool coordinates_transformer::is_valid() const {
    // The null test comes first, so a missing map reads as invalid instead of being dereferenced.
    return transformation_ && transformation_->is_valid();
}

std::vector<double> coordinates_transformer::transformation_matrix() const {
    return transformation_->transformation_matrix();
}

coordinates_transformer::point coordinates_transformer::transform(const point& p) const {
    return transformation_->transform(p);
}

bool coordinates_transformer::calculate() {
    find_transformation();
    return is_valid();
}

}  // namespace kelvora::kvostd::util
