#pragma once

#include <atomic>
#include <cstdint>

#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class deflection_sensitivity_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    deflection_sensitivity_workflow_impl(core::approach_core& approach, core::scan_head_core& scan_head,
                                         core::com_core& com, core::stage_core& stage);
    ~deflection_sensitivity_workflow_impl();

    void init(const deflection_sensitivity_workflow_common::init_config& config);
    deflection_sensitivity_workflow_common::state state() const {
        return deflection_sensitivity_workflow_common::state::idle;
    }

    core::approach_core& approach_core_;
    core::scan_head_core& scan_head_core_;
    [[maybe_unused]] core::com_core& com_core_;
    [[maybe_unused]] core::stage_core& stage_core_;
    deflection_sensitivity_workflow_common::properties properties_;
    std::atomic<std::int32_t> approach_type_{0};
    std::atomic<bool> calibrated_{false};
    signal<void()> on_calibrated_changed_;
    signal<void()> on_results_;
    signal<void(deflection_sensitivity_workflow_common::state)> on_state_changed_;

private:
    void read_properties();
    void on_current_deflection_sensitivity_changed(double sensitivity);

    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvostd::workflow
