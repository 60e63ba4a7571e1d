#include "kvostd/spectroscopy/histogram_builder.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "kvoqt/util/nice_numbers.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

const char* const histogram_builder_logger = "histogram_builder";

// Beyond the nice numbers' tolerance of 0.001: a value moved out by this
// share of itself rounds to the next nice number.
constexpr double nice_step_out = 0.002;
// One step out suffices; a few more cost nothing and end any doubt.
constexpr int most_nice_steps_out = 4;

// Six significant digits, whatever the process locale.
std::string number_text(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string range_text(double min, double max) {
    return "[" + number_text(min) + ";" + number_text(max) + "]";
}

// The axis's own checks, made here in a fixed order so the reported failure does
// not depend on the order in which the histogram library happens to test them.
// `start` and `stop` are the ends on the axis's scale.
void check_axis(std::uint32_t bins, double start, double stop) {
    if (bins == 0) throw std::invalid_argument("bins > 0 required");
    if (stop == start) throw std::invalid_argument("range of axis is zero");
    if (!std::isfinite(start) || !std::isfinite(stop - start)) {
        throw std::invalid_argument("forward transform of start or stop invalid");
    }
}

template <class Histogram>
void fill(Histogram& h, const std::vector<double>& values) {
    for (const double v : values) h(v);
}

}  // namespace

histogram_builder::histogram_builder(const histogram_builder& other) {
    std::lock_guard<std::recursive_mutex> lock(other.mutex_);
    range_min_ = other.range_min_;
    range_max_ = other.range_max_;
    auto_range_ = other.auto_range_;
    auto_bins_ = other.auto_bins_;
    nice_range_ = other.nice_range_;
    bin_count_ = other.bin_count_;
    decades_ = other.decades_;
    values_ = other.values_;
}

histogram_builder& histogram_builder::set_values(std::vector<double>&& values) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    values_.swap(values);
    values.clear();
    return *this;
}

histogram_builder& histogram_builder::add_values(const std::vector<double>& values) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    values_.insert(values_.end(), values.begin(), values.end());
    return *this;
}

histogram_builder& histogram_builder::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    values_.clear();
    return *this;
}

bool histogram_builder::empty() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return values_.empty();
}

histogram_builder& histogram_builder::set_range(double min, double max) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    range_min_ = min;
    range_max_ = max;
    return *this;
}

histogram_builder& histogram_builder::set_auto_range(bool automatic) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto_range_ = automatic;
    return *this;
}

histogram_builder& histogram_builder::set_auto_bins(bool automatic) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto_bins_ = automatic;
    return *this;
}

histogram_builder& histogram_builder::set_bin_count(std::uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bin_count_ = count;
    return *this;
}

histogram_builder& histogram_builder::set_decades(std::uint32_t decades) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    decades_ = decades;
    return *this;
}

std::uint32_t histogram_builder::bin_count() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!auto_bins_) return bin_count_;
    return static_cast<std::uint32_t>(std::sqrt(static_cast<double>(values_.size())));
}

std::pair<double, double> histogram_builder::range() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    double min = range_min_;
    double max = range_max_;
    // With no values there is no smallest or largest one; the stored range stands in.
    const bool from_values = auto_range_ && !values_.empty();
    double lowest = 0.0;
    double highest = 0.0;
    if (from_values) {
        const auto [low, high] = std::minmax_element(values_.begin(), values_.end());
        lowest = *low;
        highest = *high;
        min = lowest;
        max = highest + 1e-15;
    }
    if (nice_range_) {
        const double bins = static_cast<double>(bin_count());
        min = kvoqt::util::nice_floor(min, kvoqt::util::nice_numbers);
        // The rounding tolerates 0.001 of a mantissa, and 1e-15 is nothing
        // beside values in Pa: either could leave the smallest or the largest
        // value outside the bins. The range is made of the values, so it
        // holds them all, one nice number further out where needed. Equal
        // values too large to widen keep their range of zero width.
        if (from_values && min > lowest)
            min = kvoqt::util::nice_floor(lowest - nice_step_out * std::fabs(lowest), kvoqt::util::nice_numbers);
        double step = kvoqt::util::nice_ceil((max - min) / bins, kvoqt::util::nice_numbers);
        max = min + bins * step;
        // Judged as the axis judges it.
        const auto leaves_out_highest = [&] {
            if (!(bins >= 1.0) || !(max > min) || !std::isfinite(max - min)) return false;
            const histogram::linear_axis axis(static_cast<unsigned>(bins), min, max);
            return axis.index(highest) >= axis.size();
        };
        for (int widened = 0; from_values && widened < most_nice_steps_out && leaves_out_highest(); ++widened) {
            step = kvoqt::util::nice_ceil(step * (1.0 + nice_step_out), kvoqt::util::nice_numbers);
            max = min + bins * step;
        }
    }
    return {min, max};
}

histogram::linear_histogram histogram_builder::build() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto [min, max] = range();
    const std::uint32_t bins = bin_count();
    check_axis(bins, min, max);
    auto h = boost::histogram::make_histogram_with(boost::histogram::unlimited_storage<>(),
                                                   histogram::linear_axis(bins, min, max));
    fill(h, values_);
    return h;
}

histogram::log10_histogram histogram_builder::build_log() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto [min, max] = range();
    if (min <= 0.0 || max <= 0.0) {
        util::log(util::log_level::warning, histogram_builder_logger,
                  "Can't build logscale histogram with negative or zero binning range: " + range_text(min, max) +
                      " Range will be truncated");
        if (min <= 0.0) min = 1e-20;
        if (max <= 0.0) max = 1e-15;
        util::log(util::log_level::warning, histogram_builder_logger,
                  "Truncated histogram logscale binning to: " + range_text(min, max));
    }
    max = min * std::pow(10.0, static_cast<double>(decades_));
    const std::uint32_t bins = bin_count();
    check_axis(bins, histogram::transform_log10::forward(min), histogram::transform_log10::forward(max));
    auto h = boost::histogram::make_histogram_with(boost::histogram::unlimited_storage<>(),
                                                   histogram::log10_axis(bins, min, max));
    fill(h, values_);
    return h;
}

}  // namespace kelvora::kvostd::spectroscopy
