#pragma once

// The page "Cantilever Environment", the first step of both cantilever
// calibration wizards: the operator names the mounted cantilever, the medium
// and its temperature on the environment form. The step's init has the
// cantilever core read the controller's cantilever list (once a session), so
// that the form can offer it.
//
// The operator can always go on from here: Next is enabled and moves the
// cantilever calibration workflow on to laser alignment; Back and Cancel are
// hidden. The step follows no workflow, so it connects nothing.
//
// GUI thread only.

#include <QPointer>

#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace kelvora::kvoqt::spm {
class widget_cantilever_environment_qt;
}

namespace kelvora::kvostd::workflow {
class cantilever_calibration_workflow;
}

namespace kelvora::my_ozu::view {

class wizard_step_cantilever_environment_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    wizard_step_cantilever_environment_qt();
    ~wizard_step_cantilever_environment_qt() override;

    // Once, by the wizard's init, before the step is added; the workflow must
    // outlive the step.
    void init(kvostd::workflow::cantilever_calibration_workflow& workflow);

protected:
    bool do_on_next() override;
    QWidget* do_widget() override;
    QWidget* do_information_widget() override { return nullptr; }
    const std::string& do_title() const override;

private:
    // Owned; guarded because the wizard's content area takes the page in and
    // would delete it if the wizard went first.
    QPointer<kvoqt::spm::widget_cantilever_environment_qt> form_;
    kvostd::workflow::cantilever_calibration_workflow* workflow_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
