#include "view/workflow_wizard_camera_stage_calibration_qt.h"

#include <stdexcept>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* camera_stage_wizard_logger = "workflow_wizard_camera_stage_calibration_qt";
}

workflow_wizard_camera_stage_calibration_qt::workflow_wizard_camera_stage_calibration_qt(QWidget* parent)
    : workflow_wizard_qt("Camera Stage Calibration", parent) {}

workflow_wizard_camera_stage_calibration_qt::~workflow_wizard_camera_stage_calibration_qt() {
    // The workflow may be reporting on its thread right now: the disconnect
    // waits for that report, and no later one reaches the wizard.
    connections_.clear();
}

void workflow_wizard_camera_stage_calibration_qt::init(application::my_ozu_session& session,
                                                       widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(camera_stage_wizard_logger, "init");
    auto* manager = session.workflow_manager();
    if (manager == nullptr)
        throw std::logic_error("workflow_wizard_camera_stage_calibration_qt::init: the session has no workflows yet");
    auto& workflow = manager->camera_stage_calibration();
    workflow_ = &workflow;
    image_area_ = image_area;
    connections_.add(workflow.signals_pi().on_done.connect([this] { notify_wizard_finished(); }));
    do_on_initialized();
}

}  // namespace kelvora::my_ozu::view
