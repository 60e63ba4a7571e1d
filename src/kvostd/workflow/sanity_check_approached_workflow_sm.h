#pragma once

// sanity_check_approached_workflow_sm: the approach check's machine, on the
// rows that both sanity checks share (sanity_check_frame.h). No guard or
// action names are registered: its log lines name them empty.

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/workflow/sanity_check_frame.h"

namespace kelvora::kvostd::workflow {

class sanity_check_approached_workflow_sm : public app_framework::machine_definition<sanity_check_frame> {
public:
    struct idle_s {};
    struct approached_check_prepare_s {};
    struct approached_check_running_s {};
    struct aborting_s {};

    struct start_approached_check_e {};
    struct start_e {};
    struct done_e {};
    struct failed_e {};
    struct abort_e {};
    struct abort_done_e {};

    using start_check_e = start_approached_check_e;

    using states = state_list<idle_s, approached_check_prepare_s, approached_check_running_s, aborting_s>;
    using table = sanity_check_rows::table<idle_s, approached_check_prepare_s, approached_check_running_s, aborting_s,
                                           start_approached_check_e, start_e, done_e, failed_e, abort_e, abort_done_e>;
};

}  // namespace kelvora::kvostd::workflow
