#pragma once

// The page "Deflection Cross-Talk Compensation" of the simple cantilever
// calibration wizard: the compensation form in its simple mode, beside the
// image area. Next runs the compensation until it has a result:
//   Next    with a result: accepted; without: starts the compensation and
//           keeps the wizard on the page
//   Back    aborts the compensation (nothing happens when idle); accepted
//   Cancel  idle: accepted; running: aborts the compensation only
// Once it has left idle, Next and Back are disabled and the step bar locked
// until it is idle again, when all three are enabled. The states are stored
// without a signal; the lock's change tells the wizard.
//
// The compensation reports its state on whichever thread changed it; the
// step hands the update to the GUI thread, where a hand-off that finds the
// step gone does nothing. The destructor ends the subscription before the
// form goes. GUI thread otherwise.

#include <QPointer>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

class QWidget;

namespace kelvora::kvoqt::spm {
class widget_com_dc_form_qt;
}

namespace kelvora::kvostd::workflow {
class comp_dc_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_comp_dc_z_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    // The form gets `parent`; the wizards pass none.
    explicit wizard_step_comp_dc_z_qt(QWidget* parent = nullptr);
    ~wizard_step_comp_dc_z_qt() override;

    // Once, by the wizard's init, before the step is added; both must outlive
    // the step.
    void init(kvostd::workflow::comp_dc_workflow& workflow, widget_image_area_qt* image_area);

protected:
    // A click on the picture does nothing here.
    void do_on_entry() override;
    bool do_on_next() override;
    bool do_on_back() override;
    bool do_on_cancel() override;
    QWidget* do_widget() override;
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    void update_buttons();

    // Owned; guarded because a parent or the wizard's content area would
    // delete it if it went first.
    QPointer<kvoqt::spm::widget_com_dc_form_qt> form_;
    widget_image_area_qt* image_area_ = nullptr;
    kvostd::workflow::comp_dc_workflow* workflow_ = nullptr;
    // Watched by what the step hands to the GUI thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora::my_ozu::view
