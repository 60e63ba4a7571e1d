#pragma once

// sanity_check_setpoint_workflow: the module of the set-point check (see
// sanity_check_setpoint_workflow_impl.h). start posts the check and returns;
// the result signals come from the check's worker. Logs nothing.

#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/spec_core.h"
#include "kvostd/workflow/sanity_check_common.h"

namespace kelvora::kvostd::workflow {

class sanity_check_setpoint_workflow_impl;

class sanity_check_setpoint_workflow final
    : public app_framework::workflow_module_base<sanity_check_setpoint_workflow> {
public:
    // Both cores must outlive the module.
    sanity_check_setpoint_workflow(core::scan_head_core& scan_head, core::spec_core& spectroscopy);
    ~sanity_check_setpoint_workflow() override;

    // The set point in newtons.
    void start(double setpoint);
    void abort();
    // The deflection noise (standard deviation) of the last check.
    double deflection_noise() const;
    // on_aborted, on_done, the unused third, on_failed.
    sanity_check_common::signal_refs signals_pi() const { return signals_; }

private:
    std::unique_ptr<sanity_check_setpoint_workflow_impl> impl_;
    sanity_check_common::signal_refs signals_;
};

}  // namespace kelvora::kvostd::workflow
