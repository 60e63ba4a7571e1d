#pragma once

#include "kvostd/core/stage_core.h"
#include "kvostd/workflow/stage_referencing_workflow.h"

namespace kelvora::kvostd::workflow {

class stage_referencing_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    explicit stage_referencing_workflow_impl(core::stage_core& stage) : stage_core_(stage) {}

    // Without a reference run the workflow never leaves idle.
    stage_referencing_workflow_common::state state() const { return stage_referencing_workflow_common::state::idle; }
    core::stage_core& stage() const { return stage_core_; }

    signal<void()> done_;
    signal<void()> aborted_;
    signal<void(stage_referencing_workflow_common::state)> state_changed_;
    signal<void()> unused_;

private:
    core::stage_core& stage_core_;
};

}  // namespace kelvora::kvostd::workflow
