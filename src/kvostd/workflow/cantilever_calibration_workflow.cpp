/*
 * Runs the cantilever calibration wizard as a state machine and forwards the public class to it
 * through a pimpl. Operator calls become events for the machine, whose table decides whether a
 * step changes; an event without a row for the current step has no effect. State signals of the
 * thermal tune, cross-talk compensation and deflection sensitivity enter through the same path and
 * toggle a step between its idle and running form. The table's actions call back into the
 * implementation to emit signals and to start or abort the laser alignment. The step workflows are
 * held by reference, and the connections to them have to go before the rest of the object.
 */
#include "kvostd/workflow/cantilever_calibration_workflow.h"

#include <stdexcept>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/cantilever_calibration_workflow_impl.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"

namespace kelvora::kvostd::workflow {

namespace {

using wizard_sm = cantilever_calibration_workflow_sm;
using wizard_state = cantilever_calibration_workflow_common::state;

void cantilever_calibration_trace(const char* text) {
    util::log(util::log_level::debug, "cantilever_calibration_workflow_impl", text);
}

}  // namespace

// The slots capture this, so they are connected in the body, when every member is bound: a report
// that arrives at once from a step's thread finds a complete object. Nothing is asked of the steps
// here, so one that is already running shows only with its next report.
cantilever_calibration_workflow_impl::cantilever_calibration_workflow_impl(
    lens_stage_correlation_workflow& lens_correlation, cantilever_environment_workflow& environment,
    laser_align_workflow& laser_align, thermal_tune_workflow& thermal_tune,
    deflection_sensitivity_workflow& deflection_sensitivity, comp_dc_workflow& comp_dc)
    : sm_(*this, app_framework::run_at_once()),
      lens_stage_correlation_(lens_correlation),
      cantilever_environment_(environment),
      laser_align_(laser_align),
      thermal_tune_(thermal_tune),
      deflection_sensitivity_(deflection_sensitivity),
      comp_dc_(comp_dc) {
    // The value a step emits is not used: the thermal tune reports `running`
    // more than once in one run, and only the step's own answer is current.
    connections_.add(
        thermal_tune_.signals_pi().on_state_changed.connect([this](auto) { follow_step(thermal_tune_.idle()); }));
    connections_.add(comp_dc_.signals_pi().state_changed.connect([this](auto) { follow_step(comp_dc_.idle()); }));
    connections_.add(deflection_sensitivity_.signals_pi().on_state_changed.connect(
        [this](auto) { follow_step(deflection_sensitivity_.idle()); }));
    // Bypasses the machine: the step stays the same and its value is published again, so listeners
    // must expect the same state twice in a row.
    connections_.add(deflection_sensitivity_.signals_pi().on_calibrated_changed.connect([this] { emit_state(); }));
}

// connections_ is also the last member and would be destroyed first anyway; the explicit clear
// keeps that order even if members are moved.
cantilever_calibration_workflow_impl::~cantilever_calibration_workflow_impl() {
    connections_.clear();
}

// Nothing is rolled back: if the second call throws, the environment step has already been
// initialised.
void cantilever_calibration_workflow_impl::init(const deflection_sensitivity_workflow_common::init_config& config) {
    cantilever_environment_.init();
    deflection_sensitivity_.init(config);
}

// The state values do not climb along the pass: from take picture (6) this goes to the second
// laser alignment (3), then to stage move (8).
void cantilever_calibration_workflow_impl::next() {
    process(wizard_sm::next_e{});
}

// The environment step and idle_s have no row for this event, so going back ends at the
// environment step and does not leave the wizard.
void cantilever_calibration_workflow_impl::back() {
    process(wizard_sm::back_e{});
}

// From cross-talk compensation (9) the row enters idle_s and its action raises goto_environment_e,
// so listeners get 1 without a 0 before it. From the environment step they get 0.
void cantilever_calibration_workflow_impl::abort() {
    process(wizard_sm::abort_e{});
}

// From thermal tune (4) to stage move (8) listeners see 0, then 8. From idle_s the leave event
// finds no row and only the goto acts; from a running step neither event has a row, so the wizard
// stays.
template <class StepState, class GotoEvent>
void cantilever_calibration_workflow_impl::go_to(const char* trace) {
    cantilever_calibration_trace(trace);
    // Without this return the step would be left and entered again, which emits 0 in between and,
    // at the first laser alignment, aborts and restarts the alignment.
    if (sm_.current_state() == machine::state_index<StepState>) return;
    // Two events, each under the locks on its own: another thread's event
    // may come between them, and both are then taken or dropped by the state
    // it left.
    process(wizard_sm::leave_e{});
    process(GotoEvent{});
}

void cantilever_calibration_workflow_impl::goto_environment() {
    go_to<wizard_sm::idle_environment_s, wizard_sm::goto_environment_e>("goto_environment()");
}

// Called at the second laser alignment, this is a real jump: that step is left, its alignment
// aborted, and a new one started at the first step.
void cantilever_calibration_workflow_impl::goto_laser_align() {
    go_to<wizard_sm::idle_laser_align_0_s, wizard_sm::goto_laser_align_e>("goto_laser_align()");
}

void cantilever_calibration_workflow_impl::goto_thermal_tune() {
    go_to<wizard_sm::idle_thermal_tune_s, wizard_sm::goto_thermal_tune_e>("goto_thermal_tune()");
}

void cantilever_calibration_workflow_impl::goto_take_picture() {
    go_to<wizard_sm::idle_take_picture_s, wizard_sm::goto_take_picture_e>("goto_take_picture()");
}

void cantilever_calibration_workflow_impl::goto_stage_move() {
    go_to<wizard_sm::idle_stage_move_s, wizard_sm::goto_stage_move_e>("goto_stage_move()");
}

void cantilever_calibration_workflow_impl::goto_comp_dc() {
    go_to<wizard_sm::idle_comp_dc_s, wizard_sm::goto_comp_dc_e>("goto_comp_dc()");
}

void cantilever_calibration_workflow_impl::goto_deflection_sens_calib() {
    go_to<wizard_sm::idle_deflection_sens_calib_s, wizard_sm::goto_deflection_sens_calib_e>(
        "goto_deflection_sens_calib()");
}

// The states are mapped one by one because the enum and the machine's state list differ in order:
// the second laser alignment has value 3 but stands eighth in the list. A state added to the
// machine needs a case here, or status(), idle() and emit_state() throw once it is reached.
cantilever_calibration_workflow_common::state cantilever_calibration_workflow_impl::status() const {
    switch (sm_.current_state_unlocked()) {
        case machine::state_index<wizard_sm::idle_s>:
            return wizard_state::idle;
        case machine::state_index<wizard_sm::idle_environment_s>:
            return wizard_state::idle_environment;
        case machine::state_index<wizard_sm::idle_laser_align_0_s>:
            return wizard_state::idle_laser_align_0;
        case machine::state_index<wizard_sm::idle_laser_align_1_s>:
            return wizard_state::idle_laser_align_1;
        case machine::state_index<wizard_sm::idle_thermal_tune_s>:
            return wizard_state::idle_thermal_tune;
        case machine::state_index<wizard_sm::running_thermal_tune_s>:
            return wizard_state::running_thermal_tune;
        case machine::state_index<wizard_sm::idle_take_picture_s>:
            return wizard_state::idle_take_picture;
        case machine::state_index<wizard_sm::running_take_picture_s>:
            return wizard_state::running_take_picture;
        case machine::state_index<wizard_sm::idle_stage_move_s>:
            return wizard_state::idle_stage_move;
        case machine::state_index<wizard_sm::idle_comp_dc_s>:
            return wizard_state::idle_comp_dc;
        case machine::state_index<wizard_sm::running_comp_dc_s>:
            return wizard_state::running_comp_dc;
        case machine::state_index<wizard_sm::idle_deflection_sens_calib_s>:
            return wizard_state::idle_deflection_sens_calib;
        case machine::state_index<wizard_sm::running_deflection_sens_calib_s>:
            return wizard_state::running_deflection_sens_calib;
        default:
            KVO_THROW(std::runtime_error("cantilever_calibration_workflow_impl::status() missing state"));
    }
}

// Lists the running states, so a new running state counts as idle until it is added here. State 0,
// outside the wizard, is idle too.
bool cantilever_calibration_workflow_impl::idle() const {
    switch (status()) {
        case wizard_state::running_thermal_tune:
        case wizard_state::running_take_picture:
        case wizard_state::running_comp_dc:
        case wizard_state::running_deflection_sens_calib:
            return false;
        default:
            return true;
    }
}

// Reads the state at the moment of emission, so a table action has to run after the machine has
// taken the row's target.
void cantilever_calibration_workflow_impl::emit_state() {
    state_changed_.emit(status());
}

// The row has already reached the environment step, so a slot of done that asks status() gets 1,
// before the state signal announces it.
void cantilever_calibration_workflow_impl::emit_done() {
    done_.emit();
    emit_state();
}

void cantilever_calibration_workflow_impl::start_laser_align() {
    laser_align_.start();
}

// Exit action of both laser steps, hence called for next() and back() as well as for an abort,
// whether or not the alignment has ended by itself.
void cantilever_calibration_workflow_impl::stop_laser_align() {
    laser_align_.abort();
}

// Repeated reports are harmless: the first `running` moves thermal tune from 4 to 5, a second
// finds no step_start_e row at 5, and the idle report returns it to 4. The event does not carry
// which workflow reported; the step shown selects the row, and steps without a running form ignore
// it.
void cantilever_calibration_workflow_impl::follow_step(bool step_idle) {
    if (step_idle)
        process(wizard_sm::step_done_e{});
    else
        process(wizard_sm::step_start_e{});
}

// Asks the step workflows anew on each call and does not depend on the step the wizard stands at.
bool cantilever_calibration_workflow_impl::calibrated() const {
    if (!thermal_tune_.calibrated()) {
        cantilever_calibration_trace("calibrated()  !thermal_tune_.calibrated()");
        return false;
    }
    if (!comp_dc_.calibrated()) {
        cantilever_calibration_trace("calibrated()  !comp_dc_.calibrated()");
        return false;
    }
    if (!deflection_sensitivity_.calibrated()) {
        cantilever_calibration_trace("calibrated()  !deflection_sensitivity_.calibrated()");
        return false;
    }
    return true;
}

// signals_ is built from the signals inside impl_, so impl_ must stay declared before it. The
// entries are positional and have to follow the order of the signals struct.
cantilever_calibration_workflow::cantilever_calibration_workflow(
    lens_stage_correlation_workflow& lens_correlation, cantilever_environment_workflow& environment,
    laser_align_workflow& laser_align, thermal_tune_workflow& thermal_tune,
    deflection_sensitivity_workflow& deflection_sensitivity, comp_dc_workflow& comp_dc)
    : workflow_module_base("cantilever_calibration_workflow"),
      impl_(std::make_unique<cantilever_calibration_workflow_impl>(lens_correlation, environment, laser_align,
                                                                   thermal_tune, deflection_sensitivity, comp_dc)),
      signals_{signal_ref<void()>(impl_->unused_),
               signal_ref<void(cantilever_calibration_workflow_common::state)>(impl_->state_changed_),
               signal_ref<void()>(impl_->done_)} {}

// Defaulted here, where the implementation type is complete, as unique_ptr needs to delete it.
cantilever_calibration_workflow::~cantilever_calibration_workflow() = default;

void cantilever_calibration_workflow::init(const deflection_sensitivity_workflow_common::init_config& config) {
    impl_->init(config);
}

void cantilever_calibration_workflow::next() {
    impl_->next();
}

void cantilever_calibration_workflow::back() {
    impl_->back();
}

void cantilever_calibration_workflow::abort() {
    impl_->abort();
}

void cantilever_calibration_workflow::goto_environment() {
    impl_->goto_environment();
}

void cantilever_calibration_workflow::goto_laser_align() {
    impl_->goto_laser_align();
}

void cantilever_calibration_workflow::goto_thermal_tune() {
    impl_->goto_thermal_tune();
}

void cantilever_calibration_workflow::goto_take_picture() {
    impl_->goto_take_picture();
}

void cantilever_calibration_workflow::goto_stage_move() {
    impl_->goto_stage_move();
}

void cantilever_calibration_workflow::goto_comp_dc() {
    impl_->goto_comp_dc();
}

void cantilever_calibration_workflow::goto_deflection_sens_calib() {
    impl_->goto_deflection_sens_calib();
}

cantilever_calibration_workflow_common::state cantilever_calibration_workflow::status() const {
    return impl_->status();
}

bool cantilever_calibration_workflow::idle() const {
    return impl_->idle();
}

bool cantilever_calibration_workflow::calibrated() const {
    return impl_->calibrated();
}

// This and the next four accessors return the workflows passed to the constructor; the wizard does
// not own them.
cantilever_environment_workflow& cantilever_calibration_workflow::cantilever_environment() {
    return impl_->cantilever_environment_;
}

laser_align_workflow& cantilever_calibration_workflow::laser_align() {
    return impl_->laser_align_;
}

thermal_tune_workflow& cantilever_calibration_workflow::thermal_tune() {
    return impl_->thermal_tune_;
}

deflection_sensitivity_workflow& cantilever_calibration_workflow::deflection_sensitivity() {
    return impl_->deflection_sensitivity_;
}

comp_dc_workflow& cantilever_calibration_workflow::comp_dc() {
    return impl_->comp_dc_;
}

// The struct is a member, so the reference must not be used after the wizard is gone.
cantilever_calibration_workflow::signals& cantilever_calibration_workflow::signals_pi() {
    return signals_;
}

}  // namespace kelvora::kvostd::workflow
