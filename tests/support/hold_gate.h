#pragma once

// A point in the code under test where threads wait while the test keeps it
// closed: a slot, a sleep or a controller call calls pass(), and the test
// knows where such a thread stands until it opens the gate again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kvostd/mt/current_thread_id.h"

namespace ozu_test {

class hold_gate {
public:
    // Returns at once while open; while closed, waits until opened.
    void pass() {
        std::unique_lock lock(mutex_);
        if (!closed_) return;
        ++held_;
        ++ever_held_;
        held_thread_ = kelvora::kvostd::mt::current_thread_id();
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
        --held_;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    // Waits (in real time, at most `limit`) until a thread is held; the
    // kernel thread id of the last one held, or 0 when none came.
    std::uint32_t wait_for_held(std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return held_ > 0; });
        return held_ > 0 ? held_thread_ : 0;
    }
    // How many threads were ever held here.
    int ever_held() {
        std::lock_guard lock(mutex_);
        return ever_held_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int held_ = 0;
    int ever_held_ = 0;
    std::uint32_t held_thread_ = 0;
};

}  // namespace ozu_test
