/*
 * Forwards camera lookups to the module behind the plain pointer; a null pointer gives an empty
 * device, and the module's exceptions pass through.
 */
#include "kvostd/camera/camera_module.h"

#include "kvostd/camera/module/base.h"

namespace kelvora::kvostd::camera {

camera_module::~camera_module() = default;

camera_device camera_module::camera(camera_device_category category) const {
    return module_ ? module_->camera(category) : camera_device{};
}

camera_device camera_module::main_camera() const {
    return module_ ? module_->main_camera() : camera_device{};
}

}  // namespace kelvora::kvostd::camera
