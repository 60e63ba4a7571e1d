#pragma once

// comp_dc_workflow_sm: idle, initializing (the laser is being switched on),
// running (the controller calibrates), aborting (the run's end, by abort or
// by success). The guard and the actions carry no names in the log.

#include "kvostd/app_framework/state_machine_wrapper.h"

namespace kelvora::kvostd::workflow {

class comp_dc_workflow_impl;

class comp_dc_workflow_sm : public app_framework::machine_definition<comp_dc_workflow_impl> {
public:
    struct idle_s {};
    struct initializing_s {};
    struct running_s {};
    struct aborting_s {};

    struct start_e {};
    struct abort_e {};
    struct initialize_done_e {};
    struct abort_done_e {};

    struct idle_g {
        bool operator()(comp_dc_workflow_impl& impl, const start_e& event) const;
    };
    // On the caller's thread: progress item, `running`, then the laser.
    struct begin_a {
        void operator()(comp_dc_workflow_impl& impl, const start_e& event) const;
    };
    struct emit_state_a {
        void operator()(comp_dc_workflow_impl& impl, const abort_e& event) const;
    };
    struct post_compensate_a {
        void operator()(comp_dc_workflow_impl& impl, const initialize_done_e& event) const;
    };
    struct post_finish_abort_a {
        void operator()(comp_dc_workflow_impl& impl, const abort_e& event) const;
    };
    struct abort_done_a {
        void operator()(comp_dc_workflow_impl& impl, const abort_done_e& event) const;
    };

    using states = state_list<idle_s, initializing_s, running_s, aborting_s>;
    // clang-format off
    using table = transition_table<
        //  source          event              guard          target          action
        row<idle_s,         start_e,           guard<idle_g>, initializing_s, begin_a>,
        row<idle_s,         abort_e,                          idle_s,         emit_state_a>,
        row<initializing_s, initialize_done_e,                running_s,      post_compensate_a>,
        row<initializing_s, abort_e,                          aborting_s,     post_finish_abort_a>,
        row<running_s,      abort_e,                          aborting_s,     post_finish_abort_a>,
        row<aborting_s,     abort_done_e,                     idle_s,         abort_done_a>>;
    // clang-format on
};

}  // namespace kelvora::kvostd::workflow
