#include "kvostd/util/logger_table.h"

#include <mutex>

#include <spdlog/details/registry.h>
#include <spdlog/spdlog.h>

#include "kvostd/util/logging_state.h"

namespace kelvora::kvostd::util {

namespace {

// What a reset or the destruction takes out of the table. It is destroyed
// only after spdlog has been shut down, outside the logging mutex.
struct discarded_content {
    std::array<std::string, logger_table::capacity> names;
    std::array<logger_table::logger_ptr, logger_table::capacity> loggers;
    logger_table::logger_ptr overflow_logger;
    std::vector<spdlog::sink_ptr> sinks;
};

}  // namespace

logger_table::logger_table() {
    // spdlog's registry must outlive the table, whose destructor shuts spdlog
    // down: statics die in reverse order of construction.
    spdlog::details::registry::instance();
}

logger_table::~logger_table() {
    reset();
}

logger_table& logger_table::instance(bool reset) {
    static logger_table table;
    if (reset) table.reset();
    return table;
}

void logger_table::reset() {
    discarded_content old;
    std::shared_future<void> background_stopped;
    {
        auto& state = detail::shared_logging_state();
        std::lock_guard<std::recursive_mutex> lock(state.mutex);
        state.initialised = false;
        for (std::size_t i = 0; i < capacity; ++i) {
            old.names[i] = std::move(names_[i]);
            names_[i].clear();
            old.loggers[i] = std::move(loggers_[i]);
        }
        count_ = 0;
        old.overflow_logger = std::move(overflow_logger_);
        old.sinks = std::move(sinks_);
        sinks_.clear();
        pattern_.clear();
        default_level_ = spdlog::level::trace;
        channel_filters_.clear();
        thread_pool_.reset();
        background_stopped = std::move(background_stopped_);
        background_stopped_ = {};
    }
    // Not under the logging mutex: the background thread writes what is
    // queued before it ends, and a signal-sink slot may log meanwhile (its
    // message goes to the pending list, the flag being clear).
    spdlog::shutdown();
    // A thread still inside `log` may hold the last reference to the pool;
    // the pool then ends on that thread, a moment later.
    if (background_stopped.valid()) background_stopped.wait();
}

void logger_table::configure(std::string pattern, std::vector<spdlog::sink_ptr> sinks,
                             spdlog::level::level_enum default_level,
                             std::vector<std::pair<std::string, spdlog::level::level_enum>> channel_filters,
                             std::weak_ptr<spdlog::details::thread_pool> thread_pool,
                             std::shared_future<void> background_stopped) {
    std::lock_guard<std::recursive_mutex> lock(detail::shared_logging_state().mutex);
    pattern_ = std::move(pattern);
    sinks_ = std::move(sinks);
    default_level_ = default_level;
    channel_filters_ = std::move(channel_filters);
    thread_pool_ = std::move(thread_pool);
    background_stopped_ = std::move(background_stopped);
}

logger_table::logger_ptr logger_table::create_logger(const std::string& name, spdlog::level::level_enum level) const {
    auto logger = std::make_shared<spdlog::async_logger>(name, sinks_.begin(), sinks_.end(), thread_pool_,
                                                         spdlog::async_overflow_policy::block);
    logger->set_level(level);
    return logger;
}

logger_table::logger_ptr& logger_table::get_or_create(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(detail::shared_logging_state().mutex);
    for (std::size_t i = 0; i < count_; ++i) {
        if (names_[i] == name) return loggers_[i];
    }
    if (count_ == capacity) {
        if (!overflow_logger_) overflow_logger_ = create_logger(overflow_logger_name, default_level_);
        return overflow_logger_;
    }
    spdlog::level::level_enum level = default_level_;
    for (const auto& [channel, channel_level] : channel_filters_) {
        if (channel == name) {
            level = channel_level;
            break;
        }
    }
    const auto slot = static_cast<std::size_t>(count_);
    loggers_[slot] = create_logger(name, level);
    names_[slot] = name;
    ++count_;
    return loggers_[slot];
}

logger_table::lookup logger_table::find(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(detail::shared_logging_state().mutex);
    logger_ptr& slot = get_or_create(name);
    return lookup{slot, &slot == &overflow_logger_};
}

std::uint64_t logger_table::count() const {
    std::lock_guard<std::recursive_mutex> lock(detail::shared_logging_state().mutex);
    return count_;
}

std::string logger_table::name_at(std::size_t index) const {
    std::lock_guard<std::recursive_mutex> lock(detail::shared_logging_state().mutex);
    return index < capacity ? names_[index] : std::string();
}

}  // namespace kelvora::kvostd::util
