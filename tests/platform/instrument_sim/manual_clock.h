#pragma once

// A clock that moves only when the test says so, for driving a world
// through simulated time without sleeping.

#include <chrono>
#include <memory>

#include "platform/instrument_sim/world.h"

namespace ozu_test {

class manual_clock {
public:
    manual_clock() : now_(std::make_shared<kelvora::platform::instrument_sim::time_point>()) {}

    kelvora::platform::instrument_sim::clock_function function() const {
        return [now = now_] { return *now; };
    }
    void advance(double seconds) {
        *now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

private:
    std::shared_ptr<kelvora::platform::instrument_sim::time_point> now_;
};

}  // namespace ozu_test
