#pragma once

// The program's default instrument: the simulated controller software over
// one process-wide world.
//
// install_default_instrument() registers the simulated controller's server
// under the controller's class identifier, so that the `Application` object
// of the controller client is created on it, and logs at info level under
// "instrument_sim" that no hardware is used. The program's start-up calls it
// through simulator::install_simulated_instrument(), which then hands
// default_world() to the other simulated devices (focus module, cameras).

#include <QString>

#include <memory>

#include "simulator/instrument/controller_server.h"
#include "simulator/instrument/world.h"

namespace kelvora::simulator::instrument {

// The class identifier under which the controller software's `Application` is created.
inline const QString controller_class_id = QStringLiteral("{7e3a9c51-2b64-4f0d-8a17-c95e02d4b6f8}");

inline constexpr std::uint64_t default_seed = 1;

// The process-wide world (seed 1), created at the first call and kept until
// the process ends.
world& default_world();

// The server over default_world(), created at the first call.
std::shared_ptr<controller_server> default_server();

void install_default_instrument();

}  // namespace kelvora::simulator::instrument
