#pragma once

// The page "Deflection Cross-Talk Compensation" of the expert cantilever
// calibration wizard: the compensation form in its expert mode (Start is
// offered whenever the compensation is idle), beside the image area. The
// step leaves Next, Back and Cancel as they are and accepts each; the expert
// wizard moves by its step bar, which the step locks while the compensation
// runs.
//
// The compensation reports its state on whichever thread changed it; the
// step hands the lock's update to the GUI thread, where a hand-off that
// finds the step gone does nothing. The destructor ends the subscription
// before the form goes. GUI thread otherwise.

#include <QPointer>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

class QWidget;

namespace kelvora::kvoqt::spm {
class widget_com_dc_form_qt;
}

namespace kelvora::kvostd::workflow {
class cantilever_calibration_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_comp_dc_z_expert_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    // The form gets `parent`; the wizards pass none.
    explicit wizard_step_comp_dc_z_expert_qt(QWidget* parent = nullptr);
    ~wizard_step_comp_dc_z_expert_qt() override;

    // Once, by the wizard's init, before the step is added; both must outlive
    // the step.
    void init(kvostd::workflow::cantilever_calibration_workflow& workflow, widget_image_area_qt* image_area);

protected:
    // A click on the picture does nothing here.
    void do_on_entry() override;
    QWidget* do_widget() override;
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    // Owned; guarded because a parent or the wizard's content area would
    // delete it if it went first.
    QPointer<kvoqt::spm::widget_com_dc_form_qt> form_;
    widget_image_area_qt* image_area_ = nullptr;
    kvostd::workflow::cantilever_calibration_workflow* workflow_ = nullptr;
    // Watched by what the step hands to the GUI thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora::my_ozu::view
