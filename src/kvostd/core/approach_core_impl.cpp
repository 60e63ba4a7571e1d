/*
 * Drives the approach, advance, retract, home and withdraw motions through a state machine and
 * keeps the parameter block they use. A motion event leads from idle to running, where the action
 * writes the block to the accessors and starts the motor. A completion handler or an abort ends
 * the run; both lead into the same wait for the controller, after which idle is reported. The
 * actions post the follow-up events themselves, so a changed step must still post the event that
 * leads to the next state.
 */
#include "kvostd/core/approach_core_impl.h"

#include <boost/current_function.hpp>
#include <fmt/format.h>

#include <exception>

#include "kvostd/approach/approach_accessor.h"
#include "kvostd/controller/controller_accessor.h"
#include "kvostd/controller/zcontroller_accessor.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/controller_idle_wait.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

namespace {

constexpr const char* logger_name = "approach_core_impl";

void debug(const std::string& text) { util::log(util::log_level::debug, logger_name, text); }

}  // namespace

// ------------------------------------------------------------ machine

void approach_core_sm::start_a::operator()(approach_core_impl& impl, const approach_e&) const { impl.sm_approach(); }
void approach_core_sm::start_a::operator()(approach_core_impl& impl, const advance_e&) const { impl.sm_advance(); }
void approach_core_sm::start_a::operator()(approach_core_impl& impl, const retract_e&) const { impl.sm_retract(); }
void approach_core_sm::start_a::operator()(approach_core_impl& impl, const home_e&) const { impl.sm_home(); }
void approach_core_sm::start_a::operator()(approach_core_impl& impl, const withdraw_e&) const { impl.sm_withdraw(); }

void approach_core_sm::stop_a::operator()(approach_core_impl& impl, const abort_e&) const { impl.sm_stop(); }

// A template because two rows share this wait: run_done_e after a finished run and abort_done_e
// after a stopped one.
template <class Event>
void approach_core_sm::wait_for_idle_a::operator()(approach_core_impl& impl, const Event&) const {
    impl.sm_wait_for_idle_state();
}

void approach_core_sm::report_state_a::operator()(approach_core_impl& impl, const entered_idle_e&) const {
    impl.sm_report_state();
}

// ------------------------------------------------------------ implementation

approach_core_impl::approach_core_impl(com_core& com)
    : com_(com),
      approach_(com.approach()),
      zcontroller_(com.zcontroller()),
      controller_(com.controller()),
      sm_(*this, app_framework::run_at_once()) {}

// Once the last owner is gone, a pending completion handler can no longer lock its weak pointer,
// so the run has to be ended from here with abort_e. The catch keeps an exception from leaving the
// destructor, which would terminate the program.
approach_core_impl::~approach_core_impl() {
    try {
        sm_.process_event(approach_core_sm::abort_e{});
    } catch (...) {
        util::log(util::log_level::error, logger_name, "Exception: " + util::exception_report());
    }
}

void approach_core_impl::parameters(const approach_parameters& block) {
    {
        std::lock_guard lock(parameters_mutex_);
        parameters_ = block;
    }
    // Called after the lock is released: write_parameters() takes the same mutex through
    // parameters(), and std::mutex is not recursive.
    write_parameters();
}

approach_parameters approach_core_impl::parameters() const {
    std::lock_guard lock(parameters_mutex_);
    return parameters_;
}

void approach_core_impl::update_parameters() {
    approach_parameters block;
    block.approach_mode = approach_.afm_approach_mode();
    block.motor_source = approach_.afm_motor_source();
    block.step_by_step_slope = approach_.afm_step_by_step_slope();
    block.step_by_step_speed = approach_.afm_step_by_step_speed();
    block.max_steps = approach_.approach_max_steps();
    block.approach_position = approach_.approach_pos();
    block.approach_speed = approach_.approach_speed();
    block.auto_start_imaging = approach_.auto_start_imaging();
    block.withdraw_steps = approach_.withdraw_steps();
    block.setpoint = zcontroller_.setpoint();
    // The lock covers the assignment alone. The accessor reads above fill a local block, so a
    // reader of parameters() gets the old block or the new one as a whole and doesn't wait for the
    // device.
    std::lock_guard lock(parameters_mutex_);
    parameters_ = block;
}

void approach_core_impl::write_parameters() {
    // Works on a copy, so the mutex is free during the accessor calls and one pass can't mix
    // values of two blocks.
    const approach_parameters block = parameters();
    approach_.afm_approach_mode(block.approach_mode);
    approach_.afm_motor_source(block.motor_source);
    approach_.afm_step_by_step_slope(block.step_by_step_slope);
    approach_.afm_step_by_step_speed(block.step_by_step_speed);
    approach_.approach_max_steps(block.max_steps);
    approach_.approach_pos(block.approach_position);
    approach_.approach_speed(block.approach_speed);
    approach_.auto_start_imaging(block.auto_start_imaging);
    approach_.withdraw_steps(block.withdraw_steps);
    zcontroller_.setpoint(block.setpoint);
}

// Folds the four machine states into two. Stopping and waiting for the controller count as busy:
// in entering_idle_s the motor run has ended, yet callers still see busy until entered_idle_e is
// processed. A state added to the machine must be added here too, or this throws.
approach_core_common::state approach_core_impl::state() const {
    const auto current = sm_.current_state();
    using wrapper = app_framework::state_machine_wrapper<approach_core_sm>;
    if (current == wrapper::state_index<approach_core_sm::idle_s>) return approach_core_common::state::idle;
    if (current == wrapper::state_index<approach_core_sm::running_s> ||
        current == wrapper::state_index<approach_core_sm::aborting_s> ||
        current == wrapper::state_index<approach_core_sm::entering_idle_s>)
        return approach_core_common::state::busy;
    KVO_THROW(util::kvo_exception<>("Unknown state"));
}

void approach_core_impl::emit_state() { state_changed_.emit(state()); }

// The core must be owned by a shared_ptr when this is called; otherwise weak_from_this() is empty
// and the handler would return without ending the run.
approach::approach_accessor::stop_callback approach_core_impl::completion(done_signal_member signal, bool log_reason) {
    // The accessor may keep the handler until the motor stops, after the
    // core is gone; it runs on the status-poll thread, where nobody would
    // know whose failure an escaping exception was.
    return [weak = weak_from_this(), signal, log_reason](approach::approach_accessor::stop_event_reason reason) {
        // Holds the core alive until the handler returns. If the other owners let go meanwhile,
        // the destructor runs on this thread.
        const auto self = weak.lock();
        if (!self) return;
        try {
            if (log_reason)
                debug(fmt::format("{} - approach ended with reason: \"{}\"", BOOST_CURRENT_FUNCTION,
                                  static_cast<int>(reason)));
            // The machine gets run_done_e before the listeners hear of the end. If processing it
            // throws, the signal is not emitted and the exception is logged.
            self->sm_.process_event(approach_core_sm::run_done_e{});
            ((*self).*signal).emit(reason);
        } catch (...) {
            util::log(util::log_level::error, logger_name, "Exception: " + util::exception_report());
        }
    };
}

void approach_core_impl::sm_approach() {
    debug(fmt::format("{} - start", BOOST_CURRENT_FUNCTION));
    // Busy is announced before the parameters are written and the motor is started, so a failure
    // in either comes after listeners were told.
    emit_state();
    write_parameters();
    approach_.start_approach(completion(&approach_core_impl::approach_done_, true));
    debug(fmt::format("{} - end", BOOST_CURRENT_FUNCTION));
}

void approach_core_impl::sm_advance() {
    emit_state();
    write_parameters();
    // Takes no completion handler, and neither does start_retract(), so no run_done_e is posted
    // for these two motions; abort_e is the event that leads them out of running_s.
    approach_.start_advance();
}

void approach_core_impl::sm_retract() {
    emit_state();
    write_parameters();
    approach_.start_retract();
}

void approach_core_impl::sm_home() {
    emit_state();
    write_parameters();
    approach_.start_home(completion(&approach_core_impl::home_done_, false));
}

void approach_core_impl::sm_withdraw() {
    emit_state();
    write_parameters();
    approach_.start_withdraw(completion(&approach_core_impl::withdraw_done_, false));
}

void approach_core_impl::sm_stop() {
    approach_.stop();
    // Posted as soon as stop() returns; the wait for the controller belongs to the action of the
    // next row.
    sm_.process_event(approach_core_sm::abort_done_e{});
}

void approach_core_impl::sm_wait_for_idle_state() {
    // Taken here because inside the lambda below the macro would name the lambda's call operator.
    const char* self = BOOST_CURRENT_FUNCTION;
    debug(fmt::format("{} - start", self));
    debug(fmt::format("{} - waiting for idle state", self));
    int last_state = 0;
    const auto result = wait_for_controller_idle(
        controller_, [this] { return com_.is_connected(); },
        [&](int state) {
            last_state = state;
            debug(fmt::format("{} - system_state:: \"{}\"", self, state));
        });
    // A controller that never gets idle must not keep the core busy for
    // ever: the core goes on as after idle and says why.
    switch (result) {
        case controller_idle_wait_result::idle:
            debug(fmt::format("{} - waiting for idle state done", self));
            break;
        case controller_idle_wait_result::not_connected:
            util::log(util::log_level::warning, logger_name,
                      fmt::format("{} - waiting for idle state ended: controller not connected", self));
            break;
        case controller_idle_wait_result::timed_out:
            util::log(util::log_level::error, logger_name,
                      fmt::format("{} - waiting for idle state timed out, system_state: \"{}\"", self, last_state));
            break;
    }
    // Posted after each of the three results. Without it the machine would stay in
    // entering_idle_s, which has no other row, and would take no further motion.
    sm_.process_event(approach_core_sm::entered_idle_e{});
}

void approach_core_impl::sm_report_state() { emit_state(); }

}  // namespace kelvora::kvostd::core
