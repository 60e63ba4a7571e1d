#pragma once

// The longest the program waits for a motion of the instrument that has a
// length: a stage move, a withdraw of the approach motor. A fixed bound fails
// a long or slow move that is going well, so the bound grows with the travel:
// twice the time the motion takes at the speed in use, plus a margin for
// starting and stopping, and never less than the floor that short moves have
// always had. A wait without a length (a reference search, an approach)
// keeps its own fixed bound.

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kelvora::kvostd::mt {

struct motion_bound_limits {
    // No motion is given less.
    std::chrono::milliseconds floor{60000};
    // Starting, stopping and reporting the end.
    std::chrono::milliseconds margin{10000};
};

// `distance` in metres, `speed` in metres per second. A speed that is not
// positive or a distance that is not finite (nothing to compute from) gives
// the floor.
inline std::chrono::milliseconds motion_bound(double distance, double speed, motion_bound_limits limits = {}) {
    const double length = std::abs(distance);
    if (!(speed > 0.0) || !std::isfinite(length) || !std::isfinite(speed)) return limits.floor;
    const double travel_ms = length / speed * 1000.0;
    // Beyond a day the figure means nothing: such a move is stuck either way.
    const double computed_ms = std::min(2.0 * travel_ms + static_cast<double>(limits.margin.count()), 86400000.0);
    return std::max(limits.floor, std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                                      std::round(computed_ms))));
}

}  // namespace kelvora::kvostd::mt
