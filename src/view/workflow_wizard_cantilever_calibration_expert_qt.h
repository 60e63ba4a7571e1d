#pragma once

// The cantilever calibration wizard in its expert form, driven by the
// cantilever calibration workflow: the operator moves by the step bar,
// which sends the workflow to the chosen step. Its steps come later; so far
// it has none, and current_step() answers null.
//
// init only stores the workflows and the image area it will hand its steps;
// it connects nothing and moves no workflow.

#include <string>

#include "tolvo/sigslot_connection.h"
#include "view/workflow_wizard_qt.h"

namespace kelvora::kvostd::workflow {
class cantilever_calibration_workflow;
class camera_stage_calibration_workflow;
}  // namespace kelvora::kvostd::workflow

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class workflow_wizard_cantilever_calibration_expert_qt : public workflow_wizard_qt {
    Q_OBJECT

public:
    explicit workflow_wizard_cantilever_calibration_expert_qt(QWidget* parent = nullptr);
    ~workflow_wizard_cantilever_calibration_expert_qt() override;

    workflow_wizard_cantilever_calibration_expert_qt(const workflow_wizard_cantilever_calibration_expert_qt&) = delete;
    workflow_wizard_cantilever_calibration_expert_qt& operator=(
        const workflow_wizard_cantilever_calibration_expert_qt&) = delete;

    // Once, on the GUI thread, before the wizard is first shown; all three
    // must outlive the wizard.
    void init(kvostd::workflow::cantilever_calibration_workflow& workflow,
              kvostd::workflow::camera_stage_calibration_workflow& camera_stage, widget_image_area_qt* image_area);

protected:
    void do_on_wizard_cancel() override {}
    // Moves by the step bar only.
    bool do_hide_step_bar() override { return false; }

private:
    friend struct workflow_wizard_cantilever_calibration_test_access;

    kvostd::workflow::cantilever_calibration_workflow* workflow_ = nullptr;
    kvostd::workflow::camera_stage_calibration_workflow* camera_stage_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
