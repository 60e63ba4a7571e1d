#pragma once

// my_ozu_workflow_sm: the steps of the top-level workflow. From the welcome
// screen the operator goes to offline analysis (for good) or, through the
// idle hub, to a selected step; the followed workflows move a selected step
// to its running form and back.
//
// The machine reaches its owner only through my_ozu_workflow_bodies: one
// std::function per guard and action, bound by the workflow. Guards are
// called at once; each action hands its body to the wrapper's task runner,
// which the workflow makes run it at once, so an unbound action throws
// std::bad_function_call out of the processing, the target already current.
//
// A pair of state and event without a row is only logged.

#include <functional>
#include <utility>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::my_ozu::application {

struct my_ozu_workflow_bodies;

class my_ozu_workflow_sm : public kvostd::app_framework::machine_definition<my_ozu_workflow_bodies> {
public:
    struct welcome_s {};
    struct idle_calibrating_camera_stage_s {};
    struct offline_analysis_s {};
    struct idle_s {};
    struct idle_calibrating_cantilever_s {};
    struct idle_spectroscopy_s {};
    struct idle_experiment_settings_s {};
    struct running_calibrating_camera_stage_s {};
    struct running_calibrating_cantilever_s {};
    struct running_spectroscopy_s {};

    struct calibrate_camera_stage_e {};
    struct calibrate_cantilever_e {};
    struct prepare_spectroscopy_e {};
    struct open_experiment_settings_e {};
    struct enter_offline_mode_e {};
    struct start_step_e {};
    struct step_done_e {};
    struct step_exit_e {};

    struct can_calibrate_camera_stage_g {
        bool operator()(auto& owner, const auto&) const { return owner.can_calibrate_camera_stage_g(); }
    };
    struct can_calibrate_cantilever_g {
        bool operator()(auto& owner, const auto&) const { return owner.can_calibrate_cantilever_g(); }
    };
    struct can_prepare_spectroscopy_g {
        bool operator()(auto& owner, const auto&) const { return owner.can_prepare_spectroscopy_g(); }
    };

    struct update_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.update_a); }
    };
    struct enter_cc_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.enter_cc_a); }
    };
    struct leave_cc_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.leave_cc_a); }
    };

    using states =
        state_list<welcome_s, idle_calibrating_camera_stage_s, offline_analysis_s, idle_s,
                   idle_calibrating_cantilever_s, idle_spectroscopy_s, idle_experiment_settings_s,
                   running_calibrating_camera_stage_s, running_calibrating_cantilever_s, running_spectroscopy_s>;

    // clang-format off
    using table = transition_table<
        //  source                              event                       guard                                 target                              action
        row<welcome_s,                          calibrate_camera_stage_e,                                         idle_calibrating_camera_stage_s,    update_a>,
        row<welcome_s,                          enter_offline_mode_e,                                             offline_analysis_s,                 update_a>,
        row<welcome_s,                          step_exit_e,                                                      idle_s,                             update_a>,
        row<idle_s,                             calibrate_camera_stage_e,   guard<can_calibrate_camera_stage_g>,  idle_calibrating_camera_stage_s,    update_a>,
        row<idle_s,                             calibrate_cantilever_e,     guard<can_calibrate_cantilever_g>,    idle_calibrating_cantilever_s,      enter_cc_a>,
        row<idle_s,                             prepare_spectroscopy_e,     guard<can_prepare_spectroscopy_g>,    idle_spectroscopy_s,                update_a>,
        row<idle_s,                             open_experiment_settings_e,                                       idle_experiment_settings_s,         update_a>,
        row<idle_calibrating_camera_stage_s,    start_step_e,                                                     running_calibrating_camera_stage_s, update_a>,
        row<idle_calibrating_cantilever_s,      start_step_e,                                                     running_calibrating_cantilever_s,   update_a>,
        row<idle_spectroscopy_s,                start_step_e,                                                     running_spectroscopy_s,             update_a>,
        row<running_calibrating_camera_stage_s, step_done_e,                                                      idle_calibrating_camera_stage_s,    update_a>,
        row<running_calibrating_cantilever_s,   step_done_e,                                                      idle_calibrating_cantilever_s,      update_a>,
        row<running_spectroscopy_s,             step_done_e,                                                      idle_spectroscopy_s,                update_a>,
        row<idle_calibrating_camera_stage_s,    step_exit_e,                                                      idle_s,                             update_a>,
        row<idle_calibrating_cantilever_s,      step_exit_e,                                                      idle_s,                             leave_cc_a>,
        row<idle_experiment_settings_s,         step_exit_e,                                                      idle_s,                             update_a>,
        row<idle_spectroscopy_s,                step_exit_e,                                                      idle_s,                             update_a>>;
    // clang-format on

    explicit my_ozu_workflow_sm(name_registry& names) {
        names.set<can_calibrate_camera_stage_g>("can_calibrate_camera_stage_g");
        names.set<can_calibrate_cantilever_g>("can_calibrate_cantilever_g");
        names.set<can_prepare_spectroscopy_g>("can_prepare_spectroscopy_g");
        names.set<update_a>("update_a");
        names.set<enter_cc_a>("enter_cc_a");
        names.set<leave_cc_a>("leave_cc_a");
    }
};

using my_ozu_workflow_sm_wrapper = kvostd::app_framework::state_machine_wrapper<my_ozu_workflow_sm>;

// The machine's owner: the bodies the workflow binds, and the wrapper that
// runs the table over them. Bind every body before the first event.
struct my_ozu_workflow_bodies : kvostd::util::non_copyable {
    explicit my_ozu_workflow_bodies(kvostd::app_framework::task_runner runner) : sm(*this, std::move(runner)) {}

    std::function<bool()> can_calibrate_camera_stage_g;
    std::function<bool()> can_calibrate_cantilever_g;
    std::function<bool()> can_prepare_spectroscopy_g;

    std::function<void()> update_a;
    std::function<void()> enter_cc_a;
    std::function<void()> leave_cc_a;

    my_ozu_workflow_sm_wrapper sm;
};

}  // namespace kelvora::my_ozu::application
