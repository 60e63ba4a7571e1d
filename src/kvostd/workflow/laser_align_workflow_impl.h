#pragma once

#include <atomic>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "kvostd/workflow/laser_align_workflow_sm.h"

namespace kelvora::kvostd::workflow {

class laser_align_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using machine = app_framework::state_machine_wrapper<laser_align_workflow_sm>;

    explicit laser_align_workflow_impl(core::scan_head_core& scan_head);
    // Waits for a running loop to finish its cycle (the module has cleared
    // the flag); the loop's last state task may still emit.
    ~laser_align_workflow_impl();

    void start();
    // Clears the loop's flag; the exchange keeps it atomic against start_a
    // that raises it.
    void stop() { running_.exchange(false); }
    bool running() const;
    // No `updated` listener is called once this returns: views must not be
    // reached while the module goes.
    void silence_updates() { updated_.disconnect_all(); }

    // The machine's guard and actions.
    bool idle() const;
    void raise_flag_and_post_loop();
    void post_loop();
    void post_state();

    core::scan_head_core& scan_head_core_;
    laser_align_workflow_common::properties properties_;
    mt::active_thread_object worker_;
    signal<void()> updated_;
    signal<void(laser_align_workflow_common::state)> state_changed_;
    machine machine_;
    std::atomic<bool> running_{false};

private:
    void alignment_loop();
    void emit_state();
};

}  // namespace kelvora::kvostd::workflow
