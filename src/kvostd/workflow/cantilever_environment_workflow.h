#pragma once

// The first step of the cantilever calibration: which cantilever is in use,
// in which medium and at which temperature (the thermal tune needs all three
// for the spring constant). The values belong to the cantilever and
// measurement-environment cores, which outlive the workflow; it hands out
// references to them and has no machine, no worker, no lock and no state of
// its own. Everything runs on the caller's thread.

#include <memory>
#include <vector>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/controller/cantilever_type.h"
#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/measurement_environment_core.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class scan_head_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

namespace cantilever_environment_workflow_common {

// The cores' own properties; each guards its value and signals its changes.
struct properties {
    // The selected cantilever; a selection copies an entry of the list in.
    core::cantilever_core::cantilever_property& cantilever_type_;
    // 0 air, 1 liquid, 2 vacuum.
    core::measurement_environment_core::medium_property& medium_;
    // °C.
    core::measurement_environment_core::temperature_property& temperature_;
};

}  // namespace cantilever_environment_workflow_common

class cantilever_environment_workflow_impl;

class cantilever_environment_workflow final
    : public app_framework::workflow_module_base<cantilever_environment_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // Never emitted.
        signal_ref<void()> unused;
    };

    // The three cores must outlive the workflow.
    cantilever_environment_workflow(core::cantilever_core& cantilever, core::scan_head_core& scan_head,
                                    core::measurement_environment_core& environment);
    ~cantilever_environment_workflow() override;

    // The cantilever core reads the controller's list and selects its first
    // entry on the first call of a session; later calls change nothing.
    void init();
    // The cantilever core's list, in the controller's order; empty before
    // init(). Not the selection: that is properties().cantilever_type_.
    const std::vector<controller::cantilever_type>& cantilever_type() const;
    cantilever_environment_workflow_common::properties& properties();
    signals& signals_pi();

private:
    std::unique_ptr<cantilever_environment_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
