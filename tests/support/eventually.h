#pragma once

// Waits for something another thread does, in short real pauses. The limit
// is generous real time: a fault fails the test instead of hanging it, and a
// loaded machine still gets there.

#include <chrono>
#include <functional>
#include <thread>

namespace ozu_test {

inline constexpr std::chrono::seconds eventually_limit{20};

// True once `done` holds; false when the limit passes first.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = eventually_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace ozu_test
