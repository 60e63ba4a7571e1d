#pragma once

// The wizard that leads the operator through the calibration of the
// motorised stage against the cameras and the cantilever, driven by the
// camera-stage calibration workflow: the start page, stage referencing,
// camera lens set-up, lens/stage correlation and cantilever position.
//
// The workflow's state chooses the page: its start and each idle step make
// their page current, a running step keeps the page. The pages' Next, Back
// and Cancel go to the workflow's next, back and abort, and the frame also
// moves by them, so a page that starts work on Next answers false and lets
// the workflow's state move the wizard. When the workflow reports the
// calibration complete, the wizard emits wizard_finished on that
// workflow's thread, where its receiver may only post.
//
// Besides, the cantilever position step's experiment picture and the part
// of it the stage can reach go to the automated spectroscopy workflow, on
// the thread that reports them.
//
// The workflow's state arrives on whichever thread processed its event:
// update_ui only logs and posts the page change. The destructor disconnects
// from the workflows before anything else, waiting for a report in
// progress, so a destroyed wizard is never called back; the steps go next,
// the last added first, with their routes to the workflow.

#include <array>
#include <memory>
#include <string>

#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "tolvo/sigslot_connection.h"
#include "view/workflow_wizard_qt.h"

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;
class wizard_step_camera_stage_start_qt;
class wizard_step_stage_referencing_qt;
class wizard_step_lens_correction_qt;
class wizard_step_lens_stage_correlation_qt;
class wizard_step_cantilever_stage_correlation_qt;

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

    // From any thread: the page of the workflow's start or idle step
    // becomes current on the GUI thread; a running step changes nothing.
    void update_ui(kvostd::workflow::camera_stage_calibration_workflow_common::state state);

protected:
    // The page accepted Cancel and its route has aborted the workflow; a
    // second abort changes nothing.
    void do_on_wizard_cancel() override;
    // Moves by Cancel, Back and Next.
    bool do_hide_step_bar() override { return true; }
    void on_step_button_clicked(kvoqt::ui::workflow_wizard_step_qt* step) override;

private:
    friend struct workflow_wizard_camera_stage_calibration_test_access;

    // In display order.
    std::array<kvoqt::ui::workflow_wizard_step_qt*, 5> steps() const;
    void route_to_workflow(kvoqt::ui::workflow_wizard_step_qt& step);

    kvostd::workflow::camera_stage_calibration_workflow* workflow_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
    std::unique_ptr<wizard_step_camera_stage_start_qt> start_;
    std::unique_ptr<wizard_step_stage_referencing_qt> stage_referencing_;
    std::unique_ptr<wizard_step_lens_correction_qt> lens_correction_;
    std::unique_ptr<wizard_step_lens_stage_correlation_qt> lens_stage_correlation_;
    std::unique_ptr<wizard_step_cantilever_stage_correlation_qt> cantilever_stage_correlation_;
    // Each page's Next, Back and Cancel to the workflow: they go with the
    // steps, before them.
    tolvo::sigslot_scoped_connections step_routes_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
