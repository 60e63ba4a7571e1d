/*
 * Lets the operator take an experiment picture while a suitable camera is on show. The form's
 * button is enabled or disabled by picture_camera_shown, which is asked on entry and whenever the
 * video stream page reports a change of cameras. A press comes back through the form's signal, is
 * checked once more and is handed to the workflow with the current camera. init has to make these
 * connections before the page is first entered.
 */
#include "view/wizard_step_image_capture_qt.h"

#include <QObject>

#include "kvoqt/spm/widget_experiment_picture_form_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* image_capture_logger = "wizard_step_image_capture_qt";
}

wizard_step_image_capture_qt::wizard_step_image_capture_qt()
    : form_(std::make_unique<kvoqt::spm::widget_experiment_picture_form_qt>()) {}

wizard_step_image_capture_qt::~wizard_step_image_capture_qt() {
    // Both kinds of connection end while the form still exists, since the camera handler calls
    // into it. Without an image area the camera connection was never made, and disconnecting an
    // empty one does nothing.
    QObject::disconnect(cameras_changed_);
    connections_.clear();
    form_.reset();
}

void wizard_step_image_capture_qt::init(kvostd::workflow::camera_stage_calibration_workflow& workflow,
                                        widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(image_capture_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    form_->init(workflow);
    connections_.add(form_->take_picture_requested().connect([this] { on_take_picture(); }));
    if (image_area != nullptr) {
        widget_video_stream_qt* stream = image_area->video_stream();
        cameras_changed_ =
            QObject::connect(stream, &widget_video_stream_qt::cameras_changed, stream, [this] { enable_by_camera(); });
    }
}

bool wizard_step_image_capture_qt::picture_camera_shown() const {
    // Without an image area no camera counts as shown, so the button is set to disabled.
    if (image_area_ == nullptr) return false;
    const auto category = image_area_->current_camera().category();
    return category == kvostd::camera::camera_device_category::overview ||
           category == kvostd::camera::camera_device_category::umv;
}

void wizard_step_image_capture_qt::enable_by_camera() {
    form_->set_take_picture_enabled(picture_camera_shown());
}

void wizard_step_image_capture_qt::on_take_picture() {
    kvoqt::ui::log_operation(image_capture_logger, "on_take_picture");
    // The second test also covers a missing image area, which the call below dereferences.
    if (workflow_ == nullptr || !picture_camera_shown()) return;
    workflow_->take_experiment_picture(image_area_->current_camera());
}

void wizard_step_image_capture_qt::do_on_entry() {
    if (image_area_ != nullptr) image_area_->still_image()->set_interaction_mode(widget_still_image_qt::pick_position);
    // The camera may have changed while another step was current.
    enable_by_camera();
}

QWidget* wizard_step_image_capture_qt::do_widget() {
    return form_.get();
}

QWidget* wizard_step_image_capture_qt::do_information_widget() {
    return image_area_;
}

const std::string& wizard_step_image_capture_qt::do_title() const {
    static const std::string title = "Experiment Picture";
    return title;
}

}  // namespace kelvora::my_ozu::view
