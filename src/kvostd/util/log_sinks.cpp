/*
 * Turns each sink entry of a log configuration into a spdlog sink, the overload being chosen by
 * the entry's type. Overloads that build a sink pass it through one shared step that sets level
 * and line format, so sinks differ only in where they write.
 */
#include "kvostd/util/log_sinks.h"

#include <filesystem>
#include <memory>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "kvostd/util/log_level_mapping.h"
#include "kvostd/util/log_sink_sigslot.h"

namespace kelvora::kvostd::util {

namespace {

spdlog::sink_ptr configured(const log_configuration_v3& config, spdlog::sink_ptr sink) {
    configure_sink(config, sink);
    return sink;
}

}  // namespace

void configure_sink(const log_configuration_v3& config, const spdlog::sink_ptr& sink) {
    // A record must pass its logger's level first and then this one, so a channel level below the
    // default lets nothing extra through.
    sink->set_level(level_from_text(config.default_log_level));
    sink->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(config.log_pattern, spdlog::pattern_time_type::local, "\r\n"));
}

spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v3::file_sink& sink) {
    const std::filesystem::path directory = config.log_directory ? *config.log_directory : std::filesystem::path("./");
    // The name is expanded once, when the sink is made. An expanded name that is an absolute path
    // replaces the directory.
    const std::filesystem::path file = directory / expand_file_name_pattern(sink.file_name_pattern);
    // spdlog counts in size_t; far too large a size only means "never rotate".
    const std::size_t max_size = sink.max_file_size_mb >= (std::uint64_t{1} << 44)
                                     ? SIZE_MAX
                                     : static_cast<std::size_t>(sink.max_file_size_mb << 20);
    // The shift turns MiB into bytes: 512 becomes 536870912. From 2^44 MiB on it would pass 64
    // bits, hence the cap above.
    return configured(config, std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                                  file.string(), max_size, static_cast<std::size_t>(sink.max_file_count), true));
}

spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v1::console_sink&) {
    return configured(config, std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic));
}

spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v1::sigslot_sink&) {
    return configured(config, std::make_shared<log_sink_sigslot>());
}

spdlog::sink_ptr make_sink(const log_configuration_v3&, const log_configuration_v2::syslog_sink&) {
    // Skips configured, which dereferences its sink; callers must check for null.
    return nullptr;
}

spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v3::msvc_sink&) {
    return configured(config, std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v3::ui_sink&) {
    // Listed beside a sigslot_sink, this makes a record that passes both sinks reach the shared
    // signal twice.
    return configured(config, std::make_shared<log_sink_sigslot>());
}

std::string expand_file_name_pattern(const std::string& pattern) {
    spdlog::pattern_formatter formatter(pattern, spdlog::pattern_time_type::local, "");
    // The record takes the current time when constructed, which is what the date and time flags
    // print.
    const spdlog::details::log_msg record(spdlog::source_loc{}, "channel", spdlog::level::trace, "msg");
    spdlog::memory_buf_t text;
    formatter.format(record, text);
    return fmt::to_string(text);
}

}  // namespace kelvora::kvostd::util
