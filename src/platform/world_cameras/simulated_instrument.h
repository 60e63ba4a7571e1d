#pragma once

// The program's simulated instrument, installed once at start-up: the
// controller software over the process-wide world (install_default_instrument),
// the head's focus module over that world, and the four cameras drawing it
// (install_default_world_cameras, in place of the test pattern), lit by the
// controller's Video object. With the environment variable OZU_INSTRUMENT set
// to "absent" it installs none of them, as on a computer without the
// instrument.

#include <memory>
#include <vector>

#include "platform/d2xx/device_bus.h"
#include "platform/world_cameras/world_cameras.h"

namespace kelvora::platform::world_cameras {

struct simulated_instrument {
    bool controller = false;  // the controller software is registered
    std::shared_ptr<d2xx::attached_device> focus_module;
    std::vector<world_camera> cameras;
};

// Throws std::invalid_argument when one of the cameras is attached already.
simulated_instrument install_simulated_instrument();

}  // namespace kelvora::platform::world_cameras
