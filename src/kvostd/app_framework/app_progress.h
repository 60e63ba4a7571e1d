#pragma once

// The process-wide progress tracker.
//
// Long operations add an item, get a handle (app_progress_handle) and start,
// step, rename and finish it. After every change the tracker publishes one
// summary of the last item still running, on three signals:
//
//   percent  steps done / step count x 100, truncated; -1 for an
//            indeterminate item; 0 for an item without steps
//   text     "[<percent>%] <name>" followed by " - <message>" when the item
//            has a message; without the bracket while indeterminate
//   status   busy, sent once when the first running item shows up
//
// Without a running item every report sends 0, "" and idle, in this order.
// Reports run on the thread that made the change, under the item lock, which
// is recursive (as are the signals' locks): a listener may use handles from
// its slot, but must not block; the main window re-posts to the GUI thread.
//
// Items given an expected duration instead of steps are stepped by the
// tracker's own worker ("app_progress_ato") every 50 ms of the program's time
// source once start_ticker has run, so that they reach 100 % after about that
// time. What escapes that loop
// is logged under "app_progress timer".
//
// stop silences the tracker for good: every listener is disconnected, the
// loop ends and stop returns once the worker is idle. Handles keep working on
// their items afterwards, and once the tracker is destroyed they do nothing.
// stop must not be called from a listener's slot (it would wait for the
// worker that runs it).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::app_framework {

namespace detail {
struct app_progress_state;
}

class app_progress : util::non_copyable {
public:
    enum class status : std::int32_t {
        idle = 0,
        busy = 1,
    };

    app_progress();
    ~app_progress();

    // The application's tracker; it lives until the process ends.
    static app_progress& instance();

    // Drops the finished items, then adds one named `name` with 100 steps.
    // Reports nothing.
    app_progress_handle add_item(std::string name);

    // Posts the 50 ms loop onto the worker; call once.
    void start_ticker();

    void stop();

    tolvo::sigslot_connection connect_text(std::function<void(const std::string&)> slot);
    tolvo::sigslot_connection connect_percent(std::function<void(int)> slot);
    tolvo::sigslot_connection connect_status(std::function<void(status)> slot);

private:
    mt::active_thread_object worker_;
    // Shared with the items, which reach it through weak references.
    std::shared_ptr<detail::app_progress_state> state_;
};

}  // namespace kelvora::kvostd::app_framework
