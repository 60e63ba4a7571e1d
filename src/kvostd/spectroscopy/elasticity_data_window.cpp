#include "kvostd/spectroscopy/elasticity_data_window.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace kelvora::kvostd::spectroscopy {

namespace {

// 1 + the index of the last force below the level, or 0.
std::size_t after_last_below(const std::vector<double>& y, double level) {
    for (std::size_t i = y.size(); i > 0; --i) {
        if (y[i - 1] < level) return i;
    }
    return 0;
}

// Keeps the points [first, last) of both lines.
void keep(std::vector<double>& x, std::vector<double>& y, std::size_t first, std::size_t last) {
    if (first >= last) {
        x.clear();
        y.clear();
        return;
    }
    const auto from = static_cast<std::ptrdiff_t>(first);
    const auto to = static_cast<std::ptrdiff_t>(last);
    y.assign(y.begin() + from, y.begin() + to);
    x.assign(x.begin() + from, x.begin() + to);
}

}  // namespace

void select_rising_part(std::vector<double>& x, std::vector<double>& y) {
    const std::size_t n = y.size();
    if (n == 0) {
        x.clear();
        return;
    }
    const double m = 0.1 * static_cast<double>(n);
    const auto counted = static_cast<std::ptrdiff_t>(m);
    const double baseline = n < 10 ? 0.0 : std::accumulate(y.begin(), y.begin() + counted, 0.0) / m;
    const double top = *std::max_element(y.begin(), y.end());

    const std::size_t start = after_last_below(y, baseline + 0.4 * (top - baseline));
    const std::size_t end = after_last_below(y, top - 0.01 * (top - baseline));
    keep(x, y, start, end);
}

void select_force_window(std::vector<double>& x, std::vector<double>& y, double data_begin, double data_end) {
    const std::size_t begin = after_last_below(y, data_begin);
    const std::size_t end = after_last_below(y, data_end);
    // Forces beyond the upper level go first; the lower cut applies only when
    // it leaves something over.
    keep(x, y, begin > 0 && begin < end ? begin : 0, end);
}

}  // namespace kelvora::kvostd::spectroscopy
