#include "kvostd/workflow/cantilever_calibration_workflow.h"

#include "kvostd/util/log.h"
#include "kvostd/workflow/cantilever_calibration_workflow_impl.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"

namespace kelvora::kvostd::workflow {

namespace {
void cantilever_calibration_trace(const char* text) {
    util::log(util::log_level::debug, "cantilever_calibration_workflow_impl", text);
}
}  // namespace

void cantilever_calibration_workflow_impl::init(const deflection_sensitivity_workflow_common::init_config& config) {
    cantilever_environment_.init();
    deflection_sensitivity_.init(config);
}

bool cantilever_calibration_workflow_impl::idle() const {
    using cantilever_calibration_workflow_common::state;
    switch (status()) {
    case state::idle:
    case state::idle_environment:
    case state::idle_laser_align_0:
    case state::idle_laser_align_1:
    case state::idle_thermal_tune:
    case state::idle_take_picture:
    case state::idle_stage_move:
    case state::idle_comp_dc:
    case state::idle_deflection_sens_calib:
        return true;
    default:
        return false;
    }
}

bool cantilever_calibration_workflow_impl::calibrated() const {
    if (!thermal_tune_.calibrated()) {
        cantilever_calibration_trace("calibrated()  !thermal_tune_.calibrated()");
        return false;
    }
    if (!comp_dc_.calibrated()) {
        cantilever_calibration_trace("calibrated()  !comp_dc_.calibrated()");
        return false;
    }
    if (!deflection_sensitivity_.calibrated()) {
        cantilever_calibration_trace("calibrated()  !deflection_sensitivity_.calibrated()");
        return false;
    }
    return true;
}

cantilever_calibration_workflow::cantilever_calibration_workflow(
    lens_stage_correlation_workflow& lens_correlation, cantilever_environment_workflow& environment,
    laser_align_workflow& laser_align, thermal_tune_workflow& thermal_tune,
    deflection_sensitivity_workflow& deflection_sensitivity, comp_dc_workflow& comp_dc)
    : workflow_module_base("cantilever_calibration_workflow"),
      impl_(std::make_unique<cantilever_calibration_workflow_impl>(lens_correlation, environment, laser_align,
                                                                   thermal_tune, deflection_sensitivity, comp_dc)),
      signals_{signal_ref<void()>(impl_->unused_),
               signal_ref<void(cantilever_calibration_workflow_common::state)>(impl_->state_changed_),
               signal_ref<void()>(impl_->done_)} {}

cantilever_calibration_workflow::~cantilever_calibration_workflow() = default;

void cantilever_calibration_workflow::init(const deflection_sensitivity_workflow_common::init_config& config) {
    impl_->init(config);
}

cantilever_calibration_workflow_common::state cantilever_calibration_workflow::status() const {
    return impl_->status();
}

bool cantilever_calibration_workflow::idle() const { return impl_->idle(); }

bool cantilever_calibration_workflow::calibrated() const { return impl_->calibrated(); }

cantilever_environment_workflow& cantilever_calibration_workflow::cantilever_environment() {
    return impl_->cantilever_environment_;
}

laser_align_workflow& cantilever_calibration_workflow::laser_align() { return impl_->laser_align_; }

thermal_tune_workflow& cantilever_calibration_workflow::thermal_tune() { return impl_->thermal_tune_; }

deflection_sensitivity_workflow& cantilever_calibration_workflow::deflection_sensitivity() {
    return impl_->deflection_sensitivity_;
}

comp_dc_workflow& cantilever_calibration_workflow::comp_dc() { return impl_->comp_dc_; }

cantilever_calibration_workflow::signals& cantilever_calibration_workflow::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::workflow
