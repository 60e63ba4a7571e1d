#include "kvostd/app_framework/app_progress.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "kvostd/app_framework/app_progress_state.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::app_framework {
namespace {

const char* const timer_logger = "app_progress timer";

void log_tick_failure(const std::exception_ptr& failure) {
    std::string report;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        try {
            report = util::exception_report();
        } catch (...) {
            report = "Unknown exception";
        }
    }
    util::log(util::log_level::error, timer_logger, "Exception: " + report);
}

void tick_loop(detail::app_progress_state& state) {
    while (!state.stopping) {
        {
            std::lock_guard lock(state.item_mutex);
            for (std::size_t i = 0; i < state.items.size() && !state.stopping; ++i) {
                // A listener may add items from its slot; hold this one.
                std::shared_ptr<detail::app_progress_item> item = state.items[i];
                if (item->state_ == detail::item_state::running && item->expected_duration_ != 0) state.step(*item);
            }
        }
        // The expected durations are spans of the work, which runs on the
        // program's time line; so does their estimate.
        mt::sleep_for(detail::app_progress_tick);
    }
}

}  // namespace

namespace detail {

void app_progress_state::report() {
    // A listener may change items from its slot, which reports again from
    // inside this report. What that inner report published is newer than the
    // rest of this one, so this one stops.
    const std::uint64_t this_report = ++report_count;
    const auto superseded = [&] { return report_count != this_report; };

    const auto current = std::find_if(items.rbegin(), items.rend(),
                                      [](const auto& item) { return item->state_ == item_state::running; });
    if (current == items.rend()) {
        status_flag = 0;
        percent_signal.emit(0);
        if (superseded()) return;
        text_signal.emit(std::string());
        if (superseded()) return;
        status_signal.emit(app_progress::status::idle);
        return;
    }

    const app_progress_item& item = **current;
    int percent = -1;
    std::string text;
    if (item.done_ != -1) {
        // An item without steps (the count may come from an empty data set)
        // shows 0 % rather than dividing by zero.
        percent = item.total_ > 0 ? static_cast<int>(static_cast<double>(item.done_) / item.total_ * 100.0) : 0;
        text = "[" + std::to_string(percent) + "%] ";
    }
    text += item.name_;
    if (!item.message_.empty()) text += " - " + item.message_;
    percent_signal.emit(percent);
    if (superseded()) return;
    text_signal.emit(text);
    if (superseded()) return;
    if (status_flag == 0) {
        status_flag = 1;
        status_signal.emit(app_progress::status::busy);
    }
}

void app_progress_state::step(app_progress_item& item) {
    if (item.state_ != item_state::running || item.done_ >= item.total_) return;
    ++item.done_;
    report();
}

}  // namespace detail

app_progress::app_progress()
    : worker_("app_progress_ato", log_tick_failure), state_(std::make_shared<detail::app_progress_state>()) {}

app_progress::~app_progress() {
    stop();
}

app_progress& app_progress::instance() {
    static app_progress tracker;
    return tracker;
}

app_progress_handle app_progress::add_item(std::string name) {
    auto item = std::make_shared<detail::app_progress_item>();
    item->name_ = std::move(name);
    item->owner_ = state_;

    std::lock_guard lock(state_->item_mutex);
    std::erase_if(state_->items, [](const auto& old) { return old->state_ == detail::item_state::finished; });
    state_->items.push_back(item);
    return app_progress_handle(std::move(item));
}

void app_progress::start_ticker() {
    worker_.post([state = state_] { tick_loop(*state); });
}

void app_progress::stop() {
    state_->stopping = true;
    state_->status_signal.disconnect_all();
    state_->percent_signal.disconnect_all();
    state_->text_signal.disconnect_all();
    worker_.clear_queue(true);
}

tolvo::sigslot_connection app_progress::connect_text(std::function<void(const std::string&)> slot) {
    return state_->text_signal.connect(std::move(slot));
}

tolvo::sigslot_connection app_progress::connect_percent(std::function<void(int)> slot) {
    return state_->percent_signal.connect(std::move(slot));
}

tolvo::sigslot_connection app_progress::connect_status(std::function<void(status)> slot) {
    return state_->status_signal.connect(std::move(slot));
}

}  // namespace kelvora::kvostd::app_framework
