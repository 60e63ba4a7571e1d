/*
 * Rebuilds logging in a fixed order: mark it uninitialised, drop the old loggers, start a new
 * thread pool, create the sinks, configure the logger table, then replay the held messages. The
 * table receives the pool and a future that becomes ready when the pool's thread ends. The state
 * lock is held only while the flag is cleared, not during the rebuild.
 */
#include "kvostd/util/init_logging.h"

#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/spdlog.h>

#include "kvostd/util/log_level_mapping.h"
#include "kvostd/util/log_sinks.h"
#include "kvostd/util/logger_table.h"
#include "kvostd/util/logging_state.h"

namespace kelvora::kvostd::util {

namespace {

constexpr std::size_t queue_entries = 128;
constexpr std::size_t background_threads = 1;

}  // namespace

void init_logging(const log_configuration_v3& config) {
    // Two set-ups at once would shut down each other's thread pool.
    static std::mutex init_mutex;
    std::lock_guard<std::mutex> init_lock(init_mutex);

    {
        auto& state = detail::shared_logging_state();
        std::lock_guard<std::recursive_mutex> lock(state.mutex);
        state.initialised = false;
    }
    spdlog::drop_all();
    auto& table = logger_table::instance(true);
    // Shared because the stop callback must be copyable and a promise is not. It can be fulfilled
    // only once, so `background_threads` must stay 1: a second thread ending would make set_value
    // throw.
    auto stopped = std::make_shared<std::promise<void>>();
    std::shared_future<void> background_stopped = stopped->get_future().share();
    spdlog::init_thread_pool(
        queue_entries, background_threads, [] {}, [stopped] { stopped->set_value(); });

    std::vector<spdlog::sink_ptr> sinks;
    for (const auto& entry : config.sinks) {
        auto sink = std::visit([&](const auto& s) { return make_sink(config, s); }, entry);
        if (sink) sinks.push_back(std::move(sink));
    }
    std::vector<std::pair<std::string, spdlog::level::level_enum>> filters;
    filters.reserve(config.channel_filter.size());
    for (const auto& filter : config.channel_filter)
        filters.emplace_back(filter.channel_name, level_from_text(filter.log_level));

    table.configure(config.log_pattern, std::move(sinks), level_from_text(config.default_log_level), std::move(filters),
                    spdlog::thread_pool(), std::move(background_stopped));
    // Must come last, since replayed messages need the sinks and filters configured above.
    detail::replay_pending_and_mark_initialised();
}

}  // namespace kelvora::kvostd::util
