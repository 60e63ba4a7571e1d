#pragma once

// camera_stage_calibration_workflow_impl: the wizard's step as a machine, run
// at once on whichever thread raises an event (no worker): the wizard pages'
// thread for next, back, abort and the gotos, a step workflow's thread for
// the start and done events its state signal brings.
//
// Locks: an event is processed under the wrapper's two recursive locks, and
// the state and done signals are emitted under them. A step workflow emits
// its state under its own locks, so this wizard's locks come after those,
// and the top-level workflow's after this wizard's. What is asked the other
// way round (status(), idle(), and the steps' state in the guards and the
// handlers) reads the state without waiting.

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class camera_stage_calibration_workflow_impl;

// The start page and the four steps, each step idle or running while its
// workflow works. The gotos leave only from the start page, so each goto
// first aborts to it; a step's start and done events act only in that
// step's own two states.
class camera_stage_calibration_workflow_sm
    : public app_framework::machine_definition<camera_stage_calibration_workflow_impl> {
public:
    struct idle_start_s {};
    struct idle_stage_referencing_s {};
    struct idle_lens_correction_s {};
    struct idle_lens_stage_correlation_s {};
    struct idle_lens_cantilever_correlation_s {};
    struct running_stage_referencing_s {};
    struct running_lens_correction_s {};
    struct running_lens_stage_correlation_s {};
    struct running_lens_cantilever_correlation_s {};

    struct abort_e {};
    struct goto_referencing_e {};
    struct goto_lens_correction_e {};
    struct goto_lens_stage_correlation_e {};
    struct goto_cantilever_stage_correlation_e {};
    struct next_e {};
    struct back_e {};
    struct done_stage_referencing_e {};
    struct start_stage_referencing_e {};
    struct done_lens_correction_e {};
    struct start_lens_correction_e {};
    struct done_lens_stage_correlation_e {};
    struct start_lens_stage_correlation_e {};
    struct done_cantilever_stage_correlation_e {};
    struct start_cantilever_stage_correlation_e {};

    // The stage is referenced and no search runs.
    struct stage_referenced_g {
        bool operator()(auto& owner, const auto&) const { return owner.stage_referenced(); }
    };
    // No lens/stage correlation runs (the lens correction is not asked).
    struct lens_corrected_g {
        bool operator()(auto& owner, const auto&) const { return owner.lens_correlation_idle(); }
    };
    // No lens/stage correlation runs, and a lens of its camera is correlated
    // (or the camera is not ready).
    struct lens_stage_correlated_g {
        bool operator()(auto& owner, const auto&) const {
            return owner.lens_correlation_idle() && owner.any_lens_correlated();
        }
    };

    // Emits the state the row has reached.
    struct update_a {
        void operator()(auto& owner, const auto&) const { owner.emit_state(); }
    };
    // The wizard is complete: the start page's state, then done.
    struct done_a {
        void operator()(auto& owner, const auto&) const { owner.emit_state_and_done(); }
    };

    using states =
        state_list<idle_start_s, idle_stage_referencing_s, idle_lens_correction_s, idle_lens_stage_correlation_s,
                   idle_lens_cantilever_correlation_s, running_stage_referencing_s, running_lens_correction_s,
                   running_lens_stage_correlation_s, running_lens_cantilever_correlation_s>;
    // clang-format off
    using table = transition_table<
        //  source                                event                                 guard                           target                                 action
        row<idle_start_s,                         goto_referencing_e,                                                   idle_stage_referencing_s,              update_a>,
        row<idle_start_s,                         goto_lens_correction_e,                                               idle_lens_correction_s,                update_a>,
        row<idle_start_s,                         goto_lens_stage_correlation_e,                                        idle_lens_stage_correlation_s,         update_a>,
        row<idle_start_s,                         goto_cantilever_stage_correlation_e,                                  idle_lens_cantilever_correlation_s,    update_a>,

        row<idle_stage_referencing_s,             next_e,                               guard<stage_referenced_g>,      idle_lens_correction_s,                update_a>,
        row<idle_lens_correction_s,               next_e,                                                               idle_lens_stage_correlation_s,         update_a>,
        row<idle_lens_stage_correlation_s,        next_e,                               guard<lens_stage_correlated_g>, idle_lens_cantilever_correlation_s,    update_a>,
        row<idle_lens_cantilever_correlation_s,   next_e,                                                               idle_start_s,                          done_a>,

        row<idle_lens_correction_s,               back_e,                               guard<lens_corrected_g>,        idle_stage_referencing_s,              update_a>,
        row<idle_lens_stage_correlation_s,        back_e,                                                               idle_lens_correction_s,                update_a>,
        row<idle_lens_cantilever_correlation_s,   back_e,                                                               idle_lens_stage_correlation_s,         update_a>,

        row<idle_stage_referencing_s,             abort_e,                                                              idle_start_s,                          update_a>,
        row<idle_lens_correction_s,               abort_e,                                                              idle_start_s,                          update_a>,
        row<idle_lens_stage_correlation_s,        abort_e,                                                              idle_start_s,                          update_a>,
        row<idle_lens_cantilever_correlation_s,   abort_e,                                                              idle_start_s,                          update_a>,

        row<idle_stage_referencing_s,             start_stage_referencing_e,                                            running_stage_referencing_s,           update_a>,
        row<running_stage_referencing_s,          done_stage_referencing_e,                                             idle_stage_referencing_s,              update_a>,
        row<idle_lens_correction_s,               start_lens_correction_e,                                              running_lens_correction_s,             update_a>,
        row<running_lens_correction_s,            done_lens_correction_e,                                               idle_lens_correction_s,                update_a>,
        row<idle_lens_stage_correlation_s,        start_lens_stage_correlation_e,                                       running_lens_stage_correlation_s,      update_a>,
        row<running_lens_stage_correlation_s,     done_lens_stage_correlation_e,                                        idle_lens_stage_correlation_s,         update_a>,
        row<idle_lens_cantilever_correlation_s,   start_cantilever_stage_correlation_e,                                 running_lens_cantilever_correlation_s, update_a>,
        row<running_lens_cantilever_correlation_s, done_cantilever_stage_correlation_e,                                 idle_lens_cantilever_correlation_s,    update_a>>;
    // clang-format on

    explicit camera_stage_calibration_workflow_sm(name_registry& names) {
        names.set<stage_referenced_g>("stage_referenced_g");
        names.set<lens_corrected_g>("lens_corrected_g");
        names.set<lens_stage_correlated_g>("lens_stage_correlated_g");
        names.set<update_a>("update_a");
        names.set<done_a>("done_a");
    }
};

class camera_stage_calibration_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using machine = app_framework::state_machine_wrapper<camera_stage_calibration_workflow_sm>;

    // The four steps outlive it; nothing is connected before init().
    camera_stage_calibration_workflow_impl(stage_referencing_workflow& stage_referencing,
                                           lens_correction_workflow& lens_correction,
                                           lens_stage_correlation_workflow& lens_correlation,
                                           cantilever_stage_correlation_workflow& cantilever_correlation);
    // The steps' slots go first: a step may be emitting on its own thread.
    ~camera_stage_calibration_workflow_impl();

    void init(const std::wstring& folder, core::system_key system_key, bool flag);
    void abort();
    void next();
    void back();
    void goto_start();
    void goto_referencing();
    void goto_lens_correction();
    void goto_lens_stage_correlation();
    void goto_cantilever_stage_correlation();
    camera_stage_calibration_workflow_common::state status() const;
    bool idle() const;
    bool stage_referenced() const;
    bool stage_cantilever_correlated() const;
    bool calibrated() const;

    // For the machine's guards and actions.
    bool lens_correlation_idle() const;
    bool any_lens_correlated() const;
    void emit_state();
    void emit_state_and_done();

    stage_referencing_workflow& stage_referencing_;
    lens_correction_workflow& lens_correction_;
    lens_stage_correlation_workflow& lens_correlation_;
    cantilever_stage_correlation_workflow& cantilever_correlation_;
    signal<void()> unused_;
    signal<void(camera_stage_calibration_workflow_common::state)> state_changed_;
    signal<void()> done_;
    signal<void()> experiment_picture_taken_;
    machine sm_;
    tolvo::sigslot_scoped_connections connections_;

private:
    template <class Event>
    void process(const Event& event) {
        sm_.process_event(event);
    }
    void connect_steps();
    // A step workflow changed its state; `step_idle` is its own answer.
    template <class DoneEvent, class StartEvent>
    void follow_step(bool step_idle);
};

}  // namespace kelvora::kvostd::workflow
