#pragma once

// The colour range of a height map that outliers do not stretch: the cells
// are binned in a histogram (the spectroscopy histogram builder in its
// default settings: floor(sqrt(n)) equal bins over the nicely rounded span
// of the values), and the range runs from the centre of the lowest to the
// centre of the highest bin holding more than M / (bins + 2) values, M being
// the fullest bin. A few values far from the rest thus fall outside.
//
// Large maps are thinned first: with a last row (column) index of 32 or
// more only every second row (column) is sampled. Unmeasured cells count
// with the value they hold, 0.
//
// Returns nothing when there is no value to bin; a range whose ends
// coincide is returned as it is. What the histogram cannot bin (a non-finite
// value) throws std::invalid_argument.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kelvora::kvoqt::plot::details {

// `cells` holds `columns` values per row, row after row.
std::optional<std::pair<double, double>> heightmap_color_range(const std::vector<double>& cells, std::size_t columns,
                                                               std::size_t rows);

}  // namespace kelvora::kvoqt::plot::details
