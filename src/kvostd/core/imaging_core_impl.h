/*
 * Declares the transition table for scan-centre changes and the object it acts on. The machine's
 * states, events, guard and actions carry no data; they call back into the object, which owns the
 * properties, the signal and the worker. A finished run and an aborted one both leave running_s
 * through cleanup_s, so there is a single way back to idle_s.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/mt/active_thread_object.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::controller {
class controller_accessor;
}
namespace kelvora::kvostd::imaging {
class imaging_accessor;
}

namespace kelvora::kvostd::core {

class imaging_core_impl;

// The scan-centre machine. Guards and actions carry no log names.
class imaging_core_sm : public app_framework::machine_definition<imaging_core_impl> {
public:
    struct idle_s {};
    struct running_s {};
    struct cleanup_s {};

    // Carries no value, since the action reads the property itself. Offset rows start from idle_s
    // alone, so an offset event in another state, or with the guard false, is not kept for later.
    struct offset_x_e {};
    struct offset_y_e {};
    struct run_done_e {};
    struct cleanup_done_e {};
    struct abort_e {};

    // The controller is idle (system state 1), read when the event is processed.
    struct controller_idle_g {
        template <class Event>
        bool operator()(imaging_core_impl& impl, const Event&) const;
    };
    struct apply_offset_a {
        void operator()(imaging_core_impl& impl, const offset_x_e&) const;
        void operator()(imaging_core_impl& impl, const offset_y_e&) const;
    };
    struct run_done_a {
        void operator()(imaging_core_impl& impl, const run_done_e&) const;
    };
    struct cleanup_done_a {
        void operator()(imaging_core_impl& impl, const cleanup_done_e&) const;
    };
    struct abort_a {
        void operator()(imaging_core_impl& impl, const abort_e&) const;
    };

    using states = state_list<idle_s, running_s, cleanup_s>;
    // clang-format off
    using table = transition_table<
        //  source     event           guard                     target     action
        row<idle_s,    offset_x_e,     guard<controller_idle_g>, running_s, apply_offset_a>,
        row<idle_s,    offset_y_e,     guard<controller_idle_g>, running_s, apply_offset_a>,
        row<running_s, run_done_e,                               cleanup_s, run_done_a>,
        row<cleanup_s, cleanup_done_e,                           idle_s,    cleanup_done_a>,
        row<running_s, abort_e,                                  cleanup_s, abort_a>>;
    // clang-format on
};

// Has to be owned by a shared_ptr: the slots left on the accessor are built from weak_from_this(),
// which is empty otherwise and would make them do nothing.
class imaging_core_impl : public std::enable_shared_from_this<imaging_core_impl> {
public:
    imaging_core_impl(controller::controller_accessor& controller, imaging::imaging_accessor& imaging);
    ~imaging_core_impl();

    // Connects the property slots; once, right after construction.
    void start();
    // Stops a running centre change and lets the worker finish its work.
    void shut_down();

    // 0 idle, 1 busy.
    std::int32_t state() const;
    imaging_core_properties& properties() { return properties_; }
    imaging_core::state_signal& state_changed() { return state_signal_; }

private:
    // Lets the guard and actions nested in the machine reach sm_ and the private steps below.
    friend class imaging_core_sm;
    // One run sends one axis. A change of offset_x does not also send an offset_y that was set
    // while the core was busy.
    enum class axis { x, y };

    bool controller_idle();
    void apply_centre(axis a);
    void emit_state();
    void finish_run();
    void finish_cleanup();
    void abort_run();

    controller::controller_accessor& controller_;
    imaging::imaging_accessor& imaging_;
    // Declared before sm_, whose runner posts to it: members are built in this order and destroyed
    // in reverse, so the machine goes before its worker.
    mt::active_thread_object worker_;
    imaging_core::state_signal state_signal_;
    app_framework::state_machine_wrapper<imaging_core_sm> sm_;
    imaging_core_properties properties_;
    // Dropping a handle would disconnect its property slot.
    std::vector<tolvo::sigslot_connection> connections_;
};

// Defined after imaging_core_impl because the body needs the complete class, and in the header
// because it is a template, used with both offset events.
template <class Event>
bool imaging_core_sm::controller_idle_g::operator()(imaging_core_impl& impl, const Event&) const {
    return impl.controller_idle();
}

}  // namespace kelvora::kvostd::core
