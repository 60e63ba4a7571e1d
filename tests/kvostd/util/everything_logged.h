#pragma once

// Every record logged, by any logger at any level, while a piece of code
// ran: for code that must report its failures to the caller only.

#include <functional>
#include <vector>

#include "kvostd/util/init_logging.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/log_test_support.h"

namespace ozu_test {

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

}  // namespace ozu_test
