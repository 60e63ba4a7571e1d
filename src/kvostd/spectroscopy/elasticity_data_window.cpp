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
    // Erase rather than assign from the vector's own range, which the
    // standard leaves undefined.
    const auto from = static_cast<std::ptrdiff_t>(first);
    const auto to = static_cast<std::ptrdiff_t>(last);
    for (auto* v : {&x, &y}) {
        v->erase(v->begin() + to, v->end());
        v->erase(v->begin(), v->begin() + from);
    }
}

}  // namespace

std::pair<std::size_t, std::size_t> rising_part_range(const std::vector<double>& y) {
    const std::size_t n = y.size();
    if (n == 0) return {0, 0};
    const double m = 0.1 * static_cast<double>(n);
    const auto counted = static_cast<std::ptrdiff_t>(m);
    const double baseline = n < 10 ? 0.0 : std::accumulate(y.begin(), y.begin() + counted, 0.0) / m;
    const double top = *std::max_element(y.begin(), y.end());

    const std::size_t start = after_last_below(y, baseline + 0.4 * (top - baseline));
    const std::size_t end = after_last_below(y, top - 0.01 * (top - baseline));
    return {start, end};
}

std::pair<std::size_t, std::size_t> force_window_range(const std::vector<double>& y, double data_begin,
                                                       double data_end) {
    const std::size_t begin = after_last_below(y, data_begin);
    const std::size_t end = after_last_below(y, data_end);
    // Forces beyond the upper level go first; the lower cut applies only when
    // it leaves something over.
    return {begin > 0 && begin < end ? begin : 0, end};
}

void select_rising_part(std::vector<double>& x, std::vector<double>& y) {
    const auto [first, last] = rising_part_range(y);
    keep(x, y, first, last);
}

void select_force_window(std::vector<double>& x, std::vector<double>& y, double data_begin, double data_end) {
    const auto [first, last] = force_window_range(y, data_begin, data_end);
    keep(x, y, first, last);
}

}  // namespace kelvora::kvostd::spectroscopy
