#pragma once

// The deflection cross-talk compensation step: the controller measures how
// much of a z move shows up in the deflection signal, and the workflow keeps
// that compensation as its result and hands every new value to the scan
// head. The calibration run, its machine and worker come later; until then
// the workflow stands idle and its result is what callers set.

#include <cstdint>
#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class scan_head_core;
}

namespace kelvora::kvostd::workflow {

namespace comp_dc_workflow_common {
enum class state : std::int32_t { idle = 0, running = 1 };
}

class comp_dc_workflow_impl;

class comp_dc_workflow final : public app_framework::workflow_module_base<comp_dc_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;
    using result_property = util::sci_property_base<util::sci_property_element_value<double>>;

    struct signals {
        signal_ref<void(comp_dc_workflow_common::state)> state_changed;
    };

    // The core must outlive the workflow.
    explicit comp_dc_workflow(core::scan_head_core& scan_head);
    ~comp_dc_workflow() override;

    bool idle() const;
    // A non-zero result while idle; a result that is not a number counts as
    // none.
    bool calibrated() const;
    // Starts at 0.0, whatever the controller holds; every change is written
    // to the scan head's deflection z compensation on the writing thread.
    result_property& result();
    signals& signals_pi();

private:
    std::unique_ptr<comp_dc_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
