#pragma once

// The page "Referencing Stage" of the camera/stage calibration wizard: runs
// the stage's reference search, by which the controller learns the absolute
// ranges of the stage axes, through the stage referencing workflow.
//
// Idle and not referenced, the page says a search is needed and Next starts
// it; the page stays (Next answers false) until the stage is referenced.
// Idle and referenced, it explains the search, offers "Search Reference" to
// run it again, and Next goes on. While a search runs Next and Back are
// shown disabled and Cancel stops the search, keeping the page; Cancel while
// idle leaves the page. A search that completes adds its success text,
// which the next state change hides again.
//
// The workflow reports on its worker thread: both handlers post to the GUI
// thread, and a posted task whose page is gone does nothing. The step
// base's connection list ends the subscriptions first in the destructor.
// GUI thread only.

#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/workflow/stage_referencing_workflow.h"

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_stage_referencing_qt : public QWidget, public kvoqt::ui::workflow_wizard_step_qt {
    Q_OBJECT

public:
    explicit wizard_step_stage_referencing_qt(QWidget* parent = nullptr);
    ~wizard_step_stage_referencing_qt() override;

    wizard_step_stage_referencing_qt(const wizard_step_stage_referencing_qt&) = delete;
    wizard_step_stage_referencing_qt& operator=(const wizard_step_stage_referencing_qt&) = delete;

    // Once, by the wizard's init on the GUI thread; both must outlive the
    // page.
    void init(kvostd::workflow::stage_referencing_workflow& workflow, widget_image_area_qt* image_area);

    // Shows the texts and sets the buttons of a workflow state, hides the
    // success text, and emits changed.
    void update_ui(kvostd::workflow::stage_referencing_workflow_common::state state);

protected:
    void do_on_entry() override;
    bool do_on_next() override;
    bool do_on_cancel() override;
    QWidget* do_widget() override { return this; }
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    friend struct wizard_step_stage_referencing_test_access;

    struct form;

    std::unique_ptr<form> form_;
    kvostd::workflow::stage_referencing_workflow* workflow_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
