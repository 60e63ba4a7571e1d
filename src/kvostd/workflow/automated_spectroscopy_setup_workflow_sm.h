#pragma once

// automated_spectroscopy_setup_workflow_sm: the four steps of setting up an
// automated measurement (define, move the stage, capture the picture, set up
// the spectroscopy) and the running measurement. No guards.
//
// idle_s lies between the two events of a go-to and inside an abort only:
// the exit_step_e rows have no action, so it is never reported. update_a
// reports the target of its row (current before the action runs); abort_a
// goes on to define_measurement_s at once, nested, so an abort reports 0 and
// nothing else.

#include "kvostd/app_framework/state_machine_wrapper.h"

namespace kelvora::kvostd::workflow {

class automated_spectroscopy_setup_workflow_impl;

class automated_spectroscopy_setup_workflow_sm
    : public app_framework::machine_definition<automated_spectroscopy_setup_workflow_impl> {
public:
    struct define_measurement_s {};
    struct stage_move_s {};
    struct idle_s {};
    struct image_capture_s {};
    struct spectroscopy_setup_s {};
    struct spectroscopy_running_s {};

    struct sub_step_exit_e {};
    struct start_e {};
    struct next_e {};
    struct back_e {};
    struct abort_e {};
    struct exit_step_e {};
    struct goto_measurement_definition_e {};
    struct goto_stage_move_e {};
    struct goto_take_image_e {};
    struct goto_setup_spectroscopy_e {};

    struct update_a {
        void operator()(auto& owner, const auto&) const { owner.sm_update_a(); }
    };
    struct abort_a {
        void operator()(auto& owner, const auto&) const { owner.sm_abort_a(); }
    };

    using states = state_list<define_measurement_s, stage_move_s, idle_s, image_capture_s, spectroscopy_setup_s,
                              spectroscopy_running_s>;
    // clang-format off
    using table = transition_table<
        //  source                  event                          target                  action
        row<define_measurement_s,   next_e,                        stage_move_s,           update_a>,
        row<stage_move_s,           next_e,                        image_capture_s,        update_a>,
        row<image_capture_s,        next_e,                        spectroscopy_setup_s,   update_a>,
        row<stage_move_s,           back_e,                        define_measurement_s,   update_a>,
        row<image_capture_s,        back_e,                        stage_move_s,           update_a>,
        row<spectroscopy_setup_s,   back_e,                        image_capture_s,        update_a>,
        row<spectroscopy_setup_s,   start_e,                       spectroscopy_running_s, update_a>,
        row<spectroscopy_running_s, sub_step_exit_e,               spectroscopy_setup_s,   update_a>,
        row<stage_move_s,           abort_e,                       idle_s,                 abort_a>,
        row<image_capture_s,        abort_e,                       idle_s,                 abort_a>,
        row<spectroscopy_setup_s,   abort_e,                       idle_s,                 abort_a>,
        row<define_measurement_s,   exit_step_e,                   idle_s>,
        row<stage_move_s,           exit_step_e,                   idle_s>,
        row<image_capture_s,        exit_step_e,                   idle_s>,
        row<spectroscopy_setup_s,   exit_step_e,                   idle_s>,
        row<idle_s,                 goto_measurement_definition_e, define_measurement_s,   update_a>,
        row<idle_s,                 goto_stage_move_e,             stage_move_s,           update_a>,
        row<idle_s,                 goto_take_image_e,             image_capture_s,        update_a>,
        row<idle_s,                 goto_setup_spectroscopy_e,     spectroscopy_setup_s,   update_a>>;
    // clang-format on

    explicit automated_spectroscopy_setup_workflow_sm(name_registry& names) {
        names.set<update_a>("update_a");
        names.set<abort_a>("abort_a");
    }
};

}  // namespace kelvora::kvostd::workflow
