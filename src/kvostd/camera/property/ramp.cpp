#include "kvostd/camera/property/ramp.h"

#include <algorithm>

#include "kvostd/mt/time_source.h"

namespace kelvora::kvostd::camera::property {

double ramp_step::next(double value, bool up, double minimum, double maximum) {
    const double moved = up ? value + step_ : value - step_;
    step_ = std::min(10.0 * first_, 1.25 * step_);
    return std::max(std::min(moved, maximum), minimum);
}

void ramp_stop::request() {
    {
        // Under the lock, so a ramp between its check and its wait cannot
        // miss the wake-up.
        std::lock_guard lock(mutex_);
        requested_.store(true);
    }
    woken_.notify_all();
}

void ramp_stop::wait_tick() {
    std::unique_lock lock(mutex_);
    mt::wait_for(woken_, lock, ramp_tick, [this] { return requested_.load(); });
}

}  // namespace kelvora::kvostd::camera::property
