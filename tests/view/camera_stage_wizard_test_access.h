#pragma once

// What the camera/stage calibration wizard's tests read of its insides and
// of its two own pages: the stored workflow and image area, the steps in
// display order, and the pages' entry, which the wizard calls itself.

#include <array>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "view/wizard_step_camera_stage_start_qt.h"
#include "view/wizard_step_stage_referencing_qt.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"

namespace kelvora::my_ozu::view {

struct workflow_wizard_camera_stage_calibration_test_access {
    static widget_image_area_qt* image_area(const workflow_wizard_camera_stage_calibration_qt& wizard) {
        return wizard.image_area_;
    }
    static kvostd::workflow::camera_stage_calibration_workflow* workflow(
        const workflow_wizard_camera_stage_calibration_qt& wizard) {
        return wizard.workflow_;
    }
    // Start, stage referencing, lens correction, lens/stage and cantilever.
    static std::array<kvoqt::ui::workflow_wizard_step_qt*, 5> steps(
        const workflow_wizard_camera_stage_calibration_qt& wizard) {
        return wizard.steps();
    }
    static void click_step_button(workflow_wizard_camera_stage_calibration_qt& wizard,
                                  kvoqt::ui::workflow_wizard_step_qt* step) {
        wizard.on_step_button_clicked(step);
    }
};

struct wizard_step_camera_stage_start_test_access {
    static void enter(wizard_step_camera_stage_start_qt& page) { page.do_on_entry(); }
};

struct wizard_step_stage_referencing_test_access {
    static void enter(wizard_step_stage_referencing_qt& page) { page.do_on_entry(); }
};

}  // namespace kelvora::my_ozu::view
