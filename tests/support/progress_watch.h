#pragma once

// The progress tracker's reports during a test, from any thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "tolvo/sigslot_connection.h"

namespace ozu_test {

// Follows the progress tracker; an export is over once the tracker reports
// that nothing runs any more.
class progress_watch {
public:
    progress_watch()
        : text_(kelvora::kvostd::app_framework::app_progress::instance().connect_text([this](const std::string& t) {
              std::lock_guard lock(mutex_);
              texts_.push_back(t);
              changed_.notify_all();
          })),
          percent_(kelvora::kvostd::app_framework::app_progress::instance().connect_percent([this](int p) {
              std::lock_guard lock(mutex_);
              percents_.push_back(p);
          })) {}

    // Waits for the count-th report of an idle tracker.
    bool wait_for_idle(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return static_cast<std::size_t>(std::count(texts_.begin(), texts_.end(), std::string())) >= count;
        });
    }

    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<int> percents() const {
        std::lock_guard lock(mutex_);
        return percents_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::vector<int> percents_;
    tolvo::sigslot_connection text_;
    tolvo::sigslot_connection percent_;
};

}  // namespace ozu_test
