#pragma once

// The deflection sensitivity step: how many metres of cantilever deflection
// one volt of the detector's deflection signal stands for (m/V). The
// controller keeps that number ten times larger; the workflow divides on
// reading and multiplies on writing. The calibration run, its machine and
// worker come later; until then the workflow stands idle. It starts from the
// scan head's current value, and every new current value goes back to the
// scan head and counts as calibrated.

#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_unit.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class approach_core;
class com_core;
class scan_head_core;
class stage_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

namespace deflection_sensitivity_workflow_common {

enum class state : std::int32_t { idle = 0, running = 1 };

struct init_config {
    // The instrument set-up's approach kind; 0 and 2 are supported.
    std::int32_t approach_type = 0;
};

using sensitivity_property = util::sci_property_base<util::sci_property_element_value<double>,
                                                     util::sci_property_element_unit<std::string>>;

struct deflection_sensitivity_result {
    // Also a copy of the current sensitivity whenever that is read.
    sensitivity_property average_deflection{0.0, std::string("m/V")};
};

struct properties {
    sensitivity_property current_deflection_sensitivity_{0.0, std::string("m/V")};
    deflection_sensitivity_result deflection_sensitivity_result_;
};

}  // namespace deflection_sensitivity_workflow_common

class deflection_sensitivity_workflow_impl;

class deflection_sensitivity_workflow final
    : public app_framework::workflow_module_base<deflection_sensitivity_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // A new current deflection sensitivity.
        signal_ref<void()> on_calibrated_changed;
        signal_ref<void()> on_results;
        signal_ref<void(deflection_sensitivity_workflow_common::state)> on_state_changed;
    };

    // Reads the scan head's current deflection. The cores must outlive the
    // workflow.
    deflection_sensitivity_workflow(core::approach_core& approach, core::scan_head_core& scan_head,
                                    core::com_core& com, core::stage_core& stage);
    ~deflection_sensitivity_workflow() override;

    // Keeps the approach type, then reloads the approach parameters from the
    // controller; an unsupported type is kept too, but throws before the
    // reload.
    void init(const deflection_sensitivity_workflow_common::init_config& config);
    // The type the last init kept.
    std::int32_t approach_type() const;

    deflection_sensitivity_workflow_common::state state() const;
    bool idle() const;
    bool calibrated() const;
    deflection_sensitivity_workflow_common::properties& properties();
    signals& signals_pi();

private:
    std::unique_ptr<deflection_sensitivity_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
