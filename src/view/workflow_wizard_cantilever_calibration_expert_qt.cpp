#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"

#include "kvoqt/ui/log_operation.h"
#include "view/wizard_plain_pages.h"

namespace kelvora::my_ozu::view {

workflow_wizard_cantilever_calibration_expert_qt::workflow_wizard_cantilever_calibration_expert_qt(QWidget* parent)
    : QWidget(parent),
      kvoqt::ui::workflow_wizard_base_qt("Cantilever Calibration"),
      pages_(std::make_unique<wizard_plain_pages>(*this)) {}

workflow_wizard_cantilever_calibration_expert_qt::~workflow_wizard_cantilever_calibration_expert_qt() {
    // Before the steps and the frame: no workflow report reaches a wizard
    // that is being taken apart.
    connections_.clear();
}

void workflow_wizard_cantilever_calibration_expert_qt::init(
    kvostd::workflow::cantilever_calibration_workflow& workflow,
    kvostd::workflow::camera_stage_calibration_workflow& camera_stage, widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation("workflow_wizard_cantilever_calibration_expert_qt", "init");
    workflow_ = &workflow;
    camera_stage_ = &camera_stage;
    image_area_ = image_area;
    do_on_initialized();
}

void workflow_wizard_cantilever_calibration_expert_qt::do_on_step_added(kvoqt::ui::workflow_wizard_step_qt* step,
                                                                        const std::string& /*icon*/) {
    pages_->add(*step);
}

void workflow_wizard_cantilever_calibration_expert_qt::do_show_step(kvoqt::ui::workflow_wizard_step_qt* step) {
    pages_->show(has_current_step() ? current_step() : nullptr, *step);
}

}  // namespace kelvora::my_ozu::view
