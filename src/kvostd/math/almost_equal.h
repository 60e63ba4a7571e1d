#pragma once

// Equality of two doubles within an absolute tolerance: two NaNs count as
// equal, a NaN and a number do not.

#include <cmath>

namespace kelvora::kvostd::math {

inline bool almost_equal(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return tolerance > std::fabs(a - b);
}

}  // namespace kelvora::kvostd::math
