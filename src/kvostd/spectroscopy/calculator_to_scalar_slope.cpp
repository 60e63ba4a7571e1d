/*
 * Finds where contact starts, fits a straight line from there to the last force and returns its
 * gradient, turning failures of either step into a plain 0.
 */
#include "kvostd/spectroscopy/calculator_to_scalar_slope.h"

#include <cstddef>
#include <limits>

#include "kvostd/spectroscopy/find_contact_point.h"
#include "kvostd/spectroscopy/linear_fit.h"

namespace kelvora::kvostd::spectroscopy {

const std::string& calculator_to_scalar_slope::class_name() {
    static const std::string name = "Slope";
    return name;
}

calculator_to_scalar::result calculator_to_scalar_slope::calculate(const input& in) {
    const auto& x = in.x->data_;
    const auto& y = in.y->data_;
    result r;
    // Set before the early return, so a NaN result carries the same unit as a valid one.
    if (in.x->physical_.unit_.type_ == util::unit::meter && in.y->physical_.unit_.type_ == util::unit::newton) {
        r.unit.type_ = util::unit::newton_per_meter;
    }
    // Positions would be read past their end.
    if (x.size() < y.size()) {
        r.value = std::numeric_limits<double>::quiet_NaN();
        return r;
    }
    try {
        const auto j = static_cast<std::ptrdiff_t>(find_contact_point(x, y).first);
        const auto n = static_cast<std::ptrdiff_t>(y.size());
        // x is cut at the length of y, so both vectors pair up even when x is longer: contact
        // index 4 with 6 forces leaves two points. Element 1 is the slope, element 0 the
        // intercept.
        r.value = linear_fit(std::vector<double>(x.begin() + j, x.begin() + n),
                             std::vector<double>(y.begin() + j, y.end()))[1];
    } catch (...) {
        // No contact region, no slope.
        r.value = 0.0;
    }
    return r;
}

}  // namespace kelvora::kvostd::spectroscopy
