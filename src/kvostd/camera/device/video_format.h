#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::kvostd::camera::device {

// One video format a maker camera offers: the text shown to the operator,
// the format text the driver understands, the frame rate set with it, and
// whether a new device starts in it (the last such row wins, else row 0).
struct video_format {
    std::string label;
    std::string format;
    std::int64_t fps = 0;
    bool is_default = false;
};

using video_format_table = std::vector<video_format>;

}  // namespace kelvora::kvostd::camera::device
