#pragma once

// The sinks that a log configuration lists, and the naming of log files.
//
// One `make_sink` per sink type; each returns a sink that already carries the
// configuration's level and line format (`configure_sink`), or an empty
// pointer for sink types that have no counterpart here (syslog). The
// `enabled` flags are not consulted. A file that cannot be created throws
// spdlog's exception.
//
//   file_sink     rotating file <log_directory or ./>/<expanded pattern>,
//                 max_file_size_mb MiB per file, max_file_count files,
//                 rotated when opened
//   console_sink  colour standard output, colours only on a terminal
//   sigslot_sink  log_sink_sigslot (the log window's signal)
//   syslog_sink   none
//   msvc_sink     standard error, one line at a time
//   ui_sink       log_sink_sigslot, as sigslot_sink

#include <string>

#include <spdlog/common.h>

#include "kvostd/util/log_configuration.h"

namespace kelvora::kvostd::util {

spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v3::file_sink& sink);
spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v1::console_sink& sink);
spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v1::sigslot_sink& sink);
spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v2::syslog_sink& sink);
spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v3::msvc_sink& sink);
spdlog::sink_ptr make_sink(const log_configuration_v3& config, const log_configuration_v3::ui_sink& sink);

// Level from the configuration's `default_log_level`, lines formatted with
// its `log_pattern` in local time and ended by CR LF.
void configure_sink(const log_configuration_v3& config, const spdlog::sink_ptr& sink);

// The file name a pattern gives now: any spdlog flag may be used, "%n" and
// "%v" giving "channel" and "msg"; "%Y%m%d_%H%M%S_%P.log" gives the local
// date and time and the process id, e.g. "20230314_093015_4711.log".
std::string expand_file_name_pattern(const std::string& pattern);

}  // namespace kelvora::kvostd::util
