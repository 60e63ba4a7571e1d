/*
 * Links a calibration wizard to its cantilever workflow in both directions: state changes travel
 * out to the wizard's UI callback, and the steps' signals call back into the workflow. A
 * cantilever choice takes a path of its own, from the property's change signal straight into the
 * thermal tune results. A reported state can then be turned into the page to show. The slots hold
 * plain pointers to the workflow and the wizard, so the connections must be dropped before either
 * goes.
 */
#include "view/cantilever_calibration_wizard_links.h"

#include <utility>

#include "kvoqt/ui/workflow_wizard_base_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/controller/cantilever_type.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"

namespace kelvora::my_ozu::view {

void apply_nominal_spring_constant(kvostd::workflow::cantilever_calibration_workflow& workflow,
                                   const kvostd::controller::cantilever_type& cantilever) {
    auto& thermal_tune = workflow.thermal_tune();
    auto& results = thermal_tune.results();
    // apply_result takes no argument, so both values must be in the results before it is called. A
    // cantilever with 40 N/m leaves the Sader and the nominal constant both at 40.
    results.spring_constant_sader_.set_value(cantilever.spring_constant_, true);
    results.nominal_spring_constant_.set_value(cantilever.spring_constant_, true);
    thermal_tune.apply_result();
    // Written last, so that whatever quality apply_result leaves behind is replaced by none.
    results.result_quality_.set_value(kvostd::workflow::thermal_tune_workflow_common::result_quality::none, true);
}

void connect_cantilever_wizard_signals(kvoqt::ui::workflow_wizard_base_qt& wizard,
                                       kvostd::workflow::cantilever_calibration_workflow& workflow,
                                       std::function<void(cantilever_wizard_state)> update_ui,
                                       tolvo::sigslot_scoped_connections& connections) {
    auto* base = &wizard;
    connections.add(workflow.signals_pi().on_state_changed.connect(
        [base, update_ui = std::move(update_ui)](cantilever_wizard_state state) {
            // The callback and the state are captured by copy, because the posted call can run
            // after this slot has returned.
            base->post_to_ui_thread([update_ui, state] { update_ui(state); });
        }));
    auto& cantilever_type = workflow.cantilever_environment().properties().cantilever_type_;
    auto* w = &workflow;
    connections.add(cantilever_type.value_changed().connect(
        [w](const kvostd::controller::cantilever_type& cantilever) { apply_nominal_spring_constant(*w, cantilever); }));
    // Read after connecting: a change that comes in between reaches the slot instead of being
    // missed. The workflow's state has no such first report, so update_ui first runs at the next
    // state change.
    apply_nominal_spring_constant(workflow, cantilever_type.get_value());
}

void route_cantilever_step(kvoqt::ui::workflow_wizard_step_qt& step,
                           kvostd::workflow::cantilever_calibration_workflow& workflow,
                           tolvo::sigslot_scoped_connections& routes) {
    // Each call adds three connections, so a page that serves two states needs routing once, not
    // once per state.
    auto* w = &workflow;
    routes.add(step.next_signal().connect([w] { w->next(); }));
    routes.add(step.back_signal().connect([w] { w->back(); }));
    routes.add(step.cancel_signal().connect([w] { w->abort(); }));
}

void announce_cantilever_medium(kvostd::workflow::cantilever_calibration_workflow& workflow) {
    auto& medium = workflow.cantilever_environment().properties().medium_;
    // Emits directly instead of setting the property, since the value itself does not change.
    medium.value_changed().emit(medium.get_value());
}

kvoqt::ui::workflow_wizard_step_qt* cantilever_wizard_page(cantilever_wizard_state state,
                                                           const cantilever_wizard_pages& pages) {
    // The pointers are passed through as given: with one page in both laser fields, either laser
    // state returns that page, and a field left null returns null just like a state without a
    // page.
    switch (state) {
        case cantilever_wizard_state::idle_environment:
            return pages.environment;
        case cantilever_wizard_state::idle_laser_align_0:
            return pages.laser_alignment_0;
        case cantilever_wizard_state::idle_laser_align_1:
            return pages.laser_alignment_1;
        case cantilever_wizard_state::idle_thermal_tune:
            return pages.thermal_tune;
        case cantilever_wizard_state::idle_take_picture:
            return pages.image_capture;
        case cantilever_wizard_state::idle_stage_move:
            return pages.stage_move;
        case cantilever_wizard_state::idle_comp_dc:
            return pages.comp_dc;
        case cantilever_wizard_state::idle_deflection_sens_calib:
            return pages.deflection_sensitivity;
        default:
            return nullptr;
    }
}

}  // namespace kelvora::my_ozu::view
