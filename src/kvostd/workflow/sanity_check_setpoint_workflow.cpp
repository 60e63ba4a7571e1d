/*
 * Forwards the module's calls to an implementation object it owns, which the public header only
 * forward-declares.
 */
#include "kvostd/workflow/sanity_check_setpoint_workflow.h"

#include "kvostd/workflow/sanity_check_setpoint_workflow_impl.h"

namespace kelvora::kvostd::workflow {

// signals_ is declared after impl_, so the check exists by the time its signals are asked for.
sanity_check_setpoint_workflow::sanity_check_setpoint_workflow(core::scan_head_core& scan_head,
                                                               core::spec_core& spectroscopy)
    : workflow_module_base("sanity_check_setpoint_workflow"),
      impl_(std::make_unique<sanity_check_setpoint_workflow_impl>(scan_head, spectroscopy)),
      signals_(impl_->signals_pi()) {}

// Defaulted here because unique_ptr's deleter needs the complete implementation type.
sanity_check_setpoint_workflow::~sanity_check_setpoint_workflow() = default;

void sanity_check_setpoint_workflow::start(double setpoint) {
    impl_->start(setpoint);
}

void sanity_check_setpoint_workflow::abort() {
    impl_->abort();
}

double sanity_check_setpoint_workflow::deflection_noise() const {
    return impl_->stddev_noise();
}

}  // namespace kelvora::kvostd::workflow
