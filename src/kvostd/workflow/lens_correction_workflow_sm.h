#pragma once

// lens_correction_workflow_sm: the table of one lens calibration. A start
// initialises camera and stage; then, alternately, a wait for the next
// evaluation and the evaluation of the latest searched frame, until the
// views are collected; then the calculation. From every state of a run an
// abort leads through aborting_s back to idle.
//
// The rows' guard and actions call the owner's functions of the same
// meaning; each action is short and posts its lasting work to the owner's
// worker. No names are registered: the log lines name them empty.

#include "kvostd/app_framework/state_machine_wrapper.h"

namespace kelvora::kvostd::workflow {

class lens_correction_workflow_impl;

class lens_correction_workflow_sm : public app_framework::machine_definition<lens_correction_workflow_impl> {
public:
    struct idle_s {};
    struct initializing_s {};
    struct aborting_s {};
    struct capture_next_frame_s {};
    struct find_calibration_pattern_s {};
    struct calculating_s {};

    struct start_e {};
    struct abort_e {};
    struct initialize_done_e {};
    struct process_next_frame_e {};
    struct calculate_data_e {};
    struct capture_next_frame_e {};
    struct calibration_done_e {};
    struct abort_done_e {};

    // The machine is idle; evaluated and logged although the row's source
    // already says so.
    struct start_g {
        bool operator()(auto& owner, const auto&) const { return owner.idle_for_start(); }
    };

    struct start_a {
        void operator()(auto& owner, const auto&) const { owner.start_action(); }
    };
    struct capture_a {
        void operator()(auto& owner, const auto&) const { owner.capture_action(); }
    };
    struct process_frame_a {
        void operator()(auto& owner, const auto&) const { owner.process_frame_action(); }
    };
    struct calculate_a {
        void operator()(auto& owner, const auto&) const { owner.calculate_action(); }
    };
    struct done_a {
        void operator()(auto& owner, const auto&) const { owner.done_action(); }
    };
    struct abort_a {
        void operator()(auto& owner, const auto&) const { owner.abort_action(); }
    };
    struct abort_done_a {
        void operator()(auto& owner, const auto&) const { owner.abort_done_action(); }
    };

    using states =
        state_list<idle_s, initializing_s, aborting_s, capture_next_frame_s, find_calibration_pattern_s, calculating_s>;
    // clang-format off
    using table = transition_table<
        //  source                      event                 guard           target                      action
        row<idle_s,                     start_e,              guard<start_g>, initializing_s,             start_a>,
        row<initializing_s,             initialize_done_e,                    capture_next_frame_s,       capture_a>,
        row<capture_next_frame_s,       process_next_frame_e,                 find_calibration_pattern_s, process_frame_a>,
        row<find_calibration_pattern_s, capture_next_frame_e,                 capture_next_frame_s,       capture_a>,
        row<find_calibration_pattern_s, calculate_data_e,                     calculating_s,              calculate_a>,
        row<calculating_s,              calibration_done_e,                   idle_s,                     done_a>,
        row<initializing_s,             abort_e,                              aborting_s,                 abort_a>,
        row<capture_next_frame_s,       abort_e,                              aborting_s,                 abort_a>,
        row<find_calibration_pattern_s, abort_e,                              aborting_s,                 abort_a>,
        row<calculating_s,              abort_e,                              aborting_s,                 abort_a>,
        row<aborting_s,                 abort_done_e,                         idle_s,                     abort_done_a>>;
    // clang-format on
};

}  // namespace kelvora::kvostd::workflow
