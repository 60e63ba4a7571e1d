/*
 * Forwards the public calls to the implementation object, which holds references to the cores:
 * init() goes to the cantilever core, and the list and the properties are given out by reference,
 * not copied.
 */
#include "kvostd/workflow/cantilever_environment_workflow.h"

#include "kvostd/workflow/cantilever_environment_workflow_impl.h"

namespace kelvora::kvostd::workflow {

cantilever_environment_workflow::cantilever_environment_workflow(core::cantilever_core& cantilever,
                                                                 core::scan_head_core& scan_head,
                                                                 core::measurement_environment_core& environment)
    : workflow_module_base("cantilever_environment_workflow"),
      impl_(std::make_unique<cantilever_environment_workflow_impl>(cantilever, scan_head, environment)),
      signals_{signal_ref<void()>(impl_->unused_)} {}

// Defaulted here and not in the header, where the implementation type is only declared and
// unique_ptr could not delete it.
cantilever_environment_workflow::~cantilever_environment_workflow() = default;

void cantilever_environment_workflow::init() { impl_->cantilever_core_.init(); }

const std::vector<controller::cantilever_type>& cantilever_environment_workflow::cantilever_type() const {
    return impl_->cantilever_core_.cantilevers();
}

cantilever_environment_workflow_common::properties& cantilever_environment_workflow::properties() {
    return impl_->properties_;
}

cantilever_environment_workflow::signals& cantilever_environment_workflow::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::workflow
