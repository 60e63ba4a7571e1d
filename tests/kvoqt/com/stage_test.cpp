// The stage accessor against the simulated controller.

#include "kvoqt/com/stage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/com/com_timing.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/utf8.h"
#include "sim_connection.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace {

using kelvora::kvoqt::com::stage;
using position = kelvora::kvostd::stage::stage_accessor::position;
using special_operation_result = kelvora::kvostd::stage::stage_accessor::special_operation_result;
namespace sim = kelvora::simulator::instrument;

// A call as the test expects it: member and arguments.
struct expected_call {
    QString member;
    // Left out for calls without arguments, so {"Stop"} stands for a Stop with an empty list.
    QVariantList arguments = {};
};

// Compares order, members and arguments, but not argument types: QVariant takes an int 1 and a
// double 1.0 as equal. A wrong size returns from this helper only, not from the calling test, so a
// caller that indexes the list afterwards has to check it first.
void expect_calls(const std::vector<sim::call_entry>& calls, const std::vector<expected_call>& expected) {
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].member, expected[i].member) << "call " << i;
        EXPECT_EQ(calls[i].arguments, expected[i].arguments) << "call " << i << " " << calls[i].member.toStdString();
    }
}

int count_of(const std::vector<QString>& members, const QString& member) {
    return static_cast<int>(std::count(members.begin(), members.end(), member));
}

// A jog appends one axis to a transaction, commits it and clears it. The list of expected calls
// contains no GetState, which is how the test shows that a jog returns without waiting.
TEST(stage, each_jog_is_one_absolute_transaction_and_does_not_wait_for_the_stage) {
    struct jog_case {
        const char* name;
        std::function<void(stage&)> jog;
        int axis;
        double target;
    };
    // The axes x, y and z are numbered 0, 1 and 2. Each jog goes to the fixed target 1.0 or -1.0
    // on its own axis.
    const std::vector<jog_case> jogs{
        {"x minus", [](stage& s) { s.move_x_minus(); }, 0, -1.0},
        {"x plus", [](stage& s) { s.move_x_plus(); }, 0, 1.0},
        {"y plus", [](stage& s) { s.move_y_plus(); }, 1, 1.0},
        {"y minus", [](stage& s) { s.move_y_minus(); }, 1, -1.0},
        {"z plus", [](stage& s) { s.move_z_plus(); }, 2, 1.0},
        {"z minus", [](stage& s) { s.move_z_minus(); }, 2, -1.0},
    };
    ozu_test::sim_connection sim;
    // The calls are logged but have no effect on the simulated stage, so one jog cannot influence
    // the next.
    sim.server->faults().ignore_calls("Stage", "");
    stage accessor(&sim.client);
    sim.client.start();
    for (const auto& j : jogs) {
        SCOPED_TRACE(j.name);
        sim.server->calls().clear();
        j.jog(accessor);
        const auto calls = sim.calls_to("Stage");
        expect_calls(calls, {{"AppendToMoveTransaction", {j.axis, j.target, false}},
                             {"CommitMoveTransaction"},
                             {"ClearMoveTransaction"}});
        // Needed because a failed size check in expect_calls does not end this test, and the list
        // could be empty.
        if (!calls.empty()) {
            // The comparison of values would also accept an integer target; the type names pin it
            // down as a double.
            EXPECT_EQ(calls[0].argument_types, (QStringList{"int", "double", "bool"}));
        }
    }
    sim.client.stop();
}

// Traces the polling loop of move_axis: read the state, report the axis value while the stage
// moves, and read the transaction count once the state is 0.
TEST(stage, move_axis_reports_each_poll_while_the_stage_moves) {
    struct move_case {
        const char* name;
        QVariantList states;
        // The first entry is used up before the move starts; the others answer the reads that
        // follow a state of 0.
        QVariantList commit_counts;
        std::vector<QString> after_clear;  // what the stage sees after the move's transaction
    };
    // States 3, 3, 0 give two reports and then the end. In the last case the count is 1 before the
    // move and 0 at the first state of 0. That difference keeps the move going for one more
    // report; the next poll finds state 0 and the count still at 0, and the move is over.
    const std::vector<move_case> cases{
        {"moving twice",
         {3, 3, 0},
         {0, 0},
         {"GetState", "GetAxisValue", "GetState", "GetAxisValue", "GetState", "GetTransactionCommitCount"}},
        {"over at once", {0}, {0, 0}, {"GetState", "GetTransactionCommitCount"}},
        {"leaves the transaction count",
         {0, 0},
         {1, 0, 0},
         {"GetState", "GetTransactionCommitCount", "GetAxisValue", "GetState", "GetTransactionCommitCount"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, so that no scripted answer or log entry carries over.
        ozu_test::sim_connection sim;
        // The transaction must not move the simulated stage, or its own state would mix with the
        // scripted ones.
        for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
            sim.server->faults().ignore_calls("Stage", member);
        sim.server->faults().script_answers("Stage", "GetState", c.states);
        sim.server->faults().script_answers("Stage", "GetTransactionCommitCount", c.commit_counts);
        stage accessor(&sim.client);
        sim.client.start();
        std::vector<double> reported;
        accessor.move_axis(0, 5.0, true, [&](double x) { reported.push_back(x); });
        // Each report costs one read of the axis value, so the number of reports follows from the
        // expected calls: 2, 0 and 1 in the three cases.
        EXPECT_EQ(reported.size(), static_cast<std::size_t>(count_of(c.after_clear, "GetAxisValue")));
        // The scripted states are used up by now, so this read shows the simulated stage itself,
        // which has not moved.
        EXPECT_EQ(accessor.state(), 0);
        sim.client.stop();

        const auto calls = sim.calls_to("Stage");
        // The part common to all cases. The stage is stopped first, then the count is read for the
        // later comparison, and the range and speed for the time limit. This move is relative, so
        // the current axis value is not needed for the limit.
        std::vector<expected_call> expected{{"Stop"},
                                            {"GetTransactionCommitCount"},
                                            {"GetAxisRange", {0}},
                                            {"GetSpeedPercent"},
                                            {"AppendToMoveTransaction", {0, 5.0, true}},
                                            {"CommitMoveTransaction"},
                                            {"ClearMoveTransaction"}};
        for (const QString& member : c.after_clear)
            expected.push_back({member, member == "GetAxisValue" ? QVariantList{0} : QVariantList{}});
        expected.push_back({"GetState"});  // the state() above
        expect_calls(calls, expected);
    }
}

// Unlike move_axis, goto_position reports the position before it reads the state, so the poll that
// finds the stage at rest has a report as well.
TEST(stage, goto_position_reports_x_y_and_z_until_the_stage_stops_and_logs_its_steps) {
    ozu_test::sim_connection sim;
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        sim.server->faults().ignore_calls("Stage", member);
    // Moving at the first poll and at rest at the second, which makes two reports.
    sim.server->faults().script_answers("Stage", "GetState", {3, 0});
    // The first two are read for the move's bound.
    sim.server->faults().script_answers("Stage", "GetAxisValue", {0.0, 0.0, 10.0, 20.0, 30.0, 11.0, 21.0, 31.0});
    stage accessor(&sim.client);
    sim.client.start();
    std::vector<position> reported;
    // Collects the debug records while the move runs; their texts are compared further down.
    const auto lines = ozu_test::records_logged_while("com::stage", kelvora::kvostd::util::log_level::debug, [&] {
        accessor.goto_position({1, 2, 3}, false, false, [&](position p) { reported.push_back(p); });
    });
    // Of the eight scripted values two go to the limit, and the other six make two reports of x, y
    // and z.
    EXPECT_EQ(reported, (std::vector<position>{{10, 20, 30}, {11, 21, 31}}));
    const auto calls = sim.calls_to("Stage");
    // Only axes 0 and 1 are appended and looked at for the limit, yet z is read for each report.
    // The commit count is read at the start and again after the state of 0.
    expect_calls(calls, {{"Stop"},
                         {"GetTransactionCommitCount"},
                         {"GetAxisValue", {0}},
                         {"GetAxisRange", {0}},
                         {"GetAxisValue", {1}},
                         {"GetAxisRange", {1}},
                         {"GetSpeedPercent"},
                         {"AppendToMoveTransaction", {0, 1.0, false}},
                         {"AppendToMoveTransaction", {1, 2.0, false}},
                         {"CommitMoveTransaction"},
                         {"ClearMoveTransaction"},
                         {"GetAxisValue", {0}},
                         {"GetAxisValue", {1}},
                         {"GetAxisValue", {2}},
                         {"GetState"},
                         {"GetAxisValue", {0}},
                         {"GetAxisValue", {1}},
                         {"GetAxisValue", {2}},
                         {"GetState"},
                         {"GetTransactionCommitCount"}});

    std::vector<std::string> messages;
    int end_lines = 0;
    for (const auto& r : lines) {
        if (r.message == "goto_position() in com_thread end")
            ++end_lines;  // logged on the COM thread: its place is not fixed
        else
            messages.push_back(r.message);
    }
    EXPECT_EQ(end_lines, 1);
    // Apart from the end line these records must come in this order: the transaction on the COM
    // thread starts after the caller announced it, and the caller starts to wait only after the
    // transaction call has returned.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "goto_position() pos 1, 2, 3, is relative false", "goto_position() before do in com_thread",
                            "goto_position() in com_thread start", "goto_position() after result_move_call_done.get();",
                            "goto_position() waiting move done", "goto_position() done"}));

    // Already there: one report, then done; with z the third axis is appended too.
    sim.server->calls().clear();
    reported.clear();
    accessor.goto_position({1, 2, 3}, true, true, [&](position p) { reported.push_back(p); });
    // The scripted states are used up, so the first poll already finds the stage at rest, and its
    // report is the only one.
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(count_of(sim.members_called_on("Stage"), "AppendToMoveTransaction"), 3);
    // Relative: only the ranges and the speed are read for the bound.
    EXPECT_EQ(sim.calls_to("Stage")[8].member, "AppendToMoveTransaction");
    // Index 8 is the third append: Stop and the commit count take 0 and 1, three ranges 2 to 4,
    // the speed 5, and the appends 6 to 8. Reading current positions for the limit would shift it.
    EXPECT_EQ(sim.calls_to("Stage")[8].arguments, (QVariantList{2, 3.0, true}));
    sim.client.stop();
}

// During a move state() answers from a flag in the accessor instead of asking the controller. The
// test tells the two apart by counting how many GetState calls reach the controller.
TEST(stage, state_answers_3_without_the_controller_only_while_a_move_runs) {
    ozu_test::sim_connection sim;
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        sim.server->faults().ignore_calls("Stage", member);
    sim.server->faults().script_answers("Stage", "GetState", {3, 0});
    stage accessor(&sim.client);
    sim.client.start();

    std::vector<int> states_seen;
    std::vector<int> state_reads_around;
    accessor.goto_position({0, 0, 0}, false, false, [&](position) {
        const int before = count_of(sim.members_called_on("Stage"), "GetState");
        // Asked from a second thread while the report holds up the move, as a display would do it.
        // Waiting for the answer inside the report means that the move cannot end in between.
        states_seen.push_back(std::async(std::launch::async, [&] { return accessor.state(); }).get());
        state_reads_around.push_back(count_of(sim.members_called_on("Stage"), "GetState") - before);
    });
    // The second report comes before the state read that finds the stage at rest, so state() still
    // has to answer 3 there.
    EXPECT_EQ(states_seen, (std::vector<int>{3, 3}));
    EXPECT_EQ(state_reads_around, (std::vector<int>{0, 0}));
    const int after_move = count_of(sim.members_called_on("Stage"), "GetState");
    accessor.state();
    // Once the move is over the question goes to the controller again, which adds exactly one
    // read.
    EXPECT_EQ(count_of(sim.members_called_on("Stage"), "GetState"), after_move + 1);

    // A throwing report ends the move, and the flag with it.
    sim.server->faults().script_answers("Stage", "GetState", {3, 3, 3});
    // The exception from the report has to reach the caller of move_axis unchanged.
    EXPECT_THROW(accessor.move_axis(1, 1.0, false, [](double) { throw std::runtime_error("report failed"); }),
                 std::runtime_error);
    const int after_throw = count_of(sim.members_called_on("Stage"), "GetState");
    accessor.state();
    // An answer of 3 could come from the script as well as from the flag, so it would prove
    // nothing. The additional read does: a flag left set would have answered without one.
    EXPECT_EQ(count_of(sim.members_called_on("Stage"), "GetState"), after_throw + 1);

    // An empty report is refused before the stage is stopped or moved.
    sim.server->calls().clear();
    EXPECT_THROW(accessor.move_axis(0, 1.0, false, {}), std::invalid_argument);
    EXPECT_THROW(accessor.goto_position({}, false, false, {}), std::invalid_argument);
    EXPECT_TRUE(sim.calls_to("Stage").empty());
    sim.client.stop();
}

// Checks which calls setup_instance makes depending on what is already there: it keeps an instance
// of the same name, closes one of another name first, and sets up directly if there is none.
TEST(stage, setup_instance_replaces_only_an_instance_of_another_name) {
    struct instance_case {
        const char* name;
        QVariantList has_instance;
        QVariantList instance_name;
        std::vector<QString> expected;
    };
    // Without an instance the name is not asked for, so nothing is scripted for it and the
    // expected list goes straight to SetupInstance.
    const std::vector<instance_case> cases{
        {"same name", {true}, {QStringLiteral("A")}, {"HasInstance", "GetInstanceName"}},
        {"other name",
         {true},
         {QStringLiteral("B")},
         {"HasInstance", "GetInstanceName", "CloseInstance", "SetupInstance"}},
        {"no instance", {false}, {}, {"HasInstance", "SetupInstance"}},
    };
    // The path contains a space, an umlaut, a micro sign and a character outside Latin-1, so a
    // detour through an 8-bit encoding would damage it visibly.
    const std::string file_text = "/tmp/Bühne µm/stage ☃.stagex";
    const std::filesystem::path file = kelvora::kvostd::util::utf8_to_path(file_text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::sim_connection sim;
        sim.server->faults().script_answers("Stage", "HasInstance", c.has_instance);
        sim.server->faults().script_answers("Stage", "GetInstanceName", c.instance_name);
        sim.server->faults().ignore_calls("Stage", "SetupInstance");
        sim.server->faults().ignore_calls("Stage", "CloseInstance");
        stage accessor(&sim.client);
        sim.client.start();
        accessor.setup_instance(file, "A");
        sim.client.stop();
        EXPECT_EQ(sim.members_called_on("Stage"), c.expected);
        const auto calls = sim.calls_to("Stage");
        // In the case of the same name the last call is GetInstanceName, which has no path to
        // check.
        if (!calls.empty() && calls.back().member == "SetupInstance") {
            EXPECT_EQ(calls.back().arguments, QVariantList{QString::fromStdString(file_text)});
        }
    }
}

// Goes through the operations that neither wait nor poll, and checks that each maps to one call
// with unchanged values.
TEST(stage, special_operations_speed_and_reads_pass_their_values_through) {
    ozu_test::sim_connection sim;
    stage accessor(&sim.client);
    sim.client.start();

    // The result structure is input and output at once: 2.5 and 7 go to the controller and come
    // back as 3.5 and 8, and the old text is replaced.
    special_operation_result view{2.5, 7, "old"};
    accessor.special_operation_view(4, view);
    EXPECT_DOUBLE_EQ(view.value, 3.5);
    EXPECT_EQ(view.number, 8);
    EXPECT_EQ(view.text, "simulated view operation 4: value and number each increased by 1");
    special_operation_result controller{-1.0, 0, ""};
    accessor.special_operation_controller(5, 9, controller);
    EXPECT_DOUBLE_EQ(controller.value, 0.0);
    EXPECT_EQ(controller.number, 1);
    EXPECT_EQ(controller.text, "simulated controller operation 5: value and number each increased by 1");
    auto calls = sim.calls_to("Stage");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argument_types, (QStringList{"int", "double", "int", "QString"}));
    // The previous text "old" does not go out; an empty string stands in its place. Only the
    // number and the value are real inputs.
    EXPECT_EQ(calls[0].arguments, (QVariantList{4, 2.5, 7, QString()}));
    EXPECT_EQ(calls[1].argument_types, (QStringList{"int", "int", "double", "int", "QString"}));

    accessor.speed_percent(40);
    EXPECT_EQ(accessor.speed_percent(), 40);
    calls = sim.calls_to("Stage");
    // The log has not been cleared since the two special operations, so the speed calls follow at
    // indexes 2 and 3.
    EXPECT_EQ(calls[2].member, "SetSpeedPercent");
    EXPECT_EQ(calls[2].argument_types, QStringList{"int"});
    EXPECT_EQ(calls[3].member, "GetSpeedPercent");

    sim.server->calls().clear();
    EXPECT_DOUBLE_EQ(accessor.axis_range_y(), sim::world::stage_axis_range(1));
    EXPECT_DOUBLE_EQ(accessor.axis_min(0), sim::world::stage_axis_min(0));
    // The getters named after an axis have to pick its number themselves: x is 0, y is 1 and z is
    // 2, as the expected list below shows.
    accessor.current_axis_zero_position_z();
    accessor.axis_value_x();
    accessor.is_referenced();
    accessor.has_last_position_reached();
    accessor.has_instance();
    accessor.set_axis_zero(2);
    accessor.set_zero();
    accessor.reference_search();
    accessor.stop();
    expect_calls(sim.calls_to("Stage"), {{"GetAxisRange", {1}},
                                         {"GetAxisMin", {0}},
                                         {"GetCurrentAxisZeroPosition", {2}},
                                         {"GetAxisValue", {0}},
                                         {"IsReferenced"},
                                         {"HasLastPositionReached"},
                                         {"HasInstance"},
                                         {"SetAxisZero", {2}},
                                         {"SetZero"},
                                         {"ReferenceSearch"},
                                         {"Stop"}});
    // A call that reaches the controller may still be refused there; the error field would show it
    // although member and arguments are right.
    for (const auto& e : sim.calls_to("Stage")) EXPECT_FALSE(e.error.has_value()) << e.member.toStdString();
    sim.client.stop();
}

// No client is started, so reads give 0 or false, operations do nothing, and the log has to stay
// empty to the end.
TEST(stage, while_disconnected_nothing_reaches_the_controller_and_results_stay_as_they_were) {
    ozu_test::sim_connection sim;
    stage accessor(&sim.client);
    std::vector<position> reported;
    accessor.goto_position({1, 2, 3}, false, true, [&](position p) { reported.push_back(p); });
    // A single report at the origin: goto_position reports before it looks at the state, and the
    // state of 0 then ends the loop at once.
    EXPECT_EQ(reported, (std::vector<position>{position{0, 0, 0}}));
    int axis_reports = 0;
    accessor.move_axis(2, 1.0, false, [&](double) { ++axis_reports; });
    // move_axis looks at the state first, finds 0 and leaves without a report.
    EXPECT_EQ(axis_reports, 0);
    EXPECT_EQ(accessor.speed_percent(), 0);
    EXPECT_DOUBLE_EQ(accessor.axis_value_y(), 0.0);
    EXPECT_FALSE(accessor.is_referenced());
    EXPECT_EQ(accessor.state(), 0);
    special_operation_result result{1.5, 3, "kept"};
    accessor.special_operation_controller(1, 2, result);
    // The in-out structure is left alone, so the caller keeps its own values instead of receiving
    // zeros.
    EXPECT_DOUBLE_EQ(result.value, 1.5);
    EXPECT_EQ(result.number, 3);
    EXPECT_EQ(result.text, "kept");
    accessor.setup_instance("/tmp/x.stagex", "A");
    accessor.move_x_plus();
    EXPECT_TRUE(sim.server->calls().entries().empty());
}


namespace mt = kelvora::kvostd::mt;
using namespace std::chrono_literals;

// Answers "moving" to far more state reads than the longest bound below
// makes (410 s of 50 ms polls).
void script_a_stage_that_never_stops(ozu_test::sim_controller& sim) {
    // The script alone decides the state. A transaction that took effect would move the simulated
    // stage and change its position.
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        sim.server->faults().ignore_calls("Stage", member);
    QVariantList moving;
    // 410 s divided by 50 ms are 8200 reads, so 10000 answers leave a margin. If the script ran
    // out, the stage would seem to have stopped.
    for (int i = 0; i < 10000; ++i) moving << 3;
    sim.server->faults().script_answers("Stage", "GetState", moving);
}

struct endless_move_case {
    const char* name;
    std::function<void(stage&)> move;
    // The prefix of the error message that a timed-out move writes to the log.
    const char* operation;
};

// 5 mm along x, from the simulated stage's start at the origin.
const std::vector<endless_move_case>& endless_moves() {
    static const std::vector<endless_move_case> cases{
        {"goto_position",
         [](stage& s) {
             // The 3 for z adds nothing to the travel: with both flags false only x and y are
             // appended and counted for the limit.
             s.goto_position({5e-3, 0, 3}, false, false, [](position) {});
         },
         "goto_position()"},
        {"move_axis", [](stage& s) { s.move_axis(0, 5e-3, true, [](double) {}); }, "move_axis()"},
    };
    return cases;
}

// The bound of a move is twice its travel at the stage's speed setting plus
// 10 s, never less than a minute: 5 mm take 1 s at 100 % and 100 s at 1 %.
TEST(stage, a_move_whose_stage_never_stops_is_stopped_at_its_bound_and_fails) {
    struct speed_case {
        int percent;
        std::chrono::seconds bound;
    };
    // At 100 % the formula gives 2 * 1 s + 10 s = 12 s, which is raised to the minimum of 60 s. At
    // 1 % it gives 2 * 100 s + 10 s = 210 s. The two cases cover both sides of the minimum.
    for (const speed_case speed : {speed_case{100, 60s}, speed_case{1, 210s}}) {
        for (const auto& c : endless_moves()) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(speed.percent) + " %");
            // Time passes on this source without real waiting, so a limit of 210 s does not hold
            // up the test.
            auto time = std::make_shared<mt::instant_time_source>();
            // Installed before the client and the accessor are created, so that their waits run on
            // the same time line as the readings taken here.
            mt::scoped_time_source installed(time);
            ozu_test::sim_controller sim;
            script_a_stage_that_never_stops(sim);
            kelvora::kvoqt::com::com_client_qt client(kelvora::kvoqt::com::com_timing{.poll = 20ms, .stage = 50ms});
            stage accessor(&client);
            client.start();
            // Has to come before the move, which reads the speed setting at its beginning to work
            // out the limit.
            accessor.speed_percent(speed.percent);
            const auto start = time->now();

            const auto errors = ozu_test::records_logged_while(
                "com::stage", kelvora::kvostd::util::log_level::error,
                [&] { EXPECT_THROW(c.move(accessor), std::runtime_error); });
            // The client's poller sleeps on the instant time line too: only
            // the least time is known.
            EXPECT_GE(time->now() - start, speed.bound);
            ASSERT_EQ(errors.size(), 1u);
            // For the first case this reads "goto_position() the stage did not stop within 60000
            // ms: stopped it".
            EXPECT_EQ(errors[0].message,
                      fmt::format("{} the stage did not stop within {} ms: stopped it", c.operation,
                                  std::chrono::milliseconds(speed.bound).count()));
            // Stopped before the move and again at the bound; no longer reported as moving.
            const auto members = sim.members_called_on("Stage");
            EXPECT_EQ(count_of(members, "Stop"), 2);
            EXPECT_EQ(members.back(), "Stop");
            client.stop();
        }
    }
}

// The slowest speed over most of an axis: 10 mm at 1 % take 200 s.
TEST(stage, a_long_move_at_the_slowest_speed_arrives) {
    struct long_case {
        const char* name;
        std::function<void(stage&)> move;
    };
    // Both moves start at -5 mm and cover 10 mm, the first by an absolute target and the second by
    // a relative distance, so both have to end at 5 mm. Their limit is 2 * 200 s + 10 s = 410 s.
    const std::vector<long_case> cases{
        {"goto_position", [](stage& s) { s.goto_position({5e-3, 0, 0}, false, false, [](position) {}); }},
        {"move_axis", [](stage& s) { s.move_axis(0, 10e-3, true, [](double) {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs 200 times as fast as real time, so the 200 s of travel take about one second.
        auto time = std::make_shared<mt::scaled_time_source>(200.0);
        mt::scoped_time_source installed(time);
        ozu_test::sim_controller sim(true);
        kelvora::kvoqt::com::com_client_qt client(kelvora::kvoqt::com::com_timing{.poll = 20ms, .stage = 50ms});
        stage accessor(&client);
        client.start();
        // Brings the stage to its starting point before the speed is lowered; at 1 % this way
        // would take 100 s of its own.
        accessor.goto_position({-5e-3, 0, 0}, false, false, [](position) {});
        accessor.speed_percent(1);
        const auto start = time->now();

        EXPECT_NO_THROW(c.move(accessor));
        // Shows that the slow setting was in force. A move that arrived early would say nothing
        // about the limit.
        EXPECT_GE(time->now() - start, 200s);
        EXPECT_NEAR(accessor.axis_value(0), 5e-3, 1e-9);
        EXPECT_TRUE(accessor.has_last_position_reached());
        client.stop();
    }
}

// The steady clock plus the jumps a test makes: a thread that was about to
// poll when the time jumped polls late on this line, as a thread starved on
// a loaded machine does. Nothing else moves the time past a deadline.
class jumping_time_source final : public mt::time_source {
public:
    time_point now() const override { return clock::now() + offset_.load(); }
    // Converts the deadline back to the steady clock. After a jump of 61 s a deadline 50 ms ahead
    // on the old line lies in the past, and the sleep returns at once.
    void sleep_until(time_point t) override { std::this_thread::sleep_until(t - offset_.load()); }
    // Load and store are two steps, so jumps must not come from two threads at once. Here a single
    // report callback makes the only one.
    void jump(duration d) { offset_.store(offset_.load() + d); }

private:
    // A duration does not depend on the offset, so it passes unchanged.
    void do_sleep_for(duration d) override { std::this_thread::sleep_for(d); }
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override {
        // The offset is read once, when the wait begins. A jump does not wake a thread that is
        // already waiting; it goes on until its old deadline or until the condition is met.
        return condition.wait_until(lock, deadline - offset_.load(), ready);
    }

    // Atomic because the client's threads may read the time while a report makes it jump.
    std::atomic<duration> offset_{duration::zero()};
};

// A poll that comes only after the deadline fails the move only when that
// read still finds the stage moving.
TEST(stage, a_poll_that_comes_late_times_out_only_a_stage_still_moving) {
    struct late_case {
        const char* name;
        std::function<void(stage&, std::function<void()>)> move;  // the hook runs on each report
        // Also gives the number of state reads expected at the end, so it must list exactly the
        // answers the move uses up.
        QVariantList states;
        bool times_out;
    };
    const auto go = [](stage& s, std::function<void()> report) {
        s.goto_position({1, 2, 3}, false, false, [report](position) { report(); });
    };
    const auto axis = [](stage& s, std::function<void()> report) {
        s.move_axis(0, 5.0, true, [report](double) { report(); });
    };
    // The jump is made in the first report, and the read after it is the late one. goto_position
    // reports before its first read, so it needs one state. move_axis reports only after it has
    // seen the stage moving, so it needs a 3 first, and its second state decides.
    const std::vector<late_case> cases{
        {"goto_position, arrived", go, {0}, false},
        {"goto_position, still moving", go, {3}, true},
        {"move_axis, arrived", axis, {3, 0}, false},
        {"move_axis, still moving", axis, {3, 3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto time = std::make_shared<jumping_time_source>();
        mt::scoped_time_source installed(time);
        ozu_test::sim_controller sim;
        for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
            sim.server->faults().ignore_calls("Stage", member);
        sim.server->faults().script_answers("Stage", "GetState", c.states);
        kelvora::kvoqt::com::com_client_qt client(kelvora::kvoqt::com::com_timing{.poll = 20ms, .stage = 50ms});
        stage accessor(&client);
        client.start();
        const auto start = time->now();

        int reports = 0;
        bool threw = false;
        const auto errors = ozu_test::records_logged_while("com::stage", kelvora::kvostd::util::log_level::error, [&] {
            try {
                c.move(accessor, [&] {
                    // One second more than the minimum limit of a minute, and only once, so that
                    // the first read after the report comes too late.
                    if (++reports == 1) time->jump(61s);
                });
            } catch (const std::runtime_error&) {
                threw = true;
            }
        });
        EXPECT_EQ(threw, c.times_out);
        // The report that made the jump stays the only one: after the late read the move either
        // ends or fails.
        EXPECT_EQ(reports, 1);
        EXPECT_GE(time->now() - start, 61s);
        EXPECT_EQ(errors.size(), c.times_out ? 1u : 0u);
        // The move's own stop first; a time-out stops the stage once more.
        EXPECT_EQ(count_of(sim.members_called_on("Stage"), "Stop"), c.times_out ? 2 : 1);
        // The late read does take place although the deadline has passed, and no further one
        // follows. Failing on the clock alone would leave a scripted state unread.
        EXPECT_EQ(count_of(sim.members_called_on("Stage"), "GetState"), c.states.size());
        client.stop();
    }
}

// The script goes on answering 3, so the move cannot end because the stage seems to be at rest.
// Only the stop from outside can end it before the limit.
TEST(stage, a_stop_from_another_thread_ends_the_move_at_the_next_poll) {
    for (const auto& c : endless_moves()) {
        SCOPED_TRACE(c.name);
        // Ten times real time: the limit of at least 60 s leaves six real seconds or more for the
        // stop to take effect first.
        auto time = std::make_shared<mt::scaled_time_source>(10.0);
        mt::scoped_time_source installed(time);
        ozu_test::sim_controller sim;
        script_a_stage_that_never_stops(sim);
        kelvora::kvoqt::com::com_client_qt client(kelvora::kvoqt::com::com_timing{.poll = 20ms, .stage = 50ms});
        stage accessor(&client);
        client.start();
        const auto start = time->now();

        // Both moves block until they are over, so they run on a thread of their own while the
        // test thread makes the stop.
        auto move = std::async(std::launch::async, [&] { c.move(accessor); });
        // A move begins with a stop of its own. Waiting for the first state read makes sure that
        // the stop below falls into the polling and not before it.
        ASSERT_TRUE(ozu_test::eventually([&] { return count_of(sim.members_called_on("Stage"), "GetState") > 0; }));
        accessor.stop();
        // get() would rethrow an exception from the move, so a move ended from outside has to
        // return normally, not fail as one that timed out.
        ozu_test::must_return("the move after a stop", [&] { move.get(); });
        // Less than the smallest possible limit, so it was not the time-out that ended the move.
        EXPECT_LT(time->now() - start, 60s);
        client.stop();
    }
}

}  // namespace
