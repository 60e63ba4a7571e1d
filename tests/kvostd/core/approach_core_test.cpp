// The approach core against the simulated controller, through the COM core's
// real connection and its status-poll thread.

#include "kvostd/core/approach_core.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/controller/controller_accessor.h"
#include "kvostd/core/com_core.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/mt/time_source.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace {

using kelvora::kvostd::core::approach_core;
using kelvora::kvostd::core::approach_parameters;
using kelvora::kvostd::core::com_core;
using kelvora::kvostd::util::log_level;
using core_state = kelvora::kvostd::core::approach_core_common::state;
using reason = kelvora::kvostd::core::approach_core_common::reason;
namespace mt = kelvora::kvostd::mt;
namespace sim = kelvora::simulator::instrument;

// What the core reported, and on which thread.
struct recorder {
    // The slots capture this, so the recorder has to stay at its address while signals can still
    // arrive. They may run on the status-poll thread, hence the lock in each slot.
    explicit recorder(approach_core& core) {
        auto s = core.signals_pi();
        // Stores the state as a number: a motion that starts and ends shows up as 1, 0, which is
        // busy and then idle.
        connections.push_back(s.state_changed.connect([this](core_state v) {
            std::lock_guard lock(mutex);
            states.push_back(static_cast<int>(v));
            state_threads.push_back(mt::current_thread_id());
        }));
        // Makes one slot per end signal, which notes the signal's name and the numeric reason, for
        // example "approach_done 1". The name is kept as a bare pointer, which is fine for the
        // string literals passed below.
        const auto done = [this](const char* which) {
            return [this, which](reason r) {
                std::lock_guard lock(mutex);
                ends.push_back(std::string(which) + " " + std::to_string(static_cast<int>(r)));
                end_threads.push_back(mt::current_thread_id());
            };
        };
        connections.push_back(s.approach_done.connect(done("approach_done")));
        connections.push_back(s.home_done.connect(done("home_done")));
        connections.push_back(s.withdraw_done.connect(done("withdraw_done")));
    }
    // Returns a copy made under the lock, so a test can poll the list while another thread appends
    // to it.
    std::vector<int> state_list() {
        std::lock_guard lock(mutex);
        return states;
    }
    std::vector<std::string> end_list() {
        std::lock_guard lock(mutex);
        return ends;
    }

    std::mutex mutex;
    std::vector<int> states;
    std::vector<std::uint32_t> state_threads;
    std::vector<std::string> ends;
    std::vector<std::uint32_t> end_threads;
    // Declared last and therefore destroyed first, while the mutex and the lists that the slots
    // use still exist.
    std::vector<tolvo::sigslot_connection> connections;
};

// One simulated controller with a COM core on it, under a time source that does not wait in real
// time. Passing false leaves the core unconnected for the offline cases.
struct approach_setup {
    explicit approach_setup(bool connect = true) : com([](const std::string&) {}) {
        if (connect) com.connect();
        // Drops the calls that connecting made, so that the tests see only what the approach core
        // sends.
        controller.server->calls().clear();
    }
    // The result repeats the member's name once per call; the tests use its size as the count.
    std::vector<QString> calls_named(const char* object, const char* member) const {
        std::vector<QString> found;
        for (const auto& c : controller.calls_to(object))
            if (c.member == member) found.push_back(c.member);
        return found;
    }
    // Puts of the parameter block and the motion calls, in order.
    std::vector<QString> block_and_motion_calls() const {
        std::vector<QString> found;
        // Walks the log of the whole server and not of one object, because the order between
        // "Approach" and "ZController" calls is part of what is compared. Reads such as "Status"
        // are left out, as their number depends on the poll thread.
        for (const auto& c : controller.server->calls().entries()) {
            if (c.object == "Approach" && (c.kind == sim::call_kind::put || c.member.startsWith("Start") ||
                                           c.member == "Stop"))
                found.push_back(c.member);
            if (c.object == "ZController" && c.kind == sim::call_kind::put) found.push_back(c.member);
        }
        return found;
    }

    // The order of the members matters. The time source is installed before the controller and the
    // COM core are built, and destruction runs in reverse, so the COM core goes while the
    // controller and the clock are still there.
    std::shared_ptr<mt::instant_time_source> time = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source installed{time};
    ozu_test::sim_controller controller;
    com_core com;
};

// Room for a long approach, which the motor travels slowly.
approach_parameters long_approach() {
    approach_parameters block;
    block.approach_mode = 2;
    block.max_steps = 100000;
    block.approach_speed = 0.1;
    block.setpoint = 0.5;
    return block;
}

// The ten puts expected for one parameter block, in order. The tests compare the whole list, so a
// put that is missing, added or moved fails them.
const std::vector<QString> block_puts{"AFMApproachMode", "AFMMotorSource", "AFMStepByStepSlope",
                                      "AFMStepByStepSpeed", "ApproachMaxSteps", "ApproachPos",
                                      "ApproachSpeed", "AutoStartImaging", "WithdrawSteps", "SetPoint"};

// Takes the first list by value, so block_puts stays as it is for the next comparison.
std::vector<QString> with(std::vector<QString> calls, const std::vector<QString>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

// Follows one approach from start to end: the calls sent, the states and the end reported, the
// threads they came on and the lines logged.
TEST(approach_core, an_approach_writes_the_block_starts_and_ends_idle_with_the_controllers_reason) {
    approach_setup setup;
    // The motor stays where it is, so the first poll finds it stopped.
    setup.controller.server->faults().ignore_calls("Approach", "StartApproach");
    // The scripted status 3 has to come out as reason 1, so the number is translated on the way
    // and not copied.
    setup.controller.server->faults().script_answers("Approach", "Status", {3});
    approach_core core(setup.com);
    EXPECT_STREQ(core.module_name(), "approach_core");
    recorder seen(core);
    // Carries what the slot saw out of the poll thread: the core must already be idle when the end
    // is signalled. A promise can be set once, so a second end signal would throw in the slot.
    std::promise<std::pair<core_state, int>> inside_slot;
    auto check = core.signals_pi().approach_done.connect(
        [&](reason) { inside_slot.set_value({core.state(), setup.com.controller().system_state()}); });

    const auto lines = ozu_test::everything_logged_while([&] {
        core.approach();
        auto future = inside_slot.get_future();
        // This waits up to ten seconds of real time, whatever time source is installed. A failed
        // ASSERT leaves only the lambda, so the checks below would still run.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [state, system_state] = future.get();
        EXPECT_EQ(state, core_state::idle);
        EXPECT_EQ(system_state, 1);
    });
    // The future shows only that the slot above ran, so the recorder's own entry needs a wait too.
    ASSERT_TRUE(ozu_test::eventually([&] { return seen.end_list().size() == 1; }));
    EXPECT_EQ(seen.state_list(), (std::vector<int>{1, 0}));
    EXPECT_EQ(seen.end_list(), std::vector<std::string>{"approach_done 1"});
    // The change to busy is reported within approach() on the caller's thread, while the end
    // arrives on another one.
    EXPECT_EQ(seen.state_threads[0], mt::current_thread_id());
    EXPECT_NE(seen.end_threads[0], mt::current_thread_id());
    EXPECT_EQ(setup.block_and_motion_calls(), with(block_puts, {"StartApproach"}));

    std::vector<std::string> core_lines, transitions;
    for (const auto& r : lines) {
        if (r.logger_name == "approach_core_impl") core_lines.push_back(r.message);
        // Collected from any logger, as the transitions need not be logged under the core's own
        // name.
        if (r.message.find("Transition") != std::string::npos) transitions.push_back(r.message);
    }
    bool reason_logged = false;
    for (const auto& l : core_lines)
        if (l.find(" - approach ended with reason: \"1\"") != std::string::npos) reason_logged = true;
    EXPECT_TRUE(reason_logged);
    ASSERT_GE(core_lines.size(), 2u);
    EXPECT_NE(core_lines[0].find("approach_core_impl::sm_approach"), std::string::npos);
    EXPECT_NE(core_lines[0].find(" - start"), std::string::npos);
    // The middle one of three leaves running for entering_idle, so the core does not go from
    // running to idle in one step. The count is asserted first because the next line indexes the
    // list.
    ASSERT_EQ(transitions.size(), 3u);
    EXPECT_NE(transitions[1].find("running_s -> struct kelvora::kvostd::core::approach_core_sm::entering_idle_s"),
              std::string::npos)
        << transitions[1];
}

TEST(approach_core, the_controllers_reason_passes_through_to_the_motions_own_signal) {
    struct reason_case {
        const char* start;
        int status;
        std::string expected;
    };
    // Status 12 gives reason 0, 6 gives 2 and 0 gives 3; with 3 giving 1 in the test above, four
    // different reasons are covered. Comparing the whole list of ends also shows that neither of
    // the other two signals fired.
    for (const auto& c : {reason_case{"StartApproach", 12, "approach_done 0"},
                          reason_case{"StartHome", 6, "home_done 2"},
                          reason_case{"StartWithdraw", 0, "withdraw_done 3"}}) {
        SCOPED_TRACE(c.start);
        approach_setup setup;
        setup.controller.server->faults().ignore_calls("Approach", c.start);
        setup.controller.server->faults().script_answers("Approach", "Status", {c.status});
        approach_core core(setup.com);
        recorder seen(core);
        // Compares as std::string, since comparing two const char* would compare addresses.
        if (std::string(c.start) == "StartApproach") core.approach();
        if (std::string(c.start) == "StartHome") core.home();
        if (std::string(c.start) == "StartWithdraw") core.withdraw();
        ASSERT_TRUE(ozu_test::eventually([&] { return seen.end_list().size() == 1; }));
        EXPECT_EQ(seen.end_list(), std::vector<std::string>{c.expected});
        EXPECT_EQ(seen.state_list(), (std::vector<int>{1, 0}));
        EXPECT_EQ(core.state(), core_state::idle);
    }
}

TEST(approach_core, requests_while_busy_are_dropped_and_abort_stops_and_waits_for_idle) {
    approach_setup setup;
    approach_core core(setup.com);
    approach_parameters block = long_approach();
    core.parameters(block);
    recorder seen(core);

    // Idle: abort sends nothing.
    core.abort();
    EXPECT_TRUE(setup.calls_named("Approach", "Stop").empty());

    // The motor runs on a clock that stands still: the approach lasts.
    core.approach();
    // Neither this call nor home() may reach the controller or be kept for later: one
    // StartApproach, no StartHome, and still a single 1, 0 in the state list after the abort.
    core.approach();
    core.home();
    EXPECT_EQ(core.state(), core_state::busy);
    EXPECT_EQ(setup.calls_named("Approach", "StartApproach").size(), 1u);
    EXPECT_TRUE(setup.calls_named("Approach", "StartHome").empty());

    // parameters() during the motion writes at once.
    block.approach_mode = 3;
    // Clears the log so that the next comparison covers just the puts made by parameters(),
    // without those of the approach's start.
    setup.controller.server->calls().clear();
    core.parameters(block);
    EXPECT_EQ(setup.block_and_motion_calls(), block_puts);
    EXPECT_EQ(core.parameters().approach_mode, 3);

    // Has to be set before the abort, because the status is read once the motor stands. The 12
    // makes the stopped approach end as "approach_done 0".
    setup.controller.server->faults().script_answers("Approach", "Status", {12});
    core.abort();
    EXPECT_EQ(setup.calls_named("Approach", "Stop").size(), 1u);
    // Checked without waiting: abort() returns only after the core is idle again.
    EXPECT_EQ(core.state(), core_state::idle);
    EXPECT_EQ(seen.state_list(), (std::vector<int>{1, 0}));
    // The stopped approach still reports, but only its end signal.
    ASSERT_TRUE(ozu_test::eventually([&] { return seen.end_list().size() == 1; }));
    EXPECT_EQ(seen.end_list(), std::vector<std::string>{"approach_done 0"});
    EXPECT_EQ(seen.state_list(), (std::vector<int>{1, 0}));

    // Advance has no end of its own; every motion writes the block again.
    setup.controller.server->calls().clear();
    core.advance();
    core.abort();
    EXPECT_EQ(setup.block_and_motion_calls(), with(block_puts, {"StartAdvance", "Stop"}));
    // Each motion adds its own 1, 0, also the advance, which adds nothing to the end list.
    EXPECT_EQ(seen.state_list(), (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(seen.end_list().size(), 1u);
}

TEST(approach_core, a_controller_that_does_not_get_idle_ends_the_wait_with_a_message) {
    struct wait_case {
        const char* what;
        bool connected;
        log_level level;
        std::string message_end;
    };
    for (const auto& c :
         {wait_case{"offline", false, log_level::warning, " - waiting for idle state ended: controller not connected"},
          wait_case{"stuck busy", true, log_level::error,
                    " - waiting for idle state timed out, system_state: \"2\""}}) {
        SCOPED_TRACE(c.what);
        approach_setup setup(c.connected);
        QVariantList busy;
        // Enough busy answers to outlast the wait, so it ends by its timeout and not because the
        // script ran out. The installed time source keeps the long wait short in real time.
        for (int i = 0; i < 400; ++i) busy.push_back(2);
        setup.controller.server->faults().script_answers("System", "SystemState", busy);
        approach_core core(setup.com);
        recorder seen(core);
        const auto lines = ozu_test::records_logged_while("approach_core_impl", c.level, [&] {
            core.advance();
            core.abort();
        });
        // Giving up on the controller must not leave the core busy, or it would drop each later
        // request.
        EXPECT_EQ(core.state(), core_state::idle);
        EXPECT_EQ(seen.state_list(), (std::vector<int>{1, 0}));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].message.ends_with(c.message_end)) << lines[0].message;
        EXPECT_NE(lines[0].message.find("sm_wait_for_idle_state"), std::string::npos);
    }
}

TEST(approach_core, a_throwing_slot_is_logged_and_the_next_approach_still_completes) {
    approach_setup setup;
    setup.controller.server->faults().ignore_calls("Approach", "StartApproach");
    // One answer for each of the two approaches.
    setup.controller.server->faults().script_answers("Approach", "Status", {3, 3});
    approach_core core(setup.com);
    // Counted on the poll thread and read by the test, hence atomic.
    std::atomic<int> calls{0};
    auto thrower = core.signals_pi().approach_done.connect([&](reason) {
        if (++calls == 1) throw std::runtime_error("slot failed");
    });
    const auto lines = ozu_test::records_logged_while("approach_core_impl", log_level::error, [&] {
        core.approach();
        ASSERT_TRUE(ozu_test::eventually([&] { return calls == 1; }));
        // The first approach has to be over before the second request, as a busy core would drop
        // it and the second count would never come.
        ASSERT_TRUE(ozu_test::eventually([&] { return core.state() == core_state::idle; }));
        core.approach();
        ASSERT_TRUE(ozu_test::eventually([&] { return calls == 2; }));
    });
    EXPECT_EQ(core.state(), core_state::idle);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.starts_with("Exception: ")) << lines[0].message;
    EXPECT_NE(lines[0].message.find("slot failed"), std::string::npos);
}

TEST(approach_core, destroying_the_core_during_an_approach_stops_the_motor_and_the_late_end_does_nothing) {
    approach_setup setup;
    // The home motion used as a marker below must end without moving the motor.
    setup.controller.server->faults().ignore_calls("Approach", "StartHome");
    // Declared outside the inner block, so the recorder outlives the core and would still note an
    // end that arrives late.
    std::unique_ptr<recorder> seen;
    std::promise<void> later_end;
    const auto lines = ozu_test::everything_logged_while([&] {
        {
            approach_core core(setup.com);
            // With no steps allowed the motor would give up at the first
            // status poll, which could come before the destructor.
            core.parameters(long_approach());
            seen = std::make_unique<recorder>(core);
            core.approach();
            EXPECT_EQ(core.state(), core_state::busy);
        }
        // The accessor reads the status once the motor stands, and hands the
        // end to the handler it kept, which finds the core gone. An end
        // registered after it is handed over after it, in the same poll
        // cycle or a later one.
        setup.com.approach().start_home([&](auto) { later_end.set_value(); });
        ASSERT_EQ(later_end.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    });
    EXPECT_EQ(setup.calls_named("Approach", "Stop").size(), 1u);
    // One status read for the approach and one for the home motion. This shows that the approach's
    // late end was really handled before the checks below.
    EXPECT_EQ(setup.calls_named("Approach", "Status").size(), 2u);
    EXPECT_TRUE(seen->end_list().empty());
    // Nothing ran on the machine after the destructor's abort had brought it to idle.
    std::vector<std::string> after_idle;
    bool idle = false;
    for (const auto& r : lines) {
        // Tested before the flag is set on the next lines, so the record that brings
        // entered_idle_e does not count itself as an event after idle.
        if (r.logger_name == "StateMachine" && r.message.find("ProcessEvent") != std::string::npos && idle)
            after_idle.push_back(r.message);
        if (r.logger_name == "StateMachine" && r.message.find("entered_idle_e") != std::string::npos) idle = true;
        if (r.logger_name == "approach_core_impl") {
            EXPECT_NE(r.level, log_level::error) << r.message;
        }
    }
    // Needed for the next check to mean anything: had idle not been logged, the list would be
    // empty too.
    EXPECT_TRUE(idle);
    // front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(after_idle.empty()) << after_idle.front();
}

TEST(approach_core, update_parameters_reads_the_block_and_offline_gives_zeros) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "offline");
        approach_setup setup(connected);
        approach_core core(setup.com);
        approach_parameters block;
        block.approach_mode = 1;
        block.max_steps = 7;
        block.auto_start_imaging = true;
        block.setpoint = 0.25;
        core.parameters(block);
        approach_parameters cleared;
        core.parameters(cleared);
        if (connected) {
            // The controller keeps what the core wrote last, then reads back.
            core.parameters(block);
        }
        core.update_parameters();
        const auto read = core.parameters();
        EXPECT_EQ(read.approach_mode, connected ? 1 : 0);
        EXPECT_EQ(read.max_steps, connected ? 7 : 0);
        EXPECT_EQ(read.auto_start_imaging, connected);
        // 0.25 is exact in binary, so comparing for equality is sound.
        EXPECT_EQ(read.setpoint, connected ? 0.25 : 0.0);
    }
}

}  // namespace
