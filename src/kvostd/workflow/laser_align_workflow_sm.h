#pragma once

// laser_align_workflow_sm: idle, or running while the alignment loop runs on
// the worker. start_e leaves idle on the caller's thread; abort_e comes only
// from the loop when it ends, so the machine is idle again only once no
// cycle is left.

#include "kvostd/app_framework/state_machine_wrapper.h"

namespace kelvora::kvostd::workflow {

class laser_align_workflow_impl;

class laser_align_workflow_sm : public app_framework::machine_definition<laser_align_workflow_impl> {
public:
    struct idle_s {};
    struct running_s {};

    struct start_e {};
    struct abort_e {};

    // Passes in idle_s.
    struct start_g {
        bool operator()(laser_align_workflow_impl& impl, const start_e& event) const;
    };
    // Raises the loop's flag, then posts the loop.
    struct start_a {
        void operator()(laser_align_workflow_impl& impl, const start_e& event) const;
    };
    // Posts the emission of the state that the machine then has.
    struct idle_a {
        void operator()(laser_align_workflow_impl& impl, const abort_e& event) const;
    };

    using states = state_list<idle_s, running_s>;
    // clang-format off
    using table = transition_table<
        //  source     event    guard           target     action
        row<idle_s,    start_e, guard<start_g>, running_s, start_a>,
        row<running_s, abort_e,                 idle_s,    idle_a>>;
    // clang-format on

    explicit laser_align_workflow_sm(name_registry& names) {
        names.set<start_g>("start_g");
        names.set<start_a>("start_a");
        names.set<idle_a>("idle_a");
    }
};

}  // namespace kelvora::kvostd::workflow
