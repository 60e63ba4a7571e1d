#pragma once

// stop_flag: lets a workflow's teardown end the waits of a task that is still
// running on its worker. Stopping a worker lets the running task finish
// before the join; a task that waits for a core without an upper bound would
// hold the teardown forever. Every blocking wait of such a task goes through
// poll_until or wait_for here: once set() is called they return false at
// their next check (at once when they sleep), after logging
// "<function>() interrupted by shutdown" at warning under the owner's logger.
// The task then returns without touching what the teardown frees next.
//
// Periods are measured on the program's time source. Any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::workflow {

class stop_flag : util::non_copyable {
public:
    // How often wait_for looks at its future.
    static constexpr std::chrono::milliseconds future_poll_period{10};

    explicit stop_flag(std::string logger) : logger_(std::move(logger)) {}

    // Wakes every waiter; from then on every wait returns false.
    void set();
    bool is_set() const;

    // True once `condition` holds, asked at once and then every `period`;
    // false once the flag is set. The condition runs without a lock held.
    bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds period,
                    const std::string& function);

    // True once the future is ready; false once the flag is set.
    template <class T>
    bool wait_for(std::future<T>& future, const std::string& function) {
        return poll_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          future_poll_period, function);
    }

private:
    bool interrupted(const std::string& function) const;

    const std::string logger_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
};

}  // namespace kelvora::kvostd::workflow
