#pragma once

// The deflection cross-talk compensation step: the controller measures how
// much of a z move shows up in the deflection signal, and the workflow keeps
// that compensation as its result and hands every new value to the scan
// head.
//
// start() leaves idle on the caller's thread (the first `running` and the
// progress item "Deflection Cross-Talk Compensation" come from there); the
// worker "comp_dc_workflow_impl_sm_ato" switches the laser on, triggers the
// controller's calibration and asks every 500 ms whether it still runs. Once
// it has stopped the result is read, stored and written to the scan head
// even when it equals the previous one, and the machine returns to idle
// through its aborting state, as after an abort. abort() does not stop the
// controller's calibration: the workflow shows "Cancelling..." and waits for
// the controller to finish, then goes idle without a result. Neither wait
// has a time limit; destroying the workflow ends them.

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
    // Ends a run's waits at once and waits for the worker; the controller's
    // calibration is left to finish by itself.
    ~comp_dc_workflow() override;

    // Ignored unless idle.
    void start();
    // In idle emits `idle` on the caller's thread and nothing else.
    void abort();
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
