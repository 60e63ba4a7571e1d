#include "kvostd/workflow/comp_dc_workflow.h"

#include <cmath>

#include "kvostd/core/scan_head_core.h"
#include "kvostd/workflow/comp_dc_workflow_impl.h"

namespace kelvora::kvostd::workflow {

comp_dc_workflow_impl::comp_dc_workflow_impl(core::scan_head_core& scan_head) : scan_head_core_(scan_head) {
    connections_.add(
        result_.value_changed().connect([this](double value) { scan_head_core_.deflection_z_compensation(value); }));
}

comp_dc_workflow_impl::~comp_dc_workflow_impl() {
    // No write may reach the scan head while the result is torn down.
    connections_.clear();
}

bool comp_dc_workflow_impl::calibrated() const {
    const double value = result_.get_value();
    return !std::isnan(value) && value != 0.0 && idle();
}

comp_dc_workflow::comp_dc_workflow(core::scan_head_core& scan_head)
    : workflow_module_base("comp_dc_workflow"),
      impl_(std::make_unique<comp_dc_workflow_impl>(scan_head)),
      signals_{signal_ref<void(comp_dc_workflow_common::state)>(impl_->state_changed_)} {}

comp_dc_workflow::~comp_dc_workflow() = default;

bool comp_dc_workflow::idle() const { return impl_->idle(); }

bool comp_dc_workflow::calibrated() const { return impl_->calibrated(); }

comp_dc_workflow::result_property& comp_dc_workflow::result() { return impl_->result_; }

comp_dc_workflow::signals& comp_dc_workflow::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::workflow
