#pragma once

// The page "Deflection Sensitivity" of the cantilever calibration wizards:
// the deflection sensitivity form, while the image area fills the main area
// with its still picture in position-picking mode. The step follows the
// deflection sensitivity workflow's state to set the wizard's buttons: while
// a calibration runs (or is being aborted) Back and Next are disabled and the
// step bar cannot leave the page; when idle, Next is enabled only once the
// whole cantilever calibration counts as calibrated. An unusable result
// keeps Next disabled either way.
//
// Next applies the measured sensitivity when the operator moved on without
// pressing "Use Results" since the last Start or Restore Defaults, which also
// withdraws the tip, then steps the cantilever calibration workflow. A
// refusal of the approach type is not caught here: it leaves the wizard
// where it is and reaches the application's handler. Back and Cancel step
// and abort the cantilever calibration, not the deflection run.
//
// The workflow reports on its worker thread; every handler hands its work to
// the GUI thread, where it does nothing once the step is gone. Not a widget
// itself; GUI thread only.

#include <QPointer>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"

class QWidget;

namespace kelvora::kvoqt::spm {
class widget_deflection_sensitivity_form_qt;
}

namespace kelvora::kvostd::workflow {
class cantilever_calibration_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_deflection_sensitivity_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    explicit wizard_step_deflection_sensitivity_qt(QWidget* parent = nullptr);
    ~wizard_step_deflection_sensitivity_qt() override;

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
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    using deflection_state = kvostd::workflow::deflection_sensitivity_workflow_common::state;

    kvostd::workflow::deflection_sensitivity_workflow& deflection();
    bool result_unusable();
    void update_buttons(deflection_state state);
    void check_quality();
    void set_interaction_mode(int mode);

    // Created with the constructor's parent; a parent that goes first takes
    // it along.
    QPointer<kvoqt::spm::widget_deflection_sensitivity_form_qt> form_;
    widget_image_area_qt* image_area_ = nullptr;
    kvostd::workflow::cantilever_calibration_workflow* workflow_ = nullptr;
    // Watched by what the step hands to the GUI thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora::my_ozu::view
