#pragma once

// The page "Laser Alignment" of both cantilever calibration wizards (twice
// in the simple one): the laser alignment form, with the laser spot on the
// detector map in the main area and, beside it, the live picture of the
// microscope camera, so that the operator sees the spot on the detector and
// on the cantilever at once.
//
// The laser alignment workflow runs while the step is current: entry starts
// it and moves the image area into the information widget (without its view
// buttons, on the microscope camera) when that camera is there; exit aborts
// it and shows the view buttons again. The image area stays where it is
// until whoever shows it next takes it back. Showing and hiding the form
// start and abort the workflow too; both only start a stopped one and only
// abort a running one. Next, Back and Cancel always pass to the cantilever
// calibration workflow; the buttons stay enabled.
//
// GUI thread only; the readings reach the form through its own hand-off.

#include <QPointer>

#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace kelvora::kvoqt::spm {
class widget_laser_alignment_qt;
}

namespace kelvora::kvostd::workflow {
class cantilever_calibration_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_laser_alignment_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    wizard_step_laser_alignment_qt();
    ~wizard_step_laser_alignment_qt() override;

    // Once, by the wizard's init, before the step is added; both must outlive
    // the step.
    void init(kvostd::workflow::cantilever_calibration_workflow& workflow, widget_image_area_qt* image_area);

protected:
    void do_on_entry() override;
    void do_on_exit() override;
    bool do_on_next() override;
    bool do_on_back() override;
    bool do_on_cancel() override;
    QWidget* do_widget() override;
    // The form's information widget.
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    // Owned; guarded because the wizard's content area takes the page in and
    // would delete it if the wizard went first.
    QPointer<kvoqt::spm::widget_laser_alignment_qt> form_;
    kvostd::workflow::cantilever_calibration_workflow* workflow_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
