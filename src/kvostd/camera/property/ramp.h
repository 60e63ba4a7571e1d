#pragma once

// What the ramping camera properties share: the growing step of a ramp and
// the stop request that ends it.
//
// A ramp moves a value towards one end of its range, one tick at a time,
// for as long as the operator holds a focus button: the step starts at
// `first_step` and grows by a quarter per tick up to ten times that, so a
// short press moves finely and a long one crosses the range quickly. At the
// end of the range it keeps writing the limit until it is stopped.
//
// The stop request is set by whoever stops or replaces a ramp and cleared
// only by the code that is about to start the next one, never by the ramp
// itself: a ramp that cleared it on starting would lose a stop that arrived
// first, and the stopper would wait for ever. A tick waits on the installed
// time source and ends early on a stop request, so stopping, and destroying
// a property mid-ramp, takes at most one device call.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::camera::property {

inline constexpr std::chrono::milliseconds ramp_tick{200};

class ramp_step {
public:
    explicit ramp_step(double first_step) : first_(first_step), step_(first_step) {}

    // The value one step up or down from `value`, kept within
    // [minimum, maximum]; grows the step for the next tick.
    double next(double value, bool up, double minimum, double maximum);

private:
    double first_;
    double step_;
};

class ramp_stop : util::non_copyable {
public:
    // Sets the request and wakes a ramp that waits out its tick.
    void request();
    void clear() { requested_.store(false); }
    bool requested() const { return requested_.load(); }

    // One tick on the installed time source, or less when a stop is
    // requested meanwhile.
    void wait_tick();

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::atomic<bool> requested_{false};
};

}  // namespace kelvora::kvostd::camera::property
