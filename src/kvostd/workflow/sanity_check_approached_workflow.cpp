/*
 * Forwards each call to an implementation object that owns the check; start and abort add no logic
 * of their own. The signals handed out come from that object, so it has to be built first.
 */
#include "kvostd/workflow/sanity_check_approached_workflow.h"

#include "kvostd/workflow/sanity_check_approached_workflow_impl.h"

namespace kelvora::kvostd::workflow {

sanity_check_approached_workflow::sanity_check_approached_workflow(core::scan_head_core& scan_head,
                                                                   core::spec_core& spectroscopy)
    : workflow_module_base("sanity_check_approached_workflow"),
      impl_(std::make_unique<sanity_check_approached_workflow_impl>(scan_head, spectroscopy)),
      signals_(impl_->signals_pi()) {}

// Defaulted here because destroying the owned implementation needs its complete type.
sanity_check_approached_workflow::~sanity_check_approached_workflow() = default;

void sanity_check_approached_workflow::start(const core::spec_parameters& parameters, double deflection_noise) {
    impl_->start(parameters, deflection_noise);
}

void sanity_check_approached_workflow::abort() {
    impl_->abort();
}

}  // namespace kelvora::kvostd::workflow
