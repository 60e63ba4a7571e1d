#include "kvostd/spectroscopy/find_contact_point.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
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

// Scans over the forces run as four interleaved scans of a quarter each:
// a scan's comparisons wait on one another, those of different quarters do
// not, so the processor overlaps them.
constexpr std::size_t contact_scan_lanes = 4;

// after_last_below(y, limit) for many limits at the cost of one pass: the
// minima of the suffixes y[i..n) never fall with i, and the last force below
// a limit is the last suffix whose minimum lies below it (NaN forces, never
// below anything, count for nothing).
//
// Each quarter's suffix minima are taken on their own, then lowered to the
// minimum of everything after the quarter. Which of two equal forces (0 and
// -0) stands for the minimum may differ from one scan over all forces; the
// comparisons with a limit do not tell them apart.
class suffix_minima {
public:
    explicit suffix_minima(const std::vector<double>& y)
        : minima_(std::make_unique_for_overwrite<double[]>(y.size())), size_(y.size()) {
        const std::size_t part = size_ / contact_scan_lanes;
        // The quarters lie at the end; the few forces before them come last.
        const std::size_t head = size_ - contact_scan_lanes * part;
        double smallest[contact_scan_lanes];
        for (double& s : smallest) s = std::numeric_limits<double>::infinity();
        for (std::size_t j = part; j > 0; --j) {
            for (std::size_t k = 0; k < contact_scan_lanes; ++k) {
                const std::size_t i = head + k * part + j - 1;
                smallest[k] = y[i] < smallest[k] ? y[i] : smallest[k];
                minima_[i] = smallest[k];
            }
        }
        double later = std::numeric_limits<double>::infinity();
        for (std::size_t k = contact_scan_lanes; k > 0; --k) {
            double* const first = minima_.get() + head + (k - 1) * part;
            for (std::size_t i = 0; i < part; ++i) first[i] = later < first[i] ? later : first[i];
            if (part > 0) later = first[0];
        }
        for (std::size_t i = head; i > 0; --i) {
            later = y[i - 1] < later ? y[i - 1] : later;
            minima_[i - 1] = later;
        }
    }

    std::size_t after_last_below(double limit) const {
        const double* const first = minima_.get();
        return static_cast<std::size_t>(std::lower_bound(first, first + size_, limit) - first);
    }

private:
    std::unique_ptr<double[]> minima_;
    std::size_t size_;
};

// The value std::max_element finds in a curve of at least one force, NaN if
// the first is NaN (of a largest 0 and -0 either may come back; the levels
// made from it compare alike); without a branch per force, which noise
// makes unpredictable.
double largest_force(const std::vector<double>& y) {
    const std::size_t part = y.size() / contact_scan_lanes;
    double largest[contact_scan_lanes];
    for (double& l : largest) l = y.front();
    for (std::size_t j = 0; j < part; ++j) {
        for (std::size_t k = 0; k < contact_scan_lanes; ++k) {
            const double v = y[k * part + j];
            largest[k] = largest[k] < v ? v : largest[k];
        }
    }
    for (std::size_t i = contact_scan_lanes * part; i < y.size(); ++i) {
        largest[0] = largest[0] < y[i] ? y[i] : largest[0];
    }
    for (std::size_t k = 1; k < contact_scan_lanes; ++k) largest[0] = largest[0] < largest[k] ? largest[k] : largest[0];
    return largest[0];
}

// Start index of the tail above a fraction of the largest force, the
// fraction lowered while the tail is too short and raised while too long.
std::size_t tail_start(const std::vector<double>& y, const suffix_minima& below) {
    const double n = static_cast<double>(y.size());
    const double largest = largest_force(y);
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
