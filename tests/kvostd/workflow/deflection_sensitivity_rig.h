#pragma once

// The deflection sensitivity workflow over the instrument cores and the
// simulated controller, whose deflection calibration measures force curves
// on the sample under the tip, on a scaled time line: what the workflow's
// tests and the deflection sensitivity form's share.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kvostd/core/approach_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/eventually.h"
#include "support/simulated_controller_host.h"

namespace ozu_test {

// The world's cantilever: 5e-8 m/V, which the controller keeps as 5e-7.
inline constexpr double deflection_true_sensitivity = 5e-8;

struct deflection_rig_options {
    // The scan head's current deflection when the workflow is built, in the
    // controller's unit (ten times m/V).
    double controller_deflection = 4e-7;
    // The z controller's set-point force unit mode before any run.
    int setpoint_force_unit_mode = 2;
    // How much faster than real time the rig runs. A run takes 11.5
    // simulated seconds from an approach, 10.5 from contact.
    double time_factor = 50.0;
};

// The simulated controller (seed 1, the default sample, the tip over the
// bare glass at the stage origin), connected, with the three cores the
// workflow uses and the workflow itself; the call log starts empty.
struct deflection_rig : simulated_controller_host {
    explicit deflection_rig(deflection_rig_options options = {}) : simulated_controller_host(options.time_factor) {
        server->calls().enable(true);
        server->store("ScanHead", "CurrentDeflection", options.controller_deflection);
        server->store("ZController", "SetPointForceUnitMode", options.setpoint_force_unit_mode);
        com.connect();
        scan_head = std::make_unique<kelvora::kvostd::core::scan_head_core>(com);
        stage = std::make_unique<kelvora::kvostd::core::stage_core>(com);
        approach = std::make_unique<kelvora::kvostd::core::approach_core>(com);
        workflow = std::make_unique<kelvora::kvostd::workflow::deflection_sensitivity_workflow>(*approach, *scan_head,
                                                                                                com, *stage);
        server->calls().clear();
    }
    ~deflection_rig() {
        workflow.reset();
        approach.reset();
        stage.reset();
        scan_head.reset();
    }

    kelvora::kvostd::workflow::deflection_sensitivity_workflow_common::properties& properties() {
        return workflow->properties();
    }

    // The calls to the given objects, as "Object.Member=value" for writes,
    // "Object.Member?" for reads and "Object.Member(arguments)" for methods;
    // the controller's State polls left out.
    std::vector<std::string> calls_to(const QStringList& objects) const {
        std::vector<std::string> texts;
        for (const auto& e : server->calls().entries()) {
            if (!objects.contains(e.object) || e.kind == kelvora::simulator::instrument::call_kind::create ||
                e.kind == kelvora::simulator::instrument::call_kind::release)
                continue;
            if (e.object == "DeflectionCalibration" && e.member == "State") continue;
            texts.push_back(deflection_call_text(e));
        }
        return texts;
    }
    // What a run touches; of the scan head only its writes.
    std::vector<std::string> run_calls() const {
        auto texts = calls_to({"ScanHead", "DeflectionCalibration", "OperatingMode", "ZController", "Approach"});
        std::erase_if(texts, [](const std::string& t) { return t.rfind("ScanHead.", 0) == 0 && t.back() == '?'; });
        return texts;
    }
    // Only the entries that begin with one of the prefixes.
    static std::vector<std::string> only(std::vector<std::string> texts, const std::vector<std::string>& prefixes) {
        std::erase_if(texts, [&](const std::string& t) {
            return std::none_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return t.rfind(p, 0) == 0; });
        });
        return texts;
    }

    // Brings the tip into contact with the approach motor, so that a run
    // records its curves at once (state 2) instead of approaching first.
    void approach_into_contact() {
        world.place_head_above_surface(2e-6);
        kelvora::kvostd::core::approach_parameters parameters = approach->parameters();
        parameters.approach_speed = 1.0;
        approach->parameters(parameters);
        approach->approach();
        ASSERT_TRUE(ozu_test::eventually([&] {
            return world.tip_in_contact() &&
                   approach->state() == kelvora::kvostd::core::approach_core_common::state::idle;
        }));
    }
    // True once the controller has told that it records the curves.
    bool recording() const {
        return ozu_test::eventually([&] {
            for (const auto& e : server->calls().entries())
                if (e.object == "DeflectionCalibration" && e.member == "State" && e.answer.toInt() == 2) return true;
            return false;
        });
    }

    std::size_t count_calls(const QString& object, const QString& member) const {
        std::size_t n = 0;
        for (const auto& e : server->calls().entries()) n += e.object == object && e.member == member;
        return n;
    }

    static std::string deflection_call_text(const kelvora::simulator::instrument::call_entry& e) {
        std::string text = (e.object + "." + e.member).toStdString();
        if (e.kind == kelvora::simulator::instrument::call_kind::get) return text + "?";
        if (e.kind == kelvora::simulator::instrument::call_kind::put)
            return text + "=" + e.arguments.value(0).toString().toStdString();
        QStringList arguments;
        for (const auto& a : e.arguments) arguments << a.toString();
        return text + "(" + arguments.join(", ").toStdString() + ")";
    }

    kelvora::kvostd::core::com_core com{[](const std::string&) {}};
    std::unique_ptr<kelvora::kvostd::core::scan_head_core> scan_head;
    std::unique_ptr<kelvora::kvostd::core::stage_core> stage;
    std::unique_ptr<kelvora::kvostd::core::approach_core> approach;
    std::unique_ptr<kelvora::kvostd::workflow::deflection_sensitivity_workflow> workflow;
};

}  // namespace ozu_test
