#pragma once

#include <atomic>

#include "kvostd/workflow/laser_align_workflow.h"

namespace kelvora::kvostd::workflow {

class laser_align_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    explicit laser_align_workflow_impl(core::scan_head_core& scan_head) : scan_head_core_(scan_head) {}

    // Clears the loop's flag; the exchange keeps it atomic against the loop
    // that sets it.
    void stop() { running_.exchange(false); }

    [[maybe_unused]] core::scan_head_core& scan_head_core_;
    signal<void()> updated_;
    signal<void(laser_align_workflow_common::state)> state_changed_;
    std::atomic<bool> running_{false};
};

}  // namespace kelvora::kvostd::workflow
