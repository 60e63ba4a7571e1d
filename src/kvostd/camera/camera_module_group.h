#pragma once

// The cameras of one module, as classification finds them and the module
// factory builds from them. Each camera's role is already set. A head group
// holds its top camera first and its side camera second; every other group
// holds one camera.

#include <vector>

#include "kvostd/camera/camera_info.h"
#include "kvostd/camera/camera_module_category.h"

namespace kelvora::kvostd::camera {

struct camera_module_group {
    camera_module_category category = camera_module_category::generic;
    std::vector<camera_info> cameras;

    friend bool operator==(const camera_module_group&, const camera_module_group&) = default;
};

}  // namespace kelvora::kvostd::camera
