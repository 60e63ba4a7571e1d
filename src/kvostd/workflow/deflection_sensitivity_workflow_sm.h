#pragma once

// deflection_sensitivity_workflow_sm: idle, a run, and a run being aborted.
//
// start_a and done_a post the run's two halves to the worker; abort_a stops
// the controller at once, on the aborting thread. The controller's
// completion (done_e) ends a run, aborted or not. A run whose start task
// failed never reaches the controller's completion, so that task leads the
// machine back to idle itself (start_failed_e).

#include "kvostd/app_framework/state_machine_wrapper.h"

namespace kelvora::kvostd::workflow {

class deflection_sensitivity_workflow_impl;

class deflection_sensitivity_workflow_sm
    : public app_framework::machine_definition<deflection_sensitivity_workflow_impl> {
public:
    struct idle_s {};
    struct running_s {};
    struct abort_s {};

    struct start_e {};
    struct abort_e {};
    struct done_e {};
    struct start_failed_e {};

    struct start_g {
        bool operator()(auto& owner, const auto&) const { return owner.sm_start_g(); }
    };
    struct start_a {
        void operator()(auto& owner, const auto&) const { owner.sm_start_posted_a(); }
    };
    struct abort_a {
        void operator()(auto& owner, const auto&) const { owner.sm_abort_a(); }
    };
    struct done_a {
        void operator()(auto& owner, const auto&) const { owner.sm_done_posted_a(); }
    };
    struct start_failed_a {
        void operator()(auto& owner, const auto&) const { owner.sm_start_failed_a(); }
    };

    using states = state_list<idle_s, running_s, abort_s>;
    // clang-format off
    using table = transition_table<
        //  source     event           guard           target     action
        row<idle_s,    start_e,        guard<start_g>, running_s, start_a>,
        row<running_s, abort_e,                        abort_s,   abort_a>,
        row<running_s, done_e,                         idle_s,    done_a>,
        row<abort_s,   done_e,                         idle_s,    done_a>,
        row<running_s, start_failed_e,                 idle_s,    start_failed_a>,
        row<abort_s,   start_failed_e,                 idle_s,    start_failed_a>>;
    // clang-format on

    explicit deflection_sensitivity_workflow_sm(name_registry& names) {
        names.set<start_g>("start_g");
        names.set<start_a>("start_a");
        names.set<done_a>("done_a");
        names.set<abort_a>("abort_a");
        names.set<start_failed_a>("start_failed_a");
    }
};

}  // namespace kelvora::kvostd::workflow
