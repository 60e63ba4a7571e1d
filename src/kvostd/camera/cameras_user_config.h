#pragma once

// The user's lens choices: for each camera category, the lens in use, its
// active correction and whether correction is switched on.

#include <vector>

#include "kvostd/camera/camera_device_category.h"
#include "kvostd/camera/camera_lens_config.h"
#include "kvostd/camera/lens_correction.h"

namespace kelvora::kvostd::camera {

struct lens_selection {
    camera_device_category cat = camera_device_category::unknown;
    camera::lens_uid lens_uid;
    camera::lens_correction_uid lens_correction_uid;
    bool active = false;

    friend bool operator==(const lens_selection&, const lens_selection&) = default;
};

struct cameras_user_config {
    std::vector<lens_selection> config;

    friend bool operator==(const cameras_user_config&, const cameras_user_config&) = default;
};

}  // namespace kelvora::kvostd::camera
