#pragma once

// The page "Cantilever Position", the last step of the camera-stage
// calibration wizard: finds where the cantilever tip lies relative to the
// stage through the cantilever/stage correlation workflow. The hardware
// set-up picks the procedure:
//   - motorised stage (relative): on the overview camera, with crosshair,
//     the operator clicks a feature, the stage centres it, the operator
//     confirms it, jogs the stage until the feature lies under the
//     cantilever (watching the head's cameras) and confirms again;
//   - inverted microscope (absolute): on the microscope camera the operator
//     clicks the cantilever tip and confirms.
// Clicks on the live image reach the workflow through the video stream
// model, not through this page. The page shows one instruction panel at a
// time with its confirm button, the stage control for the jogs, and a
// success panel once a position has been stored.
//
// Leaving the page in any way aborts the workflow, which steps back one
// phase: from bringing the feature under the cantilever to selecting a
// feature, from a selection to idle. So Back and Cancel act inside the
// procedure first and pass to the wizard only once the workflow is idle.
//
// The workflow reports on its worker thread or on the caller's: every
// handler posts its work to the GUI thread, and a posted task whose page is
// gone does nothing. The destructor ends every workflow and property
// connection before anything else. GUI thread only.

#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_cantilever_stage_correlation_qt : public QWidget, public kvoqt::ui::workflow_wizard_step_qt {
    Q_OBJECT

public:
    explicit wizard_step_cantilever_stage_correlation_qt(QWidget* parent = nullptr);
    ~wizard_step_cantilever_stage_correlation_qt() override;

    wizard_step_cantilever_stage_correlation_qt(const wizard_step_cantilever_stage_correlation_qt&) = delete;
    wizard_step_cantilever_stage_correlation_qt& operator=(const wizard_step_cantilever_stage_correlation_qt&) = delete;

    // Once, on the GUI thread; both must outlive the page.
    void init(kvostd::workflow::cantilever_stage_correlation_workflow& workflow, widget_image_area_qt* image_area);

    // Shows the panel and sets the buttons of a workflow state (the values
    // of cantilever_stage_correlation_workflow_common::state); leaves the
    // success panel as it is.
    void update_ui(int state);

protected:
    void do_on_entry() override;
    void do_on_exit() override;
    bool do_on_next() override;
    bool do_on_back() override;
    bool do_on_cancel() override;
    QWidget* do_widget() override { return this; }
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    friend struct wizard_step_cantilever_stage_correlation_test_access;

    struct form;

    int workflow_state() const;
    void set_crosshair(bool enabled);
    void on_start_clicked();
    void on_confirm_feature_clicked();
    void on_confirm_tip_clicked();
    void on_confirm_cantilever_clicked();

    std::unique_ptr<form> form_;
    kvostd::workflow::cantilever_stage_correlation_workflow* workflow_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
