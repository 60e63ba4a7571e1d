#pragma once

// The spectroscopy core's machinery: the parameter block and map of the next
// run, the machine that orders a run (set-up, run, finish or abort,
// clean-up), and the acquisition that reads each finished curve while the
// controller measures.
//
// Threads: facade operations and the abort of a running measurement run on
// the caller's thread; every other action on the worker
// "spec_core_impl_ato"; the acquisition and its end of the run on
// "spec_core_impl_data_acquire_ato"; the done handler on the controller
// client's status-poll thread, the stopped handler on the thread that asked
// the controller to stop.
//
// Locks: the core lock (plain) guards the parameter block and the map and
// is never held while the machine is entered; the machine lock and then the
// action lock serialise events; the connection list has its own lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/controller/controller_accessor.h"
#include "kvostd/core/spec_core_common.h"
#include "kvostd/core/spec_parameters.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/spectroscopy/spectroscopy_accessor.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {

class spec_core_impl;

class spec_core_sm : public app_framework::machine_definition<spec_core_impl> {
public:
    struct idle_s {};
    struct setup_s {};
    struct running_s {};
    struct cleanup_s {};

    struct start_e {
        // Set by the accepting row, for the caller of start().
        bool* accepted = nullptr;
    };
    struct setup_done_e {};
    struct run_done_e {};
    struct abort_e {};
    struct cleanup_done_e {};

    struct start_g {
        bool operator()(spec_core_impl& impl, const start_e& event) const;
    };
    struct setup_a {
        void operator()(spec_core_impl& impl, const start_e& event) const;
    };
    struct run_a {
        void operator()(spec_core_impl& impl, const setup_done_e& event) const;
    };
    struct finish_a {
        void operator()(spec_core_impl& impl, const run_done_e& event) const;
    };
    struct abort_setup_a {
        void operator()(spec_core_impl& impl, const abort_e& event) const;
    };
    struct abort_running_a {
        void operator()(spec_core_impl& impl, const abort_e& event) const;
    };
    struct cleanup_done_a {
        void operator()(spec_core_impl& impl, const cleanup_done_e& event) const;
    };

    using states = state_list<idle_s, setup_s, running_s, cleanup_s>;
    // clang-format off
    using table = transition_table<
        //  source     event           guard           target     action
        row<idle_s,    start_e,        guard<start_g>, setup_s,   setup_a>,
        row<setup_s,   setup_done_e,                   running_s, run_a>,
        row<setup_s,   abort_e,                        cleanup_s, abort_setup_a>,
        row<running_s, run_done_e,                     cleanup_s, finish_a>,
        row<running_s, abort_e,                        cleanup_s, abort_running_a>,
        row<cleanup_s, cleanup_done_e,                 idle_s,    cleanup_done_a>>;
    // clang-format on

    explicit spec_core_sm(name_registry& names);
};

class spec_core_impl : util::non_copyable {
public:
    using config_type = spec_core_common::data_acquisition_config;
    using lines_acquired_signal = tolvo::sigslot_unorderedslots::signal<spec_core_common::lines_acquired_signature>;
    using state_changed_signal = tolvo::sigslot_unorderedslots::signal<spec_core_common::state_changed_signature>;

    // Both accessors must outlive the implementation; `connected` tells
    // whether the controller client is connected (it bounds the idle wait).
    spec_core_impl(controller::controller_accessor& controller, spectroscopy::spectroscopy_accessor& spectroscopy,
                   std::function<bool()> connected);
    // Aborts a run still going, then stops both workers.
    ~spec_core_impl();

    bool start();
    void abort();
    bool ready() const;
    void auto_capture(bool enable);
    spec_parameters parameters() const;
    void parameters(const spec_parameters& block);
    void read_parameters();
    void spec_map(std::shared_ptr<spectroscopy::spectroscopy_measurement_info> map);
    const config_type& data_acquisition_config() const { return data_acquisition_config_; }
    lines_acquired_signal& lines_acquired() { return lines_acquired_; }
    state_changed_signal& state_changed() { return state_changed_; }

    // The machine's guard and action bodies; nobody else calls these.
    bool controller_idle_with_map();
    void post_action(std::function<void()> task) { sm_.post(std::move(task)); }
    void emit_state();
    void setup();
    void run();
    void finish();
    void abort_setup();
    void abort_running();

private:
    void connect_notifications();
    void write_parameters(const spec_parameters& block);
    void setup_map(const std::shared_ptr<spectroscopy::spectroscopy_measurement_info>& map);
    void wait_for_controller_idle();
    void on_done();
    void on_stopped();
    void handle_failure(std::exception_ptr failure);

    // The acquisition, on the data worker.
    void acquire_data();
    void wait_for_first_line();
    void acquire_lines(const spectroscopy::grid_placement& grid);
    bool acquire_line(const spectroscopy::grid_placement& grid);
    void data_acquired();

    mutable std::mutex core_mutex_;
    controller::controller_accessor& controller_;
    spectroscopy::spectroscopy_accessor& spectroscopy_;
    std::function<bool()> connected_;
    spec_parameters parameters_;
    mt::active_thread_object worker_;
    mt::active_thread_object data_worker_;
    std::shared_ptr<spectroscopy::spectroscopy_measurement_info> spec_map_;
    // The map of the run in progress, taken under the core lock when the
    // acquisition starts.
    std::shared_ptr<spectroscopy::spectroscopy_measurement_info> run_map_;
    lines_acquired_signal lines_acquired_;
    state_changed_signal state_changed_;
    const config_type data_acquisition_config_;
    app_framework::state_machine_wrapper<spec_core_sm> sm_;
    // The acquisition's own count; only the data worker touches it.
    std::int32_t line_count_ = 0;
    std::atomic<bool> abort_{false};
    std::atomic<bool> controller_running_{false};
    std::recursive_mutex connections_mutex_;
    std::vector<tolvo::sigslot_connection> connections_;
};

}  // namespace kelvora::kvostd::core
