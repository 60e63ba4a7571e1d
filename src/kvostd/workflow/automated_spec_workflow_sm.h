#pragma once

// automated_spec_workflow_sm: the transition table of one automated
// measurement. The set-point test runs once; then, grid by grid, a move, an
// approach, an approach test, the grid's spectroscopy and a withdraw; then a
// clean-up. From any running state an abort leads into the abort clean-up.
//
// The machine reaches its owner only through automated_spec_workflow_bodies:
// one std::function per guard and action, bound by the workflow. A body that
// is not bound throws std::bad_function_call where it runs.
//
// Which bodies run at once, on the thread that processes the event:
// start_a, continue_iter_a, abort_move_to_point_a, setpoint_test_failed_a
// and abort_approach_a (that body aborts the approach and posts its own
// task). Every other row hands its body to the wrapper's task runner and
// returns; the workflow's runner queues it on its worker.
//
// Two rows close gaps of the plain table:
// - A failed start (start_a processes abort_e in started_s) runs emit_state at
//   once and processes cleanup_done_e nested, so the machine is idle again
//   before start_e returns, and only the cleanup_done_e row of cleanup_abort_s
//   posts the cleanup_abort_a body (the one that reports the abort).
// - A failed move to the last grid has no next grid: its event then ends the
//   run like a withdraw after the last grid, through automated_spec_done_a
//   and cleanup_s; that body names the grids left unmeasured rather than
//   reporting success.
// A withdraw that fails and a spectroscopy start the core refuses process
// abort_e from their own bodies: the abort's clean-up ends the run.

#include <functional>
#include <utility>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::workflow {

struct automated_spec_workflow_bodies;

class automated_spec_workflow_sm : public app_framework::machine_definition<automated_spec_workflow_bodies> {
public:
    using bodies = automated_spec_workflow_bodies;

    struct idle_s {};
    struct started_s {};
    struct approach_sp_test_s {};
    struct cleanup_abort_s {};
    struct move_to_point_s {};
    struct approach_s {};
    struct approach_test_s {};
    struct spec_s {};
    struct withdraw_s {};
    struct spec_skipping_s {};
    struct cleanup_s {};

    struct start_e {};
    struct abort_e {};
    struct spec_skipped_e {};
    struct started_e {};
    struct move_to_point_done_e {};
    struct move_to_point_failed_e {};
    struct cleanup_done_e {};
    struct approach_done_e {};
    struct approach_sp_test_done_e {};
    struct approach_sp_test_failed_e {};
    struct approach_test_done_e {};
    struct approach_test_failed_e {};
    struct spec_done_e {};
    struct withdraw_done_e {};

    struct start_g {
        bool operator()(auto& owner, const auto&) const { return owner.start_g(); }
    };
    struct continue_iter_g {
        bool operator()(auto& owner, const auto&) const { return owner.continue_iter_g(); }
    };

    // Run at once.
    struct start_a {
        void operator()(auto& owner, const auto&) const { owner.start_a(); }
    };
    struct continue_iter_a {
        void operator()(auto& owner, const auto&) const { owner.continue_iter_a(); }
    };
    struct abort_move_to_point_a {
        void operator()(auto& owner, const auto&) const { owner.abort_move_to_point_a(); }
    };
    struct setpoint_test_failed_a {
        void operator()(auto& owner, const auto&) const { owner.setpoint_test_failed_a(); }
    };
    struct abort_approach_a {
        void operator()(auto& owner, const auto&) const { owner.abort_approach_a(); }
    };
    // started_s + abort_e, logged as "cleanup_abort_a": the start failed, no
    // service runs, so the clean-up is done at once.
    struct failed_start_cleanup_abort_a {
        void operator()(auto& owner, const auto&) const {
            owner.emit_state();
            owner.sm.process_event(cleanup_done_e{});
        }
    };

    // Handed to the task runner.
    struct setpoint_test_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.setpoint_test_a); }
    };
    struct move_to_point_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.move_to_point_a); }
    };
    struct approach_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.approach_a); }
    };
    struct approached_test_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.approached_test_a); }
    };
    struct spec_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.spec_a); }
    };
    struct skip_spec_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.skip_spec_a); }
    };
    struct withdraw_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.withdraw_a); }
    };
    struct automated_spec_done_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.automated_spec_done_a); }
    };
    struct cleanup_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.cleanup_a); }
    };
    struct cleanup_abort_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.cleanup_abort_a); }
    };
    struct abort_setpoint_test_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.abort_setpoint_test_a); }
    };
    struct abort_approached_test_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.abort_approached_test_a); }
    };
    struct abort_spec_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.abort_spec_a); }
    };
    struct abort_withdraw_a {
        void operator()(auto& owner, const auto&) const { owner.sm.post(owner.abort_withdraw_a); }
    };

    // Named for the log, used by no row.
    struct continue_move_to_point_g {};
    struct abort_move_to_point_pause_a {};
    struct pause_move_to_point_a {};
    struct continue_move_to_point_a {};
    struct continue_approach_g {};
    struct abort_approach_pause_a {};
    struct pause_approach_a {};
    struct continue_approach_a {};
    struct continue_spec_g {};
    struct abort_spec_pause_a {};
    struct pause_spec_a {};
    struct continue_spec_a {};
    struct continue_withdraw_g {};
    struct abort_withdraw_pause_a {};
    struct pause_withdraw_a {};
    struct continue_withdraw_a {};

    using states = state_list<idle_s, started_s, approach_sp_test_s, cleanup_abort_s, move_to_point_s, approach_s,
                              approach_test_s, spec_s, withdraw_s, spec_skipping_s, cleanup_s>;

    // clang-format off
    using table = transition_table<
        //  source              event                      guard                      target              action
        row<idle_s,             start_e,                   guard<start_g>,            started_s,          start_a>,
        row<started_s,          started_e,                                            approach_sp_test_s, setpoint_test_a>,
        row<started_s,          abort_e,                                              cleanup_abort_s,    failed_start_cleanup_abort_a>,
        row<approach_sp_test_s, approach_sp_test_done_e,                              move_to_point_s,    move_to_point_a>,
        row<approach_sp_test_s, approach_sp_test_failed_e,                            cleanup_abort_s,    setpoint_test_failed_a>,
        row<approach_sp_test_s, abort_e,                                              cleanup_abort_s,    abort_setpoint_test_a>,
        row<cleanup_abort_s,    cleanup_done_e,                                       idle_s,             cleanup_abort_a>,
        row<move_to_point_s,    move_to_point_done_e,                                 approach_s,         approach_a>,
        row<move_to_point_s,    move_to_point_failed_e,    guard<continue_iter_g>,    move_to_point_s,    continue_iter_a>,
        row<move_to_point_s,    move_to_point_failed_e,    not_guard<continue_iter_g>, cleanup_s,         automated_spec_done_a>,
        row<move_to_point_s,    abort_e,                                              cleanup_abort_s,    abort_move_to_point_a>,
        row<approach_s,         approach_done_e,                                      approach_test_s,    approached_test_a>,
        row<approach_s,         abort_e,                                              cleanup_abort_s,    abort_approach_a>,
        row<approach_test_s,    approach_test_done_e,                                 spec_s,             spec_a>,
        row<approach_test_s,    approach_test_failed_e,                               approach_s,         approach_a>,
        row<approach_test_s,    abort_e,                                              cleanup_abort_s,    abort_approached_test_a>,
        row<spec_s,             spec_done_e,                                          withdraw_s,         withdraw_a>,
        row<spec_s,             spec_skipped_e,                                       spec_skipping_s,    skip_spec_a>,
        row<spec_s,             abort_e,                                              cleanup_abort_s,    abort_spec_a>,
        row<spec_skipping_s,    spec_done_e,                                          withdraw_s,         withdraw_a>,
        row<withdraw_s,         withdraw_done_e,           guard<continue_iter_g>,    move_to_point_s,    continue_iter_a>,
        row<withdraw_s,         withdraw_done_e,           not_guard<continue_iter_g>, cleanup_s,         automated_spec_done_a>,
        row<withdraw_s,         abort_e,                                              cleanup_abort_s,    abort_withdraw_a>,
        row<cleanup_s,          cleanup_done_e,                                       idle_s,             cleanup_a>>;
    // clang-format on

    explicit automated_spec_workflow_sm(name_registry& names) {
        names.set<start_g>("start_g");
        names.set<start_a>("start_a");
        names.set<continue_iter_g>("continue_iter_g");
        names.set<continue_iter_a>("continue_iter_a");
        names.set<continue_move_to_point_g>("continue_move_to_point_g");
        names.set<move_to_point_a>("move_to_point_a");
        names.set<abort_move_to_point_a>("abort_move_to_point_a");
        names.set<abort_move_to_point_pause_a>("abort_move_to_point_pause_a");
        names.set<pause_move_to_point_a>("pause_move_to_point_a");
        names.set<continue_move_to_point_a>("continue_move_to_point_a");
        names.set<continue_approach_g>("continue_approach_g");
        names.set<approach_a>("approach_a");
        names.set<abort_approach_a>("abort_approach_a");
        names.set<abort_approach_pause_a>("abort_approach_pause_a");
        names.set<pause_approach_a>("pause_approach_a");
        names.set<continue_approach_a>("continue_approach_a");
        names.set<setpoint_test_a>("setpoint_test_a");
        names.set<abort_setpoint_test_a>("abort_setpoint_test_a");
        names.set<setpoint_test_failed_a>("setpoint_test_failed_a");
        names.set<approached_test_a>("approached_test_a");
        names.set<abort_approached_test_a>("abort_approached_test_a");
        names.set<continue_spec_g>("continue_spec_g");
        names.set<spec_a>("spec_a");
        names.set<abort_spec_a>("abort_spec_a");
        names.set<abort_spec_pause_a>("abort_spec_pause_a");
        names.set<pause_spec_a>("pause_spec_a");
        names.set<continue_spec_a>("continue_spec_a");
        names.set<skip_spec_a>("skip_spec_a");
        names.set<continue_withdraw_g>("continue_withdraw_g");
        names.set<withdraw_a>("withdraw_a");
        names.set<abort_withdraw_a>("abort_withdraw_a");
        names.set<abort_withdraw_pause_a>("abort_withdraw_pause_a");
        names.set<pause_withdraw_a>("pause_withdraw_a");
        names.set<continue_withdraw_a>("continue_withdraw_a");
        names.set<automated_spec_done_a>("automated_spec_done_a");
        names.set<cleanup_a>("cleanup_a");
        names.set<cleanup_abort_a>("cleanup_abort_a");
        // The failed start's row logs under the same name.
        names.set<failed_start_cleanup_abort_a>("cleanup_abort_a");
    }
};

using automated_spec_workflow_sm_wrapper = app_framework::state_machine_wrapper<automated_spec_workflow_sm>;

// The machine's owner: the bodies the workflow binds, and the wrapper that
// runs the table over them. Bind every body before the first event.
struct automated_spec_workflow_bodies : util::non_copyable {
    explicit automated_spec_workflow_bodies(app_framework::task_runner runner) : sm(*this, std::move(runner)) {}

    std::function<bool()> start_g;
    std::function<bool()> continue_iter_g;

    // Reports the public state; the failed start's clean-up calls it at once.
    std::function<void()> emit_state;

    // Posted to the worker on every change of the grid list once configured.
    std::function<void()> on_spec_map_list_changed;

    std::function<void()> start_a;
    std::function<void()> continue_iter_a;
    std::function<void()> setpoint_test_a;
    std::function<void()> move_to_point_a;
    std::function<void()> approach_a;
    std::function<void()> approached_test_a;
    std::function<void()> spec_a;
    std::function<void()> skip_spec_a;
    std::function<void()> withdraw_a;
    std::function<void()> automated_spec_done_a;
    std::function<void()> cleanup_a;
    std::function<void()> cleanup_abort_a;
    std::function<void()> setpoint_test_failed_a;
    std::function<void()> abort_setpoint_test_a;
    std::function<void()> abort_move_to_point_a;
    std::function<void()> abort_approach_a;
    std::function<void()> abort_approached_test_a;
    std::function<void()> abort_spec_a;
    std::function<void()> abort_withdraw_a;

    automated_spec_workflow_sm_wrapper sm;
};

}  // namespace kelvora::kvostd::workflow
