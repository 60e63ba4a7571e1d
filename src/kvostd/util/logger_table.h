#pragma once

// The table of named asynchronous loggers behind `log`.
//
// One spdlog asynchronous logger per logger name, created on first use on the
// table's shared list of sinks and attached to spdlog's global thread pool
// (never registered in spdlog's registry). A new logger takes the level of the
// first channel filter naming it, else the default level, and the table's line
// pattern with local time and CR LF line endings. The table holds exactly 100
// loggers; every further name writes through one shared fallback logger,
// "logger_table_overflow", whose lines carry the original name in front of
// the text, so that nothing is ever written outside the table.
//
// Emptying the table (reset, or its destruction at process exit) clears the
// initialised flag and shuts spdlog down, and returns only when the
// background thread has written what was queued and ended, even when another
// thread still logging holds the thread pool for a moment. Loggers are then
// created anew on their next use.
//
// Thread safety: every operation takes the shared logging mutex; references
// returned by `get_or_create` stay valid until the next reset, but reading
// through them needs that mutex too (`log` copies the pointer under it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/common.h>

namespace kelvora::kvostd::util {

class logger_table {
public:
    static constexpr std::size_t capacity = 100;
    static constexpr const char* overflow_logger_name = "logger_table_overflow";

    using logger_ptr = std::shared_ptr<spdlog::async_logger>;

    // With `reset` true the table is emptied first.
    static logger_table& instance(bool reset = false);

    logger_table(const logger_table&) = delete;
    logger_table& operator=(const logger_table&) = delete;
    ~logger_table();

    // The slot holding the logger for `name`; the fallback logger's slot once
    // the table is full.
    logger_ptr& get_or_create(const std::string& name);

    // A copy of the logger for one message, and whether it is the fallback
    // logger (the caller then puts the name in front of the text).
    struct lookup {
        logger_ptr logger;
        bool overflow = false;
    };
    lookup find(const std::string& name);

    // Installs the settings that new loggers are created with; the sinks
    // already carry their formatter. Called on an empty (freshly reset) table.
    void configure(std::string pattern, std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum default_level,
                   std::vector<std::pair<std::string, spdlog::level::level_enum>> channel_filters,
                   std::weak_ptr<spdlog::details::thread_pool> thread_pool,
                   std::shared_future<void> background_stopped);

    // Number of names with a logger of their own.
    std::uint64_t count() const;

    // Name of slot `index` (empty when unused).
    std::string name_at(std::size_t index) const;

private:
    logger_table();

    logger_ptr create_logger(const std::string& name, spdlog::level::level_enum level) const;
    void reset();

    std::array<std::string, capacity> names_;
    std::array<logger_ptr, capacity> loggers_;
    std::uint64_t count_ = 0;
    logger_ptr overflow_logger_;
    std::string pattern_;
    std::vector<spdlog::sink_ptr> sinks_;
    spdlog::level::level_enum default_level_ = spdlog::level::trace;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> channel_filters_;
    std::weak_ptr<spdlog::details::thread_pool> thread_pool_;
    // Ready once the pool's background thread has ended.
    std::shared_future<void> background_stopped_;
};

}  // namespace kelvora::kvostd::util
