#include "kvostd/spectroscopy/calculator_to_tss.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "kvostd/spectroscopy/linear_fit.h"
#include "kvostd/spectroscopy/polynomial_fit_4.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

// Index of the first largest value; a later equal value does not move it,
// and a NaN never counts as larger.
std::size_t first_maximum(const std::vector<double>& values) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (values[i] > values[best]) best = i;
    return best;
}

// A window bound: percent of the curve length, truncated toward zero. A
// bound that is not a finite non-negative number (a NaN typed into the
// field passes the clamping validators) counts as 0 instead of being
// converted, which would be undefined.
std::size_t window_bound(double percent, std::size_t length) {
    const double position = (percent * 0.01) * static_cast<double>(length);
    if (!(position >= 0.0)) return 0;
    if (position >= static_cast<double>(length)) return length;
    return static_cast<std::size_t>(position);
}

}  // namespace

calculator_to_tss::calculator_to_tss()
    : spring_constant_{1.0, "N/m"},
      deflection_sensitivity_{1.0, "N/V"},
      tilt_data_begin_{0.0, "%"},
      tilt_data_end_{50.0, "%"},
      tilt_correction_enabled_{true, ""},
      noise_suppression_enabled_{false, ""} {
    // The window may shrink to nothing but never turn inside out.
    tilt_data_begin_.set_validator([this](double value) {
        const double end = tilt_data_end_.get_value();
        if (value > end) value = end;
        return std::clamp(value, 0.0, 100.0);
    });
    tilt_data_end_.set_validator([this](double value) {
        const double begin = tilt_data_begin_.get_value();
        if (value < begin) value = begin;
        return std::clamp(value, 0.0, 100.0);
    });
}

std::vector<std::shared_ptr<calculators_properties>> calculator_to_tss::properties() {
    return {
        make_calculators_property("Tilt Correction", tilt_correction_enabled_),
        make_calculators_property("Tilt Data Begin", tilt_data_begin_),
        make_calculators_property("Tilt Data End", tilt_data_end_),
        make_calculators_property("Noise Suppression", noise_suppression_enabled_),
    };
}

void calculator_to_tss::tilt_correction(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t line,
                                        data_set::phase phase) {
    if (x.empty() || y.empty()) return;

    const std::size_t paired = std::min(x.size(), y.size());
    std::vector<double> positions(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(paired));
    std::vector<double> forces(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(paired));

    // Everything from the force maximum on belongs to the retract.
    if (forces.size() >= 2) {
        const std::size_t maximum = first_maximum(forces);
        if (maximum >= 1) {
            forces.resize(maximum);
            positions.resize(maximum);
        }
    }

    if (noise_suppression_enabled_.get_value() && positions.size() >= 5) {
        std::vector<double> sample_numbers(positions.size());
        for (std::size_t j = 0; j < sample_numbers.size(); ++j) sample_numbers[j] = static_cast<double>(j + 1);
        const auto c = polynomial_fit_4(sample_numbers, positions);
        for (std::size_t j = 0; j < positions.size(); ++j) {
            const double t = sample_numbers[j];
            positions[j] = (((c[4] * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0];
        }
    }

    if (tilt_correction_enabled_.get_value()) remove_tilt(positions, forces, line, phase);

    const std::vector<double> deflection = to_deflection(forces);
    for (std::size_t j = 0; j < positions.size(); ++j) positions[j] -= deflection[j];

    force_ = std::move(forces);
    separation_ = std::move(positions);
}

void calculator_to_tss::remove_tilt(const std::vector<double>& x, std::vector<double>& y, std::uint64_t line,
                                    data_set::phase phase) {
    try {
        line_fit_coefficients baseline;
        const std::pair key{line, phase};
        if (const auto cached = fit_cache_.find(key); cached != fit_cache_.end()) {
            baseline = cached->second;
        } else {
            const std::size_t length = x.size();
            const std::size_t begin = window_bound(tilt_data_begin_.get_value(), length);
            const std::size_t end = window_bound(tilt_data_end_.get_value(), length);

            std::vector<double> window_x(x);
            std::vector<double> window_y(y);
            if (end < window_x.size()) window_x.resize(end);
            if (end < window_y.size()) window_y.resize(end);
            // With Begin = End nothing would remain: the window then starts
            // at the first sample instead.
            if (begin != 0 && begin < window_x.size())
                window_x.erase(window_x.begin(), window_x.begin() + static_cast<std::ptrdiff_t>(begin));
            if (begin != 0 && begin < window_y.size())
                window_y.erase(window_y.begin(), window_y.begin() + static_cast<std::ptrdiff_t>(begin));

            const auto [intercept, slope] = linear_fit(window_x, window_y);
            baseline = {slope, intercept};
            fit_cache_[key] = baseline;
        }

        // Only paired samples can be corrected; forces without a position
        // keep their value.
        const std::size_t paired = std::min(x.size(), y.size());
        subtract_line_fit(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(paired), x.begin(), y.begin(), baseline);
    } catch (const std::runtime_error& e) {
        util::log(util::log_level::error, "calculator_to_tss", e.what());
    }
}

std::vector<double> calculator_to_tss::to_deflection(const std::vector<double>& y) const {
    const double spring_constant = spring_constant_.get_value();
    std::vector<double> deflection(y.size());
    for (std::size_t j = 0; j < y.size(); ++j) deflection[j] = y[j] / spring_constant;
    return deflection;
}

void calculator_to_tss::clear_cache() {
    fit_cache_.clear();
}

}  // namespace kelvora::kvostd::spectroscopy
