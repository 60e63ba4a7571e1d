/*
 * Converts levels by number: both enums and the text table run from 0 to 6 in the same order, so a
 * cast or an index does the work once the number is in range.
 */
#include "kvostd/util/log_level_mapping.h"

#include <array>

namespace kelvora::kvostd::util {

namespace {

constexpr std::array<const char*, 7> level_texts = {"trace", "debug", "info", "warning", "error", "critical", "off"};

// Keeps the casts and the level_texts index in bounds: -1 and 7 both give 5, critical.
int normalised(int level) {
    return (level >= 0 && level <= 6) ? level : 5;
}

}  // namespace

spdlog::level::level_enum to_spdlog_level(log_level level) {
    return static_cast<spdlog::level::level_enum>(normalised(static_cast<int>(level)));
}

log_level from_spdlog_level(spdlog::level::level_enum level) {
    return static_cast<log_level>(normalised(static_cast<int>(level)));
}

spdlog::level::level_enum level_from_text(const std::string& text) {
    for (std::size_t i = 0; i < level_texts.size(); ++i) {
        if (text == level_texts[i]) return static_cast<spdlog::level::level_enum>(i);
    }
    // The table holds only the long spellings, so the short ones are matched here.
    if (text == "warn") return spdlog::level::warn;
    if (text == "err") return spdlog::level::err;
    return spdlog::level::off;
}

std::string log_level_name(log_level level) {
    return level_texts[normalised(static_cast<int>(level))];
}

}  // namespace kelvora::kvostd::util
