#pragma once

// Sorting discovered cameras into modules, and making the module of a group.
//
// Classification goes by the camera's name, which is the model name for the
// maker's overview and UMV cameras and a serial text for the head cameras:
// - exactly "DFK 72AUC02-F": the overview camera, a group of its own;
// - beginning with "DFK 33UX249" or "DMK 33UX249" in any ASCII case: the UMV
//   camera, a group of its own;
// - 15 characters beginning with "4b564f" and ending in 'T' (top) or 'S'
//   (side): a head camera. A top and a side camera whose first 14 characters
//   agree form a head group, top first; every such pair forms one, and a
//   camera without a partner forms none;
// - anything else: a generic group of its own.
// Groups keep the order of their cameras, and the head groups follow all
// others. Each camera's role is set on its copy in the group.

#include <memory>
#include <vector>

#include "kvostd/camera/camera_info.h"
#include "kvostd/camera/camera_module_group.h"
#include "kvostd/camera/module/base.h"

namespace kelvora::kvostd::camera::module {

std::vector<camera_module_group> classify_cameras(const std::vector<camera_info>& cameras);

// The module of the group's kind (any kind but the maker's three is
// generic) over the group's cameras. Missing cameras are made up as default
// descriptions of the role the module needs, whose devices never open.
std::shared_ptr<base> create(const camera_module_group& group);

}  // namespace kelvora::kvostd::camera::module
