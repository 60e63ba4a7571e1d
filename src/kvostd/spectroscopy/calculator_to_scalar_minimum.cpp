/*
 * Reports the lowest force of a curve with its sign turned, without looking at the positions.
 */
#include "kvostd/spectroscopy/calculator_to_scalar_minimum.h"

#include <algorithm>

namespace kelvora::kvostd::spectroscopy {

const std::string& calculator_to_scalar_minimum::class_name() {
    static const std::string name = "Minimum";
    return name;
}

calculator_to_scalar::result calculator_to_scalar_minimum::calculate(const input& in) {
    const auto& forces = in.y->data_;
    result r;
    r.unit = in.y->physical_.unit_;
    // An empty range has no element to dereference. Forces {1, -3, 2} give 3.
    r.value = forces.empty() ? -0.0 : -*std::min_element(forces.begin(), forces.end());
    return r;
}

}  // namespace kelvora::kvostd::spectroscopy
