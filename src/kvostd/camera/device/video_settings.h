#pragma once

#include <cstdint>

namespace kelvora::kvostd::camera::device {

// What a device streams. The frame tick divides by `fps`; the region is what
// the generic device crops to.
struct video_settings {
    std::int32_t fps = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t roi_x = 0;
    std::int32_t roi_y = 0;
    std::int32_t roi_width = 0;
    std::int32_t roi_height = 0;
    std::int32_t flip = 0;  // 0 none, 1 upside down, 2 left to right, 3 both

    friend bool operator==(const video_settings&, const video_settings&) = default;
};

}  // namespace kelvora::kvostd::camera::device
