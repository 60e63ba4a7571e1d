#pragma once

// The program's default instrument: the simulated controller software over
// one process-wide world.
//
// install_default_instrument() registers the simulated controller's server
// under the controller's class identifier, so that the `Application` object
// of the controller client is created on it, and logs at info level under
// "instrument_sim" that no hardware is used. With the environment variable
// OZU_INSTRUMENT set to "absent" it registers nothing and says so: the
// client's `Application` then stays null, as on a computer without the
// controller software. The program's start-up calls it through
// world_cameras::install_simulated_instrument(), which then hands
// default_world() to the other simulated devices (focus module, cameras).

#include <QString>

#include <memory>

#include "platform/instrument_sim/controller_server.h"
#include "platform/instrument_sim/world.h"

namespace kelvora::platform::instrument_sim {

// The class identifier under which the controller software's `Application` is created.
inline const QString controller_class_id = QStringLiteral("{7e3a9c51-2b64-4f0d-8a17-c95e02d4b6f8}");

inline constexpr std::uint64_t default_seed = 1;

// The process-wide world (seed 1), created at the first call and kept until
// the process ends.
world& default_world();

// The server over default_world(), created at the first call.
std::shared_ptr<controller_server> default_server();

// True when the simulated instrument was registered.
bool install_default_instrument();

}  // namespace kelvora::platform::instrument_sim
