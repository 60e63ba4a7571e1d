#include "kvoqt/plot/heightmap_color_range.h"

#include <boost/histogram.hpp>

#include <algorithm>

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
        for (std::size_t column = 0; column < columns; column += column_step)
            samples.push_back(cells.at(row * columns + column));
    if (samples.empty()) return std::nullopt;

    kvostd::spectroscopy::histogram_builder builder;
    builder.set_values(std::move(samples));
    const auto histogram = builder.build();

    double fullest = 0.0;
    for (auto&& bin : boost::histogram::indexed(histogram)) fullest = std::max(fullest, static_cast<double>(*bin));
    const double threshold = fullest / (static_cast<double>(histogram.axis(0).size()) + 2.0);

    std::optional<double> lower;
    std::optional<double> upper;
    for (auto&& bin : boost::histogram::indexed(histogram)) {
        if (static_cast<double>(*bin) <= threshold) continue;
        const double centre = bin.bin().center();
        if (!lower) lower = centre;
        upper = centre;
    }
    if (!lower) return std::nullopt;
    return std::make_pair(*lower, *upper);
}

}  // namespace kelvora::kvoqt::plot::details
