// The stage core against the simulated controller, through the COM core's
// real connection and stage accessor.

#include "kvostd/core/stage_core.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariantList>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/core/com_core.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvostd::core::com_core;
using kelvora::kvostd::core::stage_core;
using kelvora::kvostd::util::log_level;
using position = stage_core::position;
namespace sim = kelvora::simulator::instrument;

// Fixture with the stage core on a connected COM core. Members are built in declaration order, so
// the simulated controller exists before com connects, and com exists before core takes it.
// Reordering the fields would break this.
struct connected_stage {
    connected_stage() : com([](const std::string&) {}), core(com) {
        com.connect();
        // Connecting may leave calls in the log, so it is emptied to let a test count from zero.
        controller.server->calls().clear();
    }

    // Picks the logged Stage calls of one member in log order. The result holds copies, so
    // clearing the log afterwards leaves it intact.
    std::vector<sim::call_entry> calls_named(const char* member) const {
        std::vector<sim::call_entry> selected;
        for (const auto& c : controller.calls_to("Stage"))
            if (c.member == member) selected.push_back(c);
        return selected;
    }

    ozu_test::sim_controller controller;
    com_core com;
    stage_core core;
};

// Runs init at two reported speeds. At 0 the property drops from 100 to 1 and a single 1 is
// written. At 50 nothing is written and the property keeps 100, so init does not copy the
// controller's speed into it.
TEST(stage_core, init_acts_once_and_fixes_a_speed_below_one_before_wiring_the_property) {
    struct speed_case {
        const char* what;
        int controller_speed;  // -1: leave the world's speed, scripted 0 otherwise
        unsigned int property_after_init;
        std::vector<int> writes_by_init;
    };
    for (const auto& s : {speed_case{"speed 0", 0, 1u, {1}}, speed_case{"speed 50", 50, 100u, {}}}) {
        SCOPED_TRACE(s.what);
        connected_stage stage;
        if (s.controller_speed == 0)
            stage.controller.server->faults().script_answers("Stage", "GetSpeedPercent", {0});
        else
            stage.controller.world.set_stage_speed_percent(s.controller_speed);

        // Before init the property stays with the core.
        stage.core.speed_percent().set_value(40u, true);
        // Until init has run, a changed property value causes no controller call.
        EXPECT_TRUE(stage.calls_named("SetSpeedPercent").empty());
        // Back to 100, so that the value and the notifications seen after init come from init
        // alone. The watcher is connected after this line for the same reason.
        stage.core.speed_percent().set_value(100u, true);

        std::vector<unsigned int> notified;
        auto watch = stage.core.speed_percent().value_changed().connect([&](unsigned int v) { notified.push_back(v); });
        stage.core.init(true);
        EXPECT_EQ(stage.core.speed_percent().get_value(), s.property_after_init);
        std::vector<int> written;
        for (const auto& c : stage.calls_named("SetSpeedPercent")) written.push_back(c.arguments.at(0).toInt());
        // Comparing the whole list also catches a repeated write: {1, 1} would fail for speed 0.
        EXPECT_EQ(written, s.writes_by_init);
        EXPECT_EQ(notified.size(), s.writes_by_init.size());

        // A second init logs only: the set-up stays inverted.
        const auto lines =
            ozu_test::records_logged_while("stage_core", log_level::debug, [&] { stage.core.init(false); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, "init() already initilized");
        // The log has not been cleared since the fixture was built, so one read covers both init
        // calls.
        EXPECT_EQ(stage.calls_named("GetSpeedPercent").size(), 1u);

        // Drops the writes made by init, leaving the next property change as the one source of
        // SetSpeedPercent.
        stage.controller.server->calls().clear();
        stage.core.speed_percent().set_value(40u, true);
        const auto after = stage.calls_named("SetSpeedPercent");
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].arguments, (QVariantList{40}));
        EXPECT_EQ(stage.controller.world.stage_speed_percent(), 40);
    }
}

// Only the x sign depends on the set-up: x minus appends 1.0 before init and when upright, but
// -1.0 when inverted. The y and z cases keep the sign in their name. A jog is one append followed
// up by one commit, with no second axis in the transaction.
TEST(stage_core, x_jogs_follow_the_set_up_and_every_jog_is_one_transaction) {
    enum class setup { none, inverted, upright };
    struct jog_case {
        const char* what;
        setup init;
        // Pointer to member, so one loop body can call any of the six jog methods.
        void (stage_core::*jog)();
        int axis;
        double value;
    };
    const std::vector<jog_case> cases{
        {"x minus before init", setup::none, &stage_core::move_x_minus, 0, 1.0},
        {"x plus before init", setup::none, &stage_core::move_x_plus, 0, -1.0},
        {"x minus upright", setup::upright, &stage_core::move_x_minus, 0, 1.0},
        {"x minus inverted", setup::inverted, &stage_core::move_x_minus, 0, -1.0},
        {"x plus inverted", setup::inverted, &stage_core::move_x_plus, 0, 1.0},
        {"y minus inverted", setup::inverted, &stage_core::move_y_minus, 1, -1.0},
        {"y plus upright", setup::upright, &stage_core::move_y_plus, 1, 1.0},
        {"z minus inverted", setup::inverted, &stage_core::move_z_minus, 2, -1.0},
        {"z plus before init", setup::none, &stage_core::move_z_plus, 2, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connected_stage stage;
        for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
            stage.controller.server->faults().ignore_calls("Stage", member);
        // init(true) selects the inverted set-up and init(false) the upright one; none leaves the
        // core as constructed.
        if (c.init != setup::none) stage.core.init(c.init == setup::inverted);
        // Clearing after init keeps its calls out of the jog's count.
        stage.controller.server->calls().clear();

        (stage.core.*c.jog)();
        const auto appended = stage.calls_named("AppendToMoveTransaction");
        // Stops this test at a wrong count, because the lines below index element 0.
        ASSERT_EQ(appended.size(), 1u);
        EXPECT_EQ(appended[0].arguments.at(0).toInt(), c.axis);
        EXPECT_EQ(appended[0].arguments.at(1).toDouble(), c.value);
        EXPECT_EQ(stage.calls_named("CommitMoveTransaction").size(), 1u);
    }
}

// Numbers 0 to 5 pair up by axis: an even number moves axis number / 2 by 1.0, an odd one moves
// the same axis by -1.0. So 3 gives axis 1 and -1.0. The neighbours 6 and -1 append nothing.
// Without init, 0 matches move_x_minus as it behaves before init.
TEST(stage_core, a_numbered_jog_moves_its_axis_and_other_numbers_move_nothing) {
    const struct {
        int direction;
        int axis;
        double value;
    } cases[] = {{0, 0, 1.0}, {1, 0, -1.0}, {2, 1, 1.0},  {3, 1, -1.0},
                 {4, 2, 1.0}, {5, 2, -1.0}, {6, -1, 0.0}, {-1, -1, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        connected_stage stage;
        for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
            stage.controller.server->faults().ignore_calls("Stage", member);
        stage.controller.server->calls().clear();

        stage.core.jog(c.direction);
        const auto appended = stage.calls_named("AppendToMoveTransaction");
        // Axis -1 in the table marks a number that must not move anything, so there is no appended
        // call to inspect.
        if (c.axis < 0) {
            EXPECT_TRUE(appended.empty());
            continue;
        }
        ASSERT_EQ(appended.size(), 1u);
        EXPECT_EQ(appended[0].arguments.at(0).toInt(), c.axis);
        EXPECT_EQ(appended[0].arguments.at(1).toDouble(), c.value);
    }
}

// Records both the position and the thread of each report, first for stop and then for
// goto_position. The slot writes to local vectors without a lock, which relies on reports arriving
// on the calling thread.
TEST(stage_core, stop_and_goto_position_report_positions_on_the_callers_thread) {
    connected_stage stage;
    std::vector<position> reported;
    std::vector<std::thread::id> threads;
    auto watch = stage.core.stage_position_signal().connect([&](position p) {
        reported.push_back(p);
        threads.push_back(std::this_thread::get_id());
    });

    // stop: one report, read after the stop.
    stage.controller.server->faults().script_answers("Stage", "GetAxisValue", {0.5, 0.25, 0.125});
    stage.core.stop();
    // These fractions are exact in binary, so the positions can be compared with ==. A second
    // report would make the vector longer and fail.
    EXPECT_EQ(reported, (std::vector<position>{{0.5, 0.25, 0.125}}));
    const auto stop_calls = stage.controller.members_called_on("Stage");
    ASSERT_FALSE(stop_calls.empty());
    EXPECT_EQ(stop_calls.front(), "Stop");

    // goto_position: the controller reports the stage moving for four polls;
    // simulated time passes at the first report, so the stage is there at the end.
    reported.clear();
    // Starts afresh, so the ids checked further down belong to goto_position.
    threads.clear();
    stage.controller.server->faults().script_answers("Stage", "GetState", {3, 3, 3, 3, 0});
    // Lets simulated time move once, however many reports follow.
    bool advanced = false;
    auto advance = stage.core.stage_position_signal().connect([&](position) {
        if (!advanced) stage.controller.clock.advance(10.0);
        advanced = true;
    });
    // Absolute target: the false passed to goto_position means not relative, as its log message
    // spells out.
    const position target{0.001, 0.002, 0.003};
    stage.core.goto_position(target, false);
    // A lower bound, since the exact number of reports is not fixed here; what counts is that the
    // last one lies at the target.
    ASSERT_GE(reported.size(), 3u);
    EXPECT_NEAR(reported.back().x, target.x, 1e-9);
    EXPECT_NEAR(reported.back().y, target.y, 1e-9);
    EXPECT_NEAR(reported.back().z, target.z, 1e-9);
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    advance.disconnect();

    // The next call is checked for its log line alone, so its move is ignored by the simulated
    // stage.
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        stage.controller.server->faults().ignore_calls("Stage", member);
    const auto lines = ozu_test::records_logged_while("stage_core", log_level::debug, [&] {
        stage.core.goto_position({1, 2, 3}, false);
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "goto_position() pos 1, 2, 3, is relative false");
}

// Covers two separate rules: which GetState value counts as moving, and what the z getters do once
// z_axis is false.
TEST(stage_core, state_three_alone_is_moving_and_without_a_z_axis_z_is_never_read) {
    connected_stage stage;
    // One answer per is_moving call. The single true must land at index 3; an extra read inside
    // is_moving would shift it.
    stage.controller.server->faults().script_answers("Stage", "GetState", {0, 1, 2, 3, 4});
    std::vector<bool> moving;
    for (int i = 0; i < 5; ++i) moving.push_back(stage.core.is_moving());
    EXPECT_EQ(moving, (std::vector<bool>{false, false, false, true, false}));

    stage.controller.world.set_stage_axis_zero(2);
    EXPECT_TRUE(stage.core.z_axis().get_value());
    // From here the core treats the stage as having no z axis; the property starts out true.
    stage.core.z_axis().set_value(false, true);
    stage.controller.server->calls().clear();
    EXPECT_EQ(stage.core.position_z(), 0.0);
    EXPECT_EQ(stage.core.current_zero_position_z(), 0.0);
    // Makes one real read, which shows that the log is recording and gives the total below
    // something to count.
    stage.core.position_x();
    for (const auto& c : stage.controller.calls_to("Stage"))
        EXPECT_FALSE(!c.arguments.isEmpty() && c.arguments.at(0).toInt() == 2) << c.member.toStdString();
    // The single call is the one from position_x, so both z getters returned 0.0 without asking
    // the controller.
    EXPECT_EQ(stage.controller.calls_to("Stage").size(), 1u);
}

}  // namespace
