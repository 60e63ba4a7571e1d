#pragma once

// The thermal tune over the instrument cores and the simulated controller, on
// time that runs 50 times faster than the wall clock: what the workflow's
// tests and the thermal tune form's share.

#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/measurement_environment_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "support/simulated_controller_host.h"

namespace ozu_test {

inline const char* const thermal_tuning_object = "ThermalTuning";

// The simulated instrument as the program's controller, the three cores
// the workflow reads and the workflow, built in that order.
struct thermal_tune_rig : simulated_controller_host {
    thermal_tune_rig() {
        server->calls().enable(true);
        com.connect();
        scan_head = std::make_unique<kelvora::kvostd::core::scan_head_core>(com);
        cantilever = std::make_unique<kelvora::kvostd::core::cantilever_core>(com);
        environment = std::make_unique<kelvora::kvostd::core::measurement_environment_core>(com);
        workflow = std::make_unique<kelvora::kvostd::workflow::thermal_tune_workflow>(*scan_head, com, *environment,
                                                                                      *cantilever);
        // After the workflow's: called once the workflow's callback has returned.
        com.thermal_tune().connect_stopped([count = stopped_notifications] { ++*count; });
    }
    ~thermal_tune_rig() {
        workflow.reset();
        environment.reset();
        cantilever.reset();
        scan_head.reset();
    }

    // The calls that reached the thermal tuning object since the log was cleared.
    std::vector<kelvora::simulator::instrument::call_entry> thermal_calls() const {
        using kelvora::simulator::instrument::call_kind;
        std::vector<kelvora::simulator::instrument::call_entry> selected;
        for (const auto& e : server->calls().entries())
            if (e.object == thermal_tuning_object && e.kind != call_kind::create && e.kind != call_kind::release)
                selected.push_back(e);
        return selected;
    }
    std::size_t thermal_calls_to(const QString& member) const {
        std::size_t n = 0;
        for (const auto& e : thermal_calls()) n += e.member == member;
        return n;
    }
    bool measuring() {
        return server->calibration().thermal(
            [](kelvora::simulator::instrument::thermal_state& t) { return t.measuring; });
    }
    // The controller ends its tuning on its own, as when its operator stops it.
    void controller_stops_tuning() {
        const auto now = world.now();
        server->calibration().thermal([&](kelvora::simulator::instrument::thermal_state& t) {
            t.measuring = false;
            t.stop = now;
        });
    }

    kelvora::kvostd::core::com_core com{[](const std::string&) {}};
    std::unique_ptr<kelvora::kvostd::core::scan_head_core> scan_head;
    std::unique_ptr<kelvora::kvostd::core::cantilever_core> cantilever;
    std::unique_ptr<kelvora::kvostd::core::measurement_environment_core> environment;
    std::unique_ptr<kelvora::kvostd::workflow::thermal_tune_workflow> workflow;
    std::shared_ptr<std::atomic<int>> stopped_notifications = std::make_shared<std::atomic<int>>(0);
};

}  // namespace ozu_test
