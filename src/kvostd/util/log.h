#pragma once

// The one logging call of OZU.
//
// `log(level, name, message)` hands a finished text to the asynchronous
// logger named `name` (one per class: "my_ozu_session", "StateMachine", ...).
// It may be called from any thread at any time: before logging is set up the
// message is held back and written once `init_logging` has run; after the
// process has torn logging down it is dropped. Formatting and all writing
// happen on one background thread, so the call only copies the text.
//
// This header is included by nearly every file of the program and therefore
// pulls in nothing but <string> and <utility>.

#include <string>
#include <utility>

namespace kelvora::kvostd::util {

// Numbered like spdlog's levels. Any other number passed as a level is
// treated as critical.
enum class log_level : int {
    trace = 0,
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
    critical = 5,
    off = 6,
    // spdlog's spellings of the same two levels.
    warn = warning,
    err = error,
};

void log(log_level level, std::string name, const std::string& message);

// The two levels of most trace lines, for the files that write many.
inline void log_debug(std::string name, const std::string& message) {
    log(log_level::debug, std::move(name), message);
}
inline void log_info(std::string name, const std::string& message) {
    log(log_level::info, std::move(name), message);
}

// "trace", "debug", "info", "warning", "error", "critical" or "off"; numbers
// outside 0..6 name "critical".
std::string log_level_name(log_level level);

}  // namespace kelvora::kvostd::util
