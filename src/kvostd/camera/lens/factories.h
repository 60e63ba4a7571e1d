#pragma once

// The only ways to make a lens.

#include <string>

#include "kvostd/camera/camera_device_category.h"
#include "kvostd/camera/camera_lens.h"
#include "kvostd/camera/camera_lens_config.h"

namespace kelvora::kvostd::camera::lens {

// A lens as described; enabled when it has corrections, the first active.
camera_lens create(const camera_lens_config& description);
// A new lens with a fresh random uid and no corrections.
camera_lens create(const std::string& name, camera_device_category category);
// The lens of a camera nobody has chosen one for: nil uid, "default", off.
camera_lens create_default(camera_device_category category);

}  // namespace kelvora::kvostd::camera::lens
