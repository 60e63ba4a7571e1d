#pragma once

// What the removing line operations share: subtracting a fitted value from
// every valid sample, clamped to the sample range, while markers (the range
// ends and anything outside) pass through unchanged.
//
// The fitted value is truncated toward zero to an integer before the
// subtraction. A fit that runs away (values beyond the 32-bit range, or not a
// number from an ill-conditioned system) must not make the conversion
// undefined: such values saturate at the 32-bit ends, and a NaN counts as 0.
// The subtraction is done in 64 bits, which gives the 32-bit result wherever
// that one exists and the clamped end where 32 bits would overflow.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kvovexalib/dataset/DataRange.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {
namespace detail {

inline std::int64_t TruncateFitted(double fitted) {
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (std::isnan(fitted)) return 0;
    if (fitted <= lowest) return std::numeric_limits<std::int32_t>::min();
    if (fitted >= highest) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::trunc(fitted));
}

// Appends one value per input sample; fitted_at(j) gives the already
// truncated fitted value at index j.
template <class FittedAt>
void AppendFitRemoved(std::vector<int>& out, const int* first, const int* last, FittedAt fitted_at) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    for (std::size_t j = 0; j < n; ++j) {
        const int sample = first[j];
        if (SampleRange::IsValid(sample)) {
            const std::int64_t corrected = static_cast<std::int64_t>(sample) - fitted_at(j);
            out.push_back(SampleRange::Clamp(corrected));
        } else {
            out.push_back(sample);
        }
    }
}

}  // namespace detail
}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
