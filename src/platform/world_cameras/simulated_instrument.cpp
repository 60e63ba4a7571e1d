/*
 * Puts the simulated instrument together in a fixed order: the controller first, whose result
 * decides whether anything else is installed, then the cameras and the focus module, both over the
 * same default world that the controller's server accompanies.
 */
#include "platform/world_cameras/simulated_instrument.h"

#include "platform/d2xx/focus_module.h"
#include "platform/instrument_sim/install_default_instrument.h"

namespace kelvora::platform::world_cameras {

simulated_instrument install_simulated_instrument() {
    simulated_instrument installed;
    installed.controller = instrument_sim::install_default_instrument();
    if (!installed.controller) return installed;  // absent: no cameras, no focus module either
    instrument_sim::world& w = instrument_sim::default_world();
    installed.cameras = install_default_world_cameras(w, instrument_sim::default_server());
    installed.focus_module = d2xx::install_default_focus_module(w);
    return installed;
}

}  // namespace kelvora::platform::world_cameras
