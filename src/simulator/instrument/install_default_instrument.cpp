/*
 * Creates the process-wide world and the server over it on first use, and registers a factory that
 * makes application objects from that server.
 */
#include "simulator/instrument/install_default_instrument.h"

#include <string>

#include "kvostd/util/log.h"
#include "platform/automation/server_registry.h"
#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

world& default_world() {
    // Never destroyed: device threads may still read it while the process ends.
    static world* const the_world = new world(default_seed);
    return *the_world;
}

std::shared_ptr<controller_server> default_server() {
    // Initialised once even if threads race here, and asking for the world first guarantees it
    // exists before the server.
    static const std::shared_ptr<controller_server> server = controller_server::create(default_world());
    return server;
}

void install_default_instrument() {
    const std::shared_ptr<controller_server> server = default_server();
    // The factory holds its own reference, so the server lives at least as long as the
    // registration.
    automation::server_registry::instance().register_server(
        controller_class_id, [server]() -> automation::dispatch_interface* { return server->create_application(); });
    kvostd::util::log(kvostd::util::log_level::info, "instrument_sim",
                      "Simulated instrument: no hardware is used (seed " + std::to_string(default_seed) + ")");
}

}  // namespace kelvora::simulator::instrument
