#pragma once

// The log configuration: line pattern, default level, log folder, the list of
// sinks and the per-logger levels.
//
// Three versions of one record family, oldest first; they differ only in the
// kinds of sink an entry may hold. A sink entry is a variant whose
// alternatives keep their order across versions (a new entry holds
// alternative 0, the file sink of that version, with its defaults).
// `init_logging` takes the newest version; reading the older ones and
// upgrading them lives with the configuration file code.
//
// Kept for compatibility with existing configuration files but not applied:
// `queue_size`, `flush_interval`, every sink's `enabled`, the console sink's
// `use_color` and the ui sink's `auto_scroll` and `max_line_count`; a syslog
// sink creates no sink at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvora::kvostd::util {

// A level for one logger name; the first entry for a name decides.
struct log_channel_filter {
    std::string channel_name;
    std::string log_level;

    bool operator==(const log_channel_filter&) const = default;
};

inline constexpr const char* default_log_pattern = "[%Y-%m-%d %H:%M:%S.%e] [%t] [%L] [%n] - %v";

struct log_configuration_v1 {
    struct file_sink {
        bool enabled = true;
        std::string file_name_pattern = "kvo_ozu_%Y%m%d_%H%M%S_%P.log";

        bool operator==(const file_sink&) const = default;
    };
    struct console_sink {
        bool enabled = true;
        bool use_color = true;

        bool operator==(const console_sink&) const = default;
    };
    struct sigslot_sink {
        bool enabled = true;

        bool operator==(const sigslot_sink&) const = default;
    };

    using sink_entry = std::variant<file_sink, console_sink, sigslot_sink>;

    std::string log_pattern = default_log_pattern;
    std::string default_log_level = "debug";
    std::optional<std::filesystem::path> log_directory;  // UTF-8
    std::uint64_t queue_size = 256;
    std::int64_t flush_interval = 1000;
    std::vector<sink_entry> sinks;
    std::vector<log_channel_filter> channel_filter;

    bool operator==(const log_configuration_v1&) const = default;
};

struct log_configuration_v2 {
    struct syslog_sink {
        bool enabled = true;
        std::string ident;
        std::int32_t option = 0;
        std::int32_t facility = 8;

        bool operator==(const syslog_sink&) const = default;
    };

    using sink_entry = std::variant<log_configuration_v1::file_sink, log_configuration_v1::console_sink,
                                    log_configuration_v1::sigslot_sink, syslog_sink>;

    std::string log_pattern = default_log_pattern;
    std::string default_log_level = "debug";
    std::optional<std::filesystem::path> log_directory;  // UTF-8
    std::uint64_t queue_size = 256;
    std::int64_t flush_interval = 1000;
    std::vector<sink_entry> sinks;
    std::vector<log_channel_filter> channel_filter;

    bool operator==(const log_configuration_v2&) const = default;
};

struct log_configuration_v3 {
    struct file_sink {
        bool enabled = true;
        std::string file_name_pattern = "%Y%m%d_%H%M%S_%P.log";
        std::uint64_t max_file_size_mb = 512;
        std::uint64_t max_file_count = 100;

        bool operator==(const file_sink&) const = default;
    };
    // Stands for the debugger-output sink of the Windows build; here each
    // line goes to standard error.
    struct msvc_sink {
        bool enabled = true;

        bool operator==(const msvc_sink&) const = default;
    };
    struct ui_sink {
        bool enabled = true;
        bool auto_scroll = true;
        std::uint64_t max_line_count = 100000;

        bool operator==(const ui_sink&) const = default;
    };

    using sink_entry = std::variant<file_sink, log_configuration_v1::console_sink, log_configuration_v1::sigslot_sink,
                                    log_configuration_v2::syslog_sink, msvc_sink, ui_sink>;

    std::string log_pattern = default_log_pattern;
    std::string default_log_level = "debug";
    std::optional<std::filesystem::path> log_directory;  // UTF-8
    std::uint64_t queue_size = 256;
    std::int64_t flush_interval = 1000;
    std::vector<sink_entry> sinks;
    std::vector<log_channel_filter> channel_filter;

    bool operator==(const log_configuration_v3&) const = default;
};

}  // namespace kelvora::kvostd::util
