#pragma once

// Contact point of a force curve: the position at which a straight line
// through the contact region reaches zero force.
//
// x holds the positions (m, growing into the sample), y the forces (N); the
// curve is the n = y.size() pairs (x[i], y[i]). The noise level of the
// contact region decides where contact starts:
//   1. The tail of the curve above a fraction of its largest force is taken,
//      the fraction (starting at 0.8) moved over at most nine passes until
//      the tail holds between 75 % and 90 % of the points. A tail of fewer
//      than two points is replaced by the whole curve.
//   2. tau = (sample standard deviation of the tail) / 5.
//   3. The line is fitted from the point after the last force below tau;
//      when the curve ends below tau, from point floor(0.8 * n).
//   4. c = -intercept / slope of that line, and j = 1 + the index of the last
//      position below c (0 if none).
// Returns (j, c). A line through fewer than two points leaves c NaN and
// j = 0; other non-finite values are returned as computed.
//
// Throws std::out_of_range "invalid vector<T> subscript" when x is shorter
// than y (before reading anything) and when x is empty. Positions beyond the
// n-th are ignored. Keeps nothing between calls.

#include <cstdint>
#include <utility>
#include <vector>

namespace kelvora::kvostd::spectroscopy {

std::pair<std::uint64_t, double> find_contact_point(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace kelvora::kvostd::spectroscopy
