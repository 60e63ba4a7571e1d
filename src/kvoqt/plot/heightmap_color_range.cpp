/*
 * Keeps a running minimum and maximum, seeded by the first finite value, and widens the pair last.
 */
#include "kvoqt/plot/heightmap_color_range.h"

#include <algorithm>
#include <cmath>

namespace kelvora::kvoqt::plot::details {

std::optional<std::pair<double, double>> finite_value_range(const std::vector<double>& values) {
    std::optional<std::pair<double, double>> range;
    for (const double value : values) {
        if (!std::isfinite(value)) continue;
        if (!range) {
            range = std::make_pair(value, value);
        } else {
            range->first = std::min(range->first, value);
            range->second = std::max(range->second, value);
        }
    }
    if (range) range = widened_range(range->first, range->second);
    return range;
}

std::pair<double, double> widened_range(double lower, double upper) {
    if (lower < upper) return {lower, upper};
    // A map holding only 5 gets half = 0.05 and the range 4.95 to 5.05; fabs keeps the ends in
    // order for a negative value.
    const double half = lower == 0.0 ? 1.0 : 0.01 * std::fabs(lower);
    return {lower - half, upper + half};
}

}  // namespace kelvora::kvoqt::plot::details
