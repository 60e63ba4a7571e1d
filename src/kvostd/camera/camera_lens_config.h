#pragma once

// One lens of a camera: its identity, the kind of camera it belongs to, its
// name and the corrections calibrated for it, in the order they were added.
// The coordinates core names the lens's image system by the lens's uid.

#include <string>
#include <vector>

#include "kvostd/camera/camera_device_category.h"
#include "kvostd/camera/lens_correction.h"
#include "kvostd/core/system_tag_key.h"
#include "kvostd/util/uuid_base.h"

namespace kelvora::kvostd::camera {

using lens_uid = util::uuid_base<core::system_tag_key>;

struct camera_lens_config {
    lens_uid uid;
    camera_device_category camera_category = camera_device_category::unknown;
    std::string name;
    std::vector<lens_correction> lens_corrections;

    friend bool operator==(const camera_lens_config&, const camera_lens_config&) = default;
};

}  // namespace kelvora::kvostd::camera
