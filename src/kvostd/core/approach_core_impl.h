/*
 * Declares the approach state machine and the core that carries out its actions. The table is a
 * cycle: idle_s, running_s, then entering_idle_s either directly or by way of aborting_s, and back
 * to idle_s. Callers put events in through process(), and the actions call back into the public
 * sm_ methods of the core. The core holds the parameters, the signals for listeners and the
 * machine itself.
 */
#pragma once

#include <memory>
#include <mutex>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/core/approach_core_common.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::controller {
class controller_accessor;
class zcontroller_accessor;
}  // namespace kelvora::kvostd::controller

namespace kelvora::kvostd::core {

class com_core;
class approach_core_impl;

// Guards and actions carry no log names.
class approach_core_sm : public app_framework::machine_definition<approach_core_impl> {
public:
    // Motion events have rows from this state alone, so a second motion can't start while one is
    // running or being stopped.
    struct idle_s {};
    struct running_s {};
    struct aborting_s {};
    // Kept apart from idle_s so that the next motion has to wait until the controller has settled
    // or the wait has given up.
    struct entering_idle_s {};

    struct approach_e {};
    struct advance_e {};
    struct retract_e {};
    struct home_e {};
    struct withdraw_e {};
    struct abort_e {};
    // Comes from a completion handler and has a row from running_s alone; once an abort has moved
    // the machine on, it no longer matches a transition.
    struct run_done_e {};
    // Posted by sm_stop() itself, not by callers.
    struct abort_done_e {};
    struct entered_idle_e {};

    // Accepts unconditionally, so the source state alone decides whether a motion may start.
    struct accept_g {
        template <class Event>
        bool operator()(approach_core_impl&, const Event&) const {
            return true;
        }
    };
    // One overload per motion event; a new motion needs its event, an overload here and a row in
    // the table.
    struct start_a {
        void operator()(approach_core_impl& impl, const approach_e&) const;
        void operator()(approach_core_impl& impl, const advance_e&) const;
        void operator()(approach_core_impl& impl, const retract_e&) const;
        void operator()(approach_core_impl& impl, const home_e&) const;
        void operator()(approach_core_impl& impl, const withdraw_e&) const;
    };
    struct stop_a {
        void operator()(approach_core_impl& impl, const abort_e&) const;
    };
    struct wait_for_idle_a {
        template <class Event>
        void operator()(approach_core_impl& impl, const Event&) const;
    };
    struct report_state_a {
        void operator()(approach_core_impl& impl, const entered_idle_e&) const;
    };

    using states = state_list<idle_s, running_s, aborting_s, entering_idle_s>;
    // clang-format off
    using table = transition_table<
        //  source           event           guard             target           action
        row<idle_s,          approach_e,     guard<accept_g>,  running_s,       start_a>,
        row<idle_s,          advance_e,      guard<accept_g>,  running_s,       start_a>,
        row<idle_s,          retract_e,      guard<accept_g>,  running_s,       start_a>,
        row<idle_s,          home_e,         guard<accept_g>,  running_s,       start_a>,
        row<idle_s,          withdraw_e,     guard<accept_g>,  running_s,       start_a>,
        row<running_s,       abort_e,                          aborting_s,      stop_a>,
        row<running_s,       run_done_e,                       entering_idle_s, wait_for_idle_a>,
        row<aborting_s,      abort_done_e,                     entering_idle_s, wait_for_idle_a>,
        row<entering_idle_s, entered_idle_e,                   idle_s,          report_state_a>>;
    // clang-format on
};

// Has to be created as a shared_ptr, since the completion handlers reach it through
// weak_from_this().
class approach_core_impl : public std::enable_shared_from_this<approach_core_impl> {
public:
    using done_signal = tolvo::sigslot_unorderedslots::signal<approach_core_common::done_signature>;
    using state_signal = tolvo::sigslot_unorderedslots::signal<approach_core_common::state_signature>;

    explicit approach_core_impl(com_core& com);
    // Stops a motion still running and waits for the controller.
    ~approach_core_impl();

    // Which events have an effect depends on the current state; see the table above.
    template <class Event>
    void process(const Event& event) {
        sm_.process_event(event);
    }
    // Stores the block and then writes it to the accessors at once. Starting a motion writes it
    // again.
    void parameters(const approach_parameters& block);
    approach_parameters parameters() const;
    // The opposite direction: replaces the stored block with what the accessors report.
    void update_parameters();
    approach_core_common::state state() const;

    // Approach, home and withdraw have a done signal. Advance and retract have none, so their end
    // shows through state_changed().
    done_signal& approach_done() { return approach_done_; }
    done_signal& home_done() { return home_done_; }
    state_signal& state_changed() { return state_changed_; }
    done_signal& withdraw_done() { return withdraw_done_; }

    // Actions.
    void sm_approach();
    void sm_advance();
    void sm_retract();
    void sm_home();
    void sm_withdraw();
    void sm_stop();
    void sm_wait_for_idle_state();
    void sm_report_state();

private:
    using done_signal_member = done_signal approach_core_impl::*;

    void write_parameters();
    // A completion handler that ends the run and then emits `signal`; it
    // does nothing once the core is gone.
    approach::approach_accessor::stop_callback completion(done_signal_member signal, bool log_reason);
    void emit_state();

    // Held by reference, as are the accessors taken from it, so the com core must outlive this
    // object.
    com_core& com_;
    approach::approach_accessor& approach_;
    controller::zcontroller_accessor& zcontroller_;
    controller::controller_accessor& controller_;
    // Callers and the status-poll thread both reach the block.
    mutable std::mutex parameters_mutex_;
    approach_parameters parameters_;
    done_signal approach_done_;
    done_signal home_done_;
    state_signal state_changed_;
    done_signal withdraw_done_;
    // Declared last, so it is built after the mutex and signals its actions use and destroyed
    // before them.
    app_framework::state_machine_wrapper<approach_core_sm> sm_;
};

}  // namespace kelvora::kvostd::core
