#pragma once

// Conversions between the program's log levels, spdlog's levels and the level
// texts of the log configuration.

#include <string>

#include <spdlog/common.h>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::util {

// 0..4 and 6 keep their number; every other value becomes critical.
spdlog::level::level_enum to_spdlog_level(log_level level);

// The inverse, with the same rule for numbers outside 0..6.
log_level from_spdlog_level(spdlog::level::level_enum level);

// A level text of the configuration: one of the seven level texts exactly
// (case matters), or "warn"/"err"; anything else switches off.
spdlog::level::level_enum level_from_text(const std::string& text);

}  // namespace kelvora::kvostd::util
