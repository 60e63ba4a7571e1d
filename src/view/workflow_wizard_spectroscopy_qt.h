#pragma once

// The wizard titled "Measurement" through which the operator sets up and
// runs an automated force-spectroscopy measurement, driven by the
// spectroscopy set-up workflow. Besides its steps it builds the measurement
// page: the image area, the force-curve plot, two histograms, the result
// tables and the colour maps, fed by the automated spectroscopy workflow's
// data providers. The page is the information widget of the set-up step,
// so an opened or imported experiment shows its curves there; the
// spectroscopy control bar sits on the set-up step's page.
//
// So far the wizard has its set-up step only (expert or simple by the
// session's user mode); the measurement definition, stage move and image
// capture steps and the following of the workflows' states come later.
//
// The page is arranged by the automated workflow's grid selection: a
// selected grid shows the colour maps, a selected point list hides them, no
// selection changes nothing. Selections arrive on the workflow's thread and
// are handed to the GUI thread; a hand-off that finds the wizard destroyed,
// or an index that no longer fits the grid list, changes nothing. The
// destructor disconnects from the workflows before anything else goes.

#include <cstdint>
#include <memory>
#include <string>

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
class wizard_step_spectroscopy_setup_expert_qt;
class wizard_step_spectroscopy_setup_simple_qt;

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
    // The set-up workflow's abort and the return to the stage move step come
    // with that step.
    void do_on_wizard_cancel() override {}
    // The operator moves by the step bar only.
    bool do_hide_step_bar() override { return false; }

private:
    friend struct workflow_wizard_spectroscopy_test_access;

    void init_steps(application::my_ozu_session& session, kvoqt::ui::widget_params_bar_qt* params_bar);
    void init_plots(application::my_ozu_session& session, widget_image_area_qt* image_area,
                    kvoqt::ui::widget_params_bar_qt* params_bar);
    void add_steps();
    void set_step_descriptions();
    void connect_workflows();
    // GUI thread: the page's arrangement for the grid at that index.
    void arrange_for_grid(std::uint64_t index);
    kvoqt::ui::workflow_wizard_step_qt& setup_step();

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
    tolvo::sigslot_scoped_connections connections_;
    bool expert_ = false;
};

}  // namespace kelvora::my_ozu::view
