/*
 * Passes the lens calibration's calls to the implementation object and derives the idle and
 * running answers from its published state.
 */
#include "kvostd/workflow/lens_correction_workflow.h"

#include <utility>

#include "kvostd/workflow/lens_correction_workflow_impl.h"

namespace kelvora::kvostd::workflow {

lens_correction_workflow::lens_correction_workflow(core::stage_core& stage)
    : workflow_module_base("lens_correction_workflow"),
      impl_(std::make_unique<lens_correction_workflow_impl>(stage)),
      signals_{signal_ref<void(std::int32_t)>(impl_->calibration_finished_), signal_ref<void()>(impl_->preview_),
               signal_ref<void(lens_correction_workflow_common::state)>(impl_->state_changed_)} {}

// Defaulted here because unique_ptr needs the complete impl type to delete it; that destructor
// stops the stage and waits for running tasks.
lens_correction_workflow::~lens_correction_workflow() = default;

void lens_correction_workflow::start(camera::camera_device device) {
    impl_->start(std::move(device));
}

void lens_correction_workflow::abort() {
    impl_->abort();
}

lens_correction_workflow_common::properties& lens_correction_workflow::properties() {
    return impl_->properties();
}

// Not the opposite of running(): during the calculation (state 2) both are false, so only !idle()
// covers a whole run.
bool lens_correction_workflow::idle() const {
    return impl_->published_state() == lens_correction_workflow_common::state::idle;
}

bool lens_correction_workflow::running() const {
    return impl_->published_state() == lens_correction_workflow_common::state::running;
}

bool lens_correction_workflow::calibrated() const {
    return impl_->calibrated();
}

// The search task emits on_preview while holding the image lock, so a listener reading inside that
// call meets no frame being written.
const cv::Mat& lens_correction_workflow::preview_image() const {
    return impl_->preview_image();
}

lens_correction_workflow::signals& lens_correction_workflow::signals_pi() {
    return signals_;
}

}  // namespace kelvora::kvostd::workflow
