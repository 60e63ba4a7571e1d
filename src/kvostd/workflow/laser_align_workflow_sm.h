#pragma once

// laser_align_workflow_sm: idle, or running while the alignment loop runs on
// the worker. start_e leaves idle on the caller's thread; abort_e comes only
// from the loop when it ends, so the machine is idle again only once no
// cycle is left.
//
// A start while running after a stop (the loop may already have seen its
// flag cleared) raises the flag again: the loop goes on, or, if it has ended meanwhile,
// its abort_e finds the flag raised and posts a new loop instead of going
// idle. So a wizard that stops and starts the alignment at once (a goto from
// the alignment step to itself) never leaves the readout frozen.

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
    // The loop's flag is cleared: the loop is on its way to its end.
    struct stopping_g {
        bool operator()(laser_align_workflow_impl& impl, const start_e& event) const;
    };
    // A start came after the flag was cleared: the flag is raised again.
    struct raise_flag_a {
        void operator()(laser_align_workflow_impl& impl, const start_e& event) const;
    };
    // The loop has ended with its flag raised again.
    struct restart_g {
        bool operator()(laser_align_workflow_impl& impl, const abort_e& event) const;
    };
    // Posts a new loop; the flag stays as the last start or stop left it.
    struct restart_a {
        void operator()(laser_align_workflow_impl& impl, const abort_e& event) const;
    };

    using states = state_list<idle_s, running_s>;
    // clang-format off
    using table = transition_table<
        //  source     event    guard                target     action
        row<idle_s,    start_e, guard<start_g>,      running_s, start_a>,
        row<running_s, start_e, guard<stopping_g>,   running_s, raise_flag_a>,
        row<running_s, abort_e, guard<restart_g>,    running_s, restart_a>,
        row<running_s, abort_e, not_guard<restart_g>, idle_s,   idle_a>>;
    // clang-format on

    explicit laser_align_workflow_sm(name_registry& names) {
        names.set<start_g>("start_g");
        names.set<start_a>("start_a");
        names.set<idle_a>("idle_a");
        names.set<stopping_g>("stopping_g");
        names.set<raise_flag_a>("raise_flag_a");
        names.set<restart_g>("restart_g");
        names.set<restart_a>("restart_a");
    }
};

}  // namespace kelvora::kvostd::workflow
