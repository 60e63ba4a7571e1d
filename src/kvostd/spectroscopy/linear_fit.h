#pragma once

// Least-squares straight line y = intercept + slope * x through paired
// samples, the baseline of the tilt correction and the contact-region fit of
// the slope calculator.
//
// The two normal equations
//     [ N   Sx  ] [intercept]   [ Sy  ]
//     [ Sx  Sxx ] [  slope  ] = [ Sxy ]
// are accumulated in one pass in index order and solved by an LU
// decomposition with partial pivoting. Returns {intercept, slope}.
//
// Inputs that cannot carry a line (lengths differ, fewer than two points)
// give {0, 0}, so subtracting the result changes nothing. A singular system
// (every x equal) is not detected: its coefficients come out infinite or NaN,
// and judging them is the caller's job.

#include <array>
#include <span>
#include <vector>

namespace kelvora::kvostd::spectroscopy {

std::array<double, 2> linear_fit(std::span<const double> x, std::span<const double> y);
std::array<double, 2> linear_fit(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace kelvora::kvostd::spectroscopy
