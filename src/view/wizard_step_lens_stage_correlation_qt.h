#pragma once

// The page "Lens and Stage Correlation" of the camera-stage calibration
// wizard: relates the image of the current camera's selected lens to the
// stage through the lens/stage correlation workflow. The workflow's
// configuration fixes the procedure, and the page adapts its texts to it:
// automatic (the workflow tracks an object while it moves the stage; the
// page switches object detection on while it is shown) or manual (the
// operator clicks a feature in the image area and confirms it, three times,
// with the stage stepping by the move distance in between).
//
// Between runs the page offers a stage control to jog the stage, a choice
// of the current camera's lenses and whether the chosen lens is correlated.
// The image area (the step's information widget) supplies the camera; the
// workflow's camera follows it.
//
// The workflow reports on its worker thread: every handler posts its work,
// with the reported value, to the GUI thread, and a posted task whose page
// is gone does nothing. The destructor ends every workflow and property
// connection before anything else. GUI thread only.

#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"

namespace kelvora::my_ozu::view {

class widget_image_area_qt;

class wizard_step_lens_stage_correlation_qt : public QWidget, public kvoqt::ui::workflow_wizard_step_qt {
public:
    explicit wizard_step_lens_stage_correlation_qt(QWidget* parent = nullptr);
    ~wizard_step_lens_stage_correlation_qt() override;

    wizard_step_lens_stage_correlation_qt(const wizard_step_lens_stage_correlation_qt&) = delete;
    wizard_step_lens_stage_correlation_qt& operator=(const wizard_step_lens_stage_correlation_qt&) = delete;

    // Once, on the GUI thread; both must outlive the page.
    void init(kvostd::workflow::lens_stage_correlation_workflow& workflow, widget_image_area_qt* image_area);

protected:
    void do_on_entry() override;
    bool do_on_next() override { return leave(); }
    bool do_on_back() override { return leave(); }
    bool do_on_cancel() override;
    QWidget* do_widget() override { return this; }
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    friend struct wizard_step_lens_stage_correlation_test_access;

    using state = kvostd::workflow::lens_stage_correlation_workflow_common::state;
    struct form;

    bool manual_mode() const;
    // Next and Back: the detection stops with the page.
    bool leave();
    void update_ui(state s);
    void show_idle_layout();
    void refresh_lenses();
    void follow_image_area();
    void on_start_cancel_clicked();
    void on_lens_chosen(const QString& name);

    std::unique_ptr<form> form_;
    kvostd::workflow::lens_stage_correlation_workflow* workflow_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
