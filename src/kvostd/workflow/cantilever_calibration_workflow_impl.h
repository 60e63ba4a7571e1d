#pragma once

// cantilever_calibration_workflow_impl: the wizard's step as a machine, run
// at once on whichever thread raises an event (no worker): the wizard pages'
// thread for next, back, abort and the gotos, a step workflow's thread for
// the step-start and step-done events its state signal brings.
//
// Locks: an event is processed under the wrapper's two recursive locks, and
// the state and done signals are emitted under them. A step workflow emits
// its state under its own locks, so this wizard's locks come after those,
// and the top-level workflow's after this wizard's. Everything that is asked
// the other way round (status(), idle(), and the steps' idle() in the slots)
// reads the state without waiting.

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class cantilever_calibration_workflow_impl;

// One state per step, a running state after each step that a workflow or a
// page does the work of. The gotos leave only from idle_s, so a goto first
// leaves the step it stands at (leave_e). The laser-alignment steps start the
// alignment on entry and abort it on exit.
class cantilever_calibration_workflow_sm
    : public app_framework::machine_definition<cantilever_calibration_workflow_impl> {
public:
    struct laser_align_start_a;
    struct laser_align_stop_a;

    struct idle_s {};
    struct idle_environment_s {};
    struct idle_laser_align_0_s {
        using on_entry = laser_align_start_a;
        using on_exit = laser_align_stop_a;
    };
    struct idle_thermal_tune_s {};
    struct running_thermal_tune_s {};
    struct idle_take_picture_s {};
    struct running_take_picture_s {};
    struct idle_laser_align_1_s {
        using on_entry = laser_align_start_a;
        using on_exit = laser_align_stop_a;
    };
    struct idle_stage_move_s {};
    struct idle_comp_dc_s {};
    struct running_comp_dc_s {};
    struct idle_deflection_sens_calib_s {};
    struct running_deflection_sens_calib_s {};

    struct next_e {};
    struct back_e {};
    struct abort_e {};
    struct leave_e {};
    struct goto_environment_e {};
    struct goto_laser_align_e {};
    struct goto_thermal_tune_e {};
    struct goto_take_picture_e {};
    struct goto_stage_move_e {};
    struct goto_comp_dc_e {};
    struct goto_deflection_sens_calib_e {};
    struct step_start_e {};
    struct step_done_e {};

    // Emits the state the row has reached.
    struct update_a {
        void operator()(auto& owner, const auto&) const { owner.emit_state(); }
    };
    // Goes on to the environment step, nested in the running transition; the
    // nested row emits.
    struct abort_a {
        void operator()(auto& owner, const auto&) const { owner.process(goto_environment_e{}); }
    };
    // The pass is complete: done, then the environment step's state.
    struct done_a {
        void operator()(auto& owner, const auto&) const { owner.emit_done(); }
    };
    struct laser_align_start_a {
        void operator()(auto& owner, const auto&) const { owner.start_laser_align(); }
    };
    struct laser_align_stop_a {
        void operator()(auto& owner, const auto&) const { owner.stop_laser_align(); }
    };

    using states =
        state_list<idle_s, idle_environment_s, idle_laser_align_0_s, idle_thermal_tune_s, running_thermal_tune_s,
                   idle_take_picture_s, running_take_picture_s, idle_laser_align_1_s, idle_stage_move_s, idle_comp_dc_s,
                   running_comp_dc_s, idle_deflection_sens_calib_s, running_deflection_sens_calib_s>;
    // clang-format off
    using table = transition_table<
        //  source                           event                         target                           action
        row<idle_s,                          goto_environment_e,           idle_environment_s,              update_a>,
        row<idle_s,                          goto_laser_align_e,           idle_laser_align_0_s,            update_a>,
        row<idle_s,                          goto_thermal_tune_e,          idle_thermal_tune_s,             update_a>,
        row<idle_s,                          goto_take_picture_e,          idle_take_picture_s,             update_a>,
        row<idle_s,                          goto_stage_move_e,            idle_stage_move_s,               update_a>,
        row<idle_s,                          goto_comp_dc_e,               idle_comp_dc_s,                  update_a>,
        row<idle_s,                          goto_deflection_sens_calib_e, idle_deflection_sens_calib_s,    update_a>,

        row<idle_environment_s,              next_e,                       idle_laser_align_0_s,            update_a>,
        row<idle_laser_align_0_s,            next_e,                       idle_thermal_tune_s,             update_a>,
        row<idle_thermal_tune_s,             next_e,                       idle_take_picture_s,             update_a>,
        row<idle_take_picture_s,             next_e,                       idle_laser_align_1_s,            update_a>,
        row<idle_laser_align_1_s,            next_e,                       idle_stage_move_s,               update_a>,
        row<idle_stage_move_s,               next_e,                       idle_comp_dc_s,                  update_a>,
        row<idle_comp_dc_s,                  next_e,                       idle_deflection_sens_calib_s,    update_a>,
        row<idle_deflection_sens_calib_s,    next_e,                       idle_environment_s,              done_a>,

        row<idle_laser_align_0_s,            back_e,                       idle_environment_s,              update_a>,
        row<idle_thermal_tune_s,             back_e,                       idle_laser_align_0_s,            update_a>,
        row<idle_take_picture_s,             back_e,                       idle_thermal_tune_s,             update_a>,
        row<idle_laser_align_1_s,            back_e,                       idle_take_picture_s,             update_a>,
        row<idle_stage_move_s,               back_e,                       idle_laser_align_1_s,            update_a>,
        row<idle_comp_dc_s,                  back_e,                       idle_stage_move_s,               update_a>,
        row<idle_deflection_sens_calib_s,    back_e,                       idle_comp_dc_s,                  update_a>,

        row<idle_environment_s,              abort_e,                      idle_s,                          update_a>,
        row<idle_laser_align_0_s,            abort_e,                      idle_s,                          abort_a>,
        row<idle_thermal_tune_s,             abort_e,                      idle_s,                          abort_a>,
        row<idle_take_picture_s,             abort_e,                      idle_s,                          abort_a>,
        row<idle_laser_align_1_s,            abort_e,                      idle_s,                          abort_a>,
        row<idle_stage_move_s,               abort_e,                      idle_s,                          abort_a>,
        row<idle_comp_dc_s,                  abort_e,                      idle_s,                          abort_a>,
        row<idle_deflection_sens_calib_s,    abort_e,                      idle_s,                          abort_a>,

        // Every idle step can be left for a goto, the second laser
        // alignment too: without its row a goto from there did nothing.
        row<idle_environment_s,              leave_e,                      idle_s,                          update_a>,
        row<idle_laser_align_0_s,            leave_e,                      idle_s,                          update_a>,
        row<idle_thermal_tune_s,             leave_e,                      idle_s,                          update_a>,
        row<idle_take_picture_s,             leave_e,                      idle_s,                          update_a>,
        row<idle_laser_align_1_s,            leave_e,                      idle_s,                          update_a>,
        row<idle_stage_move_s,               leave_e,                      idle_s,                          update_a>,
        row<idle_comp_dc_s,                  leave_e,                      idle_s,                          update_a>,
        row<idle_deflection_sens_calib_s,    leave_e,                      idle_s,                          update_a>,

        row<idle_thermal_tune_s,             step_start_e,                 running_thermal_tune_s,          update_a>,
        row<idle_take_picture_s,             step_start_e,                 running_take_picture_s,          update_a>,
        row<idle_comp_dc_s,                  step_start_e,                 running_comp_dc_s,               update_a>,
        row<idle_deflection_sens_calib_s,    step_start_e,                 running_deflection_sens_calib_s, update_a>,
        row<running_thermal_tune_s,          step_done_e,                  idle_thermal_tune_s,             update_a>,
        row<running_take_picture_s,          step_done_e,                  idle_take_picture_s,             update_a>,
        row<running_comp_dc_s,               step_done_e,                  idle_comp_dc_s,                  update_a>,
        row<running_deflection_sens_calib_s, step_done_e,                  idle_deflection_sens_calib_s,    update_a>>;
    // clang-format on

    explicit cantilever_calibration_workflow_sm(name_registry& names) {
        names.set<update_a>("update_a");
        names.set<abort_a>("abort_a");
        names.set<done_a>("done_a");
        names.set<laser_align_start_a>("laser_align_start_a");
        names.set<laser_align_stop_a>("laser_align_stop_a");
    }
};

class cantilever_calibration_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using machine = app_framework::state_machine_wrapper<cantilever_calibration_workflow_sm>;

    // Connects to the followed steps' signals; the six workflows outlive it.
    cantilever_calibration_workflow_impl(lens_stage_correlation_workflow& lens_correlation,
                                         cantilever_environment_workflow& environment,
                                         laser_align_workflow& laser_align, thermal_tune_workflow& thermal_tune,
                                         deflection_sensitivity_workflow& deflection_sensitivity,
                                         comp_dc_workflow& comp_dc);
    // The steps' slots go first: a step may be emitting on its own thread.
    ~cantilever_calibration_workflow_impl();

    void init(const deflection_sensitivity_workflow_common::init_config& config);
    void next();
    void back();
    void abort();
    void goto_environment();
    void goto_laser_align();
    void goto_thermal_tune();
    void goto_take_picture();
    void goto_stage_move();
    void goto_comp_dc();
    void goto_deflection_sens_calib();
    cantilever_calibration_workflow_common::state status() const;
    bool idle() const;
    bool calibrated() const;

    // For the machine's actions.
    template <class Event>
    void process(const Event& event) {
        sm_.process_event(event);
    }
    void emit_state();
    void emit_done();
    void start_laser_align();
    void stop_laser_align();

    signal<void()> unused_;
    signal<void(cantilever_calibration_workflow_common::state)> state_changed_;
    signal<void()> done_;
    machine sm_;
    [[maybe_unused]] lens_stage_correlation_workflow& lens_stage_correlation_;
    cantilever_environment_workflow& cantilever_environment_;
    laser_align_workflow& laser_align_;
    thermal_tune_workflow& thermal_tune_;
    deflection_sensitivity_workflow& deflection_sensitivity_;
    comp_dc_workflow& comp_dc_;
    tolvo::sigslot_scoped_connections connections_;

private:
    template <class StepState, class GotoEvent>
    void go_to(const char* trace);
    // A followed step workflow changed its state; `step_idle` is its own answer.
    void follow_step(bool step_idle);
};

}  // namespace kelvora::kvostd::workflow
