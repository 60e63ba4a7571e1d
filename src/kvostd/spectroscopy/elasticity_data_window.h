#pragma once

// The part of a force curve that the elasticity calculator fits: positions x
// (m) and forces y (N) of one curve are cut, alike, to a run of consecutive
// points chosen by force.
//
// `select_rising_part` (used while a model's "Data Begin" and "Data End" are
// equal) keeps the steep part of the contact region. With n forces, the
// baseline b is the sum of the first floor(0.1 * n) forces divided by 0.1 * n
// (a real divisor, so it need not be the mean), or 0 below 10 points; Top is
// the first largest force. The window runs from the point after the last
// force below b + 0.4 * (Top - b) to the last force below
// Top - 0.01 * (Top - b), inclusive. When the first bound lies beyond the
// second (possible only for curves of negative forces, where the largest
// force lies below b) the window is empty.
//
// `select_force_window` keeps the points between two force levels: everything
// up to the last force below `data_end`, minus everything up to the last
// force below `data_begin` when that leaves points over. When it would leave
// none (begin at or above end, or nothing between them) only the first cut
// applies. A NaN level counts as no force below it.
//
// Both read only the first y.size() positions; positions beyond them are
// dropped. x must hold at least as many values as y. Comparisons are strict
// ("below" means less than).

#include <cstddef>
#include <utility>
#include <vector>

namespace kelvora::kvostd::spectroscopy {

void select_rising_part(std::vector<double>& x, std::vector<double>& y);

void select_force_window(std::vector<double>& x, std::vector<double>& y, double data_begin, double data_end);

// The same windows as index ranges [first, last) of the forces, for callers
// that copy out only the window; first >= last means an empty window.
std::pair<std::size_t, std::size_t> rising_part_range(const std::vector<double>& y);

std::pair<std::size_t, std::size_t> force_window_range(const std::vector<double>& y, double data_begin,
                                                       double data_end);

}  // namespace kelvora::kvostd::spectroscopy
