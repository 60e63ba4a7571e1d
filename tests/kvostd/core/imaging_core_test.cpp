// The imaging core against the simulated controller's scanner, through the
// COM core's real connection and accessors. The simulated scanner moves
// only while the test advances its clock.

#include "kvostd/core/imaging_core.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/com/com_test_server.h"
#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/com_core.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvostd::core::com_core;
using kelvora::kvostd::core::imaging_core;
using kelvora::kvostd::util::log_level;
namespace sim = kelvora::simulator::instrument;

// Checks when a property change on the imaging core becomes a call on the controller's Scan
// object, and which states are published on the way. A centre change goes through a worker thread
// and keeps the core busy until the simulated scanner is done, while a scan size change is sent
// without any state. Each test builds the setup first, then a core on its connection, and last any
// recorder on that core. Tests then compare the controller's call log, the simulated scanner's
// position and the published states.
struct imaging_setup {
    imaging_setup() : com([](const std::string&) {}) {
        com.connect();
        // Drops the calls made while connecting, so that the tests count only what the core sends.
        controller.server->calls().clear();
    }

    std::vector<sim::call_entry> scan_calls(const char* member) const {
        std::vector<sim::call_entry> selected;
        for (const auto& c : controller.calls_to("Scan"))
            if (c.member == member) selected.push_back(c);
        return selected;
    }
    // Lets simulated time pass until the core is idle again.
    bool finish(imaging_core& core) {
        // The clock moves one step per poll. Without that the scanner would never finish and a
        // centre change would stay busy.
        return ozu_test::eventually([&] {
            controller.clock.advance(0.1);
            return core.idle();
        });
    }

    // Declared before the COM core, so the controller exists before the connection is made and
    // outlives it.
    ozu_test::sim_controller controller;
    com_core com;
};

// States the core published, with the threads they came on.
struct state_recorder {
    explicit state_recorder(imaging_core& core)
        : connection(core.state_changed().connect([this](std::int32_t s) {
              // The slot runs on the core's worker while the test thread reads, hence the lock on
              // both sides.
              std::lock_guard lock(mutex);
              states.push_back(s);
              threads.push_back(std::this_thread::get_id());
          })) {}
    std::vector<std::int32_t> snapshot() {
        std::lock_guard lock(mutex);
        return states;
    }

    std::mutex mutex;
    std::vector<std::int32_t> states;
    std::vector<std::thread::id> threads;
    // Declared last, so the mutex and both vectors are ready before the slot can be called.
    tolvo::sigslot_connection connection;
};

TEST(imaging_core, a_centre_change_is_busy_until_the_scanner_is_done_and_a_second_waits_for_idle) {
    imaging_setup setup;
    imaging_core core(setup.com);
    EXPECT_STREQ(core.module_name(), "imaging_core");
    EXPECT_TRUE(core.idle());
    state_recorder recorder(core);

    // The same value is no change: nothing is processed.
    const auto unchanged = ozu_test::records_logged_while(
        "StateMachine", log_level::debug, [&] { core.properties().offset_x.set_value(0.0, true); });
    EXPECT_TRUE(unchanged.empty());

    // x then y without waiting: y finds the core busy and is kept only.
    core.properties().offset_x.set_value(4e-6, true);
    EXPECT_FALSE(core.idle());
    core.properties().offset_y.set_value(3e-6, true);
    ASSERT_TRUE(setup.finish(core));
    // Waited for separately, because the core can read as idle before the last state has reached
    // the recorder.
    ASSERT_TRUE(ozu_test::eventually([&] { return recorder.snapshot().size() == 3; }));
    EXPECT_EQ(recorder.snapshot(), (std::vector<std::int32_t>{1, 1, 0}));
    {
        std::lock_guard lock(recorder.mutex);
        for (const auto& id : recorder.threads) {
            EXPECT_EQ(id, recorder.threads.front());
            EXPECT_NE(id, std::this_thread::get_id());
        }
    }
    ASSERT_EQ(setup.scan_calls("CenterPosX").size(), 1u);
    EXPECT_EQ(setup.scan_calls("CenterPosX")[0].arguments, (QVariantList{4e-6}));
    // The y value set while busy is stored in the property but not sent later, even once the core
    // is idle.
    EXPECT_TRUE(setup.scan_calls("CenterPosY").empty());
    EXPECT_EQ(core.properties().offset_y.get_value(), 3e-6);

    // Waiting for idle between the two: both reach the controller.
    core.properties().offset_x.set_value(-2e-6, true);
    ASSERT_TRUE(setup.finish(core));
    core.properties().offset_y.set_value(5e-6, true);
    ASSERT_TRUE(setup.finish(core));
    // The log was not cleared, so x counts 4e-6 and -2e-6, while y counts only the 5e-6 sent from
    // idle.
    ASSERT_EQ(setup.scan_calls("CenterPosX").size(), 2u);
    ASSERT_EQ(setup.scan_calls("CenterPosY").size(), 1u);
    EXPECT_EQ(setup.scan_calls("CenterPosY")[0].arguments, (QVariantList{5e-6}));
    EXPECT_NEAR(setup.controller.world.scanner_centre().x, -2e-6, 1e-12);
    EXPECT_NEAR(setup.controller.world.scanner_centre().y, 5e-6, 1e-12);
}

TEST(imaging_core, a_busy_controller_rejects_the_change_and_the_scan_size_goes_out_at_once) {
    imaging_setup setup;
    imaging_core core(setup.com);
    state_recorder recorder(core);
    const auto centre = setup.controller.world.scanner_centre();

    setup.controller.server->faults().script_answers("System", "SystemState", {2});
    const auto lines = ozu_test::records_logged_while(
        "StateMachine", log_level::debug, [&] { core.properties().offset_x.set_value(1e-6, true); });
    // Exactly one rejection: the change is refused once and not tried again.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& r) {
                                return r.message.find("Guard:") != std::string::npos &&
                                       r.message.find("[Reject]") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(core.idle());
    EXPECT_TRUE(setup.scan_calls("CenterPosX").empty());
    EXPECT_EQ(setup.controller.world.scanner_centre().x, centre.x);

    // Width and height are set back to back with no wait between them, and both must still arrive.
    core.properties().image_width.set_value(20e-6, true);
    core.properties().image_height.set_value(10e-6, true);
    ASSERT_EQ(setup.scan_calls("ImageWidth").size(), 1u);
    EXPECT_EQ(setup.scan_calls("ImageWidth")[0].arguments, (QVariantList{20e-6}));
    ASSERT_EQ(setup.scan_calls("ImageHeight").size(), 1u);
    EXPECT_EQ(setup.scan_calls("ImageHeight")[0].arguments, (QVariantList{10e-6}));
    EXPECT_TRUE(core.idle());
    // Covers the rejected centre change as well as the two sizes: none of them publishes a state.
    EXPECT_TRUE(recorder.snapshot().empty());
}

TEST(imaging_core, a_failure_in_the_workers_work_is_logged_and_the_next_change_still_runs) {
    imaging_setup setup;
    imaging_core core(setup.com);
    // Thrown at the last publication of a change, once.
    std::atomic<bool> thrown{false};
    auto failing = core.state_changed().connect([&](std::int32_t s) {
        if (s == 0 && !thrown) {
            // Set before the throw, so that the 0 published for the second change passes.
            thrown = true;
            throw std::runtime_error("subscriber failed");
        }
    });
    const auto lines = ozu_test::records_logged_while("imaging core", log_level::error, [&] {
        core.properties().offset_x.set_value(1e-6, true);
        ASSERT_TRUE(setup.finish(core));
        // Makes sure the throw belongs to the first change before the second is set.
        ASSERT_TRUE(ozu_test::eventually([&] { return thrown.load(); }));
        core.properties().offset_x.set_value(2e-6, true);
        ASSERT_TRUE(setup.finish(core));
    });
    ASSERT_EQ(lines.size(), 1u);
    // A result of 0 from rfind means that the message starts with the prefix.
    EXPECT_EQ(lines[0].message.rfind("Exception: ", 0), 0u);
    EXPECT_NE(lines[0].message.find("subscriber failed"), std::string::npos);
    // Both changes reached the controller, so the worker outlived the exception.
    EXPECT_EQ(setup.scan_calls("CenterPosX").size(), 2u);
}

TEST(imaging_core, destroying_a_core_during_a_centre_change_stops_the_scan_and_leaves_nothing_behind) {
    // Shared by both rounds, so the second core works on the connection the first one used.
    imaging_setup setup;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        setup.controller.server->calls().clear();
        {
            imaging_core core(setup.com);
            // The scanner stays busy: the simulated clock stands still.
            core.properties().offset_x.set_value(10e-6 * (round + 1), true);
            // The change must have reached the scanner before the core is destroyed, or there
            // would be no running scan to stop.
            ASSERT_TRUE(ozu_test::eventually([&] { return !setup.scan_calls("CenterPosX").empty(); }));
            EXPECT_FALSE(core.idle());
        }
        // Checked without waiting: the stop has to be sent before the destructor returns.
        EXPECT_EQ(setup.scan_calls("Stop").size(), 1u);
    }
}

}  // namespace
