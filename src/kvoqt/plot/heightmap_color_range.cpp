#include "kvoqt/plot/heightmap_color_range.h"

#include <boost/histogram.hpp>

#include <algorithm>
#include <cmath>

#include "kvostd/spectroscopy/histogram_builder.h"

namespace kelvora::kvoqt::plot::details {

namespace {

// Below this last index every row (column) is sampled.
constexpr std::size_t thinning_index = 32;

std::size_t sampling_step(std::size_t count) {
    return count > 0 && count - 1 >= thinning_index ? 2 : 1;
}

}  // namespace

std::optional<std::pair<double, double>> heightmap_color_range(const std::vector<double>& cells, std::size_t columns,
                                                               std::size_t rows) {
    std::vector<double> samples;
    const std::size_t row_step = sampling_step(rows);
    const std::size_t column_step = sampling_step(columns);
    for (std::size_t row = 0; row < rows; row += row_step)
        for (std::size_t column = 0; column < columns; column += column_step) {
            const double value = cells.at(row * columns + column);
            if (std::isfinite(value)) samples.push_back(value);
        }
    if (samples.empty()) return std::nullopt;

    kvostd::spectroscopy::histogram_builder builder;
    builder.set_values(std::vector<double>(samples));
    const auto histogram = builder.build();

    double fullest = 0.0;
    for (auto&& bin : boost::histogram::indexed(histogram)) fullest = std::max(fullest, static_cast<double>(*bin));
    const double threshold = fullest / (static_cast<double>(histogram.axis(0).size()) + 2.0);

    std::optional<int> first;
    int last = 0;
    for (auto&& bin : boost::histogram::indexed(histogram)) {
        if (static_cast<double>(*bin) <= threshold) continue;
        if (!first) first = bin.index();
        last = bin.index();
    }
    if (!first) return std::nullopt;

    // The bins' edges are rounded; the range ends at the values themselves,
    // those the histogram counted in the bins from the first to the last.
    std::vector<double> bulk;
    for (const double value : samples) {
        const int index = histogram.axis(0).index(value);
        if (index >= *first && index <= last) bulk.push_back(value);
    }
    return finite_value_range(bulk);
}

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
    const double half = lower == 0.0 ? 1.0 : 0.01 * std::fabs(lower);
    return {lower - half, upper + half};
}

}  // namespace kelvora::kvoqt::plot::details
