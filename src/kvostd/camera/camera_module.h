#pragma once

// The handle through which workflows and views reach one camera module
// without owning it. The camera core owns every module it creates and hands
// out handles to them; copies of a handle reach the same module.
//
// The handle holds a plain pointer: it dangles once the camera core drops
// its modules, so no handle may outlive the camera core. Destroying a handle
// leaves the module and its devices as they are. A handle of no module
// answers empty device handles.

#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/camera_device_category.h"

namespace kelvora::kvostd::camera {

namespace module {
class base;
}

class camera_module {
public:
    explicit camera_module(module::base* module) : module_(module) {}
    camera_module(const camera_module&) = default;
    camera_module& operator=(const camera_module&) = default;
    virtual ~camera_module();

    // The module's device of that role; throws the module's
    // std::runtime_error for a role it does not have.
    camera_device camera(camera_device_category category) const;
    camera_device main_camera() const;

private:
    module::base* module_;
};

}  // namespace kelvora::kvostd::camera
