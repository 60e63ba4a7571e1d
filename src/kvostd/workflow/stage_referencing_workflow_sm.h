#pragma once

// stage_referencing_workflow_sm: a reference search runs from start_e until
// the stage stops moving (done_e, or abort_e when it stopped unreferenced)
// or until the operator aborts (abort_e). Every other event is ignored.

#include "kvostd/app_framework/state_machine_wrapper.h"

namespace kelvora::kvostd::workflow {

class stage_referencing_workflow_impl;

class stage_referencing_workflow_sm : public app_framework::machine_definition<stage_referencing_workflow_impl> {
public:
    struct idle_s {};
    struct running_s {};

    struct start_e {};
    struct abort_e {};
    struct done_e {};

    // Named for the log, used by no row.
    struct start_g {
        bool operator()(auto&, const auto&) const { return true; }
    };

    struct start_a {
        void operator()(auto& owner, const auto&) const { owner.start_action(); }
    };
    struct abort_a {
        void operator()(auto& owner, const auto&) const { owner.abort_action(); }
    };
    struct done_a {
        void operator()(auto& owner, const auto&) const { owner.done_action(); }
    };

    using states = state_list<idle_s, running_s>;
    // clang-format off
    using table = transition_table<
        //  source     event    target     action
        row<idle_s,    start_e, running_s, start_a>,
        row<running_s, abort_e, idle_s,    abort_a>,
        row<running_s, done_e,  idle_s,    done_a>>;
    // clang-format on

    explicit stage_referencing_workflow_sm(name_registry& names) {
        names.set<start_g>("start_g");
        names.set<start_a>("start_a");
        names.set<abort_a>("abort_a");
        names.set<done_a>("done_a");
    }
};

}  // namespace kelvora::kvostd::workflow
