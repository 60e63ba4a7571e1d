#pragma once

// The cantilever calibration wizard in its simple form, driven by the
// cantilever calibration workflow: the operator moves by Next, Back and
// Cancel. Its steps come later; so far it has none, and current_step()
// answers null.
//
// init only stores the workflows and the image area it will hand its steps;
// it connects nothing and moves no workflow.

#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_base_qt.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {
class cantilever_calibration_workflow;
class camera_stage_calibration_workflow;
}  // namespace kelvora::kvostd::workflow

namespace kelvora::my_ozu::view {

class widget_image_area_qt;
class wizard_plain_pages;

class workflow_wizard_cantilever_calibration_qt : public QWidget, public kvoqt::ui::workflow_wizard_base_qt {
    Q_OBJECT

public:
    explicit workflow_wizard_cantilever_calibration_qt(QWidget* parent = nullptr);
    ~workflow_wizard_cantilever_calibration_qt() override;

    workflow_wizard_cantilever_calibration_qt(const workflow_wizard_cantilever_calibration_qt&) = delete;
    workflow_wizard_cantilever_calibration_qt& operator=(const workflow_wizard_cantilever_calibration_qt&) = delete;

    // Once, on the GUI thread, before the wizard is first shown; all three
    // must outlive the wizard.
    void init(kvostd::workflow::cantilever_calibration_workflow& workflow,
              kvostd::workflow::camera_stage_calibration_workflow& camera_stage, widget_image_area_qt* image_area);

protected:
    void do_on_initialized() override {}
    void do_on_wizard_cancel() override {}
    void do_on_step_added(kvoqt::ui::workflow_wizard_step_qt* step, const std::string& icon) override;
    void do_on_step_removed(kvoqt::ui::workflow_wizard_step_qt*) override {}
    void do_show_step(kvoqt::ui::workflow_wizard_step_qt* step) override;
    // Moves by Cancel, Back and Next.
    bool do_hide_step_bar() override { return true; }

private:
    friend struct workflow_wizard_cantilever_calibration_test_access;

    kvostd::workflow::cantilever_calibration_workflow* workflow_ = nullptr;
    kvostd::workflow::camera_stage_calibration_workflow* camera_stage_ = nullptr;
    widget_image_area_qt* image_area_ = nullptr;
    std::unique_ptr<wizard_plain_pages> pages_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
