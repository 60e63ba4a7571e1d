#pragma once

// stage_referencing_workflow_impl: runs the motorised stage's reference
// search, by which the controller learns the absolute ranges of its axes,
// and jogs the stage by hand while no search runs.
//
// start() processes start_e on the caller's thread; the search runs on the
// worker "stage_referencing_workflow_impl_ato": it reports running, opens the
// progress item "Referencing Stage" (busy, without a percentage), asks the
// stage to search and tests every 150 ms whether it still moves. A stage
// that stops referenced ends the run with done_e (state idle, then done_);
// one that stops unreferenced, or an abort, with abort_e: the stage is
// stopped on the thread that processed the event, and the worker reports
// state idle, then aborted_, once the running search has seen the abort.
// The item is finished either way.
//
// Signals, emitted on the worker: done_, aborted_, state_changed_ (the
// public state) and unused_, which nothing emits.
//
// Destruction aborts a running search (the stage stops), stops the worker
// (a queued report is dropped; the search ends at its next test) and only
// then lets the machine and the signals go.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow_sm.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow {

class stage_referencing_workflow_impl : util::non_copyable {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    // The stage core must outlive the workflow.
    explicit stage_referencing_workflow_impl(core::stage_core& stage);
    ~stage_referencing_workflow_impl();

    void start();
    void abort();
    // Jogs: 0 -x, 1 +x, 2 +y, 3 -y, 4 +z, 5 -z (the x jogs as the stage core
    // turns them for the set-up); only while idle, any other kind nothing.
    void move(int kind);
    // Stops the stage on the caller's thread, in any state.
    void stop();
    // Idle, and the stage core reports the stage referenced.
    bool is_referenced() const;
    stage_referencing_workflow_common::state state() const;
    // The same without waiting for a processing under way; for other workflows.
    stage_referencing_workflow_common::state published_state() const;
    core::stage_core::speed_property& speed_percent() { return speed_percent_; }

    signal<void()> done_;
    signal<void()> aborted_;
    signal<void(stage_referencing_workflow_common::state)> state_changed_;
    signal<void()> unused_;

    // The machine's action bodies; nobody else calls these.
    void start_action();
    void abort_action();
    void done_action();

private:
    using machine = app_framework::state_machine_wrapper<stage_referencing_workflow_sm>;

    void run_reference_search(std::uint64_t run);
    void finish_progress();
    void on_worker_error(std::exception_ptr failure);

    core::stage_core& stage_core_;
    core::stage_core::speed_property& speed_percent_;
    std::unique_ptr<mt::active_thread_object> worker_;
    machine machine_;
    // Worker only, but for the destructor's last look.
    std::mutex progress_mutex_;
    app_framework::app_progress_handle progress_;
    // Set by an abort, cleared by a start; the running search tests it,
    // and whether its run is still the latest.
    std::atomic<bool> abort_{false};
    std::atomic<std::uint64_t> runs_{0};
};

}  // namespace kelvora::kvostd::workflow
