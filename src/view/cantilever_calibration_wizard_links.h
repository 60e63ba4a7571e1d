#pragma once

// What the expert and the simple cantilever calibration wizards do alike
// with the cantilever calibration workflow they follow.
//
// The state report may come from any thread (a sub-workflow's worker when
// the workflow follows a run), so its slot only hands the state to the GUI
// thread. The cantilever type is followed on whichever thread changes it:
// every choice of a cantilever puts its nominal spring constant on the
// instrument and discards a thermal tune result measured before, so that
// nothing the operator did not measure for this cantilever can be used.

#include <functional>

#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::controller {
struct cantilever_type;
}

namespace kelvora::kvoqt::ui {
class workflow_wizard_base_qt;
class workflow_wizard_step_qt;
}  // namespace kelvora::kvoqt::ui

namespace kelvora::my_ozu::view {

using cantilever_wizard_state = kvostd::workflow::cantilever_calibration_workflow_common::state;

// The thermal tune's results take the cantilever's nominal spring constant
// (N/m), which goes to the instrument; the result quality then reads "none",
// so the thermal tune form offers no result to use.
void apply_nominal_spring_constant(kvostd::workflow::cantilever_calibration_workflow& workflow,
                                   const kvostd::controller::cantilever_type& cantilever);

// The workflow's state goes to `update_ui` on the GUI thread (dropped once
// the wizard is gone); the cantilever type is applied now and at every
// change. Both connections go into `connections`.
void connect_cantilever_wizard_signals(kvoqt::ui::workflow_wizard_base_qt& wizard,
                                       kvostd::workflow::cantilever_calibration_workflow& workflow,
                                       std::function<void(cantilever_wizard_state)> update_ui,
                                       tolvo::sigslot_scoped_connections& connections);

// The step's Next, Back and Cancel call the workflow's next, back and abort
// on the step's thread. The connections end with `routes`.
void route_cantilever_step(kvoqt::ui::workflow_wizard_step_qt& step,
                           kvostd::workflow::cantilever_calibration_workflow& workflow,
                           tolvo::sigslot_scoped_connections& routes);

// The wizard's pages, one per step of the workflow; the expert wizard has one
// laser alignment page for both laser steps.
struct cantilever_wizard_pages {
    kvoqt::ui::workflow_wizard_step_qt* environment;
    kvoqt::ui::workflow_wizard_step_qt* laser_alignment_0;
    kvoqt::ui::workflow_wizard_step_qt* laser_alignment_1;
    kvoqt::ui::workflow_wizard_step_qt* thermal_tune;
    kvoqt::ui::workflow_wizard_step_qt* image_capture;
    kvoqt::ui::workflow_wizard_step_qt* stage_move;
    kvoqt::ui::workflow_wizard_step_qt* comp_dc;
    kvoqt::ui::workflow_wizard_step_qt* deflection_sensitivity;
};

// The page an idle step of the workflow shows; null while no step is idle
// or a step runs, where the page stays.
kvoqt::ui::workflow_wizard_step_qt* cantilever_wizard_page(cantilever_wizard_state state,
                                                           const cantilever_wizard_pages& pages);

// Tells every listener of the medium (among them the core that hands it to
// the instrument) the medium held now, by one change signal.
void announce_cantilever_medium(kvostd::workflow::cantilever_calibration_workflow& workflow);

}  // namespace kelvora::my_ozu::view
