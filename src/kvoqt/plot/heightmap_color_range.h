#pragma once

// The colour range of a height map: it holds the values the map draws, and
// outliers do not stretch it. The cells are binned in a histogram (the
// spectroscopy histogram builder in its default settings: floor(sqrt(n))
// equal bins over the nicely rounded span of the values); the bins holding
// more than M / (bins + 2) values, M being the fullest bin, hold the bulk
// of the map, and the range runs from the smallest to the largest value in
// the bins from the lowest to the highest of them. A few values far from
// the rest thus fall outside, while every other value lies inside, also
// when all share one bin or a rounded bin edge lies far beyond the data.
// A range whose ends coincide is widened a little (widened_range).
//
// Large maps are thinned first: with a last row (column) index of 32 or
// more only every second row (column) is sampled. Cells without a value
// (NaN: not measured, or no result) are left out.
//
// Returns nothing when there is no value to bin.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kelvora::kvoqt::plot::details {

// `cells` holds `columns` values per row, row after row.
std::optional<std::pair<double, double>> heightmap_color_range(const std::vector<double>& cells, std::size_t columns,
                                                               std::size_t rows);

// The smallest and the largest finite value, widened when they coincide;
// nothing when no value is finite.
std::optional<std::pair<double, double>> finite_value_range(const std::vector<double>& values);

// [lower, upper], or around a single value v the range v -+ 1 % of |v|
// (-+ 1 for 0), so that a colour scale can show it.
std::pair<double, double> widened_range(double lower, double upper);

}  // namespace kelvora::kvoqt::plot::details
