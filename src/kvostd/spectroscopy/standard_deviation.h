#pragma once

// Sample standard deviation of a set of values, the spread of the scalar results
// of many curves and the noise level of a force curve's baseline.
//
//   a = max(n, 2),  m = (sum of the values) / a,
//   result = sqrt( sum of (v - m)^2 / (a - 1) ).
//
// For two values or more this is the sample standard deviation (divisor n - 1).
// No value gives 0; a single value v gives |v| / 2. Never fails; NaN or infinity
// among the values propagate.

#include <span>
#include <vector>

namespace kelvora::kvostd::spectroscopy {

double standard_deviation(std::span<const double> values);
double standard_deviation(const std::vector<double>& values);

}  // namespace kelvora::kvostd::spectroscopy
