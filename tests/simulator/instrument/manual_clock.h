#pragma once

// A clock that moves only when the test says so, for driving a world
// through simulated time without sleeping.

#include <chrono>
#include <memory>

#include "simulator/instrument/world.h"

namespace ozu_test {

class manual_clock {
public:
    manual_clock() : now_(std::make_shared<kelvora::simulator::instrument::time_point>()) {}

    kelvora::simulator::instrument::clock_function function() const {
        return [now = now_] { return *now; };
    }
    void advance(double seconds) {
        *now_ +=
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

private:
    std::shared_ptr<kelvora::simulator::instrument::time_point> now_;
};

}  // namespace ozu_test
