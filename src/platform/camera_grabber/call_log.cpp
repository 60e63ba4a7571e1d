/*
 * Keeps the call records in one mutex-guarded vector and hands out copies, so a reader can walk
 * its result while other threads go on recording.
 */
#include "platform/camera_grabber/call_log.h"

#include "kvostd/mt/current_thread_id.h"

namespace kelvora::platform::camera_grabber {

void call_log::record(std::string call, std::string arguments, std::string result) {
    // Built before the lock is taken, so the mutex covers little more than the append.
    call_record entry{std::move(call), std::move(arguments), std::move(result), kvostd::mt::current_thread_id()};
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(entry));
}

std::vector<call_record> call_log::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<call_record> call_log::records_of(std::string_view call) const {
    std::lock_guard lock(mutex_);
    std::vector<call_record> found;
    for (const auto& entry : records_)
        if (entry.call == call) found.push_back(entry);
    return found;
}

void call_log::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace kelvora::platform::camera_grabber
