// The batch manager accessor against the simulated controller.

#include "kvoqt/com/batch_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll_reports.h"
#include "sim_connection.h"

namespace {

using kelvora::kvoqt::com::batch_manager;
using state = kelvora::kvostd::controller::batch_manager_accessor::state;
namespace sim = kelvora::simulator::instrument;

using states = ozu_test::reported_values<state>;
using ozu_test::let_poll_cycles_pass;

// A configuration of `records` point records, ready to start.
void configure(batch_manager& accessor, int records) {
    // The configuration must exist before records are appended. The runs below take a point count
    // that matches `records`, such as 3 records for start(3).
    accessor.create_new_configuration();
    for (int i = 0; i < records; ++i) accessor.append_new_point_record();
}

// The scripted answers alone decide what the watch sees, since the controller ignores the start. A
// check asks IsPaused first, IsWorking when not paused, and IsIdle when neither holds, so the
// three scripts are consumed at different rates and their lengths must match the expected call
// list.
TEST(batch_manager, a_run_reports_each_change_once_and_its_watch_ends_when_the_controller_is_idle) {
    ozu_test::sim_connection sim;
    sim.server->faults().ignore_calls("BatchManager", "Start");
    // Checks see working, working, paused, working, neither, idle.
    sim.server->faults().script_answers("BatchManager", "IsPaused", {false, false, true, false, false, false});
    // Five answers serve six checks, because the paused check stops after IsPaused and takes none
    // from this list.
    sim.server->faults().script_answers("BatchManager", "IsWorking", {true, true, true, false, false});
    // The first answer goes to the idle question that start() asks before it calls the controller.
    // The other two go to the last two checks: false keeps the watch alive, true ends it.
    sim.server->faults().script_answers("BatchManager", "IsIdle", {true, false, true});
    batch_manager accessor(&sim.client);
    states reported;
    auto connection = accessor.connect_state_changed(reported.slot());
    sim.client.start();

    accessor.start(5);
    // The fourth report is idle and comes from the check that finds neither state, one check
    // before the controller answers that it is idle. The cycles below leave time for that last
    // check and would also show calls made after the watch ended.
    ASSERT_TRUE(reported.reached(4));
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(reported.snapshot(), (std::vector<state>{state::working, state::paused, state::working, state::idle}));
    EXPECT_EQ(sim.members_called_on("BatchManager"),
              (std::vector<QString>{"IsIdle", "Start",                     // the start
                                    "IsPaused", "IsWorking",               // working
                                    "IsPaused", "IsWorking",               // working
                                    "IsPaused",                            // paused
                                    "IsPaused", "IsWorking",               // working
                                    "IsPaused", "IsWorking", "IsIdle",     // neither
                                    "IsPaused", "IsWorking", "IsIdle"}));  // idle: the watch ends
    // Index 1 is the Start call, behind the IsIdle at index 0.
    const auto start_call = sim.calls_to("BatchManager")[1];
    EXPECT_EQ(start_call.arguments, QVariantList{5});
    EXPECT_EQ(start_call.argument_types, QStringList{"int"});
    const auto com_thread = sim.com_thread();
    for (const auto& e : sim.server->calls().entries()) EXPECT_EQ(e.thread, com_thread);
    sim.client.stop();
}

// A start asks IsIdle first and adds a watch when the answer is true. In either case the call goes
// on to the controller, and the last reported state is forgotten, so a watch already running
// reports the current state again.
TEST(batch_manager, a_start_when_not_idle_adds_no_watch_but_resets_the_state_an_earlier_watch_reports) {
    ozu_test::sim_connection sim;
    batch_manager accessor(&sim.client);
    states reported;
    auto connection = accessor.connect_state_changed(reported.slot());
    sim.client.start();

    // Unconfigured, the controller is not idle: the start reaches it and nothing watches.
    accessor.start(1);
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(sim.members_called_on("BatchManager"), (std::vector<QString>{"IsIdle", "Start"}));
    EXPECT_TRUE(reported.snapshot().empty());

    configure(accessor, 3);
    accessor.start(3);
    ASSERT_TRUE(reported.reached(1));
    // The controller is busy, so no second watch is added. The running one reports working a
    // second time although the state has not changed, which gives the second entry in the
    // snapshot.
    accessor.start(3);  // during the run
    ASSERT_TRUE(reported.reached(2));
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(reported.snapshot(), (std::vector<state>{state::working, state::working}));

    // Three points are over after 3.5, so the watch reports idle and ends.
    advance(sim, 3.5);
    ASSERT_TRUE(reported.reached(3));
    let_poll_cycles_pass(sim.client, 3);
    // Clearing after the watch has had cycles to end means that a call recorded from here on would
    // come from a watch still polling.
    sim.server->calls().clear();
    let_poll_cycles_pass(sim.client, 3);
    // One watch only, and it has ended.
    EXPECT_TRUE(sim.calls_to("BatchManager").empty());
    EXPECT_EQ(reported.snapshot(), (std::vector<state>{state::working, state::working, state::idle}));
    sim.client.stop();
}

// Two callbacks share one watch. The blocked one gets no working report, and unblocking replays
// nothing, so its list holds idle alone while the other holds working and idle.
TEST(batch_manager, a_blocked_callback_misses_the_changes_while_blocked_and_a_stop_reports_idle_early) {
    ozu_test::sim_connection sim;
    batch_manager accessor(&sim.client);
    states all, later;
    auto all_connection = accessor.connect_state_changed(all.slot());
    auto later_connection = accessor.connect_state_changed(later.slot());
    ASSERT_TRUE(later_connection.block());
    sim.client.start();
    configure(accessor, 5);

    accessor.start(5);
    ASSERT_TRUE(all.reached(1));
    ASSERT_TRUE(later_connection.unblock());
    // While stopping the controller is neither working nor idle: idle is
    // reported and the watch goes on until the stop has finished.
    accessor.stop();
    ASSERT_TRUE(all.reached(2));
    EXPECT_TRUE(accessor.is_stop_flag());
    sim.server->calls().clear();
    let_poll_cycles_pass(sim.client, 3);
    // Three cycles with at least one call per cycle show that the watch still polls although idle
    // has been reported.
    EXPECT_GE(sim.calls_to("BatchManager").size(), 3u);
    // This lets the stop finish. The watch then finds the controller idle and ends without a
    // second idle report, because that is no change from the last one.
    advance(sim, 0.5);
    EXPECT_TRUE(accessor.is_idle());
    let_poll_cycles_pass(sim.client, 3);
    sim.server->calls().clear();
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_TRUE(sim.calls_to("BatchManager").empty());

    EXPECT_EQ(all.snapshot(), (std::vector<state>{state::working, state::idle}));
    EXPECT_EQ(later.snapshot(), std::vector<state>{state::idle});
    sim.client.stop();
}

TEST(batch_manager, configuration_calls_carry_their_arguments_in_order_and_texts_up_to_a_nul) {
    ozu_test::sim_connection sim;
    batch_manager accessor(&sim.client);
    sim.client.start();
    EXPECT_TRUE(accessor.is_unconfigured());
    accessor.create_new_configuration();
    EXPECT_FALSE(accessor.is_unconfigured());
    EXPECT_EQ(accessor.append_new_point_record(), 0);
    EXPECT_EQ(accessor.append_new_point_record(), 1);
    // A negative answer is handed on as it is, neither clamped to 0 nor turned into an error.
    sim.server->faults().script_answers("BatchManager", "AppendNewPointRecord", {-7});
    EXPECT_EQ(accessor.append_new_point_record(), -7);

    sim.server->calls().clear();
    accessor.set_point_record_argument(1, "a", "b");
    accessor.set_point_record_point(1, 2, 3.5);
    // The length 18 counts 9 characters of `measure()`, the NUL and 8 more, so the std::string
    // holds the NUL and the text behind it. The controller receives what precedes the NUL.
    accessor.set_script(std::string("measure()\0 ignored", 18));
    const auto calls = sim.calls_to("BatchManager");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].member, "SetPointRecordArgument");
    EXPECT_EQ(calls[0].arguments, (QVariantList{1, QString("a"), QString("b")}));
    // QVariant compares numbers by value across numeric types, so the types are compared
    // separately from the arguments.
    EXPECT_EQ(calls[0].argument_types, (QStringList{"int", "QString", "QString"}));
    EXPECT_EQ(calls[1].member, "SetPointRecordPoint");
    EXPECT_EQ(calls[1].arguments, (QVariantList{1, 2, 3.5}));
    EXPECT_EQ(calls[1].argument_types, (QStringList{"int", "int", "double"}));
    EXPECT_EQ(calls[2].member, "SetScript");
    EXPECT_EQ(calls[2].arguments, QVariantList{QString("measure()")});
    for (const auto& c : calls) EXPECT_FALSE(c.error.has_value()) << c.member.toStdString();

    // The controller counts its points while working.
    accessor.start(2);
    // At 1.5 the first of two points is done and the second is under way, which gives index 1 with
    // the controller still working.
    advance(sim, 1.5);
    EXPECT_EQ(accessor.current_point_index(), 1);
    EXPECT_TRUE(accessor.is_working());
    EXPECT_FALSE(accessor.is_paused());
    sim.client.stop();
}

// Without a connection, reads give 0 or false and calls are dropped. The idle and unconfigured
// questions are both answered false, so false does not imply the opposite state.
TEST(batch_manager, disconnected_a_start_reaches_nothing_and_leaves_no_watch_for_the_connection) {
    ozu_test::sim_connection sim;
    batch_manager accessor(&sim.client);
    states reported;
    auto connection = accessor.connect_state_changed(reported.slot());
    EXPECT_TRUE(connection.connected());

    accessor.start(3);
    EXPECT_EQ(accessor.current_point_index(), 0);
    EXPECT_EQ(accessor.append_new_point_record(), 0);
    EXPECT_FALSE(accessor.is_idle());
    EXPECT_FALSE(accessor.is_unconfigured());
    accessor.set_script("x");
    accessor.stop();
    EXPECT_TRUE(sim.server->calls().entries().empty());

    // Connecting afterwards would bring a watch left behind by the disconnected start to life, as
    // poll events registered before a connection run once it exists.
    sim.client.start();
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_TRUE(sim.calls_to("BatchManager").empty());
    EXPECT_TRUE(reported.snapshot().empty());
    sim.client.stop();
}

// `reported` is declared outside the inner block so that it outlives both the accessor and the
// connection that refer to it.
TEST(batch_manager, destroying_the_accessor_ends_its_watch) {
    ozu_test::sim_connection sim;
    states reported;
    sim.client.start();
    {
        batch_manager accessor(&sim.client);
        auto connection = accessor.connect_state_changed(reported.slot());
        configure(accessor, 2);
        accessor.start(2);
        ASSERT_TRUE(reported.reached(1));
    }
    sim.server->calls().clear();
    // The simulated run is not advanced and therefore has not finished. A surviving watch would
    // still be asking for its state in these cycles.
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_TRUE(sim.calls_to("BatchManager").empty());
    EXPECT_EQ(reported.snapshot(), std::vector<state>{state::working});
    sim.client.stop();
}

}  // namespace
