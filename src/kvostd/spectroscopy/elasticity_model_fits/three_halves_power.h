#pragma once

// d^(3/2), the indentation power of the spherical contact models, as
// d * sqrt(d): within one rounding of pow(d, 1.5), NaN below 0 alike, at a
// fraction of its cost. For the solver's dual numbers the derivative is
// 1.5 * sqrt(d) * d', the arithmetic automatic differentiation of pow(d, 1.5)
// performs.

#include <ceres/jet.h>

#include <cmath>

namespace kelvora::kvostd::spectroscopy {

inline double three_halves_power(double d) {
    return d * std::sqrt(d);
}

template <typename T, int N>
ceres::Jet<T, N> three_halves_power(const ceres::Jet<T, N>& d) {
    using std::sqrt;
    const T root = sqrt(d.a);
    return ceres::Jet<T, N>(d.a * root, (T(1.5) * root) * d.v);
}

}  // namespace kelvora::kvostd::spectroscopy
