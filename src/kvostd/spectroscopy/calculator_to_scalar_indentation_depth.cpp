/*
 * Combines the contact point of the shared elasticity fit with the position of the largest force,
 * which it looks up itself in the unfitted curve.
 */
#include "kvostd/spectroscopy/calculator_to_scalar_indentation_depth.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "kvostd/spectroscopy/calculator_elasticity.h"

namespace kelvora::kvostd::spectroscopy {

calculator_to_scalar_indentation_depth::calculator_to_scalar_indentation_depth()
    : elasticity_(&calculator_elasticity::shared_properties()) {}

const std::string& calculator_to_scalar_indentation_depth::class_name() {
    static const std::string name = "Indentation Depth";
    return name;
}

calculator_to_scalar::result calculator_to_scalar_indentation_depth::calculate(const input& in) {
    const auto& x = in.x->data_;
    const auto& y = in.y->data_;
    const auto fitted = elasticity_->fit(x, y, in.key);

    result r;
    r.unit = in.x->physical_.unit_;
    // Both must be zero: a fit with its contact point at exactly 0 but a nonzero modulus still
    // gets a depth.
    if (fitted.e_modul == 0.0 && fitted.contact_point == 0.0) return r;
    const auto deepest = static_cast<std::size_t>(std::max_element(y.begin(), y.end()) - y.begin());
    // For an empty y, max_element returns the end and the index is 0, hence the separate test.
    // Forces {0, 3, 5, 5} pick index 2.
    r.value =
        deepest < x.size() && !y.empty() ? x[deepest] - fitted.contact_point : std::numeric_limits<double>::quiet_NaN();
    return r;
}

void calculator_to_scalar_indentation_depth::clear_cache() {
    elasticity_->clear_cache();
}

}  // namespace kelvora::kvostd::spectroscopy
