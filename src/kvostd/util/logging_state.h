#pragma once

// Process-wide state behind `log`: the initialised flag, the messages held
// back until logging is set up, and the one mutex that guards them together
// with the logger table.
//
// The state is created on first use and never destroyed: `log` may be called
// from static destructors and from spdlog's background thread while the
// logger table shuts down, and must still find its mutex and list then.
//
// The mutex is recursive so that the table's own operations can take it
// again while `log` or `init_logging` holds it. It is never held while a
// message is handed to spdlog: the queue may be full, and the background
// thread that empties it may itself be waiting in `log` for this mutex (a
// signal-sink slot that logs).

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::util::detail {

struct pending_log_message {
    log_level level;  // as passed, not mapped
    std::string name;
    std::string message;
};

struct logging_state {
    std::recursive_mutex mutex;
    std::atomic<bool> initialised{false};
    std::vector<pending_log_message> pending;  // arrival order
};

logging_state& shared_logging_state();

}  // namespace kelvora::kvostd::util::detail

namespace kelvora::kvostd::util::detail {

// Writes the held-back messages in arrival order, then sets the initialised
// flag. Messages logged meanwhile join the held-back list and are written in
// turn, so the order of arrival is kept and none is lost.
void replay_pending_and_mark_initialised();

}  // namespace kelvora::kvostd::util::detail
