#pragma once

// The first page of the camera/stage calibration wizard: it explains the
// calibration, says when everything is calibrated, and offers one button
// per calibration step. A button sends the camera/stage calibration
// workflow to its step, and the workflow's state then brings the wizard to
// the matching page; the workflow acts on them only from its start page.
//
// The page has no Next, Back or Cancel. What it offers is read from the
// workflow when the page is entered and not refreshed while it stays:
// without a referenced stage only the stage reference; otherwise every
// step, and the success text once a cantilever position is stored. GUI
// thread only.

#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace kelvora::kvostd::workflow {
class camera_stage_calibration_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_camera_stage_start_qt : public QWidget, public kvoqt::ui::workflow_wizard_step_qt {
    Q_OBJECT

public:
    explicit wizard_step_camera_stage_start_qt(QWidget* parent = nullptr);
    ~wizard_step_camera_stage_start_qt() override;

    wizard_step_camera_stage_start_qt(const wizard_step_camera_stage_start_qt&) = delete;
    wizard_step_camera_stage_start_qt& operator=(const wizard_step_camera_stage_start_qt&) = delete;

    // Once, by the wizard's init on the GUI thread; both must outlive the
    // page.
    void init(kvostd::workflow::camera_stage_calibration_workflow& workflow, widget_image_area_qt* image_area);

protected:
    void do_on_entry() override;
    QWidget* do_widget() override { return this; }
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    friend struct wizard_step_camera_stage_start_test_access;

    struct form;

    std::unique_ptr<form> form_;
    kvostd::workflow::camera_stage_calibration_workflow* workflow_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
