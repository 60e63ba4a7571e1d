#pragma once

// The spdlog sink that feeds the log window through a signal.
//
// Every record that reaches a `log_sink_sigslot` is emitted on one
// process-wide signal as (time text, level, logger name, message): the local
// time "YYYY-mm-dd HH:MM:SS.mmm" (23 characters), the level mapped back to
// `log_level` (numbers outside 0..6 as critical), and the caller's text
// without pattern or line ending. Every such sink in the configuration feeds
// the same signal.
//
// While the signal has no slot at all (removed slots count until the next
// emit drops them), records collect in a backlog of at most 100,000 records,
// the oldest dropped first. The first slot connected through
// `connect_log_records` receives the whole backlog, oldest first, before the
// call returns; later slots receive only live records.
//
// Live records are emitted on spdlog's background thread, under the sink's
// mutex: slots must return quickly (the log window
// re-posts its work to the GUI thread). Lock order: the backlog mutex before
// the signal's lock.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "kvostd/util/log.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::util {

using log_record_signature = void(const std::string& time_text, log_level level, std::string logger_name,
                                  const std::string& message);
using log_record_signal_type = tolvo::sigslot_unorderedslots::signal<log_record_signature>;

// Most records kept while no slot is connected.
inline constexpr std::size_t log_record_backlog_capacity = 100000;

class log_sink_sigslot final : public spdlog::sinks::base_sink<std::mutex> {
public:
    log_sink_sigslot();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    // Formats only the record's time; the base's formatter is not used.
    spdlog::pattern_formatter time_formatter_;
};

// The process-wide log-record signal (never destroyed: records may arrive
// from the background thread while statics are torn down).
log_record_signal_type& log_record_signal();

// Hands one record to the signal, or to the backlog while nothing listens.
void emit_log_record(const std::string& time_text, log_level level, std::string logger_name,
                     const std::string& message);

// Connects a slot and, under the backlog mutex, replays the backlog to it.
tolvo::sigslot_connection connect_log_records(std::function<log_record_signature> slot);

// Number of records waiting in the backlog.
std::size_t log_record_backlog_size();

}  // namespace kelvora::kvostd::util
