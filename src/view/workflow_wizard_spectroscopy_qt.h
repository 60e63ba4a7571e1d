#pragma once

// The wizard titled "Measurement" through which the operator sets up and
// runs an automated force-spectroscopy measurement, driven by the
// spectroscopy set-up workflow: choose or add the measurement, move the
// stage, take the experiment picture, then set up and start the
// spectroscopy (expert or simple step by the session's user mode). In
// offline analysis only the first and the last step are there.
//
// The set-up workflow's state chooses the step: the step bar asks the
// workflow to go to a step and then shows the step of the workflow's state,
// so a request the workflow refuses (while a measurement runs) keeps the
// step. Besides its steps the wizard builds the measurement page: the image
// area, the force-curve plot, two histograms, the result tables and the
// colour maps, fed by the automated spectroscopy workflow's data providers.
// The page is the information widget of the set-up step; the spectroscopy
// control bar sits on that step's page.
//
// Grids on the picture may be edited unless the application analyses
// offline, the shown measurement is finished (read-only) or a measurement
// runs. The top-level workflow's state, the set-up workflow's state 3 and
// the automated workflow's start, end, abort and grid selection decide it
// anew: the entry locks of the stage and picture steps, and grid placing
// on the picture while the set-up step is current. The picture is shared
// with the other steps and wizards, which pick positions on it: the
// decision reaches it only then, and when the set-up step is entered later
// (its own entry would allow placing on a finished measurement).
//
// The page is arranged by the automated workflow's grid selection: a
// selected grid shows the colour maps, a selected point list hides them, no
// selection changes nothing.
//
// Reports arrive on the workflows' threads; each is handed to the GUI
// thread, where it reads the workflows' states and does nothing once the
// wizard is gone (or when a grid index no longer fits the list). The
// destructor disconnects from the workflows before anything else goes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "application/my_ozu_workflow_common.h"
#include "tolvo/sigslot_connection.h"
#include "view/workflow_wizard_qt.h"

namespace kelvora::my_ozu::application {
class my_ozu_session;
class my_ozu_workflow;
}  // namespace kelvora::my_ozu::application

namespace kelvora::kvostd::workflow {
class automated_spectroscopy_setup_workflow;
}

namespace kelvora::kvoqt::ui {
class plot_view_qt;
class widget_params_bar_qt;
}  // namespace kelvora::kvoqt::ui

namespace kelvora::my_ozu::view {

class analysis_results_qt;
class colormaps_qt;
class widget_image_area_qt;
class widget_measurement_qt;
class widget_spec_control_qt;
class wizard_step_image_capture_qt;
class wizard_step_measurement_definition_qt;
class wizard_step_spectroscopy_setup_expert_qt;
class wizard_step_spectroscopy_setup_simple_qt;
class wizard_step_stage_move;

class workflow_wizard_spectroscopy_qt : public workflow_wizard_qt {
    Q_OBJECT

public:
    explicit workflow_wizard_spectroscopy_qt(QWidget* parent = nullptr);
    ~workflow_wizard_spectroscopy_qt() override;

    workflow_wizard_spectroscopy_qt(const workflow_wizard_spectroscopy_qt&) = delete;
    workflow_wizard_spectroscopy_qt& operator=(const workflow_wizard_spectroscopy_qt&) = delete;

    // Once, on the GUI thread, after the session's workflows exist; the
    // session, the image area and the parameters bar (which hosts the
    // plots' parameter panels) must outlive the wizard.
    void init(application::my_ozu_session& session, widget_image_area_qt* image_area,
              kvoqt::ui::widget_params_bar_qt* params_bar);

protected:
    // Aborts the set-up and shows its first step: the stage move step, or
    // in offline analysis (where that step is missing) the measurement
    // definition.
    void do_on_wizard_cancel() override;
    // The operator moves by the step bar only.
    bool do_hide_step_bar() override { return false; }
    // Asks the set-up workflow for the step's state, then shows the step of
    // the state the workflow is in.
    void on_step_button_clicked(kvoqt::ui::workflow_wizard_step_qt* step) override;

private:
    friend struct workflow_wizard_spectroscopy_test_access;

    void init_steps(application::my_ozu_session& session, widget_image_area_qt* image_area,
                    kvoqt::ui::widget_params_bar_qt* params_bar);
    void init_plots(application::my_ozu_session& session, widget_image_area_qt* image_area,
                    kvoqt::ui::widget_params_bar_qt* params_bar);
    void add_steps();
    void set_step_descriptions();
    void connect_workflows();
    // GUI thread: the page's arrangement for the grid at that index; false
    // for an index that no longer fits the list.
    bool arrange_for_grid(std::uint64_t index);
    // GUI thread. The rule, with `top` as the top-level workflow's state.
    bool grid_editing_allowed(application::my_ozu_workflow_common::state top) const;
    bool grid_editing_allowed() const;
    void update_editing(bool allowed);
    // The still picture is shared by every wizard's steps; its mode is the
    // set-up step's only while that step is current and no calibration
    // wizard is at work.
    bool setup_step_has_the_picture();
    // Grid placing on the set-up step's picture.
    void apply_grid_editing(bool allowed);
    void show_workflow_step();
    kvoqt::ui::workflow_wizard_step_qt& setup_step();
    bool has_step(const kvoqt::ui::workflow_wizard_step_qt* step) const;

    application::my_ozu_workflow* main_workflow_ = nullptr;
    kvostd::workflow::automated_spectroscopy_setup_workflow* setup_workflow_ = nullptr;
    std::unique_ptr<wizard_step_spectroscopy_setup_expert_qt> setup_expert_;
    std::unique_ptr<wizard_step_spectroscopy_setup_simple_qt> setup_simple_;
    std::unique_ptr<widget_spec_control_qt> spec_control_;
    std::unique_ptr<widget_measurement_qt> measurement_;
    std::unique_ptr<analysis_results_qt> results_;
    std::unique_ptr<colormaps_qt> colormaps_;
    std::unique_ptr<kvoqt::ui::plot_view_qt> histogram_1_;
    std::unique_ptr<kvoqt::ui::plot_view_qt> histogram_2_;
    std::unique_ptr<kvoqt::ui::plot_view_qt> force_curve_;
    std::unique_ptr<wizard_step_measurement_definition_qt> measurement_definition_;
    std::unique_ptr<wizard_step_image_capture_qt> image_capture_;
    std::unique_ptr<wizard_step_stage_move> stage_move_;
    // The picture step's Next, Back and Cancel to the set-up workflow; they
    // go before the steps.
    tolvo::sigslot_scoped_connections step_routes_;
    tolvo::sigslot_scoped_connections connections_;
    bool expert_ = false;
    // GUI thread: the last editing decision, which the set-up step's entry
    // must not overturn; none before the first.
    std::optional<bool> grid_editing_;
};

}  // namespace kelvora::my_ozu::view
