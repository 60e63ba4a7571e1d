#pragma once

// The video-format texts of the maker's cameras: "RGB24 (WxH)", optionally
// followed by " [Binning Nx]", where the size in parentheses is the size of
// the delivered frame (binning is done in the camera).

#include <optional>
#include <string_view>

namespace kelvora::platform::camera_grabber {

struct frame_size {
    int width = 0;
    int height = 0;
    friend bool operator==(const frame_size&, const frame_size&) = default;
};

// The frame size of a format text; nothing for any other text (another
// colour format, a size of 0, trailing characters, a binning factor of 0).
std::optional<frame_size> parse_video_format(std::string_view text);

}  // namespace kelvora::platform::camera_grabber
