#pragma once

// What accessors report through their callbacks, from the status poller's
// thread or their caller's (with the wait for poll cycles of poll_cycles.h).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "com_test_server.h"
#include "kvoqt/com/com_client_qt.h"
#include "kvostd/mt/current_thread_id.h"
#include "poll_cycles.h"

namespace ozu_test {

// The values one callback received, in order.
template <class Value>
struct reported_values {
    std::function<void(Value)> slot() {
        return [this](Value v) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(v);
        };
    }
    std::vector<Value> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    // Waits until at least `count` values have arrived.
    bool reached(std::size_t count) {
        return eventually([&] { return snapshot().size() >= count; });
    }
    std::mutex mutex;
    std::vector<Value> seen;
};

// The sends of one no-argument signal, by the thread each came from.
struct sends {
    std::function<void()> slot() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(kelvora::kvostd::mt::current_thread_id());
        };
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads.size();
    }
    std::vector<std::uint32_t> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }
    // Waits until at least `n` sends have arrived.
    bool reached(std::size_t n) {
        return eventually([&] { return count() >= n; });
    }
    std::mutex mutex;
    std::vector<std::uint32_t> threads;
};

}  // namespace ozu_test
