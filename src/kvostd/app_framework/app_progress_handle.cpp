/*
 * Applies each handle operation to a shared progress item under its tracker's recursive item
 * mutex, and publishes through the tracker's report where the summary may change. Every operation
 * passes through with_owner, which does nothing for an empty handle or a destroyed tracker. Step
 * count and duration are accepted only before the first start, which turns a duration into ticks.
 */
#include "kvostd/app_framework/app_progress_handle.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "kvostd/app_framework/app_progress_state.h"

namespace kelvora::kvostd::app_framework {
namespace {

using detail::app_progress_item;
using detail::app_progress_state;
using detail::item_state;

// Runs `change` under the item mutex, or not at all once the tracker is gone.
template <class Change>
void with_owner(const std::shared_ptr<app_progress_item>& item, Change&& change) {
    if (!item) return;
    // The strong reference keeps the mutex alive for the whole change; declared before the lock,
    // it is released after the unlock.
    const std::shared_ptr<app_progress_state> owner = item->owner_.lock();
    if (!owner) return;
    std::lock_guard lock(owner->item_mutex);
    change(*owner, *item);
}

// Steps of one tick in a duration; saturates instead of overflowing.
std::int32_t ticks_in(std::int64_t seconds) {
    // At 50 ms a tick there are 20 per second, so 3 seconds give 60 steps and anything above
    // 107374182 seconds gives 2147483640.
    constexpr std::int64_t per_second = 1000 / detail::app_progress_tick.count();
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min() / per_second;
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max() / per_second;
    return static_cast<std::int32_t>(std::clamp(seconds, lowest, highest) * per_second);
}

}  // namespace

void app_progress_handle::set_step_count(std::int32_t count) {
    with_owner(item_, [count](app_progress_state&, app_progress_item& item) {
        if (item.state_ == item_state::created) item.total_ = count;
    });
}

void app_progress_handle::set_expected_duration(std::int64_t seconds) {
    with_owner(item_, [seconds](app_progress_state&, app_progress_item& item) {
        if (item.state_ == item_state::created) item.expected_duration_ = seconds;
    });
}

void app_progress_handle::start() {
    with_owner(item_, [](app_progress_state& owner, app_progress_item& item) {
        item.done_ = 0;
        // A non-zero duration replaces whatever set_step_count stored.
        if (item.expected_duration_ != 0) item.total_ = ticks_in(item.expected_duration_);
        item.state_ = item_state::running;
        owner.report();
    });
}

void app_progress_handle::step() {
    with_owner(item_, [](app_progress_state& owner, app_progress_item& item) { owner.step(item); });
}

void app_progress_handle::set_message(const std::string& text) {
    with_owner(item_, [&text](app_progress_state& owner, app_progress_item& item) {
        item.message_ = text;
        if (item.state_ == item_state::running) owner.report();
    });
}

void app_progress_handle::set_indeterminate() {
    with_owner(item_, [](app_progress_state& owner, app_progress_item& item) {
        // With a negative total, step would refuse to count up from -1, so stepping could never
        // end the indeterminate display.
        if (item.state_ == item_state::finished || item.total_ <= -1) return;
        item.done_ = -1;
        owner.report();
    });
}

void app_progress_handle::finish() {
    // Emptied first: a listener called by the report may use this handle.
    const std::shared_ptr<app_progress_item> item = std::move(item_);
    // A second finish on this handle passes an empty pointer and returns without a report.
    with_owner(item, [](app_progress_state& owner, app_progress_item& finished) {
        finished.state_ = item_state::finished;
        owner.report();
    });
}

}  // namespace kelvora::kvostd::app_framework
