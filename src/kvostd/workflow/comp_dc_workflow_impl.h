/*
 * Runs one compensation at a time on a worker thread, steered by a state machine. start and abort
 * only send events; the machine's actions emit the state or post the private tasks, which talk to
 * the scan head and send the next event. The result and the signals live here, where the public
 * workflow reaches them directly.
 */
#pragma once

#include <mutex>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/comp_dc_workflow_sm.h"
#include "kvostd/workflow/stop_flag.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class comp_dc_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using machine = app_framework::state_machine_wrapper<comp_dc_workflow_sm>;

    explicit comp_dc_workflow_impl(core::scan_head_core& scan_head);
    ~comp_dc_workflow_impl();

    void start();
    void abort();
    bool idle() const;
    bool calibrated() const;

    // The machine's actions.
    void begin();
    void emit_state();
    void post_compensate();
    void post_finish_abort();
    void abort_done();

    core::scan_head_core& scan_head_core_;
    // Ends the polls of a task still running when the workflow goes.
    stop_flag stopping_{"comp_dc_workflow_impl"};
    // Declared before machine_, whose runner is built from it, and so destroyed after it.
    mt::active_thread_object worker_;
    machine machine_;
    tolvo::sigslot_scoped_connections connections_;
    signal<void(comp_dc_workflow_common::state)> state_changed_;
    comp_dc_workflow::result_property result_{0.0};

private:
    void switch_laser_on();
    void compensate();
    void cancel();
    void finish_abort();
    bool in_state_aborting() const;

    // The caller's thread creates the item, the worker steps and finishes it.
    app_framework::app_progress_handle progress() const;
    void finish_progress();

    // Mutable because the const progress() locks it to copy the handle.
    mutable std::mutex progress_mutex_;
    app_framework::app_progress_handle progress_;
};

}  // namespace kelvora::kvostd::workflow
