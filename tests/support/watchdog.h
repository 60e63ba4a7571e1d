#pragma once

// Fails a test that hangs: threads locked against each other never return,
// so the only way out is to end the process. A watchdog that is not
// destroyed within its bound of real time (generous, so that a loaded
// machine passes) prints what it guarded and aborts; ctest then reports the
// test failed instead of waiting for its own timeout.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace ozu_test {

class watchdog {
public:
    explicit watchdog(std::string what, std::chrono::seconds bound = std::chrono::seconds(120))
        : what_(std::move(what)), thread_([this, bound] { watch(bound); }) {}
    ~watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        thread_.join();
    }
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

private:
    void watch(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        if (finished_.wait_for(lock, bound, [this] { return done_; })) return;
        std::fprintf(stderr, "watchdog: %s did not end within %lld s; the threads are locked against each other\n",
                     what_.c_str(), static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::abort();
    }

    std::string what_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace ozu_test
