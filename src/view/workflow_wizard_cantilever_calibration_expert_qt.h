#pragma once

// The cantilever calibration wizard in its expert form, "Cantilever
// Calibration", driven by the cantilever calibration workflow: cantilever and
// medium, laser alignment, thermal tune, experiment picture, stage move,
// cross-talk compensation and deflection sensitivity, seven steps with
// icons. The operator moves by the step bar only: a click sends the workflow
// to that step, and the page follows the workflow's state, so a step the
// workflow refuses (one runs, or it is there already) leaves the page. The
// steps lock the bar themselves while their work runs. Cancel, Back and Next
// are hidden; init moves the workflow nowhere.
//
// The workflow's state arrives on whichever thread processed its event; the
// wizard hands it to the GUI thread, where each idle step's state makes its
// page current and a running step's state keeps the page. The choice of a
// cantilever is followed on the thread that makes it (see
// cantilever_calibration_wizard_links.h). The destructor disconnects from the
// workflow first, waiting for a report in progress; the steps go next, the
// last member first.

#include <array>
#include <memory>

#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "tolvo/sigslot_connection.h"
#include "view/workflow_wizard_qt.h"

namespace kelvora::kvostd::workflow {
class camera_stage_calibration_workflow;
}

namespace kelvora::my_ozu::view {

class widget_image_area_qt;
class wizard_step_cantilever_environment_qt;
class wizard_step_laser_alignment_qt;
class wizard_step_thermal_tune_qt;
class wizard_step_comp_dc_z_expert_qt;
class wizard_step_deflection_sensitivity_qt;
class wizard_step_image_capture_qt;
class wizard_step_stage_move;

class workflow_wizard_cantilever_calibration_expert_qt : public workflow_wizard_qt {
    Q_OBJECT

public:
    explicit workflow_wizard_cantilever_calibration_expert_qt(QWidget* parent = nullptr);
    ~workflow_wizard_cantilever_calibration_expert_qt() override;

    workflow_wizard_cantilever_calibration_expert_qt(const workflow_wizard_cantilever_calibration_expert_qt&) = delete;
    workflow_wizard_cantilever_calibration_expert_qt& operator=(
        const workflow_wizard_cantilever_calibration_expert_qt&) = delete;

    // Once, on the GUI thread, before the wizard is first shown; all three
    // must outlive the wizard. The image area must not be null.
    void init(kvostd::workflow::cantilever_calibration_workflow& workflow,
              kvostd::workflow::camera_stage_calibration_workflow& camera_stage, widget_image_area_qt* image_area);

    // GUI thread: the page of an idle step's state becomes current; any
    // other state keeps the page.
    void update_ui(kvostd::workflow::cantilever_calibration_workflow_common::state state);

protected:
    void do_on_wizard_cancel() override {}
    // Moves by the step bar only.
    bool do_hide_step_bar() override { return false; }
    void on_step_button_clicked(kvoqt::ui::workflow_wizard_step_qt* step) override;

private:
    friend struct workflow_wizard_cantilever_calibration_test_access;

    // In display order.
    std::array<kvoqt::ui::workflow_wizard_step_qt*, 7> steps() const;
    void set_step_descriptions();
    void connect_workflow_signals();

    kvostd::workflow::cantilever_calibration_workflow* workflow_ = nullptr;
    std::unique_ptr<wizard_step_cantilever_environment_qt> environment_;
    std::unique_ptr<wizard_step_laser_alignment_qt> laser_alignment_;
    std::unique_ptr<wizard_step_thermal_tune_qt> thermal_tune_;
    std::unique_ptr<wizard_step_comp_dc_z_expert_qt> comp_dc_;
    std::unique_ptr<wizard_step_deflection_sensitivity_qt> deflection_sensitivity_;
    std::unique_ptr<wizard_step_image_capture_qt> image_capture_;
    std::unique_ptr<wizard_step_stage_move> stage_move_;
    // Three pages' Next, Back and Cancel to the workflow: they go with the
    // steps, before them. Never used while the buttons are hidden.
    tolvo::sigslot_scoped_connections step_routes_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
