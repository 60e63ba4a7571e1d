/*
 * Drives the state machine wrapper through a toy machine and checks its log, its guard and action
 * order, its task runner and its locking. The tests build a toy_owner from a recording and a
 * runner, send events through owner.sm and then compare the recorded lines and the current state.
 * Hooks stored under a guard's or action's name make that step do more: send a nested event, post
 * a task, throw or wait. The threaded tests use promises to hold one thread at a known point while
 * another one acts.
 */
#include "kvostd/app_framework/state_machine_wrapper.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/app_framework/toy_sm.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace mt = kelvora::kvostd::mt;
namespace util = kelvora::kvostd::util;
namespace app_framework = kelvora::kvostd::app_framework;

namespace {

using namespace std::chrono_literals;
using ozu_test::recording;
using ozu_test::toy_owner;
using ozu_test::toy_sm;
using ozu_test::toy_wrapper;

using event_sender = std::function<void(toy_owner&)>;

// Wraps an event type in a plain function, so that events of different types fit in one case
// table. The event is built anew at each call, so a sender can be used again.
template <class Event>
event_sender send() {
    return [](toy_owner& owner) { owner.sm.process_event(Event{}); };
}

const std::string machine = "SM: \"class ozu_test::toy_sm\"";

// Serves for states as well as events, since both are structs nested in toy_sm.
std::string event_text(const std::string& event) {
    return "struct ozu_test::toy_sm::" + event;
}
// The expected line ends right after the event name, without a closing quote; action_line does the
// same, while guard_line closes it.
std::string process_line(const std::string& event) {
    return machine + " ProcessEvent: \"" + event_text(event);
}
// The result is that of the named guard itself, before any negation in the table. With busy false,
// stop_e in running_s logs busy_g as [Reject] twice, and yet the second row fires because it asks
// for the opposite.
std::string guard_line(const std::string& guard, const std::string& event, bool ok) {
    return machine + " Guard: \"" + guard + "\" Event: \"" + event_text(event) +
           "\" Result: " + (ok ? "[OK]" : "[Reject]");
}
std::string transition_line(const std::string& source, const std::string& target) {
    return machine + " Transition: " + event_text(source) + " -> " + event_text(target);
}
std::string action_line(const std::string& action, const std::string& event) {
    return machine + " Action: \"" + action + "\" Event: \"" + event_text(event);
}

// Keeps the message text of what the body logs under "StateMachine" at debug level, in logging
// order.
std::vector<std::string> state_machine_lines(const std::function<void()>& body) {
    std::vector<std::string> lines;
    for (const auto& r : ozu_test::records_logged_while("StateMachine", util::log_level::debug, body))
        lines.push_back(r.message);
    return lines;
}

// Runs the queue of a worker dry: returns once every task posted before has run.
void drain(mt::active_thread_object& worker) {
    std::promise<void> done;
    // Relies on the worker running its tasks in posting order. The reference to the local promise
    // stays valid because this function does not return before the task has set it.
    worker.post([&done] { done.set_value(); });
    done.get_future().wait();
}

// Error handler for the workers in these tests; it drops whatever exception it is given.
void ignore_errors(std::exception_ptr) {}

// One event sent to a prepared machine, with the log, the calls and the state expected from it.
struct processing_case {
    const char* name;
    std::vector<event_sender> setup;  // brings the machine to the source state
    // The answers of start_g and busy_g. They apply during setup too, so a case that starts from
    // stopping_s needs both set to true.
    bool start_allowed;
    bool busy;
    // Names the step that runs hook; an empty hook leaves the machine as it is, and this name is
    // then not used.
    std::string hooked;  // a guard or action that does more
    event_sender hook;
    event_sender event;
    std::vector<std::string> log;
    // Entries read "name@state". Guards and exit actions see the source state, transition and
    // entry actions the target: start_e gives start_g@idle and then start_a@running.
    std::vector<std::string> seen;  // guard and action calls, with the state each saw
    const char* final_state;
};

TEST(StateMachineWrapper, ProcessesRowsInTableOrderAndLogsEachStep) {
    // The first case spells its log lines out as literals, which pins the format independently of
    // the helpers that build the lines of most later cases. The nested case shows that stop_e,
    // sent from start_a, is handled completely inside the outer call and starts from running_s,
    // the target already entered.
    const std::vector<processing_case> cases = {
        {"guarded row fires",
         {},
         true,
         false,
         "",
         {},
         send<toy_sm::start_e>(),
         {R"(SM: "class ozu_test::toy_sm" ProcessEvent: "struct ozu_test::toy_sm::start_e)",
          R"(SM: "class ozu_test::toy_sm" Guard: "start_g" Event: "struct ozu_test::toy_sm::start_e" Result: [OK])",
          R"(SM: "class ozu_test::toy_sm" Transition: struct ozu_test::toy_sm::idle_s -> struct ozu_test::toy_sm::running_s)",
          R"(SM: "class ozu_test::toy_sm" Action: "start_a" Event: "struct ozu_test::toy_sm::start_e)"},
         {"start_g@idle", "start_a@running"},
         "running"},
        {"rejecting guard leaves the state",
         {},
         false,
         false,
         "",
         {},
         send<toy_sm::start_e>(),
         {process_line("start_e"), guard_line("start_g", "start_e", false)},
         {"start_g@idle"},
         "idle"},
        {"guard and its negation: the first row fires on OK",
         {send<toy_sm::start_e>()},
         true,
         true,
         "",
         {},
         send<toy_sm::stop_e>(),
         {process_line("stop_e"), guard_line("busy_g", "stop_e", true), transition_line("running_s", "stopping_s"),
          action_line("stop_a", "stop_e"), action_line("enter_stopping_a", "stop_e")},
         {"busy_g@running", "stop_a@stopping", "enter_stopping_a@stopping"},
         "stopping"},
        {"guard and its negation: two rejects, then the second row fires",
         {send<toy_sm::start_e>()},
         true,
         false,
         "",
         {},
         send<toy_sm::stop_e>(),
         {process_line("stop_e"), guard_line("busy_g", "stop_e", false), guard_line("busy_g", "stop_e", false),
          transition_line("running_s", "idle_s"), action_line("stop_a", "stop_e")},
         {"busy_g@running", "busy_g@running", "stop_a@idle"},
         "idle"},
        {"exit action sees the source; a row without action logs none",
         {send<toy_sm::start_e>(), send<toy_sm::stop_e>()},
         true,
         true,
         "",
         {},
         send<toy_sm::done_e>(),
         {process_line("done_e"), action_line("leave_stopping_a", "done_e"), transition_line("stopping_s", "idle_s")},
         {"leave_stopping_a@stopping"},
         "idle"},
        {"self-transition leaves and enters its state",
         {send<toy_sm::start_e>(), send<toy_sm::stop_e>()},
         true,
         true,
         "",
         {},
         send<toy_sm::stop_e>(),
         {process_line("stop_e"), action_line("leave_stopping_a", "stop_e"),
          transition_line("stopping_s", "stopping_s"), action_line("stop_a", "stop_e"),
          action_line("enter_stopping_a", "stop_e")},
         {"leave_stopping_a@stopping", "stop_a@stopping", "enter_stopping_a@stopping"},
         "stopping"},
        {"event without a row in the state",
         {},
         true,
         false,
         "",
         {},
         send<toy_sm::stop_e>(),
         {process_line("stop_e")},
         {},
         "idle"},
        {"unregistered guard and action log empty names",
         {},
         true,
         false,
         "",
         {},
         send<toy_sm::anonymous_e>(),
         {process_line("anonymous_e"),
          machine + R"( Guard: "" Event: "struct ozu_test::toy_sm::anonymous_e" Result: [OK])",
          transition_line("idle_s", "idle_s"), machine + R"( Action: "" Event: "struct ozu_test::toy_sm::anonymous_e)"},
         {"unnamed_g@idle", "unnamed_a@idle"},
         "idle"},
        {"event processed inside an action runs nested against the target",
         {},
         true,
         true,
         "start_a",
         send<toy_sm::stop_e>(),
         send<toy_sm::start_e>(),
         {process_line("start_e"), guard_line("start_g", "start_e", true), transition_line("idle_s", "running_s"),
          action_line("start_a", "start_e"), process_line("stop_e"), guard_line("busy_g", "stop_e", true),
          transition_line("running_s", "stopping_s"), action_line("stop_a", "stop_e"),
          action_line("enter_stopping_a", "stop_e")},
         {"start_g@idle", "start_a@running", "busy_g@running", "stop_a@stopping", "enter_stopping_a@stopping"},
         "stopping"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording rec;
        toy_owner owner(rec, app_framework::run_at_once());
        // Must come before the setup events, whose guards read these flags: without busy, stop_e
        // would lead to idle_s and not to stopping_s.
        owner.start_allowed = c.start_allowed;
        owner.busy = c.busy;
        for (const auto& step : c.setup) step(owner);
        // Drops the notes of the setup events, so that the comparison covers just the event under
        // test.
        rec.clear();
        // Installed after setup, or a setup event that passes the same step would set it off
        // early.
        if (c.hook) owner.hooks[c.hooked] = c.hook;

        // Only the event runs inside the capture, which keeps the setup's log lines out of the
        // expected list.
        EXPECT_EQ(state_machine_lines([&] { c.event(owner); }), c.log);
        EXPECT_EQ(rec.lines(), c.seen);
        EXPECT_EQ(ozu_test::toy_state_name(owner.sm.current_state()), c.final_state);
        // With no event in progress the locked and the unlocked read must agree.
        EXPECT_EQ(ozu_test::toy_state_name(owner.sm.current_state_unlocked()), c.final_state);
    }
}

TEST(StateMachineWrapper, StateIndicesFollowTheStateList) {
    // The index is the position in the state list, counted from 0; toy_state_name and the state
    // reads work with these numbers.
    EXPECT_EQ(toy_wrapper::state_index<toy_sm::idle_s>, 0);
    EXPECT_EQ(toy_wrapper::state_index<toy_sm::running_s>, 1);
    EXPECT_EQ(toy_wrapper::state_index<toy_sm::stopping_s>, 2);
    recording rec;
    toy_owner owner(rec, app_framework::run_at_once());
    EXPECT_EQ(owner.sm.current_state(), toy_wrapper::state_index<toy_sm::idle_s>);
    EXPECT_EQ(owner.sm.current_state_unlocked(), toy_wrapper::state_index<toy_sm::idle_s>);
}

// Each action posts a task that notes the state it sees; start_a processes
// stop_e nested, so three tasks are posted in one call.
struct runner_case {
    const char* name;
    // True posts the tasks to a worker thread, false runs them inside post on the calling thread.
    bool on_worker;
    std::vector<std::string> seen;
};

TEST(StateMachineWrapper, TasksGoToTheOwnersRunner) {
    const std::vector<runner_case> cases = {
        {"posting runner: tasks run after the processing, in posting order",
         true,
         {"start_g@idle", "start_a@running", "busy_g@running", "stop_a@stopping", "enter_stopping_a@stopping",
          "task start_a@stopping", "task stop_a@stopping", "task enter_stopping_a@stopping"}},
        {"inline runner: each task runs inside post",
         false,
         {"start_g@idle", "start_a@running", "task start_a@running", "busy_g@running", "stop_a@stopping",
          "task stop_a@stopping", "enter_stopping_a@stopping", "task enter_stopping_a@stopping"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the owner and so destroyed after it. The inline case builds it too, and
        // draining it there simply finds no earlier tasks.
        mt::active_thread_object worker("toy_sm_test_ato", ignore_errors);
        recording rec;
        toy_owner owner(rec, c.on_worker ? app_framework::posting_runner(worker) : app_framework::run_at_once());
        // Sends the nested stop_e from running_s to stopping_s, so that the entry action runs and
        // posts the third task.
        owner.busy = true;
        for (const std::string action : {"start_a", "stop_a", "enter_stopping_a"}) {
            // The name is copied because the hook outlives this loop step; rec is taken by
            // reference and lives until the end of the case.
            owner.hooks[action] = [action, &rec](toy_owner& o) {
                o.sm.post([action, &rec, &o] {
                    // On the worker this locked read has to wait until the whole outer call is
                    // over, nested event included, so all three tasks see stopping. Inline it runs
                    // on the thread that is already processing, which may read again without
                    // blocking, so the task of start_a still sees running.
                    rec.add("task " + action + "@" + ozu_test::toy_state_name(o.sm.current_state()));
                });
            };
        }
        // The old hook is copied into the new one before the assignment replaces it. The post
        // comes first and the nested stop_e second, which puts the task of start_a ahead of the
        // other two.
        owner.hooks["start_a"] = [hook = owner.hooks["start_a"]](toy_owner& o) {
            hook(o);
            o.sm.process_event(toy_sm::stop_e{});
        };

        owner.sm.process_event(toy_sm::start_e{});
        // The posted tasks refer to the owner and the recording, so they must have finished before
        // the lines are compared and the locals go.
        drain(worker);
        EXPECT_EQ(rec.lines(), c.seen);
    }
}

TEST(StateMachineWrapper, InlineRunnerRaisesForAnEmptyTask) {
    recording rec;
    toy_owner owner(rec, app_framework::run_at_once());
    // The braces make an empty task. The inline runner calls it within post, so the exception
    // reaches the caller directly.
    EXPECT_THROW(owner.sm.post({}), std::bad_function_call);
}

struct failure_case {
    const char* name;
    // Name of the guard or action whose hook throws.
    std::string thrower;
    const char* state_after_failure;
    const char* state_after_next_event;
};

TEST(StateMachineWrapper, FailingGuardOrActionReachesTheCallerAndReleasesTheLocks) {
    // A guard throws before the state changes, so the machine stays idle, where stop_e has no row.
    // An action throws after the change, and the machine is not put back: it stays running, and
    // the next stop_e takes it to idle because the owner is not busy.
    const std::vector<failure_case> cases = {
        {"guard", "start_g", "idle", "idle"},
        {"action", "start_a", "running", "idle"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording rec;
        toy_owner owner(rec, app_framework::run_at_once());
        owner.hooks[c.thrower] = [](toy_owner&) { throw std::runtime_error("refused"); };

        EXPECT_THROW(owner.sm.process_event(toy_sm::start_e{}), std::runtime_error);
        EXPECT_EQ(ozu_test::toy_state_name(owner.sm.current_state()), c.state_after_failure);

        // Another thread gets both locks only if the failed call gave them back.
        auto next = std::async(std::launch::async, [&owner] { owner.sm.process_event(toy_sm::stop_e{}); });
        ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
        // Passes on any exception from the second event, which must succeed.
        next.get();
        EXPECT_EQ(ozu_test::toy_state_name(owner.sm.current_state()), c.state_after_next_event);
    }
}

TEST(StateMachineWrapper, OtherThreadsWaitWhileAnActionRuns) {
    recording rec;
    toy_owner owner(rec, app_framework::run_at_once());
    std::promise<void> action_entered;
    std::promise<void> release_action;
    std::shared_future<void> released = release_action.get_future().share();
    // Parks the processing thread inside the action, after the change to running_s and with the
    // machine lock held.
    owner.hooks["start_a"] = [&](toy_owner&) {
        action_entered.set_value();
        released.wait();
    };

    auto processing = std::async(std::launch::async, [&] { owner.sm.process_event(toy_sm::start_e{}); });
    // From here on the other thread is known to be inside start_a.
    action_entered.get_future().wait();

    std::atomic<bool> reader_started{false};
    std::atomic<bool> reader_returned{false};
    std::string state_seen;
    auto reader = std::async(std::launch::async, [&] {
        // Set before the locked read, so the test thread can tell that the reader is about to ask
        // for the lock.
        reader_started = true;
        state_seen = ozu_test::toy_state_name(owner.sm.current_state());
        reader_returned = true;
        owner.sm.process_event(toy_sm::stop_e{});
    });
    while (!reader_started) std::this_thread::yield();
    // Gives a read that does not block time to return. A reader that is slow to get going cannot
    // make the check fail, since the flag is then still false.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(reader_returned) << "current_state() did not wait for the running action";

    release_action.set_value();
    processing.get();
    reader.get();
    // The reader itself sends the only stop_e, and does so after its read, so it must have seen
    // the target of start_e.
    EXPECT_EQ(state_seen, "running");
    EXPECT_EQ(ozu_test::toy_state_name(owner.sm.current_state()), "idle");
}

TEST(StateMachineWrapper, UnlockedReadAnswersAtOnceWithTheTargetWhileAnActionRuns) {
    recording rec;
    toy_owner owner(rec, app_framework::run_at_once());
    std::promise<void> action_entered;
    std::promise<void> release_action;
    std::shared_future<void> released = release_action.get_future().share();
    owner.hooks["start_a"] = [&](toy_owner&) {
        action_entered.set_value();
        released.wait();
    };

    auto processing = std::async(std::launch::async, [&] { owner.sm.process_event(toy_sm::start_e{}); });
    action_entered.get_future().wait();

    // The processing thread holds the machine lock until the test releases it.
    auto reader = std::async(std::launch::async, [&] { return owner.sm.current_state_unlocked(); });
    // The answer is stored and asserted only after the action is released. Leaving the test
    // earlier would hang, because the future from std::async waits in its destructor for a thread
    // that is still parked.
    const bool answered = reader.wait_for(20s) == std::future_status::ready;
    release_action.set_value();
    processing.get();
    ASSERT_TRUE(answered) << "current_state_unlocked() waited for the running action";
    // The state is switched before the action runs, so the unlocked read already gives the target
    // and not idle.
    EXPECT_EQ(ozu_test::toy_state_name(reader.get()), "running");

    owner.sm.process_event(toy_sm::stop_e{});
    EXPECT_EQ(ozu_test::toy_state_name(owner.sm.current_state_unlocked()), "idle");
}

// A task that an inline runner runs from a post outside any processing
// processes an event while another thread starts processing one: both
// threads must take the locks in the same order, or each waits for the other.
TEST(StateMachineWrapper, InlineTaskPostedOutsideProcessingMeetsAnotherThreadsEvent) {
    recording rec;
    toy_owner owner(rec, app_framework::run_at_once());
    std::promise<void> task_running;
    std::promise<void> other_thread_started;
    std::shared_future<void> other_started = other_thread_started.get_future().share();

    ozu_test::must_return("a posted task and another thread's event", [&] {
        auto poster = std::async(std::launch::async, [&] {
            // Posted while no event is in progress, so the inline runner enters the task without
            // an enclosing process_event call.
            owner.sm.post([&] {
                task_running.set_value();
                // Keeps the task open until the other thread is about to send its event, which
                // makes the two overlap.
                other_started.wait();
                // Lets the other thread reach the wrapper's locks first.
                std::this_thread::sleep_for(20ms);
                owner.sm.process_event(toy_sm::start_e{});
            });
        });
        auto other = std::async(std::launch::async, [&] {
            task_running.get_future().wait();
            // Signalled before process_event, because that call may have to wait for the task; the
            // other way round, both threads would wait for each other through the test's own
            // promises.
            other_thread_started.set_value();
            owner.sm.process_event(toy_sm::stop_e{});
        });
        // Neither call returns if the threads block each other; they also pass on exceptions from
        // either side.
        poster.get();
        other.get();
    });
    // The task's start ran first; the other thread's stop then found the
    // machine running (its guard decides both stop rows).
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{"start_g@idle", "start_a@running", "busy_g@running",
                                                     "busy_g@running", "stop_a@idle"}));
    EXPECT_EQ(ozu_test::toy_state_name(owner.sm.current_state()), "idle");
}

TEST(StateMachineWrapper, QueuedTasksOutliveTheWrapperAndNoExitActionRuns) {
    // The worker, the recording and the promises live outside the inner block, because the tasks
    // still use them after the owner is gone.
    mt::active_thread_object worker("toy_sm_test_ato", ignore_errors);
    recording rec;
    std::promise<void> task_entered;
    std::promise<void> open_task;
    std::shared_future<void> opened = open_task.get_future().share();
    {
        toy_owner owner(rec, app_framework::posting_runner(worker));
        // Makes stop_e end in stopping_s, the state that has an exit action.
        owner.busy = true;
        owner.hooks["start_a"] = [&](toy_owner& o) {
            // The task refers to locals of the test and not to the owner, which no longer exists
            // when the task goes on.
            o.sm.post([&] {
                task_entered.set_value();
                // Blocks the worker, so the second task is still in the queue when the owner is
                // destroyed.
                opened.wait();
                rec.add("first task");
            });
        };
        owner.hooks["stop_a"] = [&](toy_owner& o) { o.sm.post([&] { rec.add("second task"); }); };
        owner.sm.process_event(toy_sm::start_e{});
        owner.sm.process_event(toy_sm::stop_e{});
        // Makes sure that the first task is already running, so the owner goes with one task in
        // progress and one waiting.
        task_entered.get_future().wait();
        // Removes the guard and action notes; the first task is still blocked and has added
        // nothing yet.
        rec.clear();
        // The owner goes while the machine is in stopping_s, whose exit action would note itself.
    }
    open_task.set_value();
    drain(worker);
    // An exit action run by the destructor would show up here as leave_stopping_a@stopping ahead
    // of the two tasks.
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{"first task", "second task"}));
}

}  // namespace
