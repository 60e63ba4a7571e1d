#pragma once

// The simulated controller as the program's controller software, on time
// that runs 50 times faster than the wall clock, for tests that build the
// session's whole object graph. Derive from it first, so it outlives
// everything built over it.

#include <memory>

#include "kvostd/mt/time_source.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/world.h"

namespace ozu_test {

struct simulated_controller_host {
    std::shared_ptr<kelvora::kvostd::mt::scaled_time_source> time =
        std::make_shared<kelvora::kvostd::mt::scaled_time_source>(50.0);
    kelvora::kvostd::mt::scoped_time_source installed{time};
    kelvora::simulator::instrument::world world{1, kelvora::simulator::instrument::default_sample()};
    std::shared_ptr<kelvora::simulator::instrument::controller_server> server =
        kelvora::simulator::instrument::controller_server::create(world);
    kelvora::platform::automation::scoped_server_registration registration{
        kelvora::simulator::instrument::controller_class_id,
        [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }};
};

}  // namespace ozu_test
