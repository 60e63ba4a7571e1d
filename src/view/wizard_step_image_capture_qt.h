#pragma once

// The page "Experiment Picture" of the cantilever calibration wizards and
// the spectroscopy wizard: the operator takes the experiment picture, the
// still picture of the sample on which grids are placed later. The main area
// shows the image area's live camera views meanwhile; the page's "Take
// Picture" is enabled while the overview or the inverted microscope's camera
// is shown, the two whose pictures the stage is calibrated for.
//
// The step has no workflow of its own and never changes its buttons, locks
// or description. The picture is taken by the camera/stage calibration
// workflow (through its cantilever/stage correlation), which keeps it and
// reports it; the form shows each new one.
//
// Leaving the step leaves the still picture's interaction mode to the next
// step. Not a widget itself; GUI thread only.

#include <QMetaObject>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

class QWidget;

namespace kelvora::kvoqt::spm {
class widget_experiment_picture_form_qt;
}

namespace kelvora::kvostd::workflow {
class camera_stage_calibration_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_image_capture_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    wizard_step_image_capture_qt();
    ~wizard_step_image_capture_qt() override;

    // Once, by the wizard's init, before the step is added; both must outlive
    // the step.
    void init(kvostd::workflow::camera_stage_calibration_workflow& workflow, widget_image_area_qt* image_area);

protected:
    void do_on_entry() override;
    QWidget* do_widget() override;
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    // The image area shows a camera whose pictures serve as experiment
    // pictures.
    bool picture_camera_shown() const;
    void enable_by_camera();
    void on_take_picture();

    std::unique_ptr<kvoqt::spm::widget_experiment_picture_form_qt> form_;
    widget_image_area_qt* image_area_ = nullptr;
    kvostd::workflow::camera_stage_calibration_workflow* workflow_ = nullptr;
    // Made with the video stream page as its context, which outlives the
    // step: ended by the step's destructor.
    QMetaObject::Connection cameras_changed_;
};

}  // namespace kelvora::my_ozu::view
