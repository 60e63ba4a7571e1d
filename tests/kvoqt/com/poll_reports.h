#pragma once

// What accessors report from the status poller's thread (with the wait for
// poll cycles of poll_cycles.h).

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "com_test_server.h"
#include "kvoqt/com/com_client_qt.h"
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

}  // namespace ozu_test
