/*
 * Parses a format text strictly from left to right: the helpers test the front of one shared view
 * and cut off what matched, so the first mismatch ends the parse.
 */
#include "platform/camera_grabber/video_format.h"

#include <charconv>

namespace kelvora::platform::camera_grabber {

namespace {

// Reads a positive decimal number at the front of `text` and drops it.
bool take_number(std::string_view& text, int& value) {
    // from_chars accepts a minus sign, so the first character must be a digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool take(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

}  // namespace

std::optional<frame_size> parse_video_format(std::string_view text) {
    frame_size size;
    if (!take(text, "RGB24 (") || !take_number(text, size.width) || !take(text, "x") ||
        !take_number(text, size.height) || !take(text, ")"))
        return std::nullopt;
    // Binning is checked but leaves the size alone: "RGB24 (640x480) [Binning 2x]" gives 640 by
    // 480.
    if (!text.empty()) {
        int binning = 0;
        if (!take(text, " [Binning ") || !take_number(text, binning) || !take(text, "x]") || !text.empty())
            return std::nullopt;
    }
    return size;
}

}  // namespace kelvora::platform::camera_grabber
