#pragma once

#include <mutex>

#include "kvostd/workflow/thermal_tune_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class thermal_tune_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    thermal_tune_workflow_impl(core::scan_head_core& scan_head, core::com_core& com,
                               core::measurement_environment_core& environment, core::cantilever_core& cantilever);
    ~thermal_tune_workflow_impl();

    void apply_result();
    bool calibrated() const;
    bool idle() const { return true; }
    thermal_tune_workflow_common::state state() const {
        return idle() ? thermal_tune_workflow_common::state::idle : thermal_tune_workflow_common::state::running;
    }

    core::scan_head_core& scan_head_core_;
    [[maybe_unused]] core::com_core& com_core_;
    [[maybe_unused]] core::measurement_environment_core& environment_core_;
    [[maybe_unused]] core::cantilever_core& cantilever_core_;
    signal<thermal_tune_workflow::curve_signature> on_spectrum_;
    signal<thermal_tune_workflow::curve_signature> on_fit_curve_;
    signal<void(const thermal_tune_workflow_common::results&)> on_results_;
    signal<void(thermal_tune_workflow_common::state)> on_state_changed_;
    thermal_tune_workflow_common::results results_;
    tolvo::sigslot_scoped_connections connections_;

private:
    void watch_spring_constant(double stored);

    // The property also signals when its validator turns a candidate into
    // the value already held; only a value that differs from the last one
    // signalled is a stored change.
    std::mutex watched_mutex_;
    double watched_spring_constant_;
};

}  // namespace kelvora::kvostd::workflow
