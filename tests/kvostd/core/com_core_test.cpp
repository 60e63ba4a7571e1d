// The COM core against the simulated controller, through the real
// connection and accessors. No test hands the core the real process kill.

#include "kvostd/core/com_core.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/com/com_test_server.h"
#include "kvoqt/com/sim_controller.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvostd::core::com_core;
namespace sim = kelvora::simulator::instrument;

// Stands in for the process kill: what it was asked to end, and whether the
// core counted as connected at that moment.
struct kill_recorder {
    // One entry for each kill request, in the order the core made them.
    struct kill_call {
        std::string image_name;
        bool connected;
    };
    // The returned function captures this, so the recorder must outlive the core that holds it;
    // the tests declare the recorder first, which makes it the last of the two to be destroyed.
    com_core::kill_function function() {
        return [this](const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back({name, core != nullptr && core->is_connected()});
        };
    }
    // Copies the list under the lock, so a test can check it while the core could still add to it.
    std::vector<kill_call> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    // Stays null unless a test sets it, and then connected is recorded as false whatever the
    // core's state. A test that checks connected has to set it first.
    com_core* core = nullptr;
    std::mutex mutex;
    std::vector<kill_call> calls;
};

// Counts creations in the server's call log, so clearing the log also resets this count.
int created_applications(const ozu_test::sim_controller& controller) {
    int created = 0;
    for (const auto& e : controller.server->calls().entries())
        if (e.object == "Application" && e.kind == sim::call_kind::create) ++created;
    return created;
}

TEST(com_core, a_core_never_connected_answers_defaults_and_touches_nothing) {
    ozu_test::sim_controller controller;
    kill_recorder kills;
    com_core core(kills.function());

    EXPECT_STREQ(core.module_name(), "com_core");
    EXPECT_FALSE(core.is_connected());
    EXPECT_EQ(core.stage().axis_value(0), 0.0);
    EXPECT_FALSE(core.stage().is_referenced());
    EXPECT_EQ(core.controller().system_state(), 0);
    // The empty log shows that the default answers above came from the core's side, without a call
    // to the controller.
    EXPECT_TRUE(controller.server->calls().entries().empty());
    EXPECT_TRUE(kills.snapshot().empty());
}

TEST(com_core, an_empty_kill_function_is_refused) {
    EXPECT_THROW(com_core(com_core::kill_function{}), std::invalid_argument);
}

// Each getter with one read that shows which controller object its
// accessor works on.
struct getter_case {
    const char* name;
    // The accessors have unrelated types; a plain const void* lets one loop compare their
    // identities.
    std::function<const void*(com_core&)> address;
    std::function<void(com_core&)> read;
    // The name as the server logs it, which often differs from the getter: controller works on
    // System, imaging on Scan.
    const char* controller_object;
};

// The table is built once, on the first call, and the reference stays valid for later callers. Its
// lambdas capture nothing and take the core as a parameter, so the entries are not tied to one
// core.
const std::vector<getter_case>& getter_cases() {
    static const std::vector<getter_case> cases{
        {"application", [](com_core& c) { return &c.application(); },
         [](com_core& c) { c.application().current_parameter_filename(); }, "Application"},
        {"approach", [](com_core& c) { return &c.approach(); }, [](com_core& c) { c.approach().approach_pos(); },
         "Approach"},
        {"cantilever_list", [](com_core& c) { return &c.cantilever_list(); },
         [](com_core& c) { c.cantilever_list().count(); }, "CantileverList"},
        {"controller", [](com_core& c) { return &c.controller(); },
         [](com_core& c) { c.controller().system_state(); }, "System"},
        {"deflection_calibration", [](com_core& c) { return &c.deflection_calibration(); },
         [](com_core& c) { c.deflection_calibration().curve_direction(); }, "DeflectionCalibration"},
        {"illumination", [](com_core& c) { return &c.illumination(); },
         [](com_core& c) { c.illumination().illumination(); }, "Video"},
        {"imaging", [](com_core& c) { return &c.imaging(); }, [](com_core& c) { c.imaging().is_scanning(); }, "Scan"},
        {"scanhead", [](com_core& c) { return &c.scanhead(); },
         [](com_core& c) { c.scanhead().deflection_unit_mode(); }, "ScanHead"},
        {"spectroscopy", [](com_core& c) { return &c.spectroscopy(); },
         [](com_core& c) { c.spectroscopy().current_line(); }, "Spec"},
        {"stage", [](com_core& c) { return &c.stage(); }, [](com_core& c) { c.stage().axis_value(1); }, "Stage"},
        {"thermal_tune", [](com_core& c) { return &c.thermal_tune(); },
         [](com_core& c) { c.thermal_tune().freq_resolution(); }, "ThermalTuning"},
        {"zcontroller", [](com_core& c) { return &c.zcontroller(); }, [](com_core& c) { c.zcontroller().setpoint(); },
         "ZController"},
    };
    return cases;
}

TEST(com_core, each_getter_hands_out_one_fixed_accessor_of_its_own_controller_object) {
    ozu_test::sim_controller controller;
    kill_recorder kills;
    com_core core(kills.function());
    const auto& cases = getter_cases();

    std::vector<const void*> first;
    for (const auto& g : cases) first.push_back(g.address(core));
    // Two threads at once see the same addresses as the first look.
    std::atomic<bool> go{false};
    // Each thread fills a vector of its own, so the recording needs no lock.
    std::array<std::vector<const void*>, 2> seen;
    std::vector<std::thread> threads;
    for (auto& addresses : seen) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            // Going through the cases in table order in each round puts case k at index k plus a
            // multiple of the table size, which the check after the join relies on.
            for (int round = 0; round < 100; ++round)
                for (const auto& g : cases) addresses.push_back(g.address(core));
        });
    }
    // Releases both threads only once they exist, so that their rounds are likely to overlap.
    go = true;
    for (auto& t : threads) t.join();
    for (const auto& addresses : seen) {
        ASSERT_EQ(addresses.size(), 100 * cases.size());
        // With 12 cases, index 14 is the third entry of the second round: 14 % 12 = 2,
        // cantilever_list.
        for (std::size_t i = 0; i < addresses.size(); ++i)
            EXPECT_EQ(addresses[i], first[i % cases.size()]) << cases[i % cases.size()].name;
    }

    core.connect();
    std::set<const void*> distinct;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_NE(first[i], nullptr);
        distinct.insert(first[i]);
        // Drops the calls made by connect or by the previous case, leaving only those of the read
        // below.
        controller.server->calls().clear();
        cases[i].read(core);
        const auto calls = controller.server->calls().entries();
        // Without this, a read that never reached the controller would pass, since the loop below
        // would have nothing to check.
        ASSERT_FALSE(calls.empty());
        for (const auto& c : calls) EXPECT_EQ(c.object.toStdString(), cases[i].controller_object);
    }
    // The set merges equal addresses, so two getters sharing one accessor would leave it smaller
    // than the table.
    EXPECT_EQ(distinct.size(), cases.size());
}

TEST(com_core, connect_reads_the_controller_and_a_second_connect_changes_nothing) {
    ozu_test::sim_controller controller;
    controller.world.stage_append(0, 0.004, false);
    controller.world.stage_commit();
    // Moves the simulated clock on so that the stage arrives, without waiting in real time.
    controller.clock.advance(60.0);
    const double stage_x = controller.world.stage_position().x;
    // A position other than zero matters: a core that is not connected answers 0.0, which could
    // otherwise pass for a real reading.
    ASSERT_NEAR(stage_x, 0.004, 1e-9);

    kill_recorder kills;
    com_core core(kills.function());
    core.connect();
    EXPECT_TRUE(core.is_connected());
    EXPECT_NEAR(core.stage().axis_value(0), stage_x, 1e-9);
    // Has to be counted before the log is cleared below.
    EXPECT_EQ(created_applications(controller), 1);

    controller.server->calls().clear();
    core.connect();
    EXPECT_TRUE(core.is_connected());
    EXPECT_TRUE(controller.server->calls().entries().empty());
    EXPECT_TRUE(kills.snapshot().empty());
}

TEST(com_core, reconnect_ends_the_controller_processes_once_while_disconnected_and_connects_again) {
    struct reconnect_case {
        const char* what;
        bool connected_before;
        // One creation for each successful connection: connect and then reconnect give 2,
        // reconnect alone gives 1.
        int applications_after;
    };
    for (const auto& r : {reconnect_case{"from connected", true, 2}, reconnect_case{"never connected", false, 1}}) {
        SCOPED_TRACE(r.what);
        ozu_test::sim_controller controller;
        kill_recorder kills;
        com_core core(kills.function());
        // Set only now because the core needs the kill function at construction, before its own
        // address can be given to the recorder.
        kills.core = &core;
        if (r.connected_before) core.connect();

        core.reconnect();
        const auto calls = kills.snapshot();
        // Stops the test here if there was no call, as the next lines read calls[0].
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].image_name, "V2700.exe");
        EXPECT_FALSE(calls[0].connected);
        EXPECT_TRUE(core.is_connected());
        EXPECT_EQ(created_applications(controller), r.applications_after);
        // A core that is not connected answers 0, so 1 shows that the new connection really
        // reaches the controller.
        EXPECT_EQ(core.controller().system_state(), 1);
    }
}

TEST(com_core, video_start_and_shutdown_return_after_the_controller_has_run_them) {
    ozu_test::sim_controller controller;
    // An answer that takes a while: a call handed over without waiting would
    // return before it is logged.
    controller.server->faults().delay("Video", "Start", 0.02);
    controller.server->faults().delay("Video", "Shutdown", 0.02);
    kill_recorder kills;
    com_core core(kills.function());
    core.connect();

    core.start_video();
    // Checked at once, without retrying, so a start still under way would fail here.
    EXPECT_EQ(controller.members_called_on("Video"), std::vector<QString>{"Start"});
    core.shutdown_video();
    // The log is not cleared in between, so this also checks the order of the two calls.
    EXPECT_EQ(controller.members_called_on("Video"), (std::vector<QString>{"Start", "Shutdown"}));
}

TEST(com_core, destruction_logs_one_line_and_no_pending_poll_event_runs) {
    using kelvora::kvostd::util::log_level;
    for (const bool with_pending_approach : {false, true}) {
        SCOPED_TRACE(with_pending_approach ? "connected, approach pending" : "never connected");
        ozu_test::sim_controller controller;
        kill_recorder kills;
        // Lives outside the lambda below, so the callback's target outlasts the core and can be
        // read after its destruction. Atomic because the callback may run on another thread.
        std::atomic<int> approach_ends{0};
        // The core is local to the lambda, so its destructor runs before the recording ends and
        // its log line is captured.
        const auto records = ozu_test::records_logged_while("com_core", log_level::debug, [&] {
            com_core core(kills.function());
            if (!with_pending_approach) return;
            core.connect();
            // The world's clock stands still: the motor never stops moving.
            core.approach().start_approach([&](auto) { ++approach_ends; });
            // The poller evaluates the event again and again before the core goes.
            ASSERT_TRUE(ozu_test::eventually([&] {
                // Starts from zero on each attempt because the whole log is counted again.
                int moving_reads = 0;
                for (const auto& c : controller.calls_to("Approach"))
                    if (c.member == "IsMoving" && c.answer == QVariant(true)) ++moving_reads;
                return moving_reads >= 3;
            }));
        });
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, "~com_core() shutting down");
        // The event was still waiting when the core went, so its callback must have been dropped,
        // not run as a last step of the shutdown.
        EXPECT_EQ(approach_ends, 0);
        EXPECT_TRUE(kills.snapshot().empty());
    }
}

}  // namespace
