#pragma once

// The value range of a channel's internal samples.
//
// Samples are 30-bit signed integers kept in 32-bit ints. The two ends of the
// range are not measurements: they mark saturated or missing data, so only a
// value strictly between them counts as valid. Processing clamps what it
// computes back into the range and passes the markers through untouched.

#include <cstdint>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

template <class T, class Limit, Limit Lower, Limit Upper>
struct CTDataRange {
    static_assert(Lower < Upper, "a range needs two distinct ends");

    static constexpr T Min = static_cast<T>(Lower);
    static constexpr T Max = static_cast<T>(Upper);

    // Strictly inside: the ends themselves and anything outside are markers.
    static constexpr bool IsValid(T value) { return Min < value && value < Max; }

    template <class Wide>
    static constexpr T Clamp(Wide value) {
        if (value < static_cast<Wide>(Min)) return Min;
        if (value > static_cast<Wide>(Max)) return Max;
        return static_cast<T>(value);
    }
};

// -2^29 ... 2^29 - 1: what a data buffer stores.
using SampleRange = CTDataRange<int, int, -536870912, 536870911>;

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
