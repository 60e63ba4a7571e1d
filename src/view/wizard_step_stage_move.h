#pragma once

// The page "Stage Control" of the cantilever calibration wizards and the
// spectroscopy wizard: the operator jogs the motorised stage in six
// directions at an adjustable speed, searches the stage's reference while it
// is not referenced, and on the inverted microscope advances or retracts the
// scanner instead of moving the stage in z. While the step is current the
// image area's still picture is in position-picking mode, so a click on the
// picture moves the stage there.
//
// The step has no workflow of its own and never changes its buttons, locks
// or description: Next, Back and Cancel always pass, and the wizard that
// listens to them decides what they mean. Jogs and the reference search go
// to the stage referencing workflow (which ignores a jog while its search
// runs), the scanner to the cantilever/stage correlation workflow.
//
// The referencing state and the stage speed change on any thread; their
// handlers hand the widget's update to the GUI thread, where it does nothing
// once the step is gone. Not a widget itself; GUI thread only.

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/workflow/stage_referencing_workflow.h"

class QWidget;

namespace kelvora::kvostd::workflow {
class cantilever_stage_correlation_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;
class widget_stage_control_qt;

class wizard_step_stage_move : public kvoqt::ui::workflow_wizard_step_qt {
public:
    wizard_step_stage_move();
    ~wizard_step_stage_move() override;

    // Once, by the wizard's init, before the step is added; all three must
    // outlive the step.
    void init(kvostd::workflow::cantilever_stage_correlation_workflow& correlation,
              kvostd::workflow::stage_referencing_workflow& referencing, widget_image_area_qt& image_area);

protected:
    void do_on_entry() override;
    void do_on_exit() override;
    QWidget* do_widget() override;
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    using referencing_state = kvostd::workflow::stage_referencing_workflow_common::state;

    void on_referencing_state_changed(referencing_state state);
    void show_referencing_form();

    std::unique_ptr<widget_stage_control_qt> stage_control_;
    kvostd::workflow::stage_referencing_workflow* referencing_ = nullptr;
    kvostd::workflow::cantilever_stage_correlation_workflow* correlation_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
    // Watched by what the step hands to the GUI thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora::my_ozu::view
