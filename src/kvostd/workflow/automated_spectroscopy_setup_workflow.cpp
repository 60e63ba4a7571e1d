/*
 * Passes each step request and query on to an implementation object that the module creates and
 * owns, and keeps no step logic of its own. The signals it hands out refer into that object, so
 * they are valid just as long as the module lives. Step requests leave a trace before they are
 * forwarded, while queries and the meta state setter leave none here.
 */
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"

#include <string>

#include <boost/current_function.hpp>

#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const setup_module_logger = "automated_spectroscopy_setup_workflow";

void trace_setup_module(const std::string& text) {
    util::log(util::log_level::info, setup_module_logger, text);
}

}  // namespace

// signals_ is filled from impl_, so impl_ must stay declared before it in the class: members are
// built in declaration order, whatever this list says.
automated_spectroscopy_setup_workflow::automated_spectroscopy_setup_workflow(
    automated_spec_workflow& automated_spec, tolvo::sigslot_unorderedslots::signal<void()>& correlation_done)
    : workflow_module_base("automated_spectroscopy_setup_workflow"),
      impl_(std::make_unique<automated_spectroscopy_setup_workflow_impl>(automated_spec, correlation_done)),
      signals_(impl_->signals_pi()) {}

automated_spectroscopy_setup_workflow::~automated_spectroscopy_setup_workflow() {
    trace_setup_module(BOOST_CURRENT_FUNCTION);
    try {
        // Runs while impl_ still exists, so from a middle step, such as stage_move, listeners
        // still hear the return to define_measurement.
        abort();
    } catch (...) {
        // A destructor must not throw; a slot's failure is only logged.
        util::log(util::log_level::error, setup_module_logger, "Exception: " + util::exception_report());
    }
}

void automated_spectroscopy_setup_workflow::abort() {
    trace_setup_module(BOOST_CURRENT_FUNCTION);
    impl_->abort();
}

void automated_spectroscopy_setup_workflow::back() {
    trace_setup_module(BOOST_CURRENT_FUNCTION);
    impl_->back();
}

void automated_spectroscopy_setup_workflow::next() {
    trace_setup_module(BOOST_CURRENT_FUNCTION);
    impl_->next();
}

void automated_spectroscopy_setup_workflow::goto_measurement_definition() {
    trace_setup_module(BOOST_CURRENT_FUNCTION);
    impl_->goto_measurement_definition();
}

void automated_spectroscopy_setup_workflow::goto_stage_move() {
    trace_setup_module(BOOST_CURRENT_FUNCTION);
    impl_->goto_stage_move();
}

void automated_spectroscopy_setup_workflow::goto_take_image() {
    trace_setup_module(BOOST_CURRENT_FUNCTION);
    impl_->goto_take_image();
}

void automated_spectroscopy_setup_workflow::goto_setup_spectroscopy() {
    trace_setup_module(BOOST_CURRENT_FUNCTION);
    impl_->goto_setup_spectroscopy();
}

automated_spectroscopy_setup_workflow::state_type automated_spectroscopy_setup_workflow::state() const {
    return impl_->state();
}

bool automated_spectroscopy_setup_workflow::is_setting_up() const {
    return state() != state_type::spectroscopy_running;
}

automated_spectroscopy_setup_workflow::meta_state_type automated_spectroscopy_setup_workflow::meta_state() const {
    return impl_->meta_state();
}

// Does not pass through the state machine, so the value is taken at whatever step the set-up
// stands, also during a running measurement.
void automated_spectroscopy_setup_workflow::meta_state(meta_state_type value) {
    impl_->meta_state(value);
}

automated_spec_workflow& automated_spectroscopy_setup_workflow::automated_spec() const {
    return impl_->automated_spec();
}

}  // namespace kelvora::kvostd::workflow
