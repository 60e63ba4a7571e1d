#pragma once

// The thermal tune's machine, worker and state (the module's header says
// what a run does).
//
// Threads: start() and abort() process their event on the caller's thread;
// the three tasks of a run (initialize_acquisition, acquire_and_calculate,
// stop_acquisition) run on the worker "thermal_tune_workflow_impl_sm_ato";
// the controller's stopped notification arrives on the COM client's poll
// thread; the settings follow the cantilever and the medium on whichever
// thread changes them. The loop reads stop_requested_, which the abort row
// sets on the thread that processes abort_e.
//
// The accessor keeps the stopped callback for good; the callback reaches the
// workflow through a relay that the destructor cuts first, so a notification
// that comes later does nothing. Each start of the controller brings one
// stopped notification, in order; a notification ends only the run whose
// start it belongs to, so that the late one of a stopped run cannot abort a
// run started right after it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/controller/cantilever_type.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::controller {
class thermal_tune_accessor;
}

namespace kelvora::kvostd::workflow {

class thermal_tune_workflow_impl;

// Guards and actions carry no log names.
class thermal_tune_workflow_sm : public app_framework::machine_definition<thermal_tune_workflow_impl> {
public:
    struct idle_s {};
    struct initializing_s {};
    struct running_s {};
    struct aborting_s {};

    struct start_e {};
    struct initialize_done_e {};
    struct abort_e {};
    struct abort_done_e {};

    struct idle_g {
        bool operator()(thermal_tune_workflow_impl& impl, const start_e&) const;
    };
    struct initialize_a {
        void operator()(thermal_tune_workflow_impl& impl, const start_e&) const;
    };
    struct acquire_a {
        void operator()(thermal_tune_workflow_impl& impl, const initialize_done_e&) const;
    };
    struct stop_a {
        void operator()(thermal_tune_workflow_impl& impl, const abort_e&) const;
    };
    struct abort_done_a {
        void operator()(thermal_tune_workflow_impl& impl, const abort_done_e&) const;
    };

    using states = state_list<idle_s, initializing_s, running_s, aborting_s>;
    // clang-format off
    using table = transition_table<
        //  source          event              guard           target          action
        row<idle_s,         start_e,           guard<idle_g>,  initializing_s, initialize_a>,
        row<initializing_s, initialize_done_e,                 running_s,      acquire_a>,
        row<initializing_s, abort_e,                           aborting_s,     stop_a>,
        row<running_s,      abort_e,                           aborting_s,     stop_a>,
        row<aborting_s,     abort_done_e,                      idle_s,         abort_done_a>>;
    // clang-format on
};

class thermal_tune_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    thermal_tune_workflow_impl(core::scan_head_core& scan_head, core::com_core& com,
                               core::measurement_environment_core& environment, core::cantilever_core& cantilever);
    // Ends a run under way first: the controller is stopped and the worker
    // joined before anything the run uses goes.
    ~thermal_tune_workflow_impl();

    void start();
    void abort();
    void apply_result();
    bool calibrated() const;
    // Reads the machine under its lock.
    bool idle() const;
    thermal_tune_workflow_common::state state() const;

    // The spectrum's upper end (Hz) that the settings take for a computed
    // one: the computed value, except that (50000, 55000] Hz gives 50000 Hz.
    static double limited_fft_range(double computed);

private:
    friend class thermal_tune_workflow;
    friend class thermal_tune_workflow_sm;
    struct stopped_relay;

    controller::thermal_tune_accessor& thermal_tune();
    void on_worker_exception(std::exception_ptr failure);
    void on_controller_stopped();
    void update_settings_from_cantilever();
    void install_validators();
    void watch_spring_constant(double stored);

    // The tasks of a run, on the worker, and the abort's inline part.
    void initialize_acquisition();
    void acquire_and_calculate();
    void update_results();
    void stop_acquisition();
    void on_abort_done();

    core::scan_head_core& scan_head_core_;
    core::com_core& com_core_;
    core::measurement_environment_core& environment_core_;
    core::cantilever_core& cantilever_core_;
    // Made before the machine, which posts to it; the destructor stops and
    // joins it before the members below go.
    std::unique_ptr<mt::active_thread_object> worker_;
    app_framework::state_machine_wrapper<thermal_tune_workflow_sm> sm_;
    signal<thermal_tune_workflow::curve_signature> on_spectrum_;
    signal<thermal_tune_workflow::curve_signature> on_fit_curve_;
    signal<void(const thermal_tune_workflow_common::results&)> on_results_;
    signal<void(thermal_tune_workflow_common::state)> on_state_changed_;
    thermal_tune_workflow_common::properties properties_;
    thermal_tune_workflow_common::results results_;
    tolvo::sigslot_scoped_connections connections_;
    // Taken when a run starts; read by the worker only.
    controller::cantilever_type cantilever_;
    std::atomic<bool> stop_requested_{false};
    // The acquisition's item; used by the worker, and by the destructor
    // once the worker is joined.
    app_framework::app_progress_handle progress_;
    // Held while the acquisition starts or stops the controller and while
    // the destructor stops it, so that neither a start nor a second stop
    // follows the destructor's stop.
    std::mutex controller_start_mutex_;
    bool stopped_by_destructor_ = false;  // under controller_start_mutex_
    // The controller's starts and its stop reports, counted alike, and the
    // number of the running run's start (0 while none runs); all under
    // controller_start_mutex_. A run aborted before its acquisition started
    // nothing and so waits for no report.
    std::uint64_t controller_starts_ = 0;
    std::uint64_t stop_reports_ = 0;
    std::uint64_t running_start_ = 0;

    // The property also signals when its validator turns a candidate into
    // the value already held; only a value that differs from the last one
    // signalled is a stored change.
    std::mutex watched_mutex_;
    double watched_spring_constant_;

    std::shared_ptr<stopped_relay> stopped_relay_;
};

}  // namespace kelvora::kvostd::workflow
