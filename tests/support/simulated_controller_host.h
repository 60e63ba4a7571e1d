#pragma once

// The simulated controller as the program's controller software (seed 1, the
// default sample), on time that runs `time_factor` times faster than the
// wall clock (50 unless said), for tests that build cores or the session's
// whole object graph over it. Derive from it first, so it outlives
// everything built over it.

#include <memory>

#include "kvostd/mt/time_source.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/world.h"

namespace ozu_test {

struct simulated_controller_host {
    explicit simulated_controller_host(double time_factor = 50.0)
        : time(std::make_shared<kelvora::kvostd::mt::scaled_time_source>(time_factor)) {}

    std::shared_ptr<kelvora::kvostd::mt::scaled_time_source> time;
    kelvora::kvostd::mt::scoped_time_source installed{time};
    kelvora::simulator::instrument::world world{1, kelvora::simulator::instrument::default_sample()};
    std::shared_ptr<kelvora::simulator::instrument::controller_server> server =
        kelvora::simulator::instrument::controller_server::create(world);
    kelvora::platform::automation::scoped_server_registration registration{
        kelvora::simulator::instrument::controller_class_id,
        [s = server]() -> kelvora::platform::automation::dispatch_interface* { return s->create_application(); }};
};

}  // namespace ozu_test
