#pragma once

// The colour range of a height map: it holds every value the map draws, from
// the smallest to the largest, on maps of any size. A value outside the
// range would be drawn in the colour of the range's end, as if it were that
// end, so every cell is taken and none is left out as an outlier. Cells
// without a value (NaN: not measured, or no result) are left out. A range
// whose ends coincide is widened a little (widened_range).

#include <optional>
#include <utility>
#include <vector>

namespace kelvora::kvoqt::plot::details {

// The smallest and the largest finite value, widened when they coincide;
// nothing when no value is finite.
std::optional<std::pair<double, double>> finite_value_range(const std::vector<double>& values);

// [lower, upper], or around a single value v the range v -+ 1 % of |v|
// (-+ 1 for 0), so that a colour scale can show it.
std::pair<double, double> widened_range(double lower, double upper);

}  // namespace kelvora::kvoqt::plot::details
