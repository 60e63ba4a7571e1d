#pragma once

// The stage-referencing step of the camera/stage calibration: the
// session's handle on the stage's reference search. The reference run, its
// machine and the jogs come later; until then the workflow stands idle, so
// it is calibrated exactly when the stage core reports the stage referenced.

#include <cstdint>
#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class stage_core;
}

namespace kelvora::kvostd::workflow {

namespace stage_referencing_workflow_common {
enum class state : std::int32_t { idle = 0, running = 1 };
}

class stage_referencing_workflow_impl;

class stage_referencing_workflow final
    : public app_framework::workflow_module_base<stage_referencing_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        signal_ref<void()> on_done;
        signal_ref<void()> on_aborted;
        signal_ref<void(stage_referencing_workflow_common::state)> on_state_changed;
        // No operation emits it.
        signal_ref<void()> unused;
    };

    // The stage core must outlive the workflow.
    explicit stage_referencing_workflow(core::stage_core& stage);
    ~stage_referencing_workflow() override;

    stage_referencing_workflow_common::state state() const;
    bool idle() const;
    bool running() const;
    // Idle, and the stage core reports the stage referenced.
    bool calibrated() const;
    signals& signals_pi();

private:
    std::unique_ptr<stage_referencing_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
