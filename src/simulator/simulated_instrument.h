#pragma once

// The whole simulated instrument, installed once at start-up: the controller
// software over the process-wide world (install_default_instrument), the
// head's focus module over that world, and the four cameras drawing it
// (install_default_world_cameras, in place of the test pattern), lit by the
// controller's Video object.

#include <memory>
#include <vector>

#include "platform/d2xx/device_bus.h"
#include "simulator/cameras/world_cameras.h"

namespace kelvora::simulator {

struct simulated_instrument {
    std::shared_ptr<platform::d2xx::attached_device> focus_module;
    std::vector<cameras::world_camera> cameras;
};

// Throws std::invalid_argument when one of the cameras is attached already.
simulated_instrument install_simulated_instrument();

}  // namespace kelvora::simulator
