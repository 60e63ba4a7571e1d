#pragma once

// Helpers for tests of the logging facade: a clean start, a way to wait until
// the background thread has written everything, and a collector for the
// log-record signal.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kvostd/util/init_logging.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/logger_table.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace ozu_test {

// Shuts logging down; returns only when every queued message is written.
inline void drain_logging() {
    kelvora::kvostd::util::logger_table::instance(true);
}

// Writes out (to no sink) whatever earlier code held back, empties the
// log-record backlog and leaves logging uninitialised.
inline void reset_logging() {
    using namespace kelvora::kvostd::util;
    init_logging(log_configuration_v3{});
    drain_logging();
    {
        auto discard = connect_log_records([](const std::string&, log_level, std::string, const std::string&) {});
    }
    log_record_signal().emit("", log_level::info, "", "");  // drops the removed slot
}

struct log_record {
    std::string time_text;
    kelvora::kvostd::util::log_level level;
    std::string logger_name;
    std::string message;
};

// Collects records of the log-record signal, from any thread.
class log_record_collector {
public:
    std::function<kelvora::kvostd::util::log_record_signature> slot() {
        return [this](const std::string& time_text, kelvora::kvostd::util::log_level level, std::string name,
                      const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back({time_text, level, std::move(name), message});
        };
    }
    std::vector<log_record> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : records()) out.push_back(r.message);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<log_record> records_;
};

// The regular files directly inside a folder.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

// Lines of a CR LF text, without their endings.
inline std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Local time is UTC for the scope.
class utc_time_zone {
public:
    utc_time_zone() {
        tz_.emplace("TZ", std::string("UTC"));
        ::tzset();
    }
    ~utc_time_zone() {
        tz_.reset();
        ::tzset();
    }

private:
    std::optional<scoped_env> tz_;
};

}  // namespace ozu_test
