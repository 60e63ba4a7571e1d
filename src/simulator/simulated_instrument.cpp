/*
 * Sets up the controller first, then hands one shared world to the cameras and the focus module,
 * returning what both installers give back.
 */
#include "simulator/simulated_instrument.h"

#include "simulator/focus/focus_module.h"
#include "simulator/instrument/install_default_instrument.h"

namespace kelvora::simulator {

simulated_instrument install_simulated_instrument() {
    instrument::install_default_instrument();
    instrument::world& w = instrument::default_world();
    simulated_instrument installed;
    // If this throws because a camera is already attached, the focus module is never installed.
    installed.cameras = cameras::install_default_world_cameras(w, instrument::default_server());
    installed.focus_module = focus::install_default_focus_module(w);
    return installed;
}

}  // namespace kelvora::simulator
