#pragma once

// The laser alignment step: while it runs it keeps the laser on and
// publishes the photodetector's readings for the operator who aligns the
// spot. The alignment loop, its machine and worker come later; until then
// the workflow stands idle, and abort() only clears the flag the loop runs
// on.

#include <cstdint>
#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class cantilever_core;
class scan_head_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

namespace laser_align_workflow_common {
enum class state : std::int32_t { idle = 0, running = 1 };
}

class laser_align_workflow_impl;

class laser_align_workflow final : public app_framework::workflow_module_base<laser_align_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        signal_ref<void()> updated;
        signal_ref<void(laser_align_workflow_common::state)> state_changed;
    };

    // Only the scan-head core is used; it must outlive the workflow.
    laser_align_workflow(core::scan_head_core& scan_head, core::cantilever_core& cantilever);
    // Logs, then aborts.
    ~laser_align_workflow() override;

    // Sends no event: a running loop sees the cleared flag at its next check.
    void abort();
    signals& signals_pi();

private:
    std::unique_ptr<laser_align_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
