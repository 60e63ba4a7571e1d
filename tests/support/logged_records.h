#pragma once

// Runs a piece of code with logging set up on a signal sink only and returns
// the records it logged, for tests of code that reports through the log.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/util/init_logging.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/log_test_support.h"

namespace ozu_test {

// Every record logged, by any logger at any level, while body ran (and
// written before logging was shut down again): for code that must report its
// failures to the caller only.
inline std::vector<log_record> everything_logged_while(const std::function<void()>& body) {
    using namespace kelvora::kvostd::util;
    reset_logging();
    log_configuration_v3 config;
    config.sinks = {log_configuration_v1::sigslot_sink{}};
    init_logging(config);
    log_record_collector collector;
    auto connection = connect_log_records(collector.slot());
    body();
    drain_logging();
    connection.disconnect();
    reset_logging();
    return collector.records();
}

// Records of one logger at one level, logged while body ran.
inline std::vector<log_record> records_logged_while(const std::string& logger_name,
                                                    kelvora::kvostd::util::log_level level,
                                                    const std::function<void()>& body) {
    std::vector<log_record> selected;
    for (auto& r : everything_logged_while(body)) {
        if (r.logger_name == logger_name && r.level == level) selected.push_back(std::move(r));
    }
    return selected;
}

// The texts of the records, in order.
inline std::vector<std::string> messages(const std::vector<log_record>& records) {
    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(r.message);
    return texts;
}

// The texts of one logger's records at one level, in order.
inline std::vector<std::string> messages(const std::vector<log_record>& records, const std::string& logger_name,
                                         kelvora::kvostd::util::log_level level) {
    std::vector<std::string> texts;
    for (const auto& r : records)
        if (r.logger_name == logger_name && r.level == level) texts.push_back(r.message);
    return texts;
}

}  // namespace ozu_test
