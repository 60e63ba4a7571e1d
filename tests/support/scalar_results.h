#pragma once

// The scalar results a scalar provider publishes on one of its value
// signals, collected per calculator and phase, for tests that compare a
// whole measurement's figures with the sample it was measured on.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_set.h"
#include "tolvo/sigslot_connection.h"

namespace ozu_test {

// The middle value (the mean of the two middle ones for an even count); NaN
// for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : 0.5 * (values[half - 1] + values[half]);
}

// Collects from any thread the values of the data set's current lines: a
// reset of the provider (a grid starts, a file is read) forgets the earlier
// ones. The last value of a line counts.
class scalar_results {
public:
    using provider = kelvora::kvostd::spectroscopy::data_provider_scalar;
    using phase = kelvora::kvostd::spectroscopy::data_set::phase;

    // `signal` is the provider's value_updated_ (live lines) or line_value_
    // (lines read or recalculated).
    scalar_results(provider& source, provider::value_signal provider::*signal) {
        reset_ = source.values_reset_.connect([this] { clear(); });
        values_connection_ =
            (source.*signal)
                .connect([this](std::size_t line, double value, auto, phase p, auto, std::string calculator, void*) {
                    std::lock_guard lock(mutex_);
                    values_[{std::move(calculator), p}][line] = value;
                });
    }
    scalar_results(const scalar_results&) = delete;
    scalar_results& operator=(const scalar_results&) = delete;

    // One calculator's values of a phase, in line order.
    std::vector<double> of(const std::string& calculator, phase p) const {
        std::lock_guard lock(mutex_);
        std::vector<double> out;
        const auto found = values_.find({calculator, p});
        if (found == values_.end()) return out;
        for (const auto& [line, value] : found->second) out.push_back(value);
        return out;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        values_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, phase>, std::map<std::size_t, double>> values_;
    tolvo::sigslot_connection reset_;
    tolvo::sigslot_connection values_connection_;
};

}  // namespace ozu_test
