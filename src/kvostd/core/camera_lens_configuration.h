#pragma once

// The lens configuration that crosses the camera core's interface in both
// directions: the lens records the devices are given at start and hold
// afterwards, and the user's choice of lens and correction per camera kind.

#include <vector>

#include "kvostd/camera/camera_lens_config.h"
#include "kvostd/camera/cameras_user_config.h"

namespace kelvora::kvostd::core {

struct camera_lens_configuration {
    std::vector<camera::camera_lens_config> lenses;
    std::vector<camera::lens_selection> user_settings;

    friend bool operator==(const camera_lens_configuration&, const camera_lens_configuration&) = default;
};

}  // namespace kelvora::kvostd::core
