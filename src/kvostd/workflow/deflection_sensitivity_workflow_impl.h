#pragma once

// deflection_sensitivity_workflow_impl: the deflection sensitivity step's
// properties, machine, worker and calibration run.
//
// A run (start_e from idle) posts the start task: it opens the progress
// item, switches the laser on, has the controller approach without DC
// compensation in operating mode 2 with the set-point force unit mode 0
// (the mode found is kept), writes the approach parameters for the approach
// type and the calibration settings, starts the controller and waits, every
// 100 ms of the time source, while the controller reports it records
// curves. The controller's completion (done_e, on the poll thread) posts the
// done task: it reads the results (divided by 10 where they are
// sensitivities), grades them, puts the kept set-point mode back, finishes
// the progress item and reports idle, then the results.
//
// Threads and locks
// - start_e and abort_e are processed on the calling thread, done_e on the
//   controller connection's poll thread, start_failed_e on the worker; all
//   under the machine's two recursive locks. abort_a runs inside them.
// - An abort stops the controller only once the run has started it. Before
//   that it only marks the run: the start task, which starts the controller
//   under the same small lock, then starts nothing, puts the set-point mode
//   back and leads the machine to idle (start_failed_e), so that the tip
//   never goes to the sample after an abort and the next start works.
// - The worker "deflection_sensitivity_workflow_impl_ato" runs the start
//   and done tasks and the stage's z move of an apply, in posting order, so
//   a done task queued while the start task still waits runs after it.
// - Each property guards itself; the progress handle has a lock of its own
//   because the worker and the poll thread both finish it.
//
// The completion callback stays with the controller's accessor for the
// accessor's life. It is registered once, at the first run, and reaches
// this object only through a guard that the destructor clears, so a
// completion after the workflow is gone does nothing.
//
// Teardown: abort_e (a run is stopped and the tip withdrawn), the
// completion guard cleared, the stop flag set (it ends the start task's
// wait), the worker stopped and joined, a run's progress item finished; only
// then the machine, signals and properties go.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/controller/controller_accessor.h"
#include "kvostd/controller/deflection_calibration_accessor.h"
#include "kvostd/controller/zcontroller_accessor.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow_sm.h"
#include "kvostd/workflow/stop_flag.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class deflection_sensitivity_workflow_impl : util::non_copyable {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using state_type = deflection_sensitivity_workflow_common::state;
    using quality_type = deflection_sensitivity_workflow_common::deflection_sensitivity_result::calibration_quality;
    using sm_type = deflection_sensitivity_workflow_sm;
    using wrapper_type = app_framework::state_machine_wrapper<sm_type>;

    // Reads the scan head and the controller's settings, restores the
    // defaults and grades the current sensitivity. The cores must outlive
    // this object.
    deflection_sensitivity_workflow_impl(core::approach_core& approach, core::scan_head_core& scan_head,
                                         core::com_core& com, core::stage_core& stage);
    ~deflection_sensitivity_workflow_impl();

    void init(const deflection_sensitivity_workflow_common::init_config& config);
    void start();
    void abort();
    void read_properties();
    void restore_defaults();
    void write_properties();
    // From the average and its deviation in percent; `none` first while the
    // current sensitivity is not calibrated.
    void update_calibration_quality();
    void apply_new_deflection_sensitivity();
    // Read under the machine's lock.
    state_type state() const;

    // The machine's guard and actions.
    bool sm_start_g() const;
    void sm_start_posted_a();
    void sm_abort_a();
    void sm_done_posted_a();
    void sm_start_failed_a();

    controller::deflection_calibration_accessor& deflection_calibration_;
    controller::controller_accessor& controller_;
    controller::zcontroller_accessor& zcontroller_;
    core::approach_core& approach_core_;
    core::scan_head_core& scan_head_core_;
    core::stage_core& stage_core_;
    deflection_sensitivity_workflow_common::properties properties_;
    std::atomic<std::int32_t> approach_type_{0};
    // Cleared by the worker at every start, set by any thread that changes
    // the current sensitivity.
    std::atomic<bool> calibrated_{false};
    signal<void()> on_calibrated_changed_;
    signal<void()> on_results_;
    signal<void(state_type)> on_state_changed_;

private:
    // What the controller's completion callback reaches; cleared, under its
    // lock, before the workflow goes.
    struct completion_guard {
        std::mutex mutex;
        deflection_sensitivity_workflow_impl* owner = nullptr;
    };

    void sm_start_a();
    void sm_done_a();
    void configure_approach();
    void move_stage_z_to_zero();
    void register_completion();
    void on_calibration_finished();
    void on_current_deflection_sensitivity_changed(double sensitivity);
    void on_worker_exception(std::exception_ptr failure);
    // After a start task failed: the kept set-point mode back (when this
    // run kept one), the progress item finished, the machine idle.
    void recover_from_failed_start(bool setpoint_mode_saved);
    bool run_aborted();
    void start_progress();
    void finish_progress();

    stop_flag stop_;
    std::shared_ptr<completion_guard> completion_guard_;
    // Touched on the worker only.
    bool completion_registered_ = false;
    controller::zcontroller_accessor::force_unit_mode_type saved_setpoint_force_unit_mode_ =
        controller::zcontroller_accessor::force_unit_mode_type::mode_0;
    std::mutex progress_mutex_;
    app_framework::app_progress_handle progress_;
    // Orders a run's start of the controller against its abort; both flags
    // are reset by each start row.
    std::mutex controller_mutex_;
    bool abort_requested_ = false;     // under controller_mutex_
    bool controller_started_ = false;  // under controller_mutex_
    // Reset first in the destructor; the machine's runner posts to it.
    std::unique_ptr<mt::active_thread_object> worker_;
    wrapper_type sm_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvostd::workflow
