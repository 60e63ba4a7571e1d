/*
 * Turns the wizard's requests and the automated workflow's state reports into events of one state
 * machine. The machine calls back into sm_update_a and sm_abort_a, which report the step reached
 * or carry an abort through to the first step. The meta state runs beside the machine: no
 * transition touches it.
 */
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_impl.h"

#include <stdexcept>
#include <string>

#include <boost/current_function.hpp>
#include <fmt/format.h>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const setup_logger = "automated_spectroscopy_setup_workflow_impl";

void setup_debug(const std::string& text) {
    util::log(util::log_level::debug, setup_logger, text);
}

using setup_sm = automated_spectroscopy_setup_workflow_sm;
using setup_wrapper = app_framework::state_machine_wrapper<setup_sm>;

}  // namespace

// The slots are connected in the body, when all members exist, because a signal may fire on
// another thread as soon as its slot is connected.
automated_spectroscopy_setup_workflow_impl::automated_spectroscopy_setup_workflow_impl(
    automated_spec_workflow& automated_spec, signal<void()>& correlation_done)
    : automated_spec_(automated_spec), correlation_done_(correlation_done), sm_(*this, app_framework::run_at_once()) {
    auto source = automated_spec_.signals_pi();
    connections_.add(source.on_state_changed.connect(
        [this](automated_spec_workflow_common::state) { on_automated_state_changed(); }));
    // on_aborted and on_done change the meta state alone; the step follows from on_state_changed.
    connections_.add(source.on_aborted.connect([this] { meta_state(meta_state_type::editable); }));
    connections_.add(source.on_done.connect([this] { meta_state(meta_state_type::read_only); }));
    connections_.add(correlation_done_.connect([this] { on_correlation_done(); }));
}

automated_spectroscopy_setup_workflow_impl::~automated_spectroscopy_setup_workflow_impl() {
    // Before anything else goes: a slot running on another thread finishes
    // first, and none runs afterwards.
    connections_.clear();
}

// The table has no next_e row for spectroscopy_setup_s, so next cannot enter the running step;
// that takes start_e.
void automated_spectroscopy_setup_workflow_impl::next() {
    sm_.process_event(setup_sm::next_e{});
}

void automated_spectroscopy_setup_workflow_impl::back() {
    sm_.process_event(setup_sm::back_e{});
}

void automated_spectroscopy_setup_workflow_impl::abort() {
    sm_.process_event(setup_sm::abort_e{});
}

void automated_spectroscopy_setup_workflow_impl::goto_measurement_definition() {
    // exit_step_e leads from a set-up step to idle_s, where the goto rows begin. While running
    // neither event has a row, so the step stays. A goto to the current step still reports: from
    // stage_move_s the path is idle_s, stage_move_s, and 1 is emitted again.
    sm_.process_events_in_turn(setup_sm::exit_step_e{}, setup_sm::goto_measurement_definition_e{});
}

void automated_spectroscopy_setup_workflow_impl::goto_stage_move() {
    sm_.process_events_in_turn(setup_sm::exit_step_e{}, setup_sm::goto_stage_move_e{});
}

void automated_spectroscopy_setup_workflow_impl::goto_take_image() {
    sm_.process_events_in_turn(setup_sm::exit_step_e{}, setup_sm::goto_take_image_e{});
}

void automated_spectroscopy_setup_workflow_impl::goto_setup_spectroscopy() {
    sm_.process_events_in_turn(setup_sm::exit_step_e{}, setup_sm::goto_setup_spectroscopy_e{});
}

automated_spectroscopy_setup_workflow_impl::state_type automated_spectroscopy_setup_workflow_impl::state() const {
    // Read once, so that all comparisons look at the same step even if another thread moves the
    // machine meanwhile.
    const auto current = sm_.current_state();
    if (current == setup_wrapper::state_index<setup_sm::define_measurement_s>) return state_type::define_measurement;
    if (current == setup_wrapper::state_index<setup_sm::stage_move_s>) return state_type::stage_move;
    if (current == setup_wrapper::state_index<setup_sm::image_capture_s>) return state_type::image_capture;
    if (current == setup_wrapper::state_index<setup_sm::spectroscopy_setup_s>) return state_type::spectroscopy_setup;
    if (current == setup_wrapper::state_index<setup_sm::spectroscopy_running_s>)
        return state_type::spectroscopy_running;
    KVO_THROW(std::runtime_error("Invalid Workflow Setup State"));
}

bool automated_spectroscopy_setup_workflow_impl::idle() const {
    return state() != state_type::spectroscopy_running;
}

void automated_spectroscopy_setup_workflow_impl::meta_state(meta_state_type value) {
    setup_debug(fmt::format("meta_state()  state: {} ", static_cast<int>(value)));
    // Stored before the emit, so a slot that asks meta_state() already gets the new value.
    meta_state_.store(value);
    on_meta_state_changed_.emit(value);
}

void automated_spectroscopy_setup_workflow_impl::sm_update_a() {
    setup_debug(BOOST_CURRENT_FUNCTION);
    // No row with update_a ends in idle_s, so state() does not throw here.
    on_state_changed_.emit(state());
}

void automated_spectroscopy_setup_workflow_impl::sm_abort_a() {
    setup_debug(BOOST_CURRENT_FUNCTION);
    sm_.process_event(setup_sm::goto_measurement_definition_e{});
}

// Each event has a single row, so repeated reports do no harm: after the first start_e has led
// from spectroscopy_setup_s to running, further busy reports find no row.
void automated_spectroscopy_setup_workflow_impl::on_automated_state_changed() {
    // Asked before taking this machine's locks: see the header.
    if (automated_spec_.idle())
        sm_.process_event(setup_sm::sub_step_exit_e{});
    else
        sm_.process_event(setup_sm::start_e{});
}

void automated_spectroscopy_setup_workflow_impl::on_correlation_done() {
    setup_debug("lens_correlation_.signals_pi().on_done(), clearing automated_spec_.experiment_image({});");
    // Sends no event, so the step stays and this machine's locks are not taken around the call.
    automated_spec_.experiment_image({});
}

}  // namespace kelvora::kvostd::workflow
