/*
 * Builds the simulated instrument on demand: registering asks for the server, whose creation asks
 * for the world. Both sit in function-local statics, so concurrent first callers share one of
 * each, and an absent instrument causes neither to be built here.
 */
#include "platform/instrument_sim/install_default_instrument.h"

#include <cstdlib>
#include <string>

#include "kvostd/util/log.h"
#include "platform/automation/server_registry.h"
#include "platform/instrument_sim/sim_object.h"

namespace kelvora::platform::instrument_sim {

world& default_world() {
    // Never destroyed: device threads may still read it while the process ends.
    static world* const the_world = new world(default_seed);
    return *the_world;
}

std::shared_ptr<controller_server> default_server() {
    static const std::shared_ptr<controller_server> server = controller_server::create(default_world());
    return server;
}

bool install_default_instrument() {
    const char* choice = std::getenv("OZU_INSTRUMENT");
    // Only this exact text switches the simulator off: unset, empty or "Absent" still register it.
    // The null test must come first, as std::string cannot be built from null.
    if (choice && std::string(choice) == "absent") {
        kvostd::util::log(kvostd::util::log_level::info, "instrument_sim",
                          "Simulated instrument absent (OZU_INSTRUMENT=absent)");
        return false;
    }
    const std::shared_ptr<controller_server> server = default_server();
    // The captured shared_ptr keeps the server alive for as long as the lambda exists.
    automation::server_registry::instance().register_server(
        controller_class_id, [server]() -> automation::dispatch_interface* { return server->create_application(); });
    kvostd::util::log(kvostd::util::log_level::info, "instrument_sim",
                      "Simulated instrument: no hardware is used (seed " + std::to_string(default_seed) + ")");
    return true;
}

}  // namespace kelvora::platform::instrument_sim
