#pragma once

// A simulated controller for one test, without a connection of its own: a
// world on a clock that stands still unless the test moves it (or, when
// asked, on the program's time source), and its server registered under the
// controller's class identifier with the call log on. Any client started
// meanwhile connects to it.

#include <QString>

#include <memory>
#include <vector>

#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/instrument/manual_clock.h"
#include "simulator/world.h"

namespace ozu_test {

struct sim_controller {
    explicit sim_controller(bool on_time_source = false)
        : world(1, kelvora::simulator::instrument::default_sample(),
                on_time_source ? kelvora::simulator::instrument::clock_function{} : clock.function()),
          server(kelvora::simulator::instrument::controller_server::create(world)),
          registration(kelvora::simulator::instrument::controller_class_id,
                       [s = server]() -> kelvora::platform::automation::dispatch_interface* {
                           return s->create_application();
                       }) {
        server->calls().enable(true);
    }

    // The calls that reached `object` (creation and release left out).
    std::vector<kelvora::simulator::instrument::call_entry> calls_to(const QString& object) const {
        std::vector<kelvora::simulator::instrument::call_entry> selected;
        for (auto& e : server->calls().entries()) {
            using kelvora::simulator::instrument::call_kind;
            if (e.object == object && e.kind != call_kind::create && e.kind != call_kind::release)
                selected.push_back(e);
        }
        return selected;
    }
    std::vector<QString> members_called_on(const QString& object) const {
        std::vector<QString> members;
        for (auto& e : calls_to(object)) members.push_back(e.member);
        return members;
    }

    manual_clock clock;
    kelvora::simulator::instrument::world world;
    std::shared_ptr<kelvora::simulator::instrument::controller_server> server;
    kelvora::platform::automation::scoped_server_registration registration;
};

}  // namespace ozu_test
