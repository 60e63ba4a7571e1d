#include "kvostd/util/log_sink_sigslot.h"

#include <deque>
#include <utility>

#include "kvostd/util/log_level_mapping.h"

namespace kelvora::kvostd::util {

namespace {

struct backlog_entry {
    std::string message;
    std::string logger_name;
    log_level level;
    std::string time_text;
};

struct log_record_backlog {
    std::mutex mutex;
    std::deque<backlog_entry> entries;
};

log_record_backlog& pending_log_records() {
    // Never destroyed, like the signal.
    static log_record_backlog* const backlog = new log_record_backlog;
    return *backlog;
}

}  // namespace

log_sink_sigslot::log_sink_sigslot() : time_formatter_("%Y-%m-%d %H:%M:%S.%e", spdlog::pattern_time_type::local, "") {}

void log_sink_sigslot::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t time_text;
    time_formatter_.format(msg, time_text);
    emit_log_record(fmt::to_string(time_text), from_spdlog_level(msg.level),
                    std::string(msg.logger_name.data(), msg.logger_name.size()),
                    std::string(msg.payload.data(), msg.payload.size()));
}

log_record_signal_type& log_record_signal() {
    static log_record_signal_type* const signal = new log_record_signal_type;
    return *signal;
}

void emit_log_record(const std::string& time_text, log_level level, std::string logger_name,
                     const std::string& message) {
    auto& signal = log_record_signal();
    {
        // The test and the append are one step under the backlog mutex, which
        // `connect_log_records` holds while it connects and replays: a record
        // is either replayed to the new slot or emitted to it, never both.
        auto& backlog = pending_log_records();
        std::lock_guard<std::mutex> lock(backlog.mutex);
        if (signal.slot_count() == 0) {
            if (backlog.entries.size() == log_record_backlog_capacity) backlog.entries.pop_front();
            backlog.entries.push_back({message, std::move(logger_name), level, time_text});
            // An emit would reach nobody and drop nothing.
            return;
        }
    }
    signal.emit(time_text, level, std::move(logger_name), message);
}

tolvo::sigslot_connection connect_log_records(std::function<log_record_signature> slot) {
    auto& signal = log_record_signal();
    auto& backlog = pending_log_records();
    std::lock_guard<std::mutex> lock(backlog.mutex);
    tolvo::sigslot_connection connection = signal.connect(std::move(slot));
    for (const auto& entry : backlog.entries)
        signal.emit(entry.time_text, entry.level, entry.logger_name, entry.message);
    backlog.entries.clear();
    return connection;
}

std::size_t log_record_backlog_size() {
    auto& backlog = pending_log_records();
    std::lock_guard<std::mutex> lock(backlog.mutex);
    return backlog.entries.size();
}

}  // namespace kelvora::kvostd::util
