#pragma once

// Logging into a collector for as long as the watch lives, for tests that
// must wait until code on other threads has logged a line (the end of a
// worker's task that changes nothing else, a step of a long procedure).
// Set up as everything_logged_while does; one watch at a time. Lines reach
// the collector in the order they were logged, so once a line has arrived
// every line logged before it has too.

#include <functional>
#include <string>
#include <vector>

#include "kvostd/util/init_logging.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/log_test_support.h"
#include "support/eventually.h"

namespace ozu_test {

class log_watch {
public:
    log_watch() {
        using namespace kelvora::kvostd::util;
        reset_logging();
        log_configuration_v3 config;
        config.sinks = {log_configuration_v1::sigslot_sink{}};
        init_logging(config);
        connection_ = connect_log_records(collector_.slot());
    }
    ~log_watch() {
        drain_logging();
        connection_.disconnect();
        reset_logging();
    }
    log_watch(const log_watch&) = delete;
    log_watch& operator=(const log_watch&) = delete;

    // What has reached the sink so far; lines still queued are missing.
    std::vector<log_record> records() const { return collector_.records(); }

    // True once a record of that logger and level holds the text; false
    // when the real-time limit passes first.
    bool wait_for(const std::string& logger_name, kelvora::kvostd::util::log_level level, const std::string& text,
                  std::size_t count = 1) const {
        return eventually([&] { return this->count(logger_name, level, text) >= count; });
    }

    // The records of that logger and level that hold the text.
    std::size_t count(const std::string& logger_name, kelvora::kvostd::util::log_level level,
                      const std::string& text) const {
        std::size_t n = 0;
        for (const auto& r : records())
            if (r.logger_name == logger_name && r.level == level && r.message.find(text) != std::string::npos) ++n;
        return n;
    }

    // Writes out what is still queued and returns every record; nothing is
    // logged after it.
    std::vector<log_record> drain() const {
        drain_logging();
        return records();
    }

private:
    log_record_collector collector_;
    tolvo::sigslot_connection connection_;
};

}  // namespace ozu_test
