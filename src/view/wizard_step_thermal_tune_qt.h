#pragma once

// The page "Spring Constant by Thermal Tune" of both cantilever calibration
// wizards: the thermal tune form, with its graph in the main area. The
// buttons follow the thermal tune workflow from init on, current or not:
//   acquisition under way   Next, Back, Cancel disabled, step bar locked
//   idle, no valid result   Next disabled, Back and Cancel enabled
//   idle, valid result      all three enabled
// A valid result is a positive spring constant that is valid or applied, so
// Next needs no "Use Spring Constant"; and Next writes nothing to the
// instrument. Next, Back and Cancel are always accepted.
//
// The workflow reports its state on its worker or, when the form starts,
// stops or applies, on the GUI thread; its result quality changes on
// whichever thread sets it. The step hands every report and change to the
// GUI thread and reads the workflow there; a hand-off that finds the step
// gone does nothing. The destructor ends the subscription before the form
// goes. GUI thread otherwise.

#include <QPointer>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace kelvora::kvoqt::spm {
class widget_thermal_tune_qt;
}

namespace kelvora::kvostd::workflow {
class thermal_tune_workflow;
}

namespace kelvora::my_ozu::view {

class wizard_step_thermal_tune_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    wizard_step_thermal_tune_qt();
    ~wizard_step_thermal_tune_qt() override;

    // Once, by the wizard's init; the workflow must outlive the step.
    void init(kvostd::workflow::thermal_tune_workflow& workflow);

protected:
    QWidget* do_widget() override;
    // The form's graph.
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    void update_buttons();

    // Owned; guarded because the wizard's content area takes the page in and
    // would delete it if the wizard went first.
    QPointer<kvoqt::spm::widget_thermal_tune_qt> form_;
    kvostd::workflow::thermal_tune_workflow* workflow_ = nullptr;
    // Watched by what the step hands to the GUI thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora::my_ozu::view
