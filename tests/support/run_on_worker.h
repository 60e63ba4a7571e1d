#pragma once

// Runs `body` on a thread of its own and waits for it: how a test plays a
// workflow that reports from its worker thread.

#include <functional>
#include <thread>

namespace ozu_test {

inline void run_on_worker(const std::function<void()>& body) {
    std::thread worker(body);
    worker.join();
}

}  // namespace ozu_test
