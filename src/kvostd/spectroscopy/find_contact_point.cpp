#include "kvostd/spectroscopy/find_contact_point.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "kvostd/spectroscopy/linear_fit.h"
#include "kvostd/spectroscopy/standard_deviation.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

// 1 + the index of the last value of [first, last) below the limit, or 0.
template <class It>
std::size_t after_last_below(It first, It last, double limit) {
    for (std::size_t i = static_cast<std::size_t>(last - first); i > 0; --i) {
        if (first[i - 1] < limit) return i;
    }
    return 0;
}

// Start index of the tail above a fraction of the largest force, the
// fraction lowered while the tail is too short and raised while too long.
std::size_t tail_start(const std::vector<double>& y) {
    const double n = static_cast<double>(y.size());
    const double largest = *std::max_element(y.begin(), y.end());
    std::size_t start = 0;
    double step = 0.1;
    for (int pass = 0; pass < 9;) {
        start = after_last_below(y.begin(), y.end(), (0.8 - pass * step) * largest);
        ++pass;
        const double tail = static_cast<double>(y.size() - start);
        if (tail < 0.75 * n) {
            step = 0.1;
        } else if (tail > 0.9 * n) {
            step = -0.025;
        } else {
            break;
        }
    }
    return start;
}

}  // namespace

std::pair<std::uint64_t, double> find_contact_point(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() < y.size()) throw std::out_of_range(tolvo::crt::vector_subscript_text);
    const std::size_t n = y.size();

    std::size_t start = n == 0 ? 0 : tail_start(y);
    if (n - start < 2) start = 0;
    const double tau =
        standard_deviation(std::vector<double>(y.begin() + static_cast<std::ptrdiff_t>(start), y.end())) / 5.0;

    std::size_t fit_start = after_last_below(y.begin(), y.end(), tau);
    // A curve that ends below the noise level has no contact region of its
    // own; its last fifth stands in for one.
    if (fit_start == n) fit_start = static_cast<std::size_t>(0.8 * static_cast<double>(n));
    if (fit_start >= x.size()) throw std::out_of_range(tolvo::crt::vector_subscript_text);

    const auto from = static_cast<std::ptrdiff_t>(fit_start);
    const auto to = static_cast<std::ptrdiff_t>(n);
    const auto [intercept, slope] = linear_fit(std::vector<double>(x.begin() + from, x.begin() + to),
                                               std::vector<double>(y.begin() + from, y.end()));
    const double c = -intercept / slope;
    const std::size_t j = after_last_below(x.begin(), x.begin() + to, c);
    return {static_cast<std::uint64_t>(j), c};
}

}  // namespace kelvora::kvostd::spectroscopy
