#pragma once

// The wizard that leads the operator through the calibration of the
// motorised stage against the cameras and the cantilever, driven by the
// camera-stage calibration workflow. Its pages come later; so far it has no
// step, and current_step() answers null.
//
// init binds it to the session's workflow: when the workflow reports the
// calibration complete, the wizard emits wizard_finished on that workflow's
// thread, where its receiver may only post. The destructor disconnects from
// the workflow before anything else, waiting for a report in progress, so
// a destroyed wizard is never called back.

#include <string>

#include "tolvo/sigslot_connection.h"
#include "view/workflow_wizard_qt.h"

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::kvostd::workflow {
class camera_stage_calibration_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class workflow_wizard_camera_stage_calibration_qt : public workflow_wizard_qt {
    Q_OBJECT

public:
    explicit workflow_wizard_camera_stage_calibration_qt(QWidget* parent = nullptr);
    ~workflow_wizard_camera_stage_calibration_qt() override;

    workflow_wizard_camera_stage_calibration_qt(const workflow_wizard_camera_stage_calibration_qt&) = delete;
    workflow_wizard_camera_stage_calibration_qt& operator=(const workflow_wizard_camera_stage_calibration_qt&) = delete;

    // Once, on the GUI thread, after the session's workflows exist; the
    // session and the image area must outlive the wizard.
    void init(application::my_ozu_session& session, widget_image_area_qt* image_area);

protected:
    // The workflow's abort comes with its machine; nothing to cancel yet.
    void do_on_wizard_cancel() override {}
    // Moves by Cancel, Back and Next.
    bool do_hide_step_bar() override { return true; }

private:
    friend struct workflow_wizard_camera_stage_calibration_test_access;

    kvostd::workflow::camera_stage_calibration_workflow* workflow_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
