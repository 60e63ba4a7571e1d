#pragma once

// Bins a list of scalar results into a one-dimensional histogram, on a linear
// axis (`build`) or on a base-10 logarithmic one (`build_log`).
//
// Range and bin count come from the settings or from the values:
// - automatic bins: floor(sqrt(number of values)) bins; otherwise `bin_count_`;
// - automatic range: [smallest value, largest value + 1e-15], so the largest
//   value lies inside the last, half-open bin; otherwise the stored range. With
//   no value at all the stored range serves in either case;
// - the range is then rounded to nice numbers: min becomes its nice floor, the
//   bin width the nice ceiling of (max - min) / bins, and max = min + bins * width.
//   An automatic range holds every value: where the rounding's tolerance (or
//   a margin of 1e-15 lost beside large values) would leave the smallest or
//   the largest value outside, min or the bin width goes one nice number
//   further out.
// A logarithmic histogram spans `decades_` decades from min, whatever max was;
// a min or max of 0 or below is replaced (1e-20, 1e-15) with two warnings under
// "histogram_builder".
//
// Bins are half open, [lower, upper); there are no underflow or overflow bins,
// so values outside the range, NaN, and on the log axis 0 and negative values,
// are not counted. A range the axis cannot hold throws std::invalid_argument,
// checked in this order: "bins > 0 required", "range of axis is zero",
// "forward transform of start or stop invalid" (judged on log10 of the ends for
// the log axis). The builder is unchanged after such a failure.
//
// Every operation takes the builder's recursive mutex, so one builder may be
// filled by one thread and built by another. A copy takes the settings and
// values under the source's mutex and has a mutex of its own.

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/histogram.hpp>

#include "kvostd/spectroscopy/histogram/transform_log10.h"

namespace kelvora::kvostd::spectroscopy {

namespace histogram {

// One regular axis with an (empty) label, no underflow and no overflow bin.
using linear_axis = boost::histogram::axis::regular<double, boost::histogram::axis::transform::id, std::string,
                                                    boost::histogram::axis::option::none_t>;
using log10_axis =
    boost::histogram::axis::regular<double, transform_log10, std::string, boost::histogram::axis::option::none_t>;

// Integer counts that widen as needed.
using linear_histogram = boost::histogram::histogram<std::tuple<linear_axis>, boost::histogram::unlimited_storage<>>;
using log10_histogram = boost::histogram::histogram<std::tuple<log10_axis>, boost::histogram::unlimited_storage<>>;

}  // namespace histogram

class histogram_builder {
public:
    histogram_builder() = default;
    histogram_builder(const histogram_builder& other);
    histogram_builder& operator=(const histogram_builder&) = delete;

    // Replaces the values; `values` is left empty.
    histogram_builder& set_values(std::vector<double>&& values);
    histogram_builder& add_values(const std::vector<double>& values);
    histogram_builder& clear();
    bool empty() const;

    // Range used when automatic range is off (or there are no values).
    histogram_builder& set_range(double min, double max);
    histogram_builder& set_auto_range(bool automatic);
    histogram_builder& set_auto_bins(bool automatic);
    // Bins used when automatic bins are off.
    histogram_builder& set_bin_count(std::uint32_t count);
    // Decades spanned by a logarithmic histogram.
    histogram_builder& set_decades(std::uint32_t decades);

    // The number of bins the next build uses.
    std::uint32_t bin_count() const;
    // The (min, max) the next linear build uses, after the nice rounding.
    std::pair<double, double> range() const;

    histogram::linear_histogram build() const;
    histogram::log10_histogram build_log() const;

private:
    double range_min_ = 0.0;
    double range_max_ = 0.0;
    bool auto_range_ = true;
    bool auto_bins_ = true;
    bool nice_range_ = true;
    std::uint32_t bin_count_ = 32;
    std::uint32_t decades_ = 3;
    std::vector<double> values_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace kelvora::kvostd::spectroscopy
