#pragma once

// Internals of the progress tracker shared by app_progress and its handles.
// Not for use elsewhere.
//
// The items and everything they report through live here, apart from the
// tracker object, so that a handle can tell whether its tracker still exists
// (its weak reference no longer locks once the tracker is destroyed).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::app_framework::detail {

inline constexpr std::chrono::milliseconds app_progress_tick{50};

enum class item_state : std::int32_t {
    created = 0,
    running = 1,
    finished = 2,
};

// Every field is guarded by the owner's item mutex.
struct app_progress_item {
    std::string name_;
    std::weak_ptr<app_progress_state> owner_;
    std::int32_t total_ = 100;
    std::int32_t done_ = 0;  // -1: indeterminate
    item_state state_ = item_state::created;
    std::string message_;
    std::int64_t expected_duration_ = 0;  // seconds; 0: none
};

// status_flag, report_count and items are guarded by item_mutex.
struct app_progress_state {
    std::int32_t status_flag = 0;  // 1 while busy was reported last
    std::uint64_t report_count = 0;
    std::atomic<bool> stopping{false};
    std::recursive_mutex item_mutex;
    tolvo::sigslot_unorderedslots::signal<void(app_progress::status)> status_signal;
    tolvo::sigslot_unorderedslots::signal<void(int)> percent_signal;
    tolvo::sigslot_unorderedslots::signal<void(const std::string&)> text_signal;
    std::vector<std::shared_ptr<app_progress_item>> items;

    // Each of these expects item_mutex to be held.
    void report();
    void step(app_progress_item& item);
};

}  // namespace kelvora::kvostd::app_framework::detail
