/*
 * Latches a stop request and turns it into a false return from the polling loop. The flag is
 * tested before the condition, so once both hold the wait still reports the interruption.
 */
#include "kvostd/workflow/stop_flag.h"

#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::workflow {

void stop_flag::set() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
}

bool stop_flag::is_set() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool stop_flag::poll_until(const std::function<bool()>& condition, std::chrono::milliseconds period,
                           const std::string& function) {
    for (;;) {
        if (is_set()) return interrupted(function);
        if (condition()) return true;
        std::unique_lock lock(mutex_);
        // The predicate catches a set() that lands between the check above and this lock.
        mt::wait_for(changed_, lock, period, [this] { return stop_; });
    }
}

bool stop_flag::interrupted(const std::string& function) const {
    util::log(util::log_level::warning, logger_, function + "() interrupted by shutdown");
    return false;
}

}  // namespace kelvora::kvostd::workflow
