// The spectroscopy accessor against the simulated controller.

#include "kvoqt/com/spectroscopy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "com_test_server.h"
#include "poll_cycles.h"
#include "disconnected_answers.h"
#include "poll_reports.h"
#include "kvostd/mt/current_thread_id.h"
#include "sim_connection.h"

namespace {

using ozu_test::let_poll_cycles_pass;
using ozu_test::sends;
using kelvora::kvoqt::com::spectroscopy;
using kelvora::kvostd::spectroscopy::spectroscopy_accessor;
namespace sim = kelvora::simulator::instrument;

// The getter-only parameters have no setter; the others take a value.
template <class A>
concept sets_bwd_mod_line_error_no = requires(A& a) { a.bwd_mod_line_error_no(0); };
template <class A>
concept sets_fwd_mod_line_error_no = requires(A& a) { a.fwd_mod_line_error_no(0); };
template <class A>
concept sets_bwd_pause_sampling_rate = requires(A& a) { a.bwd_pause_sampling_rate(0.0); };
template <class A>
concept sets_fwd_pause_sampling_rate = requires(A& a) { a.fwd_pause_sampling_rate(0.0); };
template <class A>
concept sets_position_list_count = requires(A& a) { a.position_list_count(0); };
template <class A>
concept sets_repetition_mode = requires(A& a) { a.repetition_mode(0); };
// The rows of read-only parameters below never try a setter, so a setter added by mistake would go
// unnoticed at run time. These checks on the accessor interface stop the build instead.
static_assert(!sets_bwd_mod_line_error_no<spectroscopy_accessor>);
static_assert(!sets_fwd_mod_line_error_no<spectroscopy_accessor>);
static_assert(!sets_bwd_pause_sampling_rate<spectroscopy_accessor>);
static_assert(!sets_fwd_pause_sampling_rate<spectroscopy_accessor>);
static_assert(!sets_position_list_count<spectroscopy_accessor>);
// The positive counterpart: a requires-expression is also false when the name in it is misspelled,
// so the negated checks alone could pass for the wrong reason. This one shows that the pattern
// does hold for a parameter with a setter.
static_assert(sets_repetition_mode<spectroscopy_accessor>);

// Filters the log of calls to the "Spec" object by member name. Each comparison adds 0 or 1. The
// log accumulates until a test clears it, so a count covers everything since the last clear.
int count_of(const ozu_test::sim_connection& sim, const QString& member) {
    int n = 0;
    for (const auto& e : sim.calls_to("Spec")) n += e.member == member;
    return n;
}

// One parameter: its property, the values written (none for a getter-only
// row) and how the accessor writes and reads it.
struct parameter_row {
    // Doubles as the trace label of a failing row and as the member name expected in the call log.
    QString property;
    // The test takes an empty list as the mark of a getter-only row, so a writable parameter needs
    // at least one value here or its setter is never exercised.
    QVariantList written;
    // Null in a getter-only row, and calling an empty std::function throws, so look at written
    // first.
    std::function<void(spectroscopy&, const QVariant&)> write;
    std::function<QVariant(spectroscopy&)> read;
};

// Builds a writable row. The type converts the QVariant on its way into the setter, and the
// static_assert holds the getter of the interface to exactly that type: an int getter that became
// double would still compile in ordinary code but fails here. The values after the type become the
// written list.
#define RW(name, property, type, ...)                                                                    \
    parameter_row {                                                                                      \
        property, QVariantList{__VA_ARGS__}, [](spectroscopy& a, const QVariant& v) { a.name(v.value<type>()); }, \
            [](spectroscopy& a) {                                                                        \
                static_assert(std::is_same_v<type, decltype(std::declval<spectroscopy_accessor&>().name())>);           \
                return QVariant::fromValue(a.name());                                                    \
            }                                                                                            \
    }
// The getter-only variant: an empty list and a null writer, with the same compile-time check of
// the return type.
#define RO(name, property, type)                                                               \
    parameter_row {                                                                            \
        property, QVariantList{}, nullptr, [](spectroscopy& a) {                               \
            static_assert(std::is_same_v<type, decltype(std::declval<spectroscopy_accessor&>().name())>);     \
            return QVariant::fromValue(a.name());                                              \
        }                                                                                      \
    }

// The modes and selectors take values the controller does not define.
const std::vector<parameter_row>& parameter_rows() {
    // Built once and then shared by reference. Each writable row has two different values, so a
    // getter that returns a constant, or the result of the previous write, fails on at least one
    // of them.
    static const std::vector<parameter_row> rows{
        RW(active_z_controller, "ActiveZController", bool, true, false),
        RW(auto_capture, "AutoCapture", bool, true, false),
        RW(auto_recalibrate_probe, "AutoRecalibrateProbe", bool, true, false),
        RW(auto_recalibrate_probe_interval, "AutoRecalibrateProbeInterval", int, 17, -3),
        RW(bwd_mod_datapoints, "BwdModDatapoints", int, 512, 0),
        RO(bwd_mod_line_error_no, "BwdModLineErrorNo", int),
        RW(bwd_modulation_mode, "BwdModulationMode", int, -1, 1000),
        RW(bwd_modulation_range, "BwdModulationRange", double, 2.5e-6, -0.125),
        RW(bwd_modulation_stop_mode, "BwdModulationStopMode", int, -1, 1000),
        RW(bwd_modulation_stop_value, "BwdModulationStopValue", double, 0.75, -1.5),
        RW(bwd_modulation_time, "BwdModulationTime", double, 0.25, 3.5),
        RW(bwd_move_speed, "BwdMoveSpeed", double, 1.5e-6, 0.5),
        RW(bwd_pause_datapoints, "BwdPauseDatapoints", int, 64, 7),
        RW(bwd_pause_mode, "BwdPauseMode", int, -1, 1000),
        RO(bwd_pause_sampling_rate, "BwdPauseSamplingRate", double),
        RW(bwd_pause_time, "BwdPauseTime", double, 0.5, 1.25),
        RW(bwd_sampling_rate, "BwdSamplingRate", double, 1000.5, 20.25),
        RW(enable_relative, "EnableRelative", bool, true, false),
        RW(fwd_mod_datapoints, "FwdModDatapoints", int, 1024, 3),
        RO(fwd_mod_line_error_no, "FwdModLineErrorNo", int),
        RW(fwd_modulation_mode, "FwdModulationMode", int, -1, 1000),
        RW(fwd_modulation_range, "FwdModulationRange", double, 3.5e-6, -0.25),
        RW(fwd_modulation_stop_mode, "FwdModulationStopMode", int, -1, 1000),
        RW(fwd_modulation_stop_value, "FwdModulationStopValue", double, 1.25, -2.5),
        RW(fwd_modulation_time, "FwdModulationTime", double, 0.125, 4.5),
        RW(fwd_move_speed, "FwdMoveSpeed", double, 2.5e-6, 0.75),
        RW(fwd_pause_datapoints, "FwdPauseDatapoints", int, 32, 9),
        RW(fwd_pause_mode, "FwdPauseMode", int, -1, 1000),
        RO(fwd_pause_sampling_rate, "FwdPauseSamplingRate", double),
        RW(fwd_pause_time, "FwdPauseTime", double, 0.375, 2.75),
        RW(fwd_sampling_rate, "FwdSamplingRate", double, 2000.5, 40.5),
        RW(modulated_output, "ModulatedOutput", int, -1, 1000),
        RW(modulation_stop_value_bandwidth, "ModulationStopValueBandwidth", int, 5, 250),
        RW(module_level, "ModuleLevel", int, 2, -7),
        RO(position_list_count, "PositionListCount", int),
        RW(repetition, "Repetition", int, 3, 0),
        RW(repetition_mode, "RepetitionMode", int, -1, 1000),
        RW(sequence, "Sequence", int, 4, 11),
        RW(spec_end_mode, "SpecEndMode", int, -1, 1000),
        RW(start_offset, "StartOffset", double, 1e-7, -2e-7),
        RW(start_offset_move_speed, "StartOffsetMoveSpeed", double, 5e-6, 0.5),
        RW(sync_out_mode, "SyncOutMode", int, -1, 1000),
        RW(xy_move_speed, "XYMoveSpeed", double, 1e-5, 2.25),
    };
    return rows;
}

#undef RW
#undef RO

// Runs each row against the simulated controller and compares the call log with it. Writable rows
// are written and read back once per value; getter-only rows are read against a scripted answer.
TEST(spectroscopy, every_parameter_reaches_its_property_with_its_type_and_values_unchanged) {
    // 38 writable rows and 5 getter-only ones. The count catches a row lost in an edit, which the
    // loop would pass over in silence. A new parameter needs a row and a new number here.
    ASSERT_EQ(parameter_rows().size(), 43u);
    ozu_test::sim_connection sim;
    spectroscopy accessor(&sim.client);
    sim.client.start();
    for (const auto& row : parameter_rows()) {
        SCOPED_TRACE(row.property.toStdString());
        if (row.written.isEmpty()) {
            // Getter-only: whatever the controller reports comes back.
            const QVariant reported = row.read(accessor).userType() == QMetaType::Int ? QVariant(-42) : QVariant(6.5);
            // The reported value was chosen by a first read that only reveals the getter's type:
            // an int getter is scripted with -42, the others with 6.5. Both differ from the
            // default of 0.
            sim.server->faults().script_answers("Spec", row.property, {reported});
            // Drops that first read from the log, so that exactly one get is left to check.
            sim.server->calls().clear();
            EXPECT_EQ(row.read(accessor), reported);
            const auto calls = sim.calls_to("Spec");
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].kind, sim::call_kind::get);
            EXPECT_EQ(calls[0].member, row.property);
            continue;
        }
        for (const QVariant& value : row.written) {
            // Cleared for each value, so the log holds one write and one read, and the indexes 0
            // and 1 below mean the same in each round.
            sim.server->calls().clear();
            row.write(accessor, value);
            EXPECT_EQ(row.read(accessor), value);
            const auto calls = sim.calls_to("Spec");
            // An assertion rather than an expectation, because the lines below index into the
            // list.
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].kind, sim::call_kind::put);
            EXPECT_EQ(calls[0].member, row.property);
            EXPECT_EQ(calls[0].arguments, QVariantList{value});
            // Checked apart from the values because QVariant compares numbers across numeric
            // types: an int 2 equals a double 2.0. Only the type name shows that the argument went
            // out as the type that was written.
            EXPECT_EQ(calls[0].argument_types, QStringList{QString::fromLatin1(value.typeName())});
            EXPECT_FALSE(calls[0].error.has_value());
            EXPECT_EQ(calls[1].kind, sim::call_kind::get);
            EXPECT_EQ(calls[1].member, row.property);
        }
    }
    // Sequence was last read back as 11 and XYMoveSpeed as 2.25, so zeros read after this stop
    // cannot be values left over from the loop.
    sim.client.stop();

    // Disconnected: no access; false, 0 and 0.0 of the row's type.
    ozu_test::expect_default_reads_without_access(parameter_rows(), accessor, sim.server->calls());
}

// One row per method call, each expected to cause exactly one call entry with the right member,
// arguments and argument types, and to hand back the scripted answer.
TEST(spectroscopy, every_method_reaches_the_controller_with_its_arguments_in_order) {
    struct method_row {
        QString member;
        std::function<QVariant(spectroscopy&)> run;  // the operation's result; invalid for none
        QVariantList arguments;
        QVariant answer = {};  // scripted; invalid for none
    };
    // An operation without a result is followed by a comma and an empty QVariant, which matches
    // the row's default answer. Overloads are told apart by their argument count: line_min with
    // four arguments must send "SetLineMin", with three "LineMin". GetLine's 1, 2, 3, -4, 5 are
    // all different, so two swapped arguments would show.
    const std::vector<method_row> methods{
        {"AddPosition", [](spectroscopy& a) { return a.add_position(1.0, -2.0, 3.5), QVariant(); }, {1.0, -2.0, 3.5}},
        {"AddPosition2",
         [](spectroscopy& a) { return a.add_position2(1.0, 2.0, 3.0, true), QVariant(); },
         {1.0, 2.0, 3.0, true}},
        {"AddUserOutCToZStartPosition",
         [](spectroscopy& a) { return a.add_user_out_c_to_z_start_position(true), QVariant(); },
         {true}},
        {"ClearPositionList", [](spectroscopy& a) { return a.clear_position_list(), QVariant(); }, {}},
        {"Currentline", [](spectroscopy& a) { return QVariant(a.current_line()); }, {}, 12},
        {"ForceBaseLinePos", [](spectroscopy& a) { return a.force_base_line_pos(-0.5), QVariant(); }, {-0.5}},
        {"GetLine",
         [](spectroscopy& a) { return QVariant(QString::fromStdString(a.line(1, 2, 3, -4, 5))); },
         {1, 2, 3, -4, 5},
         QString::fromUtf8("1.5;\xc2\xb5m")},
        {"GetLine2",
         [](spectroscopy& a) { return QVariant::fromValue(a.line2(0, 7, 2, 1, 0)); },
         {0, 7, 2, 1, 0},
         QVariantList{4, -8}},
        {"GetSpecMapCount", [](spectroscopy& a) { return QVariant(a.spec_map_count()); }, {}, 3},
        {"GetSpecMap_EndX", [](spectroscopy& a) { return QVariant(a.spec_map_end_x(2)); }, {2}, 1.25},
        {"GetSpecMap_EndY", [](spectroscopy& a) { return QVariant(a.spec_map_end_y(-1)); }, {-1}, 2.25},
        {"GetSpecMap_PointCountX", [](spectroscopy& a) { return QVariant(a.spec_map_point_count_x(1)); }, {1}, 16},
        {"GetSpecMap_PointCountY", [](spectroscopy& a) { return QVariant(a.spec_map_point_count_y(1)); }, {1}, 8},
        {"GetSpecMap_Rotation", [](spectroscopy& a) { return QVariant(a.spec_map_rotation(0)); }, {0}, 45.5},
        {"GetSpecMap_StartX", [](spectroscopy& a) { return QVariant(a.spec_map_start_x(5)); }, {5}, -3.5},
        {"GetSpecMap_StartY", [](spectroscopy& a) { return QVariant(a.spec_map_start_y(6)); }, {6}, -4.5},
        {"IsBwdModulation", [](spectroscopy& a) { return QVariant(a.is_bwd_modulation()); }, {}, true},
        {"IsBwdPause", [](spectroscopy& a) { return QVariant(a.is_bwd_pause()); }, {}, true},
        {"IsCapturing", [](spectroscopy& a) { return QVariant(a.is_capturing()); }, {}, true},
        {"IsFwdModulation", [](spectroscopy& a) { return QVariant(a.is_fwd_modulation()); }, {}, true},
        {"IsFwdPause", [](spectroscopy& a) { return QVariant(a.is_fwd_pause()); }, {}, true},
        {"IsMeasuring", [](spectroscopy& a) { return QVariant(a.is_measuring()); }, {}, true},
        {"IsMoving", [](spectroscopy& a) { return QVariant(a.is_moving()); }, {}, true},
        {"IsPaused", [](spectroscopy& a) { return QVariant(a.is_paused()); }, {}, true},
        {"SetLineMin", [](spectroscopy& a) { return a.line_min(1, 2, 3, -0.25), QVariant(); }, {1, 2, 3, -0.25}},
        {"LineMin", [](spectroscopy& a) { return QVariant(a.line_min(3, 2, 1)); }, {3, 2, 1}, -7.5},
        {"SetMin", [](spectroscopy& a) { return a.min(0, 1, 2, 1.5), QVariant(); }, {0, 1, 2, 1.5}},
        {"Min", [](spectroscopy& a) { return QVariant(a.min(2, 1, 0)); }, {2, 1, 0}, 0.125},
        {"SetLinePoints", [](spectroscopy& a) { return a.line_points(1, 0, 4, 2048), QVariant(); }, {1, 0, 4, 2048}},
        {"LinePoints", [](spectroscopy& a) { return QVariant(a.line_points(4, 0, 1)); }, {4, 0, 1}, 999},
        {"SetLineRange", [](spectroscopy& a) { return a.line_range(0, 0, 0, 9.5), QVariant(); }, {0, 0, 0, 9.5}},
        {"LineRange", [](spectroscopy& a) { return QVariant(a.line_range(0, 1, 1)); }, {0, 1, 1}, 8.5},
        {"SetRange", [](spectroscopy& a) { return a.range(1, 1, 1, -2.5), QVariant(); }, {1, 1, 1, -2.5}},
        {"Range", [](spectroscopy& a) { return QVariant(a.range(1, 7, 0)); }, {1, 7, 0}, 3.75},
        {"Pause", [](spectroscopy& a) { return a.pause(), QVariant(); }, {}},
        {"ResumeLastPoint", [](spectroscopy& a) { return a.resume_last_point(), QVariant(); }, {}},
        {"ResumeNextPoint", [](spectroscopy& a) { return a.resume_next_point(), QVariant(); }, {}},
        {"SetSpecMapMode", [](spectroscopy& a) { return a.spec_map_mode(true), QVariant(); }, {true}},
        {"ShowWindow", [](spectroscopy& a) { return a.show_window(-5), QVariant(); }, {-5}},
        {"StartCapture", [](spectroscopy& a) { return a.start_capture(), QVariant(); }, {}},
        {"StartMoveTipTo",
         [](spectroscopy& a) { return a.start_move_tip_to(1e-6, -2e-6, 3e-6), QVariant(); },
         {1e-6, -2e-6, 3e-6}},
        {"Stop", [](spectroscopy& a) { return a.stop(), QVariant(); }, {}},
        {"StopCapture", [](spectroscopy& a) { return a.stop_capture(), QVariant(); }, {}},
        {"UpdateSpecMap",
         [](spectroscopy& a) { return a.update_spec_map(1, -1.0, 2.0, 3.0, 4.0, 5.5, 6, 7, -5), QVariant(); },
         {1, -1.0, 2.0, 3.0, 4.0, 5.5, 6, 7, -5}},
    };
    ozu_test::sim_connection sim;
    // The controller only answers: no run, no map, no position list behind it.
    sim.server->faults().ignore_calls("Spec", "");
    // Takes the address of the client inside sim, so sim is declared first and destroyed last.
    spectroscopy accessor(&sim.client);
    sim.client.start();
    for (const auto& m : methods) {
        SCOPED_TRACE(m.member.toStdString());
        // Rows without a result script nothing, since an invalid QVariant here means that there is
        // no answer to give.
        if (m.answer.isValid()) sim.server->faults().script_answers("Spec", m.member, {m.answer});
        // Leaves the log with what this one row causes, which the size check below relies on.
        sim.server->calls().clear();
        const QVariant result = m.run(accessor);
        const auto calls = sim.calls_to("Spec");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, sim::call_kind::call);
        EXPECT_EQ(calls[0].member, m.member);
        EXPECT_EQ(calls[0].arguments, m.arguments);
        // Derives the expected type names from the literals in the row: {1, 2, 3, -0.25} gives
        // int, int, int, double. Writing 1 instead of 1.0 in a row therefore changes what is
        // expected.
        QStringList types;
        for (const QVariant& a : m.arguments) types << QString::fromLatin1(a.typeName());
        EXPECT_EQ(calls[0].argument_types, types);
        EXPECT_FALSE(calls[0].error.has_value());
        if (m.member == "GetLine") {
            // Compared as UTF-8 bytes. The micro sign takes the two bytes c2 b5 there, whereas a
            // Latin-1 conversion on the way would leave the single byte b5.
            EXPECT_EQ(result.toString().toStdString(), "1.5;\xc2\xb5m");
        } else if (m.member == "GetLine2") {
            // The answer was scripted as a QVariantList but line2 returns a std::vector<int>, so
            // the two QVariants hold different types and have to be compared by content.
            EXPECT_EQ(result.value<std::vector<int>>(), (std::vector<int>{4, -8}));
        } else {
            // Covers operations without a result as well: both sides are then invalid QVariants,
            // which compare equal.
            EXPECT_EQ(result, m.answer);
        }
    }
    sim.client.stop();

    // Disconnected: no access, empty results.
    ozu_test::expect_empty_answers_without_access(methods, accessor, sim.server->calls());
}

// Feeds line2 answers of unexpected shape through the script. None of them may throw; what is not
// a list has to come back as an empty vector.
TEST(spectroscopy, line2_takes_integers_as_they_are_and_converts_the_rest) {
    struct line_case {
        const char* name;
        QVariant answer;
        std::vector<int> expected;
    };
    // In the mixed list the text "abc" has no integer value and becomes 0, 2 stays, and 3.0
    // becomes 3. 2.6 becomes 3 because QVariant rounds when it converts to int; a plain C++ cast
    // would cut it to 2. The lone 17 must not turn into a list of one element.
    const std::vector<line_case> cases{
        {"null", QVariant(), {}},
        {"mixed list", QVariantList{QStringLiteral("abc"), 2, 3.0, 2.6}, {0, 2, 3, 3}},
        {"no list", QVariant(17), {}},
        {"empty list", QVariantList{}, {}},
    };
    ozu_test::sim_connection sim;
    spectroscopy accessor(&sim.client);
    sim.client.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.server->faults().script_answers("Spec", "GetLine2", {c.answer});
        // The arguments do not matter here, since the answer is scripted whatever they are.
        EXPECT_EQ(accessor.line2(0, 0, 0, 0, 0), c.expected);
    }
    sim.client.stop();
}

// Follows the finished signal from a start to the poll that sends it. The poll cycles of the
// client ask IsMeasuring, and the first false ends the wait.
TEST(spectroscopy, each_start_finishes_once_after_the_controller_stops_measuring) {
    ozu_test::sim_connection sim;
    // With Start ignored no simulated measurement begins, so the answers to IsMeasuring depend on
    // the script alone, and are false once it has run out.
    sim.server->faults().ignore_calls("Spec", "Start");
    spectroscopy accessor(&sim.client);
    sends finished;
    const auto connection = accessor.connect_finished(finished.slot());

    // Disconnected: the wait begins with the connection.
    sim.server->faults().script_answers("Spec", "IsMeasuring", {true, true, false});
    // Leaves a wait pending although no call reaches the controller, which is why the next two
    // checks expect an empty log and no signal yet.
    accessor.start();
    EXPECT_TRUE(sim.calls_to("Spec").empty());
    EXPECT_EQ(finished.count(), 0u);
    sim.client.start();
    ASSERT_TRUE(ozu_test::eventually([&] { return finished.count() == 1; }));
    // Gives a second, unwanted send the time to show up. Without these cycles the count of 1 would
    // be read too early to prove anything.
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(finished.count(), 1u);
    // One read for each scripted answer: true, true, false. The polling ends with the false and
    // does not go on in the cycles after it.
    EXPECT_EQ(count_of(sim, "IsMeasuring"), 3);
    // The start made while disconnected is not caught up on when the client connects; only its
    // wait is.
    EXPECT_EQ(count_of(sim, "Start"), 0);

    // Two starts: two sends.
    sim.server->calls().clear();
    accessor.start();
    accessor.start();
    // One send from the first part plus two from here makes 3: starts that follow each other
    // closely are not merged into one finished.
    ASSERT_TRUE(ozu_test::eventually([&] { return finished.count() == 3; }));
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(finished.count(), 3u);
    EXPECT_EQ(count_of(sim, "Start"), 2);
    // Each of the two waits needs a single read, because the controller already answers false to
    // the first one.
    EXPECT_EQ(count_of(sim, "IsMeasuring"), 2);
    const auto com_thread = sim.com_thread();
    // The snapshot holds the thread of each send. None of them may be the COM thread, which would
    // be held up for as long as a connected callback runs.
    for (std::uint32_t thread : finished.snapshot()) EXPECT_NE(thread, com_thread);
    sim.client.stop();
}

// Separates the two signals: stopped is sent by stop() itself, on the calling thread, while
// finished comes from the polling and only if a start is pending.
TEST(spectroscopy, stop_sends_stopped_on_its_caller_and_ends_a_running_measurement) {
    ozu_test::sim_connection sim;
    spectroscopy accessor(&sim.client);
    sends finished, stopped;
    const auto on_finished = accessor.connect_finished(finished.slot());
    const auto on_stopped = accessor.connect_stopped(stopped.slot());
    sim.client.start();
    // Both signals are compared with this id: stopped has to match it and finished must not.
    const std::uint32_t caller = kelvora::kvostd::mt::current_thread_id();

    // Nothing pending: Stop and one stopped, no finished.
    accessor.stop();
    // Checked without waiting, because the signal has to be sent before stop() returns.
    EXPECT_EQ(stopped.snapshot(), std::vector<std::uint32_t>{caller});
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(finished.count(), 0u);
    EXPECT_EQ(count_of(sim, "Stop"), 1);

    // A run on a clock that stands still measures until it is stopped.
    accessor.add_position(0.0, 0.0, 0.0);
    accessor.start();
    // Makes sure that a measurement really runs. Otherwise the stop below would have nothing to
    // end.
    ASSERT_TRUE(accessor.is_measuring());
    let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(finished.count(), 0u);
    accessor.stop();
    // Needs a wait, unlike stopped: the end is noticed by a poll cycle, some time after stop() has
    // returned.
    ASSERT_TRUE(ozu_test::eventually([&] { return finished.count() == 1; }));
    let_poll_cycles_pass(sim.client, 3);
    // One entry from the stop without a measurement and one from this stop, both on the calling
    // thread.
    EXPECT_EQ(stopped.snapshot(), (std::vector<std::uint32_t>{caller, caller}));
    EXPECT_EQ(finished.count(), 1u);
    EXPECT_NE(finished.snapshot().front(), caller);
    EXPECT_FALSE(accessor.is_measuring());
    sim.client.stop();
}

// Checks that an exception from stop() leaves no trace in the accessor: the next measurement has
// to run on undisturbed.
TEST(spectroscopy, a_stop_that_fails_clears_its_flag) {
    ozu_test::sim_connection sim;
    spectroscopy accessor(&sim.client);
    sends finished, stopped;
    const auto on_finished = accessor.connect_finished(finished.slot());
    const auto on_stopped = accessor.connect_stopped(stopped.slot());
    sim.client.start();

    // Called on the COM thread, the stop fails before it reaches the
    // controller. No measurement is pending yet, so no poll can catch the
    // flag while the stop runs; a flag left set would end the next one at once.
    sim.client.call<void>([&] { EXPECT_THROW(accessor.stop(), std::logic_error); });
    accessor.add_position(0.0, 0.0, 0.0);
    accessor.start();
    ASSERT_TRUE(accessor.is_measuring());
    // Enough polls for a leftover flag to be noticed, which would show up as a finished signal.
    let_poll_cycles_pass(sim.client, 5);
    EXPECT_EQ(finished.count(), 0u);
    // A stop that throws must not announce itself as done either.
    EXPECT_EQ(stopped.count(), 0u);
    EXPECT_EQ(count_of(sim, "Stop"), 0);
    // Asks the controller itself, so the missing finished signal cannot come from polls that
    // merely failed to notice the end.
    EXPECT_TRUE(accessor.is_measuring());
    sim.client.stop();
}

// The client is never started here, so the signals cannot depend on a connection. Pause and stop
// send theirs on the calling thread.
TEST(spectroscopy, pause_sends_paused_and_the_resumes_send_nothing_also_disconnected) {
    ozu_test::sim_connection sim;
    spectroscopy accessor(&sim.client);
    sends paused, stopped, finished;
    const auto on_paused = accessor.connect_paused(paused.slot());
    const auto on_stopped = accessor.connect_stopped(stopped.slot());
    const auto on_finished = accessor.connect_finished(finished.slot());
    const std::uint32_t caller = kelvora::kvostd::mt::current_thread_id();
    accessor.pause();
    accessor.resume_last_point();
    accessor.resume_next_point();
    accessor.stop();
    EXPECT_EQ(paused.snapshot(), std::vector<std::uint32_t>{caller});
    EXPECT_EQ(stopped.snapshot(), std::vector<std::uint32_t>{caller});
    // No start is pending, so the stop has no wait to end and finished stays silent.
    EXPECT_EQ(finished.count(), 0u);
    EXPECT_TRUE(sim.server->calls().entries().empty());
}

// While disconnected the placeholders return quietly like other operations; once connected they
// throw. The second half also shows that the exception leaves the client usable.
TEST(spectroscopy, the_placeholders_fail_only_while_connected) {
    ozu_test::sim_connection sim;
    spectroscopy accessor(&sim.client);
    EXPECT_NO_THROW(accessor.unimplemented_without_arguments());
    EXPECT_NO_THROW(accessor.unimplemented_with_arguments(1, 2, 3, 4, 5, 6, 7, 8));
    sim.client.start();
    const std::vector<std::function<void()>> placeholders{
        [&] { accessor.unimplemented_without_arguments(); },
        [&] { accessor.unimplemented_with_arguments(1, 2, 3, 4, 5, 6, 7, 8); },
    };
    for (const auto& placeholder : placeholders) {
        // Caught by hand because the message text is checked too, not only the exception type.
        try {
            placeholder();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Not implemented yet");
        }
        // The COM thread goes on.
        accessor.sequence(5);
        EXPECT_EQ(accessor.sequence(), 5);
    }
    // Two placeholders, each followed by one write and one read of Sequence, make four entries.
    // The placeholders leave none of their own, so they fail before they access the controller.
    EXPECT_EQ(sim.members_called_on("Spec"), (std::vector<QString>{"Sequence", "Sequence", "Sequence", "Sequence"}));
    sim.client.stop();
}

// Covers the life of a connection: joining during a send, disconnecting, and the end of the
// accessor while callbacks and a wait are still active.
TEST(spectroscopy, connections_disconnect_join_at_the_next_send_and_die_with_the_accessor) {
    ozu_test::sim_connection sim;
    // Held by pointer so that the test can destroy it while the client goes on running.
    auto accessor = std::make_unique<spectroscopy>(&sim.client);
    EXPECT_THROW(accessor->connect_paused({}), std::invalid_argument);

    sends first, joined;
    // Not connected until the callback below assigns it. It is declared before the callback, which
    // captures it by reference.
    tolvo::sigslot_connection joined_connection;
    auto first_connection = accessor->connect_paused([&] {
        first.slot()();
        // Connects a second callback to the signal that is being sent. The check makes this happen
        // once; without it each send would connect another. The new callback misses the send that
        // connected it, so the counts go from 1 and 0 to 2 and 1.
        if (!joined_connection.connected()) joined_connection = accessor->connect_paused(joined.slot());
    });
    accessor->pause();
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(joined.count(), 0u);
    accessor->pause();
    EXPECT_EQ(first.count(), 2u);
    EXPECT_EQ(joined.count(), 1u);
    // From here on only the joined callback is called: the next pause leaves first at 2 and takes
    // joined from 1 to 2.
    first_connection.disconnect();
    accessor->pause();
    EXPECT_EQ(first.count(), 2u);
    EXPECT_EQ(joined.count(), 2u);

    // Destroyed with callbacks connected and a start pending: neither the
    // callbacks nor the pending condition run afterwards.
    sends finished, stopped;
    auto on_finished = accessor->connect_finished(finished.slot());
    auto on_stopped = accessor->connect_stopped(stopped.slot());
    sim.client.start();
    accessor->add_position(0.0, 0.0, 0.0);
    accessor->start();
    // Lets the pending wait be polled a few times before the accessor goes, so that there is
    // something to break off.
    let_poll_cycles_pass(sim.client, 3);
    accessor.reset();
    // Read after the destruction, so a poll from before it is already included and any increase
    // afterwards comes from a wait that survived.
    const int asked = count_of(sim, "IsMeasuring");
    // Without this check, 0 before and 0 after would pass although nothing had ever been polled.
    EXPECT_GT(asked, 0);
    let_poll_cycles_pass(sim.client, 5);
    EXPECT_EQ(count_of(sim, "IsMeasuring"), asked);
    EXPECT_EQ(finished.count(), 0u);
    EXPECT_EQ(stopped.count(), 0u);
    EXPECT_EQ(joined.count(), 2u);
    // The connection object outlives the accessor and can still be asked; it has to report that it
    // is no longer connected.
    EXPECT_FALSE(on_finished.connected());
    sim.client.stop();
}

}  // namespace
