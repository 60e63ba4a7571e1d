#pragma once

// automated_spectroscopy_setup_workflow_impl: where the operator stands in
// setting up an automated measurement, and whether that set-up may still
// change (the meta state).
//
// The wizard pages step it with next, back, abort and the go-tos; it follows
// the automated spectroscopy workflow: a start while in spectroscopy_setup
// moves it to spectroscopy_running, the return to idle moves it back; on_done
// makes the set-up read-only, on_aborted editable again. The lens-to-stage
// correlation's done signal drops the automated workflow's picture, which
// the new correlation no longer fits.
//
// Threads and locks
// - No worker: every event is processed at once on the calling thread (the
//   GUI, the automated workflow's threads, the correlation's, the session's
//   start job) under the machine's two recursive locks. Both signals are
//   emitted under those locks, on that thread; slots that touch widgets
//   re-post to the GUI thread.
// - The slot on the automated workflow's state runs on that workflow's
//   threads, sometimes under its machine's locks, and then takes this
//   machine's. So this workflow never calls the automated one while it holds
//   its own locks.
// - A go-to holds the machine lock across both of its events, so state() on
//   another thread never sees idle_s between them.
// - The meta state is atomic: the public module reads it without a lock.
//
// Teardown: the destructor first disconnects the four slots, which waits for
// any of them running on another thread; after that neither source workflow
// reaches this object, whichever of them lives longer.

#include <atomic>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_common.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_sm.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow {

class automated_spec_workflow;

class automated_spectroscopy_setup_workflow_impl : util::non_copyable {
public:
    using state_type = automated_spectroscopy_setup_workflow_common::state;
    using meta_state_type = automated_spectroscopy_setup_workflow_common::meta_state;
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using sm_type = automated_spectroscopy_setup_workflow_sm;
    using wrapper_type = app_framework::state_machine_wrapper<sm_type>;

    // The signals in the order the public module hands them out.
    struct signal_refs {
        signal<void(state_type)>& on_state_changed;
        signal<void(meta_state_type)>& on_meta_state_changed;
    };

    // Both workflows must outlive this one's construction; the destructor
    // disconnects from them. correlation_done is the lens-to-stage
    // correlation's done signal.
    automated_spectroscopy_setup_workflow_impl(automated_spec_workflow& automated_spec,
                                               signal<void()>& correlation_done);
    ~automated_spectroscopy_setup_workflow_impl();

    void next();
    void back();
    void abort();
    void goto_measurement_definition();
    void goto_stage_move();
    void goto_take_image();
    void goto_setup_spectroscopy();

    // Throws "Invalid Workflow Setup State" in idle_s, which no caller sees.
    state_type state() const;
    // True unless a measurement runs.
    bool idle() const;

    // Stores and reports the value, even an unchanged one.
    void meta_state(meta_state_type value);
    // Without a lock, from any thread.
    meta_state_type meta_state() const { return meta_state_.load(); }

    automated_spec_workflow& automated_spec() const { return automated_spec_; }
    signal_refs signals_pi() { return {on_state_changed_, on_meta_state_changed_}; }

    // The machine's actions.
    void sm_update_a();
    void sm_abort_a();

private:
    void on_automated_state_changed();
    void on_correlation_done();

    automated_spec_workflow& automated_spec_;
    signal<void()>& correlation_done_;
    signal<void(state_type)> on_state_changed_;
    signal<void(meta_state_type)> on_meta_state_changed_;
    wrapper_type sm_;
    std::atomic<meta_state_type> meta_state_{meta_state_type::editable};
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvostd::workflow
