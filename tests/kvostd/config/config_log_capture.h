/*
 * Sets up logging with a single signal sink, runs the callable with a collector connected to it,
 * and then filters what arrived by logger name. Logging is reset before and after, so a setup made
 * by the caller is lost and a nested call would break the outer capture.
 */
#pragma once

// Every record one logger wrote, at any level, while a piece of code ran.

#include <functional>
#include <string>
#include <vector>

#include "kvostd/util/init_logging.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/log_test_support.h"

namespace config_test {

inline std::vector<ozu_test::log_record> records_of_logger(const std::string& logger_name,
                                                           const std::function<void()>& body) {
    using namespace kelvora::kvostd::util;
    ozu_test::reset_logging();
    log_configuration_v3 config;
    config.sinks = {log_configuration_v1::sigslot_sink{}};
    init_logging(config);
    ozu_test::log_record_collector collector;
    auto connection = connect_log_records(collector.slot());
    body();
    ozu_test::drain_logging();
    // The collector is a local object, so its slot must be disconnected before it goes.
    connection.disconnect();
    ozu_test::reset_logging();

    std::vector<ozu_test::log_record> selected;
    for (const auto& r : collector.records())
        if (r.logger_name == logger_name) selected.push_back(r);
    return selected;
}

}  // namespace config_test
