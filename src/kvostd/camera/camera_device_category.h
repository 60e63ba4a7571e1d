#pragma once

#include <cstdint>

namespace kelvora::kvostd::camera {

// The role a camera device plays. Discovery leaves every camera `unknown`;
// classifying cameras into modules gives them their role.
enum class camera_device_category : std::int32_t {
    unknown = 0,
    simulation = 1,
    top_view = 2,
    side_view = 3,
    all_view = 4,
    overview = 5,
    umv = 6,
};

}  // namespace kelvora::kvostd::camera
