#include "kvostd/spectroscopy/standard_deviation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvora::kvostd::spectroscopy {

double standard_deviation(std::span<const double> values) {
    // The divisor never drops below 2, so fewer than two values still give a
    // finite number instead of a division by zero.
    const double a = static_cast<double>(std::max<std::size_t>(values.size(), 2));
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / a;
    double sum_of_squares = 0.0;
    for (const double v : values) sum_of_squares += (v - mean) * (v - mean);
    return std::sqrt(sum_of_squares / (a - 1.0));
}

double standard_deviation(const std::vector<double>& values) {
    return standard_deviation(std::span<const double>(values));
}

}  // namespace kelvora::kvostd::spectroscopy
