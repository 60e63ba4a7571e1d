#pragma once

#include "kvostd/workflow/comp_dc_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class comp_dc_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    explicit comp_dc_workflow_impl(core::scan_head_core& scan_head);
    ~comp_dc_workflow_impl();

    bool idle() const { return true; }
    bool calibrated() const;

    core::scan_head_core& scan_head_core_;
    tolvo::sigslot_scoped_connections connections_;
    signal<void(comp_dc_workflow_common::state)> state_changed_;
    comp_dc_workflow::result_property result_{0.0};
};

}  // namespace kelvora::kvostd::workflow
