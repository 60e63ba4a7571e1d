#include "kvostd/spectroscopy/find_contact_point.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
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

// after_last_below(y, limit) for many limits at the cost of one pass: the
// minima of the suffixes y[i..n) never fall with i, and the last force below
// a limit is the last suffix whose minimum lies below it (NaN forces, never
// below anything, count for nothing).
class suffix_minima {
public:
    explicit suffix_minima(const std::vector<double>& y) : minima_(y.size()) {
        double smallest = std::numeric_limits<double>::infinity();
        for (std::size_t i = y.size(); i > 0; --i) {
            smallest = y[i - 1] < smallest ? y[i - 1] : smallest;
            minima_[i - 1] = smallest;
        }
    }

    std::size_t after_last_below(double limit) const {
        return static_cast<std::size_t>(std::lower_bound(minima_.begin(), minima_.end(), limit) - minima_.begin());
    }

private:
    std::vector<double> minima_;
};

// Start index of the tail above a fraction of the largest force, the
// fraction lowered while the tail is too short and raised while too long.
std::size_t tail_start(const std::vector<double>& y, const suffix_minima& below) {
    const double n = static_cast<double>(y.size());
    // The value std::max_element finds, without a branch per force that
    // noise makes unpredictable.
    double largest = y.front();
    for (const double v : y) largest = largest < v ? v : largest;
    std::size_t start = 0;
    double step = 0.1;
    for (int pass = 0; pass < 9;) {
        start = below.after_last_below((0.8 - pass * step) * largest);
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

    const suffix_minima below(y);
    std::size_t start = n == 0 ? 0 : tail_start(y, below);
    if (n - start < 2) start = 0;
    const double tau = standard_deviation(std::span<const double>(y).subspan(start)) / 5.0;

    std::size_t fit_start = below.after_last_below(tau);
    // A curve that ends below the noise level has no contact region of its
    // own; its last fifth stands in for one.
    if (fit_start == n) fit_start = static_cast<std::size_t>(0.8 * static_cast<double>(n));
    if (fit_start >= x.size()) throw std::out_of_range(tolvo::crt::vector_subscript_text);

    const auto to = static_cast<std::ptrdiff_t>(n);
    const auto [intercept, slope] = linear_fit(std::span<const double>(x).subspan(fit_start, n - fit_start),
                                               std::span<const double>(y).subspan(fit_start));
    const double c = -intercept / slope;
    const std::size_t j = after_last_below(x.begin(), x.begin() + to, c);
    return {static_cast<std::uint64_t>(j), c};
}

}  // namespace kelvora::kvostd::spectroscopy
