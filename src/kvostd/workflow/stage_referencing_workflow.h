#pragma once

// The stage-referencing step of the camera/stage calibration: the
// session's handle on the stage's reference search, with the jogs the
// operator may make while no search runs (stage_referencing_workflow_impl.h
// tells the run). Operations log their name at debug level under
// "stage_referencing_workflow" and forward; the signals come from the
// workflow's worker.

#include <cstdint>
#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class stage_core;
}

namespace kelvora::kvostd::workflow {

namespace stage_referencing_workflow_common {
enum class state : std::int32_t { idle = 0, running = 1 };
}

class stage_referencing_workflow_impl;

class stage_referencing_workflow final : public app_framework::workflow_module_base<stage_referencing_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;
    // The stage core's speed property, percent.
    using speed_property = util::sci_property_base<util::sci_property_element_value<unsigned int>>;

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

    // Starts a reference search; nothing while one runs.
    void start();
    // Stops the stage and ends a running search; nothing while idle.
    void abort();
    // Jogs the stage while no search runs: 0 -x, 1 +x, 2 +y, 3 -y, 4 +z,
    // 5 -z (x as the stage core turns it for the set-up); any other kind
    // does nothing.
    void move(int kind);
    // Stops the stage, in any state.
    void stop();

    stage_referencing_workflow_common::state state() const;
    bool idle() const;
    bool running() const;
    // Idle, and the stage core reports the stage referenced.
    bool calibrated() const;
    // The stage core's own property, which the jog page binds to.
    speed_property& speed_percent();
    signals& signals_pi();

private:
    std::unique_ptr<stage_referencing_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
