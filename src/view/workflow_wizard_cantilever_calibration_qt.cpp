#include "view/workflow_wizard_cantilever_calibration_qt.h"

#include "kvoqt/ui/log_operation.h"

namespace kelvora::my_ozu::view {

workflow_wizard_cantilever_calibration_qt::workflow_wizard_cantilever_calibration_qt(QWidget* parent)
    : workflow_wizard_qt("Cantilever Calibration", parent) {}

workflow_wizard_cantilever_calibration_qt::~workflow_wizard_cantilever_calibration_qt() {
    // Before the steps and the frame: no workflow report reaches a wizard
    // that is being taken apart.
    connections_.clear();
}

void workflow_wizard_cantilever_calibration_qt::init(kvostd::workflow::cantilever_calibration_workflow& workflow,
                                                     kvostd::workflow::camera_stage_calibration_workflow& camera_stage,
                                                     widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation("workflow_wizard_cantilever_calibration_qt", "init");
    workflow_ = &workflow;
    camera_stage_ = &camera_stage;
    image_area_ = image_area;
    do_on_initialized();
}

}  // namespace kelvora::my_ozu::view
