#pragma once

// The first step of the cantilever calibration: which cantilever is in use,
// in which medium and at which temperature. The values belong to the
// cantilever and measurement-environment cores; the workflow has no machine,
// no worker and no state of its own.

#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class cantilever_core;
class measurement_environment_core;
class scan_head_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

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
    signals& signals_pi();

private:
    std::unique_ptr<cantilever_environment_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
