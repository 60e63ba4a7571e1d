#pragma once

// Rounding of a floating-point value to an integer, halves away from zero
// (2.5 -> 3, -2.5 -> -3, -0.5 -> -1), used where physical values become
// integer samples.
//
// A value that has no integer to round to (infinite, not a number, or beyond
// the integer type) gives 0 and one record on the library log (channel
// "KvoStdLib", level warn): the caller goes on with a usable sample, and the
// log tells why it is 0.

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "kvostdlib/string/NumberText.h"
#include "kvostdlib/util/Log.h"

namespace kelvora {
namespace kvostdlib {
namespace math {

template <class Integer, class Real>
Integer kvo_round(Real x) {
    static_assert(std::is_integral_v<Integer> && std::is_floating_point_v<Real>);
    Real rounded = 0;
    if (std::isfinite(x)) {
        if (x > Real(-0.5) && x < Real(0.5)) {
            rounded = 0;
        } else if (x > 0) {
            rounded = std::ceil(x);
            if (rounded - x > Real(0.5)) rounded -= 1;
        } else {
            rounded = std::floor(x);
            if (x - rounded > Real(0.5)) rounded += 1;
        }
        if (rounded >= static_cast<Real>(std::numeric_limits<Integer>::min()) &&
            rounded <= static_cast<Real>(std::numeric_limits<Integer>::max()))
            return static_cast<Integer>(rounded);
    }
    KVO_LOG_RECORD("KvoStdLib", util::log::warn,
                   "kvo_round could not correctly round a value: " + string::FormatDouble(static_cast<double>(x)));
    return 0;
}

}  // namespace math
}  // namespace kvostdlib
}  // namespace kelvora
