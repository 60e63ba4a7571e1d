#include "kvostd/workflow/camera_stage_calibration_workflow.h"

#include "kvostd/util/log.h"
#include "kvostd/workflow/camera_stage_calibration_workflow_impl.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"

namespace kelvora::kvostd::workflow {

void camera_stage_calibration_workflow_impl::init(const std::wstring& folder, core::system_key system_key, bool flag) {
    const lens_stage_correlation_config lens_config{folder, flag ? 0 : 1, !flag};
    lens_correlation_.properties().stage_system_key.set_value(system_key, true);
    lens_correlation_.init(lens_config);
    cantilever_correlation_.init(cantilever_stage_correlation_config{
        system_key, core::cantilever_element_key, core::experiment_image_element_key, flag ? 0 : 1});
}

bool camera_stage_calibration_workflow_impl::idle() const {
    using camera_stage_calibration_workflow_common::state;
    switch (status()) {
    case state::idle_start:
    case state::idle_stage_referencing:
    case state::idle_lens_correction:
    case state::idle_lens_stage_correlation:
    case state::idle_lens_cantilever_correlation:
        return true;
    default:
        return false;
    }
}

bool camera_stage_calibration_workflow_impl::stage_referenced() const { return stage_referencing_.calibrated(); }

bool camera_stage_calibration_workflow_impl::calibrated() const {
    if (!idle()) {
        util::log_debug("camera_stage_calibration_workflow_impl", "calibrated() false, not idle");
        return false;
    }
    if (!stage_referencing_.calibrated()) {
        util::log_debug("camera_stage_calibration_workflow_impl", "calibrated() false, not stage_referenced");
        return false;
    }
    if (cantilever_correlation_.has_cantilever_position()) return true;
    util::log_debug("camera_stage_calibration_workflow_impl", "calibrated() false, not stage_cantilever_correlated");
    return false;
}

camera_stage_calibration_workflow::camera_stage_calibration_workflow(
    stage_referencing_workflow& stage_referencing, lens_correction_workflow& lens_correction,
    lens_stage_correlation_workflow& lens_correlation, cantilever_stage_correlation_workflow& cantilever_correlation)
    : workflow_module_base("camera_stage_calibration_workflow"),
      impl_(std::make_unique<camera_stage_calibration_workflow_impl>(stage_referencing, lens_correction,
                                                                     lens_correlation, cantilever_correlation)),
      signals_{signal_ref<void()>(impl_->unused_),
               signal_ref<void(camera_stage_calibration_workflow_common::state)>(impl_->state_changed_),
               signal_ref<void()>(impl_->done_), signal_ref<void()>(impl_->experiment_picture_taken_)} {}

camera_stage_calibration_workflow::~camera_stage_calibration_workflow() = default;

void camera_stage_calibration_workflow::init(const std::wstring& folder, core::system_key system_key, bool flag) {
    impl_->init(folder, system_key, flag);
}

camera_stage_calibration_workflow_common::state camera_stage_calibration_workflow::status() const {
    return impl_->status();
}

bool camera_stage_calibration_workflow::idle() const { return impl_->idle(); }

bool camera_stage_calibration_workflow::stage_referenced() const { return impl_->stage_referenced(); }

bool camera_stage_calibration_workflow::calibrated() const { return impl_->calibrated(); }

camera_stage_calibration_workflow::signals& camera_stage_calibration_workflow::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::workflow
