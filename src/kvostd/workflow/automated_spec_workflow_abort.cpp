// The ways a run ends early: skipping a grid's spectroscopy, a failed
// set-point test, and an abort in each running state, with the abort's
// clean-up. Every one of them leaves the machine in idle_s (or, for the skip,
// on the way to the next grid): the states they lead to ignore aborts, so a
// body that stopped half-way would strand the workflow.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"
#include "kvostd/workflow/sanity_check_approached_workflow.h"
#include "kvostd/workflow/sanity_check_setpoint_workflow.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const abort_logger = "automated_spec_workflow_impl";
using abort_sm = automated_spec_workflow_sm;

constexpr std::chrono::milliseconds abort_ready_poll_period{100};
// How long an aborted approach waits for the controller to report idle: a
// lost controller never does.
constexpr std::chrono::seconds abort_ready_bound{60};

}  // namespace

void automated_spec_workflow_impl::bind_abort_bodies() {
    machine_.skip_spec_a = [this] { sm_skip_spec_a(); };
    machine_.setpoint_test_failed_a = [this] { sm_setpoint_test_failed_a(); };
    machine_.abort_setpoint_test_a = [this] { sm_abort_setpoint_test_a(); };
    machine_.abort_move_to_point_a = [this] { sm_abort_move_to_point_a(); };
    machine_.abort_approach_a = [this] { sm_abort_approach_a(); };
    machine_.abort_approached_test_a = [this] { sm_abort_approached_test_a(); };
    machine_.abort_spec_a = [this] { sm_abort_spec_a(); };
    machine_.abort_withdraw_a = [this] { sm_abort_withdraw_a(); };
    machine_.cleanup_abort_a = [this] { sm_cleanup_abort_a(); };
}

void automated_spec_workflow_impl::report_and_go_on(const std::string& where) {
    const auto failure = std::current_exception();
    util::log(util::log_level::error, abort_logger, where + " Exception: " + util::exception_report(failure));
    signals_.on_error.emit(failure);
}

template <class Event>
void automated_spec_workflow_impl::guarded_then(const std::string& where, const std::function<void()>& steps) {
    try {
        steps();
    } catch (...) {
        report_and_go_on(where);
    }
    process(Event{});
}

void automated_spec_workflow_impl::sm_cleanup_abort_a() {
    emit_state();
    signals_.on_aborted.emit();
    progress().finish();
}

void automated_spec_workflow_impl::sm_setpoint_test_failed_a() {
    // Runs under the machine's lock: the check's slots, which take it, are
    // dropped by a task; until then they find their run over.
    post([this] {
        setpoint_done_connection_.disconnect();
        setpoint_failed_connection_.disconnect();
    });
    guarded_then<abort_sm::cleanup_done_e>("setpoint_test_failed_a()", [this] { emit_state(); });
}

void automated_spec_workflow_impl::abort_check(sanity_check_common::signal_refs check,
                                               const std::function<void()>& abort, const std::string& where,
                                               bool retreat) {
    // The slot sits in the run's list: the implementation's teardown
    // disconnects it, and so does the next run's approach test.
    auto done = std::make_shared<std::atomic<bool>>(false);
    run_connections_.add(
        check.on_aborted.connect_extended([this, done, where, retreat](tolvo::sigslot_connection& own) {
            own.disconnect();
            if (done->exchange(true)) return;
            guarded_then<abort_sm::cleanup_done_e>(where, [this, retreat] {
                if (retreat) lower_stage();
                emit_state();
            });
        }));
    try {
        abort();
    } catch (...) {
        // Without its confirmation the check will never answer.
        if (!done->exchange(true)) guarded_then<abort_sm::cleanup_done_e>(where, [] { throw; });
    }
}

void automated_spec_workflow_impl::sm_abort_setpoint_test_a() {
    setpoint_done_connection_.disconnect();
    setpoint_failed_connection_.disconnect();
    run_connections_.clear();
    abort_check(sanity_check_setpoint_workflow_.signals_pi(), [this] { sanity_check_setpoint_workflow_.abort(); },
                "abort_setpoint_test_a()", false);
}

void automated_spec_workflow_impl::sm_abort_approached_test_a() {
    run_connections_.clear();
    // The tip is on the sample: left there, the next run's set-point test
    // would measure the contact's noise and no approach test could pass.
    abort_check(sanity_check_approached_workflow_.signals_pi(),
                [this] { sanity_check_approached_workflow_.abort(); }, "abort_approached_test_a()", true);
}

void automated_spec_workflow_impl::sm_abort_move_to_point_a() {
    // Runs under the machine's lock, on the aborting thread: the move's slot
    // stays connected (it may be waiting for this very lock) and drops the
    // move's result itself, since the run has left the move.
    guarded_then<abort_sm::cleanup_done_e>("abort_move_to_point_a()", [this] {
        try {
            positioning_core_.cancel();
        } catch (...) {
            report_and_go_on("abort_move_to_point_a()");
        }
        emit_state();
        stage_core_.stop();
    });
    // The move task may still be running and start its move after this:
    // once it has run, the move is stopped again and its result dropped.
    post([this] {
        positioning_state_connection_.disconnect();
        try {
            positioning_core_.cancel();
            stage_core_.stop();
        } catch (...) {
            report_and_go_on("abort_move_to_point_a()");
        }
    });
}

void automated_spec_workflow_impl::sm_abort_approach_a() {
    // Under the machine's lock: the approach's slot stays until the task
    // below, and a report it brings meanwhile finds the run aborted.
    try {
        approach_core_.abort();
    } catch (...) {
        report_and_go_on("abort_approach_a()");
    }
    post([this] {
        guarded_then<abort_sm::cleanup_done_e>("abort_approach_a()", [this] {
            // The approach task may have been running when the abort came
            // and started the motor after the first abort().
            approach_done_connection_.disconnect();
            approach_core_.abort();
            emit_state();
            lower_stage();
            const auto deadline = mt::now() + abort_ready_bound;
            bool gave_up = false;
            stop_.poll_until(
                [&] {
                    bool ready = false;
                    try {
                        ready = spec_core_.ready();
                    } catch (...) {
                        ready = false;
                    }
                    if (ready) return true;
                    gave_up = mt::now() >= deadline;
                    return gave_up;
                },
                abort_ready_poll_period, "abort_approach_a");
            if (gave_up)
                util::log(util::log_level::warning, abort_logger,
                          "abort_approach_a() controller not idle, going on");
        });
    });
}

void automated_spec_workflow_impl::sm_abort_withdraw_a() {
    guarded_then<abort_sm::cleanup_done_e>("abort_withdraw_a()", [this] {
        emit_state();
        approach_core_.abort();
        lower_stage();
    });
}

void automated_spec_workflow_impl::stop_grid_spectroscopy(const std::function<void()>& on_idle,
                                                          const std::string& where) {
    // A core that has already reported idle reports nothing more: once its
    // abort() has returned the body runs here unless the slot ran it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto once = [ran, on_idle] {
        if (!ran->exchange(true)) on_idle();
    };
    spec_state_connection_ = spec_core_.signals_pi().state_changed.target().connect_extended(
        [once](tolvo::sigslot_connection& own, core::spec_core_common::state state) {
            if (state != core::spec_core_common::state::idle) return;
            own.disconnect();
            once();
        });
    spec_lines_connection_.disconnect();
    spec_lines_connection_ = tolvo::sigslot_connection{};
    try {
        spec_core_.abort();
    } catch (...) {
        report_and_go_on(where);
    }
    spec_state_connection_.disconnect();
    once();
}

void automated_spec_workflow_impl::sm_skip_spec_a() {
    stop_grid_spectroscopy(
        [this] {
            guarded_then<abort_sm::spec_done_e>("skip_spec_a()", [this] {
                progress().finish();
                data_set_.set_loading(false);
                const auto index = current_grid();
                const auto list = grid_list_snapshot();
                if (list && index < list->size()) (*list)[index]->status = 3;
                signals_.on_grid_skipped.emit(index);
                signals_.on_spec_map_list_changed.emit();
            });
        },
        "skip_spec_a()");
}

void automated_spec_workflow_impl::sm_abort_spec_a() {
    stop_grid_spectroscopy(
        [this] {
            guarded_then<abort_sm::cleanup_done_e>("abort_spec_a()", [this] {
                data_set_.set_loading(false);
                lower_stage();
                progress().finish();
                emit_state();
            });
        },
        "abort_spec_a()");
}

}  // namespace kelvora::kvostd::workflow
