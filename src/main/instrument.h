#pragma once

// Which instrument the program runs on. By default the simulated instrument
// (controller software, focus module and cameras over one simulated world);
// with the environment variable OZU_INSTRUMENT set to "absent" none at all,
// as on a computer without the controller software and cameras, for offline
// analysis. Either choice is logged at info level under "instrument_sim".
// Either way, cameras that are not the maker's are opened through OpenCV's
// capture of the computer's video devices, and experiment pictures are written
// and read with OpenCV's image codecs: the wiring installs both.

#include <optional>

#include "simulator/simulated_instrument.h"

namespace kelvora::my_ozu::main {

struct installed_instrument {
    std::optional<simulator::simulated_instrument> simulated;  // empty when absent
};

bool instrument_absent();

// Throws std::invalid_argument when a simulated camera is attached already.
installed_instrument install_instrument();

}  // namespace kelvora::my_ozu::main
