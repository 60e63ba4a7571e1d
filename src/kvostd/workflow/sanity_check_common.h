#pragma once

// What the two sanity checks (set point, approach) share with their callers:
// the multiple of the noise that both decisions use, the block of their four
// result signals, and how a statistic in raw sample units becomes a value in
// the unit of the deflection line.

#include <string>

#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow::sanity_check_common {

// A signal must stand this many noise deviations clear of the noise.
inline constexpr double sigmas = 5.0;

using signal = tolvo::sigslot_unorderedslots::signal<void()>;

// The result signals of a check, in block order. on_unused is part of the
// block that callers index but is never emitted.
struct signal_refs {
    signal& on_aborted;
    signal& on_done;
    signal& on_unused;
    signal& on_failed;
};

// A raw sample r of a line with signal range R stands for
// min + R * (r + 2^31) / (2^32 - 1). A statistic that is a distance between
// samples (a spread, a height above the curve's own minimum) therefore
// scales by R / (2^32 - 1) alone: neither min nor the 2^31 offset belong to a
// difference.
inline double scale_raw_difference(double raw, double range) {
    return raw * range / 4294967295.0;
}

// A double as a stream writes it by default (six significant digits), in the
// C locale whatever the process locale is.
std::string stream_text(double value);

}  // namespace kelvora::kvostd::workflow::sanity_check_common
