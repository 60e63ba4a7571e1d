#include "kvostd/util/log.h"

#include <mutex>
#include <utility>
#include <vector>

#include "kvostd/util/log_level_mapping.h"
#include "kvostd/util/logger_table.h"
#include "kvostd/util/logging_state.h"

namespace kelvora::kvostd::util {

namespace {

// Outside the logging mutex: with the queue full this waits until the
// background thread has made room.
void hand_to_spdlog(const logger_table::lookup& target, const std::string& name, log_level level,
                    const std::string& message) {
    const auto spdlog_level = to_spdlog_level(level);
    try {
        if (target.overflow)
            target.logger->log(spdlog::source_loc{}, spdlog_level, "[" + name + "] " + message);
        else
            target.logger->log(spdlog::source_loc{}, spdlog_level, message);
        // Queued right behind the message: the background thread writes it
        // to every sink and flushes them all before it takes the next one.
        target.logger->flush();
    } catch (...) {
        // spdlog reports its own write errors; what escapes it (a flush
        // racing with the shutdown of the thread pool) must not reach the
        // thousand callers of log.
    }
}

}  // namespace

void log(log_level level, std::string name, const std::string& message) {
    auto& state = detail::shared_logging_state();
    logger_table::lookup target;
    {
        std::lock_guard<std::recursive_mutex> lock(state.mutex);
        if (!state.initialised) {
            state.pending.push_back({level, std::move(name), message});
            return;
        }
        target = logger_table::instance().find(name);
    }
    hand_to_spdlog(target, name, level, message);
}

namespace detail {

void replay_pending_and_mark_initialised() {
    auto& state = shared_logging_state();
    for (;;) {
        std::vector<pending_log_message> batch;
        std::vector<logger_table::lookup> targets;
        {
            std::lock_guard<std::recursive_mutex> lock(state.mutex);
            if (state.pending.empty()) {
                state.initialised = true;
                return;
            }
            batch.swap(state.pending);
            targets.reserve(batch.size());
            auto& table = logger_table::instance();
            for (const auto& m : batch) targets.push_back(table.find(m.name));
        }
        for (std::size_t i = 0; i < batch.size(); ++i)
            hand_to_spdlog(targets[i], batch[i].name, batch[i].level, batch[i].message);
    }
}

}  // namespace detail

}  // namespace kelvora::kvostd::util
