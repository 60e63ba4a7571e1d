#pragma once

// A time line for the FTDI tests: a sleep returns at once, moves the time on
// and records its length and whether the FTDI call lock was free meanwhile.

#include <chrono>
#include <mutex>
#include <vector>

#include "kvostd/hw/ftdi_error.h"
#include "kvostd/mt/time_source.h"

namespace ftdi_test {

class probing_time_source final : public kelvora::kvostd::mt::time_source {
public:
    struct sleep_record {
        duration length;
        bool call_lock_free;
    };

    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_until(time_point t) override {
        std::lock_guard lock(mutex_);
        if (t > now_) now_ = t;
    }
    std::vector<sleep_record> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    void do_sleep_for(duration d) override {
        std::unique_lock call_lock(kelvora::kvostd::hw::ftdi_call_mutex(), std::try_to_lock);
        std::lock_guard lock(mutex_);
        sleeps_.push_back({d, call_lock.owns_lock()});
        now_ += d;
    }
    bool do_wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point deadline,
                       const predicate& ready) override {
        sleep_until(deadline);
        return ready();
    }

    mutable std::mutex mutex_;
    time_point now_{};
    std::vector<sleep_record> sleeps_;
};

}  // namespace ftdi_test
