/*
 * Runs the laser alignment of a cantilever calibration while its wizard page is current and puts
 * the microscope picture beside the alignment form. init hands over the workflow and the image
 * area; before it, entry, exit and the buttons only log. Entry starts the alignment and lends the
 * image area to the form, exit aborts it, and the buttons move the calibration workflow itself.
 */
#include "view/wizard_step_laser_alignment_qt.h"

#include "kvoqt/spm/widget_information_laser_aligement_qt.h"
#include "kvoqt/spm/widget_laser_alignment_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/camera/camera_device_category.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_video_stream_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* laser_step_logger = "wizard_step_laser_alignment_qt";
}

wizard_step_laser_alignment_qt::wizard_step_laser_alignment_qt() : form_(new kvoqt::spm::widget_laser_alignment_qt()) {}

// The guarded pointer is null once the form's parent has deleted it, and deleting null does
// nothing, so the form is freed once in either order.
wizard_step_laser_alignment_qt::~wizard_step_laser_alignment_qt() {
    delete form_.data();
}

void wizard_step_laser_alignment_qt::init(kvostd::workflow::cantilever_calibration_workflow& workflow,
                                          widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(laser_step_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    form_->init(&workflow.laser_align());
}

void wizard_step_laser_alignment_qt::do_on_entry() {
    kvoqt::ui::log_operation(laser_step_logger, "do_on_entry");
    if (workflow_ == nullptr) return;
    workflow_->laser_align().start();
    auto* information = form_->information_widget();
    constexpr int microscope = static_cast<int>(kvostd::camera::camera_device_category::umv);
    // Needs both an image area and an available microscope camera; otherwise the information
    // widget is given null instead of a picture.
    if (image_area_ != nullptr && image_area_->video_stream()->is_camera_available(microscope)) {
        information->set_widget(image_area_);
        image_area_->set_live_views_visible(false);
        image_area_->show_microscope_camera();
    } else {
        information->set_widget(nullptr);
    }
}

void wizard_step_laser_alignment_qt::do_on_exit() {
    kvoqt::ui::log_operation(laser_step_logger, "do_on_exit");
    if (workflow_ == nullptr) return;
    workflow_->laser_align().abort();
    // Does not ask whether entry hid the view buttons: showing them again when they were never
    // hidden changes nothing.
    if (image_area_ != nullptr) image_area_->set_live_views_visible(true);
}

bool wizard_step_laser_alignment_qt::do_on_next() {
    kvoqt::ui::log_operation(laser_step_logger, "do_on_next");
    if (workflow_ != nullptr) workflow_->next();
    return true;
}

bool wizard_step_laser_alignment_qt::do_on_back() {
    kvoqt::ui::log_operation(laser_step_logger, "do_on_back");
    if (workflow_ != nullptr) workflow_->back();
    return true;
}

bool wizard_step_laser_alignment_qt::do_on_cancel() {
    kvoqt::ui::log_operation(laser_step_logger, "do_on_cancel");
    if (workflow_ != nullptr) workflow_->abort();
    return true;
}

QWidget* wizard_step_laser_alignment_qt::do_widget() {
    return form_.data();
}

QWidget* wizard_step_laser_alignment_qt::do_information_widget() {
    return form_ != nullptr ? form_->information_widget() : nullptr;
}

const std::string& wizard_step_laser_alignment_qt::do_title() const {
    static const std::string title = "Laser Alignment";
    return title;
}

}  // namespace kelvora::my_ozu::view
