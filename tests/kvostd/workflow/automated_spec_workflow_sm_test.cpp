/*
 * Drives the automated spec workflow state machine through scripted guards and bodies, and checks
 * which states, log messages, threads and exceptions result. scripted_owner binds a recorder to
 * the guards and bodies; a recorder writes the state seen and the thread to a call_log, then runs
 * a hook that may answer with the next event. Bodies not run at once go through a task runner to a
 * worker thread, so tests drain that worker before they compare results or let the owner go.
 * Expected runs are written as state names and turned into exact log messages by small helpers.
 * Hooks are read without a lock, so they must be set before events flow.
 */
#include "kvostd/workflow/automated_spec_workflow_sm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"

namespace mt = kelvora::kvostd::mt;
namespace util = kelvora::kvostd::util;
namespace app_framework = kelvora::kvostd::app_framework;
namespace workflow = kelvora::kvostd::workflow;

namespace {

using namespace std::chrono_literals;
using sm = workflow::automated_spec_workflow_sm;
using wrapper = workflow::automated_spec_workflow_sm_wrapper;
using bodies_type = workflow::automated_spec_workflow_bodies;

// The position is the state's index as the machine reports it, so the order must match the
// machine's numbering. The operator-event test also loops over this list, so a state left out here
// goes untested there.
const std::vector<std::string> state_names = {
    "idle_s",          "started_s",  "approach_sp_test_s", "cleanup_abort_s", "move_to_point_s", "approach_s",
    "approach_test_s", "spec_s",     "withdraw_s",         "spec_skipping_s", "cleanup_s"};

// An index past the list gives "?", so a state without a name here shows up as a failed comparison
// and not as a read out of range.
std::string state_name(wrapper::state_index_type index) {
    return index < state_names.size() ? state_names[index] : "?";
}

struct call {
    std::string name;
    // The state reported when the call began, before a hook could move the machine on.
    std::string state;
    std::thread::id thread;
};

// Every guard and body call, from any thread.
class call_log {
public:
    // Releases the mutex before notifying, so a woken wait_for can take it straight away.
    void add(call c) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(c));
        }
        changed_.notify_all();
    }
    // Returns a copy, so callers can walk it while other threads keep adding. seen and count build
    // on it and take no lock themselves.
    std::vector<call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // "name@state" per call.
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) out.push_back(c.name + "@" + c.state);
        return out;
    }
    // Counts by name alone, whatever the state or thread. Tests that first walk a path to a state
    // compare with a count taken after it.
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls()) n += c.name == name ? 1 : 0;
        return n;
    }
    // Scans from the first call, so one recorded before the wait began also counts. Gives up with
    // false after 20 seconds. True means the call was recorded, not that its body has ended,
    // because note records first and runs the hook afterwards; callers therefore drain the worker
    // next.
    bool wait_for(const std::string& name) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            for (const auto& c : calls_)
                if (c.name == name) return true;
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<call> calls_;
};

using body_member = std::function<void()> bodies_type::*;

// The names are the keys of hooks and the text tests compare with, so each must equal its member's
// name. The two guards are absent because they return a bool; scripted_owner binds them by hand.
const std::vector<std::pair<std::string, body_member>> action_bodies = {
    {"emit_state", &bodies_type::emit_state},
    {"start_a", &bodies_type::start_a},
    {"continue_iter_a", &bodies_type::continue_iter_a},
    {"setpoint_test_a", &bodies_type::setpoint_test_a},
    {"move_to_point_a", &bodies_type::move_to_point_a},
    {"approach_a", &bodies_type::approach_a},
    {"approached_test_a", &bodies_type::approached_test_a},
    {"spec_a", &bodies_type::spec_a},
    {"skip_spec_a", &bodies_type::skip_spec_a},
    {"withdraw_a", &bodies_type::withdraw_a},
    {"automated_spec_done_a", &bodies_type::automated_spec_done_a},
    {"cleanup_a", &bodies_type::cleanup_a},
    {"cleanup_abort_a", &bodies_type::cleanup_abort_a},
    {"setpoint_test_failed_a", &bodies_type::setpoint_test_failed_a},
    {"abort_setpoint_test_a", &bodies_type::abort_setpoint_test_a},
    {"abort_move_to_point_a", &bodies_type::abort_move_to_point_a},
    {"abort_approach_a", &bodies_type::abort_approach_a},
    {"abort_approached_test_a", &bodies_type::abort_approached_test_a},
    {"abort_spec_a", &bodies_type::abort_spec_a},
    {"abort_withdraw_a", &bodies_type::abort_withdraw_a},
};

// The workflow's side, scripted: every guard and body notes its name, the
// state it sees and its thread, then runs what the test set for its name.
struct scripted_owner {
    // The bound functions capture this, so the owner must stay at one address and outlive the
    // tasks queued for it. Its mutex and atomics already rule out copying and moving.
    explicit scripted_owner(app_framework::task_runner runner) : bodies(std::move(runner)) {
        bodies.start_g = [this] {
            note("start_g");
            return start_allowed.load();
        };
        bodies.continue_iter_g = [this] {
            note("continue_iter_g");
            // current_grid counts from 0, so this asks whether another grid follows: with 3 grids,
            // 0 and 1 give true, while 2 gives false because 2 + 1 < 3 does not hold. The default
            // single grid rejects from the start.
            return current_grid + 1 < grids;
        };
        for (const auto& [name, member] : action_bodies) bodies.*member = [this, name = name] { note(name); };
    }

    // Records before running the hook, so calls caused by events sent from the hook land after
    // this one: start_a@started_s precedes the setpoint_test_a that its started_e leads to. A name
    // without a hook is only recorded, which leaves the machine waiting for the test's next event.
    void note(const std::string& name) {
        calls.add({name, state_name(bodies.sm.current_state()), std::this_thread::get_id()});
        const auto hook = hooks.find(name);
        if (hook != hooks.end()) hook->second();
    }

    // Runs on the caller's thread. The hook of a body run at once calls this while the outer event
    // is still being processed, so such an event is nested.
    template <class Event>
    void process() {
        bodies.sm.process_event(Event{});
    }

    std::string state() const { return state_name(bodies.sm.current_state()); }

    call_log calls;
    // Atomic because a test sets these values on one thread while guards and hooks read or change
    // them on a sender's thread or on the worker.
    std::atomic<bool> start_allowed{true};
    std::atomic<std::uint64_t> grids{1};
    std::atomic<std::uint64_t> current_grid{0};
    std::map<std::string, std::function<void()>> hooks;  // set before the first event
    // Declared last, so it is destroyed before the log, the counters and the hooks its functions
    // use.
    bodies_type bodies;
};

using event_sender = std::function<void(scripted_owner&)>;

template <class Event>
std::pair<const std::string, event_sender> sender(const char* name) {
    return {name, [](scripted_owner& o) { o.process<Event>(); }};
}

// Built once on first use. C++ makes that initialization thread-safe, which matters because four
// threads may call this at the same time in the many-threads test. Iteration follows the sorted
// names, beginning with abort_e, and not the order written here.
const std::map<std::string, event_sender>& events() {
    static const std::map<std::string, event_sender> all = {
        sender<sm::start_e>("start_e"),
        sender<sm::abort_e>("abort_e"),
        sender<sm::spec_skipped_e>("spec_skipped_e"),
        sender<sm::started_e>("started_e"),
        sender<sm::move_to_point_done_e>("move_to_point_done_e"),
        sender<sm::move_to_point_failed_e>("move_to_point_failed_e"),
        sender<sm::cleanup_done_e>("cleanup_done_e"),
        sender<sm::approach_done_e>("approach_done_e"),
        sender<sm::approach_sp_test_done_e>("approach_sp_test_done_e"),
        sender<sm::approach_sp_test_failed_e>("approach_sp_test_failed_e"),
        sender<sm::approach_test_done_e>("approach_test_done_e"),
        sender<sm::approach_test_failed_e>("approach_test_failed_e"),
        sender<sm::spec_done_e>("spec_done_e"),
        sender<sm::withdraw_done_e>("withdraw_done_e"),
    };
    return all;
}

// A misspelt name makes at throw std::out_of_range, so a wrong table entry fails the test instead
// of being skipped.
void send(scripted_owner& o, const std::string& event) {
    events().at(event)(o);
}

// Events that bring a machine with one grid and bodies that do nothing from
// idle_s to the state.
std::vector<std::string> path_to(const std::string& state) {
    // Longer paths are copied from shorter ones, so the assignments must keep this order; a path
    // copied before it is filled would be empty. spec_s comes out as start_e, started_e,
    // approach_sp_test_done_e, move_to_point_done_e, approach_done_e, approach_test_done_e.
    static const std::map<std::string, std::vector<std::string>> paths = [] {
        std::map<std::string, std::vector<std::string>> p;
        p["idle_s"] = {};
        p["started_s"] = {"start_e"};
        p["approach_sp_test_s"] = {"start_e", "started_e"};
        p["cleanup_abort_s"] = {"start_e", "started_e", "abort_e"};
        p["move_to_point_s"] = {"start_e", "started_e", "approach_sp_test_done_e"};
        p["approach_s"] = p["move_to_point_s"];
        p["approach_s"].push_back("move_to_point_done_e");
        p["approach_test_s"] = p["approach_s"];
        p["approach_test_s"].push_back("approach_done_e");
        p["spec_s"] = p["approach_test_s"];
        p["spec_s"].push_back("approach_test_done_e");
        p["spec_skipping_s"] = p["spec_s"];
        p["spec_skipping_s"].push_back("spec_skipped_e");
        p["withdraw_s"] = p["spec_s"];
        p["withdraw_s"].push_back("spec_done_e");
        // Relies on the single grid: withdraw_done_e leads to cleanup_s only if continue_iter_g
        // rejects. With 2 grids it would lead back to move_to_point_s.
        p["cleanup_s"] = p["withdraw_s"];
        p["cleanup_s"].push_back("withdraw_done_e");
        return p;
    }();
    return paths.at(state);
}

// The common start of the expected log messages. Tests compare whole messages, so the wording,
// quotes and spaces in the helpers below are part of what is tested.
const std::string machine = "SM: \"class kelvora::kvostd::workflow::automated_spec_workflow_sm\"";

std::string qualified(const std::string& name) {
    return "struct kelvora::kvostd::workflow::automated_spec_workflow_sm::" + name;
}
// The message ends right after the event name, without a closing quote, as does the one from
// action_line; guard_line has the closing quote.
std::string process_line(const std::string& event) {
    return machine + " ProcessEvent: \"" + qualified(event);
}
std::string guard_line(const std::string& guard, const std::string& event, bool ok) {
    return machine + " Guard: \"" + guard + "\" Event: \"" + qualified(event) + "\" Result: " +
           (ok ? "[OK]" : "[Reject]");
}
std::string transition_line(const std::string& source, const std::string& target) {
    return machine + " Transition: " + qualified(source) + " -> " + qualified(target);
}
std::string action_line(const std::string& action, const std::string& event) {
    return machine + " Action: \"" + action + "\" Event: \"" + qualified(event);
}

// Callers drain the worker inside body, so that lines logged by queued work still fall within the
// capture.
std::vector<std::string> state_machine_lines(const std::function<void()>& body) {
    std::vector<std::string> lines;
    for (const auto& r : ozu_test::records_logged_while("StateMachine", util::log_level::debug, body))
        lines.push_back(r.message);
    return lines;
}

std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

// Returns once every task posted before has run.
void drain(mt::active_thread_object& worker) {
    // The promise can live on the stack because the wait lasts until the marker task has set it. A
    // task that posts another puts it behind the marker, so that one is not covered; settle
    // handles such chains.
    std::promise<void> done;
    worker.post([&done] { done.set_value(); });
    done.get_future().wait();
}

std::thread::id thread_of(mt::active_thread_object& worker) {
    std::promise<std::thread::id> id;
    worker.post([&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}

// Drops what it is given. The failure test needs the errors and so builds its own worker with a
// recording handler.
void ignore_errors(std::exception_ptr) {}

// The test worker as task runner; counts what it is handed.
struct test_worker {
    mt::active_thread_object worker{"automated_spec_sm_test_ato", ignore_errors};
    std::atomic<int> handed{0};
    // Counts before posting, so a task that runs has already been counted, which settle relies on.
    // Tasks posted straight to worker, such as gates and drain markers, are not counted. The
    // returned function holds this, so the test_worker must outlive it.
    app_framework::task_runner runner() {
        return [this](std::function<void()> task) {
            ++handed;
            worker.post(std::move(task));
        };
    }
};

// Each posted body answers with the event its service would send; the moves
// of failed_moves fail, the first approach_test_failures approach tests fail.
// continue_iter_a advances the grid and queues the next move, as the
// workflow's body does.
struct run_script {
    bool start_fails = false;
    // Grid indices from 0, compared with current_grid at the time the move runs.
    std::set<std::uint64_t> failed_moves;
    int approach_test_failures = 0;
};

void drive(scripted_owner& o, const run_script& script) {
    // The set is copied because the script may be a temporary that is gone when a hook runs; some
    // callers pass a braced list. current_grid is read when the move runs, not when it is queued.
    auto move = [&o, failed = script.failed_moves] {
        if (failed.count(o.current_grid) != 0)
            o.process<sm::move_to_point_failed_e>();
        else
            o.process<sm::move_to_point_done_e>();
    };
    // Either event is sent from inside start_a, so it meets started_s. There abort_e means a
    // failed start, while started_e carries the run on.
    if (script.start_fails)
        o.hooks["start_a"] = [&o] { o.process<sm::abort_e>(); };
    else
        o.hooks["start_a"] = [&o] { o.process<sm::started_e>(); };
    o.hooks["setpoint_test_a"] = [&o] { o.process<sm::approach_sp_test_done_e>(); };
    o.hooks["move_to_point_a"] = move;
    // Advances before queuing, so the move is judged by the new grid's index. The move is posted
    // and not called because continue_iter_a runs while its event is still being processed. The
    // post passes through the runner and so adds 1 to the handed count.
    o.hooks["continue_iter_a"] = [&o, move] {
        ++o.current_grid;
        o.bodies.sm.post(move);
    };
    o.hooks["approach_a"] = [&o] { o.process<sm::approach_done_e>(); };
    // std::function needs a copyable callable and std::atomic cannot be copied, so copies share
    // one counter through the pointer. The decrement yields the old value: with 2 failures the
    // tests see 2, 1, 0 and answer failed, failed, done. Later values are negative and also answer
    // done.
    o.hooks["approached_test_a"] = [&o, left = std::make_shared<std::atomic<int>>(script.approach_test_failures)] {
        if ((*left)-- > 0)
            o.process<sm::approach_test_failed_e>();
        else
            o.process<sm::approach_test_done_e>();
    };
    o.hooks["spec_a"] = [&o] { o.process<sm::spec_done_e>(); };
    o.hooks["withdraw_a"] = [&o] { o.process<sm::withdraw_done_e>(); };
    o.hooks["automated_spec_done_a"] = [&o] { o.process<sm::cleanup_done_e>(); };
}

struct run_case {
    const char* name;
    std::uint64_t grids;
    run_script script;
    std::vector<std::string> states;  // the Transition lines, as the states passed
    std::vector<std::string> guards;  // every Guard line
    std::vector<std::string> seen;    // every guard and body, with the state it saw
    int handed;                       // bodies and tasks given to the runner
};

// Pairs neighbouring states, so n states give n - 1 lines; an empty or single-state list gives
// none.
std::vector<std::string> transitions(const std::vector<std::string>& states) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < states.size(); ++i) out.push_back(transition_line(states[i - 1], states[i]));
    return out;
}

// Only start_e is sent from here; the hooks answer the bodies until cleanup_a has run. In the case
// where moves 0 and 2 fail, the guard accepts 0 + 1 < 3 after the first move and 1 + 1 < 3 after
// the withdrawal from grid 1, then rejects 2 + 1 < 3, so that run reaches cleanup_s from
// move_to_point_s.
TEST(AutomatedSpecWorkflowSm, RunsGridByGridToTheEnd) {
    const std::string ok_withdraw = guard_line("continue_iter_g", "withdraw_done_e", true);
    const std::string no_withdraw = guard_line("continue_iter_g", "withdraw_done_e", false);
    const std::string ok_move = guard_line("continue_iter_g", "move_to_point_failed_e", true);
    const std::string no_move = guard_line("continue_iter_g", "move_to_point_failed_e", false);
    const std::string start_ok = guard_line("start_g", "start_e", true);
    // cleanup_a is seen in idle_s because the worker runs it after the state has changed.
    // continue_iter_g appears twice where it rejects; where it accepts, as in the next case, it is
    // called once.
    const std::vector<std::string> one_grid_seen = {
        "start_g@idle_s",          "start_a@started_s",  "setpoint_test_a@approach_sp_test_s",
        "move_to_point_a@move_to_point_s", "approach_a@approach_s", "approached_test_a@approach_test_s",
        "spec_a@spec_s",           "withdraw_a@withdraw_s", "continue_iter_g@withdraw_s",
        "continue_iter_g@withdraw_s", "automated_spec_done_a@cleanup_s", "cleanup_a@idle_s"};

    // The last number counts what reaches the runner. One grid gives 8: the bodies from
    // setpoint_test_a to cleanup_a, without start_a, which runs at once. A second grid adds 5, the
    // queued move and the four bodies from approach_a to withdraw_a, making 13. A failed approach
    // test adds approached_test_a and approach_a once more, so two failures turn 8 into 12.
    const std::vector<run_case> cases = {
        {"one grid",
         1,
         {},
         {"idle_s", "started_s", "approach_sp_test_s", "move_to_point_s", "approach_s", "approach_test_s", "spec_s",
          "withdraw_s", "cleanup_s", "idle_s"},
         {start_ok, no_withdraw, no_withdraw},
         one_grid_seen,
         8},
        {"two grids",
         2,
         {},
         {"idle_s", "started_s", "approach_sp_test_s", "move_to_point_s", "approach_s", "approach_test_s", "spec_s",
          "withdraw_s", "move_to_point_s", "approach_s", "approach_test_s", "spec_s", "withdraw_s", "cleanup_s",
          "idle_s"},
         {start_ok, ok_withdraw, no_withdraw, no_withdraw},
         {"start_g@idle_s", "start_a@started_s", "setpoint_test_a@approach_sp_test_s",
          "move_to_point_a@move_to_point_s", "approach_a@approach_s", "approached_test_a@approach_test_s",
          "spec_a@spec_s", "withdraw_a@withdraw_s", "continue_iter_g@withdraw_s", "continue_iter_a@move_to_point_s",
          "approach_a@approach_s", "approached_test_a@approach_test_s", "spec_a@spec_s", "withdraw_a@withdraw_s",
          "continue_iter_g@withdraw_s", "continue_iter_g@withdraw_s", "automated_spec_done_a@cleanup_s",
          "cleanup_a@idle_s"},
         13},
        {"three grids, the moves to the first and the last fail",
         3,
         {false, {0, 2}, 0},
         {"idle_s", "started_s", "approach_sp_test_s", "move_to_point_s", "move_to_point_s", "approach_s",
          "approach_test_s", "spec_s", "withdraw_s", "move_to_point_s", "cleanup_s", "idle_s"},
         {start_ok, ok_move, ok_withdraw, no_move, no_move},
         {"start_g@idle_s", "start_a@started_s", "setpoint_test_a@approach_sp_test_s",
          "move_to_point_a@move_to_point_s", "continue_iter_g@move_to_point_s", "continue_iter_a@move_to_point_s",
          "approach_a@approach_s", "approached_test_a@approach_test_s", "spec_a@spec_s", "withdraw_a@withdraw_s",
          "continue_iter_g@withdraw_s", "continue_iter_a@move_to_point_s", "continue_iter_g@move_to_point_s",
          "continue_iter_g@move_to_point_s", "automated_spec_done_a@cleanup_s", "cleanup_a@idle_s"},
         10},
        {"the approach test fails twice",
         1,
         {false, {}, 2},
         {"idle_s", "started_s", "approach_sp_test_s", "move_to_point_s", "approach_s", "approach_test_s",
          "approach_s", "approach_test_s", "approach_s", "approach_test_s", "spec_s", "withdraw_s", "cleanup_s",
          "idle_s"},
         {start_ok, no_withdraw, no_withdraw},
         {"start_g@idle_s", "start_a@started_s", "setpoint_test_a@approach_sp_test_s",
          "move_to_point_a@move_to_point_s", "approach_a@approach_s", "approached_test_a@approach_test_s",
          "approach_a@approach_s", "approached_test_a@approach_test_s", "approach_a@approach_s",
          "approached_test_a@approach_test_s", "spec_a@spec_s", "withdraw_a@withdraw_s",
          "continue_iter_g@withdraw_s", "continue_iter_g@withdraw_s", "automated_spec_done_a@cleanup_s",
          "cleanup_a@idle_s"},
         12},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_worker w;
        scripted_owner o(w.runner());
        o.grids = c.grids;
        drive(o, c.script);

        // The wait comes first because the hooks queue new work as they go, and a drain covers
        // only what is queued at that moment. The drain then lets cleanup_a's task finish while
        // lines are still captured. A failed ASSERT_TRUE leaves only the lambda, so the
        // comparisons below still run.
        const auto log = state_machine_lines([&] {
            o.process<sm::start_e>();
            ASSERT_TRUE(o.calls.wait_for("cleanup_a"));
            drain(w.worker);
        });

        EXPECT_EQ(lines_with(log, " Transition: "), transitions(c.states));
        EXPECT_EQ(lines_with(log, " Guard: "), c.guards);
        EXPECT_EQ(o.calls.seen(), c.seen);
        EXPECT_EQ(w.handed, c.handed);
        EXPECT_EQ(o.state(), "idle_s");
        // The run ends on two rejects of the one guard, right before the
        // move to cleanup_s; the negated row logs no name of its own.
        const auto end = std::find(log.begin(), log.end(),
                                   transition_line(c.states[c.states.size() - 3], "cleanup_s"));
        // Makes sure there are two lines before end, since the checks below step back by two.
        ASSERT_GE(end - log.begin(), 2);
        EXPECT_EQ(*(end - 1), *(end - 2));
        EXPECT_NE((end - 1)->find("\"continue_iter_g\""), std::string::npos);
        EXPECT_NE((end - 1)->find("[Reject]"), std::string::npos);
    }
}

// The empty list is played by start_g answering false; grids is not consulted. A reject leaves
// just the event and guard lines, with no transition, no action and nothing for the runner.
TEST(AutomatedSpecWorkflowSm, EmptyGridListRunsNothing) {
    test_worker w;
    scripted_owner o(w.runner());
    o.start_allowed = false;
    const auto log = state_machine_lines([&] {
        o.process<sm::start_e>();
        drain(w.worker);
    });
    EXPECT_EQ(log, (std::vector<std::string>{process_line("start_e"), guard_line("start_g", "start_e", false)}));
    EXPECT_EQ(o.calls.seen(), std::vector<std::string>{"start_g@idle_s"});
    EXPECT_EQ(w.handed, 0);
    EXPECT_EQ(o.state(), "idle_s");
}

// The start_a hook sends abort_e from within start_e. The machine enters cleanup_abort_s, calls
// emit_state and processes cleanup_done_e in that same call, so start_e returns in idle_s with
// only cleanup_abort_a left for the worker.
TEST(AutomatedSpecWorkflowSm, FailedStartIsCleanedUpBeforeStartReturns) {
    test_worker w;
    scripted_owner o(w.runner());
    drive(o, {true, {}, 0});
    std::string state_on_return;
    std::vector<std::string> seen_on_return;
    // Held, the worker shows what ran before start_e returned.
    std::promise<void> open;
    // share is needed because std::function requires a copyable callable and std::future can only
    // be moved. The gate bypasses the runner, so it does not count in handed.
    w.worker.post([gate = open.get_future().share()] { gate.wait(); });
    const auto log = state_machine_lines([&] {
        o.process<sm::start_e>();
        state_on_return = o.state();
        seen_on_return = o.calls.seen();
        // Must come before the wait: cleanup_abort_a is queued behind the gate, and the wait would
        // otherwise run into its time limit.
        open.set_value();
        ASSERT_TRUE(o.calls.wait_for("cleanup_abort_a"));
        drain(w.worker);
    });

    EXPECT_EQ(state_on_return, "idle_s");
    EXPECT_EQ(seen_on_return, (std::vector<std::string>{"start_g@idle_s", "start_a@started_s",
                                                        "emit_state@cleanup_abort_s"}));
    // The abort_e line carries the name cleanup_abort_a because failed_start_cleanup_abort_a is
    // registered under it. That step calls emit_state; the cleanup_abort_a body runs once, for
    // cleanup_done_e.
    EXPECT_EQ(lines_with(log, " Action: "),
              (std::vector<std::string>{action_line("start_a", "start_e"), action_line("cleanup_abort_a", "abort_e"),
                                        action_line("cleanup_abort_a", "cleanup_done_e")}));
    EXPECT_EQ(lines_with(log, " Transition: "), transitions({"idle_s", "started_s", "cleanup_abort_s", "idle_s"}));
    EXPECT_EQ(o.calls.count("emit_state"), 1);
    EXPECT_EQ(o.calls.count("cleanup_abort_a"), 1);
    EXPECT_EQ(w.handed, 1);
    EXPECT_EQ(o.calls.seen().back(), "cleanup_abort_a@idle_s");
}

struct dispatch_case {
    const char* source;
    const char* event;
    // With current_grid staying 0, 2 makes continue_iter_g accept and 1 makes it reject.
    std::uint64_t grids;
    const char* body;
    const char* target;
    // True if the body runs on the sender's thread before process_event returns, false if the
    // worker runs it.
    bool at_once;
};

// Each row gets a fresh worker and owner, is brought to its source state, and sends one event
// while the worker is blocked. Five bodies are marked as run at once but in six rows, because
// continue_iter_a is reached from both move_to_point_s and withdraw_s.
TEST(AutomatedSpecWorkflowSm, RunsFiveBodiesAtOnceAndHandsTheOthersToTheWorker) {
    // Every row but the failed start's, which has its own test.
    const std::vector<dispatch_case> cases = {
        {"idle_s", "start_e", 1, "start_a", "started_s", true},
        {"started_s", "started_e", 1, "setpoint_test_a", "approach_sp_test_s", false},
        {"approach_sp_test_s", "approach_sp_test_done_e", 1, "move_to_point_a", "move_to_point_s", false},
        {"approach_sp_test_s", "approach_sp_test_failed_e", 1, "setpoint_test_failed_a", "cleanup_abort_s", true},
        {"approach_sp_test_s", "abort_e", 1, "abort_setpoint_test_a", "cleanup_abort_s", false},
        {"cleanup_abort_s", "cleanup_done_e", 1, "cleanup_abort_a", "idle_s", false},
        {"move_to_point_s", "move_to_point_done_e", 1, "approach_a", "approach_s", false},
        {"move_to_point_s", "move_to_point_failed_e", 2, "continue_iter_a", "move_to_point_s", true},
        {"move_to_point_s", "move_to_point_failed_e", 1, "automated_spec_done_a", "cleanup_s", false},
        {"move_to_point_s", "abort_e", 1, "abort_move_to_point_a", "cleanup_abort_s", true},
        {"approach_s", "approach_done_e", 1, "approached_test_a", "approach_test_s", false},
        {"approach_s", "abort_e", 1, "abort_approach_a", "cleanup_abort_s", true},
        {"approach_test_s", "approach_test_done_e", 1, "spec_a", "spec_s", false},
        {"approach_test_s", "approach_test_failed_e", 1, "approach_a", "approach_s", false},
        {"approach_test_s", "abort_e", 1, "abort_approached_test_a", "cleanup_abort_s", false},
        {"spec_s", "spec_done_e", 1, "withdraw_a", "withdraw_s", false},
        {"spec_s", "spec_skipped_e", 1, "skip_spec_a", "spec_skipping_s", false},
        {"spec_s", "abort_e", 1, "abort_spec_a", "cleanup_abort_s", false},
        {"spec_skipping_s", "spec_done_e", 1, "withdraw_a", "withdraw_s", false},
        {"withdraw_s", "withdraw_done_e", 2, "continue_iter_a", "move_to_point_s", true},
        {"withdraw_s", "withdraw_done_e", 1, "automated_spec_done_a", "cleanup_s", false},
        {"withdraw_s", "abort_e", 1, "abort_withdraw_a", "cleanup_abort_s", false},
        {"cleanup_s", "cleanup_done_e", 1, "cleanup_a", "idle_s", false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " + " + c.event);
        test_worker w;
        const auto worker_thread = thread_of(w.worker);
        scripted_owner o(w.runner());
        for (const auto& e : path_to(c.source)) {
            send(o, e);
            // Lets a queued body run before the next event, so that it sees its own target state
            // and is not mistaken for the call under test.
            drain(w.worker);
        }
        ASSERT_EQ(o.state(), c.source);
        // Set only now because path_to is laid out for one grid.
        o.grids = c.grids;
        // The path may have run the same body already. approach_a has run once on the way to
        // approach_test_s, so approach_test_failed_e takes the count from 1 to 2, and only the
        // difference tells.
        const int before = o.calls.count(c.body);
        const int handed_before = w.handed;

        // Hold the worker so that only bodies run at once can have run on return.
        std::promise<void> open;
        w.worker.post([gate = open.get_future().share()] { gate.wait(); });
        send(o, c.event);
        EXPECT_EQ(o.calls.count(c.body) - before, c.at_once ? 1 : 0);
        open.set_value();
        drain(w.worker);

        const auto calls = o.calls.calls();
        ASSERT_EQ(o.calls.count(c.body) - before, 1);
        EXPECT_EQ(calls.back().name, c.body);
        EXPECT_EQ(calls.back().state, c.target);
        EXPECT_EQ(calls.back().thread, c.at_once ? std::this_thread::get_id() : worker_thread);
        EXPECT_EQ(w.handed - handed_before, c.at_once ? 0 : 1);
        EXPECT_EQ(o.state(), c.target);
    }
}

struct acting_row {
    const char* action;
    const char* target;
};

// start_e, abort_e and spec_skipped_e come from the operator at any time, and
// move_to_point_done_e stands for a late completion; each acts only where the
// table has its row.
TEST(AutomatedSpecWorkflowSm, OperatorEventsAndLateCompletionsActOnlyInTheirStates) {
    // Keyed by state and event. A pair not found here must log the event line alone, call no guard
    // or body and keep its state; start_e outside idle_s does not even reach start_g.
    const std::map<std::pair<std::string, std::string>, acting_row> acting = {
        {{"idle_s", "start_e"}, {"start_a", "started_s"}},
        {{"spec_s", "spec_skipped_e"}, {"skip_spec_a", "spec_skipping_s"}},
        {{"move_to_point_s", "move_to_point_done_e"}, {"approach_a", "approach_s"}},
        {{"approach_sp_test_s", "abort_e"}, {"abort_setpoint_test_a", "cleanup_abort_s"}},
        {{"move_to_point_s", "abort_e"}, {"abort_move_to_point_a", "cleanup_abort_s"}},
        {{"approach_s", "abort_e"}, {"abort_approach_a", "cleanup_abort_s"}},
        {{"approach_test_s", "abort_e"}, {"abort_approached_test_a", "cleanup_abort_s"}},
        {{"spec_s", "abort_e"}, {"abort_spec_a", "cleanup_abort_s"}},
        {{"withdraw_s", "abort_e"}, {"abort_withdraw_a", "cleanup_abort_s"}},
    };

    for (const auto& state : state_names) {
        for (const std::string event : {"start_e", "abort_e", "spec_skipped_e", "move_to_point_done_e"}) {
            // This pair runs through two transitions to idle_s, which the single-transition
            // expectation below cannot describe.
            if (state == "started_s" && event == "abort_e") continue;  // the failed start
            SCOPED_TRACE(state + " + " + event);
            test_worker w;
            scripted_owner o(w.runner());
            for (const auto& e : path_to(state)) {
                send(o, e);
                drain(w.worker);
            }
            // Marks where the path's calls end, so only those caused by the tested event are
            // compared.
            const auto calls_before = o.calls.calls().size();

            const auto log = state_machine_lines([&] {
                send(o, event);
                drain(w.worker);
            });

            const auto row = acting.find({state, event});
            // Lines are expected in the order event, guard, transition, action. Among the rows
            // tested here only start_e's has a guard.
            std::vector<std::string> expected = {process_line(event)};
            std::vector<std::string> seen;
            if (row != acting.end()) {
                if (event == "start_e") {
                    expected.push_back(guard_line("start_g", "start_e", true));
                    seen.push_back("start_g@idle_s");
                }
                expected.push_back(transition_line(state, row->second.target));
                expected.push_back(action_line(row->second.action, event));
                seen.push_back(std::string(row->second.action) + "@" + row->second.target);
            }
            EXPECT_EQ(log, expected);
            const auto all = o.calls.seen();
            EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(calls_before), all.end()),
                      seen);
            EXPECT_EQ(o.state(), row != acting.end() ? row->second.target : state);
        }
    }
}

// Holds start_a open while a second thread sends abort_e. If that event got in early, it would
// meet started_s and look like a failed start. The expected log has started_e completed first, so
// abort_e meets approach_sp_test_s.
TEST(AutomatedSpecWorkflowSm, AnEventFromAnotherThreadWaitsForTheRunningBodyAndMeetsItsState) {
    test_worker w;
    scripted_owner o(w.runner());
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    o.hooks["start_a"] = [&] {
        entered.set_value();
        released.wait();
        o.process<sm::started_e>();  // on its own thread: nested, at once
    };
    std::atomic<bool> aborting{false};

    const auto log = state_machine_lines([&] {
        // Needs a thread of its own because start_e cannot return until start_a is released below.
        auto starting = std::async(std::launch::async, [&] { o.process<sm::start_e>(); });
        entered.get_future().wait();
        auto aborter = std::async(std::launch::async, [&] {
            aborting = true;
            o.process<sm::abort_e>();
        });
        while (!aborting) std::this_thread::yield();
        // aborting is set just before the call, so the sleep gives abort_e time to reach the
        // machine. Should it still be late, the expected log is the same, since abort_e then
        // simply follows started_e.
        std::this_thread::sleep_for(20ms);
        release.set_value();
        starting.get();
        aborter.get();
        drain(w.worker);
    });

    EXPECT_EQ(log, (std::vector<std::string>{
                       process_line("start_e"), guard_line("start_g", "start_e", true),
                       transition_line("idle_s", "started_s"), action_line("start_a", "start_e"),
                       process_line("started_e"), transition_line("started_s", "approach_sp_test_s"),
                       action_line("setpoint_test_a", "started_e"), process_line("abort_e"),
                       transition_line("approach_sp_test_s", "cleanup_abort_s"),
                       action_line("abort_setpoint_test_a", "abort_e")}));
    // No hook answers the abort with cleanup_done_e, so the machine stays here.
    EXPECT_EQ(o.state(), "cleanup_abort_s");
    EXPECT_EQ(o.calls.count("abort_setpoint_test_a"), 1);
}

// Returns once the worker is idle and no task queued another.
void settle(test_worker& w) {
    // Call it only after other senders have finished, since a task they hand over later would go
    // unnoticed. If a drained task gave the runner a new one, the count differs from the value
    // read before the drain and another round follows.
    int handed = 0;
    do {
        handed = w.handed;
        drain(w.worker);
    } while (handed != w.handed);
}

// Threads send every event over and over while the scripted bodies answer on
// the worker: whatever order results, a body run at once sees its row's
// target, as it holds both locks. The sanitizer build checks the locking.
TEST(AutomatedSpecWorkflowSm, BodiesRunAtOnceSeeTheirTargetUnderEventsFromManyThreads) {
    // Lists only bodies run within their event. A queued body may run after other threads have
    // moved the machine on, so no state can be expected of it, and the loop below skips its name.
    const std::map<std::string, std::string> target_of = {
        {"start_a", "started_s"},
        {"continue_iter_a", "move_to_point_s"},
        {"abort_move_to_point_a", "cleanup_abort_s"},
        {"abort_approach_a", "cleanup_abort_s"},
        {"setpoint_test_failed_a", "cleanup_abort_s"},
        {"emit_state", "cleanup_abort_s"},
    };
    test_worker w;
    scripted_owner o(w.runner());
    o.grids = 3;
    drive(o, {false, {1}, 1});
    // Starts the grids over for the next run. Otherwise current_grid would stay at the last grid,
    // and continue_iter_g would reject in later runs.
    o.hooks["cleanup_a"] = [&o] { o.current_grid = 0; };
    o.hooks["cleanup_abort_a"] = [&o] { o.current_grid = 0; };
    std::vector<std::future<void>> senders;
    for (int t = 0; t < 4; ++t) {
        senders.push_back(std::async(std::launch::async, [&o] {
            // Four threads, 50 rounds and 14 events make 2800 events, on top of those the hooks
            // send. An event that meets a state without a row for it changes nothing.
            for (int round = 0; round < 50; ++round)
                for (const auto& [name, send_event] : events()) send_event(o);
        }));
    }
    // get waits for the sender and rethrows an exception that escaped it; settle needs them all
    // finished.
    for (auto& s : senders) s.get();
    settle(w);

    std::set<std::string> checked;
    for (const auto& c : o.calls.calls()) {
        const auto target = target_of.find(c.name);
        if (target == target_of.end()) continue;
        EXPECT_EQ(c.state, target->second) << c.name;
        checked.insert(c.name);
    }
    // Keeps the loop from passing because nothing was checked. The other names are not required,
    // since the interleaving decides which events meet which states.
    EXPECT_TRUE(checked.count("start_a") && checked.count("continue_iter_a"));
}

struct failure_case {
    const char* name;
    const char* body;
    bool unbind;  // else the body throws std::runtime_error
    const char* state;
    const char* event;
    // Reached even though the body fails, because the state has already changed when the body is
    // called.
    const char* target;
    bool at_once;
};

// Calling an empty std::function throws std::bad_function_call. From a body run at once, the
// exception comes out of process_event at the sender; from a queued one, it goes to the worker's
// error handler. In the emit_state case the machine stays in cleanup_abort_s, because the
// exception comes before cleanup_done_e is processed.
TEST(AutomatedSpecWorkflowSm, AFailingBodyFailsWhereItRuns) {
    const std::vector<failure_case> cases = {
        {"throwing body run at once", "start_a", false, "idle_s", "start_e", "started_s", true},
        {"unbound body run at once", "abort_move_to_point_a", true, "move_to_point_s", "abort_e", "cleanup_abort_s",
         true},
        {"unbound emit_state of the failed start", "emit_state", true, "started_s", "abort_e", "cleanup_abort_s", true},
        {"unbound queued body", "spec_a", true, "approach_test_s", "approach_test_done_e", "spec_s", false},
        {"throwing queued body", "withdraw_a", false, "spec_s", "spec_done_e", "withdraw_s", false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex errors_mutex;
        std::vector<std::string> worker_errors;
        // Declared after the mutex and the vector its handler captures, so the worker is destroyed
        // before them.
        mt::active_thread_object worker("automated_spec_sm_test_ato", [&](std::exception_ptr e) {
            std::lock_guard lock(errors_mutex);
            try {
                std::rethrow_exception(e);
            } catch (const std::bad_function_call&) {
                worker_errors.push_back("unbound");
            } catch (const std::runtime_error&) {
                worker_errors.push_back("thrown");
            } catch (...) {
                worker_errors.push_back("other");
            }
        });
        scripted_owner o(app_framework::posting_runner(worker));
        for (const auto& e : path_to(c.state)) {
            send(o, e);
            drain(worker);
        }
        // Replaced only after the path is walked and the worker drained, so no queued body is
        // running during the assignment. The replacement records no call, so the outcome is read
        // from the exceptions.
        for (const auto& [name, member] : action_bodies) {
            if (name != c.body) continue;
            if (c.unbind)
                o.bodies.*member = nullptr;
            else
                o.bodies.*member = [] { throw std::runtime_error("refused"); };
        }
        const std::string expected = c.unbind ? "unbound" : "thrown";

        // Stays "none" for a queued body, since send returns without its result.
        std::string from_sender = "none";
        try {
            send(o, c.event);
        } catch (const std::bad_function_call&) {
            from_sender = "unbound";
        } catch (const std::runtime_error&) {
            from_sender = "thrown";
        }
        drain(worker);

        EXPECT_EQ(from_sender, c.at_once ? expected : "none");
        std::lock_guard lock(errors_mutex);
        EXPECT_EQ(worker_errors, c.at_once ? std::vector<std::string>{} : std::vector<std::string>{expected});
        EXPECT_EQ(o.state(), c.target);
    }
}

TEST(AutomatedSpecWorkflowSm, RegistersTheNamesOfEveryGuardAndAction) {
    app_framework::name_registry names;
    // The constructor fills the registry, so it must run before the get calls below. Guards and
    // actions with no entry in action_bodies, such as pause_spec_a, are checked too.
    const sm machine(names);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"start_g", names.get<sm::start_g>()},
        {"start_a", names.get<sm::start_a>()},
        {"continue_iter_g", names.get<sm::continue_iter_g>()},
        {"continue_iter_a", names.get<sm::continue_iter_a>()},
        {"continue_move_to_point_g", names.get<sm::continue_move_to_point_g>()},
        {"move_to_point_a", names.get<sm::move_to_point_a>()},
        {"abort_move_to_point_a", names.get<sm::abort_move_to_point_a>()},
        {"abort_move_to_point_pause_a", names.get<sm::abort_move_to_point_pause_a>()},
        {"pause_move_to_point_a", names.get<sm::pause_move_to_point_a>()},
        {"continue_move_to_point_a", names.get<sm::continue_move_to_point_a>()},
        {"continue_approach_g", names.get<sm::continue_approach_g>()},
        {"approach_a", names.get<sm::approach_a>()},
        {"abort_approach_a", names.get<sm::abort_approach_a>()},
        {"abort_approach_pause_a", names.get<sm::abort_approach_pause_a>()},
        {"pause_approach_a", names.get<sm::pause_approach_a>()},
        {"continue_approach_a", names.get<sm::continue_approach_a>()},
        {"setpoint_test_a", names.get<sm::setpoint_test_a>()},
        {"abort_setpoint_test_a", names.get<sm::abort_setpoint_test_a>()},
        {"setpoint_test_failed_a", names.get<sm::setpoint_test_failed_a>()},
        {"approached_test_a", names.get<sm::approached_test_a>()},
        {"abort_approached_test_a", names.get<sm::abort_approached_test_a>()},
        {"continue_spec_g", names.get<sm::continue_spec_g>()},
        {"spec_a", names.get<sm::spec_a>()},
        {"abort_spec_a", names.get<sm::abort_spec_a>()},
        {"abort_spec_pause_a", names.get<sm::abort_spec_pause_a>()},
        {"pause_spec_a", names.get<sm::pause_spec_a>()},
        {"continue_spec_a", names.get<sm::continue_spec_a>()},
        {"skip_spec_a", names.get<sm::skip_spec_a>()},
        {"continue_withdraw_g", names.get<sm::continue_withdraw_g>()},
        {"withdraw_a", names.get<sm::withdraw_a>()},
        {"abort_withdraw_a", names.get<sm::abort_withdraw_a>()},
        {"abort_withdraw_pause_a", names.get<sm::abort_withdraw_pause_a>()},
        {"pause_withdraw_a", names.get<sm::pause_withdraw_a>()},
        {"continue_withdraw_a", names.get<sm::continue_withdraw_a>()},
        {"automated_spec_done_a", names.get<sm::automated_spec_done_a>()},
        {"cleanup_a", names.get<sm::cleanup_a>()},
        {"cleanup_abort_a", names.get<sm::cleanup_abort_a>()},
    };
    // Catches a row dropped from the list, which the loop could not notice.
    ASSERT_EQ(expected.size(), 37u);
    for (const auto& [name, registered] : expected) EXPECT_EQ(registered, name);
    // Two action types share this name, so this one is checked apart from the list.
    EXPECT_EQ(names.get<sm::failed_start_cleanup_abort_a>(), "cleanup_abort_a");
}

}  // namespace
