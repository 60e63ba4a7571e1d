// The imaging accessor against the simulated controller.

#include "kvoqt/com/imaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "com_test_server.h"
#include "kvostd/mt/current_thread_id.h"
#include "poll_cycles.h"
#include "disconnected_answers.h"
#include "poll_reports.h"
#include "sim_connection.h"

namespace {

using kelvora::kvoqt::com::imaging;
using kelvora::kvostd::imaging::imaging_accessor;
using ozu_test::let_poll_cycles_pass;
using ozu_test::sends;
namespace sim = kelvora::simulator::instrument;

// The member a pending frame or centre move is polled with. How often it is recorded depends on
// the timing of the poll thread, so the tests filter it out, count it or script its answers under
// this one name.
const QString scan_question = QStringLiteral("IsScanning");

// The calls that reached "Scan", without the poller's questions whether it
// still scans (unless `keep_questions`).
std::vector<sim::call_entry> scan_calls(const ozu_test::sim_connection& connection, bool keep_questions = false) {
    std::vector<sim::call_entry> selected;
    // The recorded order is kept, so after a write and a read of one parameter the caller finds
    // the write at index 0 and the read at index 1, even if the poller asked its question between
    // them.
    for (auto& e : connection.calls_to("Scan"))
        if (keep_questions || e.member != scan_question) selected.push_back(e);
    return selected;
}

int scan_count_of(const ozu_test::sim_connection& connection, const QString& member) {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise: for the entries Start, IsScanning,
    // IsScanning the scan question counts 2.
    for (const auto& e : connection.calls_to("Scan")) n += e.member == member;
    return n;
}

// The controller ends its scan by itself (a frame done, an operator's stop).
void end_scan(ozu_test::sim_connection& connection) {
    // Runs on the COM thread through the client and acts on the simulated world itself. It does
    // not pass through the accessor, so no "Stop" is recorded and tests that count "Stop" calls
    // stay exact.
    connection.client.call<void>([&] { connection.world.scanner_stop(); });
}

// One scan parameter: its property, the values written (of the property's
// type), how the accessor writes and reads it, and what a written value
// reads back as.
struct imaging_parameter_row {
    QString property;
    // The literals decide the type held here: 256 is an int, 7.5e-6 a double, true a bool. They
    // must fit the row's written type, because the test compares the type name recorded by the
    // server with that of this value.
    QVariantList written;
    std::function<void(imaging&, const QVariant&)> write;
    std::function<QVariant(imaging&)> read;
    // Gives the expected result of a read: the written value cast to the getter's type. For Points
    // the int 256 becomes the double 256.0; where both types are equal the value stays as it is.
    std::function<QVariant(const QVariant&)> read_back;
};

// Setter and getter are overloads of one name, so the name alone yields both lambdas. The
// static_assert ties the getter's return type as declared on imaging_accessor to the row at
// compile time; a getter changed from double to int would stop the build instead of passing
// through a numeric comparison. The remaining macro arguments become the list of values to write.
#define ROW(name, property, written_type, read_type, ...)                                                            \
    imaging_parameter_row {                                                                                          \
        property, QVariantList{__VA_ARGS__}, [](imaging& a, const QVariant& v) { a.name(v.value<written_type>()); }, \
            [](imaging& a) {                                                                                         \
                static_assert(std::is_same_v<read_type, decltype(std::declval<imaging_accessor&>().name())>);        \
                return QVariant::fromValue(a.name());                                                                \
            },                                                                                                       \
            [](const QVariant& v) { return QVariant::fromValue(static_cast<read_type>(v.value<written_type>())); }   \
    }

const std::vector<imaging_parameter_row>& imaging_parameter_rows() {
    // Built once, at the first call, and then shared by reference. Points and Lines are the two
    // rows whose types differ: written as int, read as double. Negative, zero and large values
    // such as Points -3 or Scanmode 1000 have to arrive unchanged, so a range check in a setter
    // would fail here.
    static const std::vector<imaging_parameter_row> rows{
        ROW(image_width, "ImageWidth", double, double, 12.5e-6, 0.25),
        ROW(image_height, "ImageHeight", double, double, 7.5e-6, 1.5),
        ROW(points, "Points", int, double, 256, -3),
        ROW(lines, "Lines", int, double, 512, 0),
        ROW(scantime, "Scantime", double, double, 0.75, 2.5),
        ROW(rotation, "Rotation", double, double, 33.5, -90.0),
        ROW(slope_x, "SlopeX", double, double, 0.125, -0.5),
        ROW(slope_y, "SlopeY", double, double, -0.25, 1.75),
        ROW(center_pos_x, "CenterPosX", double, double, 1.0, -2.5e-6),
        ROW(center_pos_y, "CenterPosY", double, double, -1.0, 3.5e-6),
        ROW(overscan, "Overscan", double, double, 5.5, 0.0),
        ROW(z_plane, "ZPlane", double, double, 1e-7, -2e-7),
        ROW(scanmode, "Scanmode", int, int, -1, 1000),
        ROW(measuremode, "Measuremode", int, int, 3, -7),
        ROW(first_scanline_rep, "FirstScanlineRep", int, int, 2, 9),
        ROW(sync_out_mode, "SyncOutMode", int, int, -1, 1000),
        ROW(rel_tip_pos, "RelTipPos", double, double, 0.375, -4.5),
        ROW(line_mode, "LineMode", int, int, 4, -2),
        ROW(line_scanning, "LineScanning", int, int, 1, 77),
        ROW(contour_enabled, "ContourEnabled", bool, bool, true, false),
        ROW(auto_readjust_probe_enabled, "AutoReadjustProbeEnabled", bool, bool, true, false),
        ROW(readjust_lift_height, "ReadjustLiftHeight", double, double, 2e-8, 6.5),
        ROW(snd_scan_dynamic_amplitude, "SndScanDynamicAmplitude", double, double, 0.625, -1.25),
        ROW(snd_scan_dynamic_amplitude_enabled, "SndScanDynamicAmplitudeEnabled", bool, bool, true, false),
        ROW(snd_scan_force_modulation_amplitude, "SndScanForceModulationAmplitude", double, double, 3.25, 0.5),
        ROW(snd_scan_force_modulation_amplitude_enabled, "SndScanForceModulationAmplitudeEnabled", bool, bool, true,
            false),
        ROW(snd_scan_enable_dark_mode, "SndScanEnableDarkMode", bool, bool, true, false),
        ROW(snd_scan_enable_kpfm, "SndScanEnableKPFM", bool, bool, true, false),
        ROW(snd_scan_lock_in2_excitation_amplitude, "SndScanLockIn2ExcitationAmplitude", double, double, 4.75, -0.75),
        ROW(snd_scan_lock_in2_excitation_amplitude_enabled, "SndScanLockIn2ExcitationAmplitudeEnabled", bool, bool,
            true, false),
        ROW(auto_slope_correction, "AutoSlopeCorrection", bool, bool, true, false),
        ROW(auto_delete_buffer, "AutoDeleteBuffer", bool, bool, true, false),
        ROW(auto_capture, "AutoCapture", bool, bool, true, false),
        ROW(prescan_speedup, "PrescanSpeedup", int, int, 8, -1),
    };
    return rows;
}

#undef ROW

// Writes and reads back each value of each row, then looks at the two calls the server recorded
// for it. The same table serves the disconnected check at the end, which expects defaults and no
// access.
TEST(imaging, every_parameter_reaches_its_property_with_its_type_and_reads_back) {
    // Guards against a row that is dropped by mistake: the loop below would pass just as well with
    // fewer rows. A new parameter needs both a row and a higher number here.
    ASSERT_EQ(imaging_parameter_rows().size(), 34u);
    ozu_test::sim_connection connection;
    imaging accessor(&connection.client);
    connection.client.start();
    for (const auto& row : imaging_parameter_rows()) {
        SCOPED_TRACE(row.property.toStdString());
        for (const QVariant& value : row.written) {
            // The log starts empty for each value, so the two calls expected below belong to this
            // write and this read alone.
            connection.server->calls().clear();
            row.write(accessor, value);
            EXPECT_EQ(row.read(accessor), row.read_back(value));
            // The filter matters here: writing CenterPosX or CenterPosY starts a move that the
            // poller asks about, and its questions would otherwise raise the count above 2 at
            // random.
            const auto calls = scan_calls(connection);
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].kind, sim::call_kind::put);
            EXPECT_EQ(calls[0].member, row.property);
            EXPECT_EQ(calls[0].arguments, QVariantList{value});
            // The type needs its own check, because QVariant equality converts between numbers: an
            // int 256 sent as the double 256.0 would still compare equal in the line above.
            EXPECT_EQ(calls[0].argument_types, QStringList{QString::fromLatin1(value.typeName())});
            EXPECT_FALSE(calls[0].error.has_value());
            EXPECT_EQ(calls[1].kind, sim::call_kind::get);
            EXPECT_EQ(calls[1].member, row.property);
        }
    }
    // The controller's integer comes back as a double of the same value.
    connection.server->faults().script_answers("Scan", "Points", {256});
    EXPECT_EQ(accessor.points(), 256.0);
    connection.client.stop();

    // Disconnected: no access; false, 0 and 0.0 of the row's type.
    ozu_test::expect_default_reads_without_access(imaging_parameter_rows(), accessor, connection.server->calls());
}

// Runs the methods one after the other on a single accessor and expects one recorded call for
// each, with the listed arguments in order and of the listed types.
TEST(imaging, every_method_reaches_the_controller_with_its_arguments_in_order) {
    struct method_row {
        QString member;
        std::function<QVariant(imaging&)> run;  // the operation's result; invalid for none
        // Compared by value and by type name, so an int argument must be written here as 5 and a
        // floating one as 3.0.
        QVariantList arguments;
        // Doubles as the expected result, except for the two line methods, whose results are
        // compared on their own. A row without a result leaves it invalid and nothing is scripted.
        QVariant answer = {};  // scripted; invalid for none
    };
    // In the interface's order: the scan question comes before any start
    // has a poll event asking it too.
    const std::vector<method_row> methods{
        {"IsScanning", [](imaging& a) { return QVariant(a.is_scanning()); }, {}, true},
        {"IsScanningPrescan", [](imaging& a) { return QVariant(a.is_scanning_prescan()); }, {}, true},
        {"IsPaused", [](imaging& a) { return QVariant(a.is_paused()); }, {}, true},
        {"IsCapturing", [](imaging& a) { return QVariant(a.is_capturing()); }, {}, true},
        {"GetLine",
         [](imaging& a) { return QVariant(QString::fromStdString(a.line(1, 2, 3, 4, 5))); },
         {1, 2, 3, 4, 5},
         QString::fromUtf8("12 -3 \xc2\xb5m")},
        {"GetLine2",
         [](imaging& a) { return QVariant::fromValue(a.line2(5, 4, 3, 2, -1)); },
         {5, 4, 3, 2, -1},
         QVariantList{7, -9}},
        {"Start", [](imaging& a) { return a.start(), QVariant(); }, {}},
        {"Pause", [](imaging& a) { return a.pause(), QVariant(); }, {}},
        {"Stop", [](imaging& a) { return a.stop(), QVariant(); }, {}},
        {"StartFrameUp", [](imaging& a) { return a.start_frame_up(), QVariant(); }, {}},
        {"StartFrameDown", [](imaging& a) { return a.start_frame_down(), QVariant(); }, {}},
        {"StartPrescan", [](imaging& a) { return a.start_prescan(), QVariant(); }, {}},
        {"StopPrescan", [](imaging& a) { return a.stop_prescan(), QVariant(); }, {}},
        {"Currentline", [](imaging& a) { return QVariant(a.currentline()); }, {}, 41},
        {"StartCapture", [](imaging& a) { return a.start_capture(), QVariant(); }, {}},
        {"StopCapture", [](imaging& a) { return a.stop_capture(), QVariant(); }, {}},
        {"ImageSize", [](imaging& a) { return a.image_size(3.0, 4.0), QVariant(); }, {3.0, 4.0}},
        {"GetFrameDir", [](imaging& a) { return QVariant(a.frame_dir()); }, {}, -2},
        {"ShowWindow", [](imaging& a) { return a.show_window(-5), QVariant(); }, {-5}},
        {"StartSlopeCorrection", [](imaging& a) { return a.start_slope_correction(), QVariant(); }, {}},
        {"IsSlopeCorrectionRunning", [](imaging& a) { return QVariant(a.is_slope_correction_running()); }, {}, true},
        {"DeleteBuffer", [](imaging& a) { return a.delete_buffer(), QVariant(); }, {}},
    };
    // As with the parameters, a fixed number makes a lost row fail the test instead of shrinking
    // it.
    ASSERT_EQ(methods.size(), 22u);
    ozu_test::sim_connection connection;
    // The controller only answers: nothing scans, so every frame ends at once.
    connection.server->faults().ignore_calls("Scan", "");
    imaging accessor(&connection.client);
    sends finished;
    accessor.connect_finished(finished.slot(), false);
    connection.client.start();
    for (const auto& m : methods) {
        SCOPED_TRACE(m.member.toStdString());
        if (m.answer.isValid()) connection.server->faults().script_answers("Scan", m.member, {m.answer});
        connection.server->calls().clear();
        // Methods without a result are run through the comma operator: the call comes first, then
        // an invalid QVariant is returned, which equals the row's invalid answer in the last
        // comparison.
        const QVariant result = m.run(accessor);
        // In the row for the scan question itself the filter has to be off, or it would remove the
        // very call being tested. In the other rows it stays on, since frames started earlier may
        // still be polled.
        const auto calls = scan_calls(connection, m.member == scan_question);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, sim::call_kind::call);
        EXPECT_EQ(calls[0].member, m.member);
        EXPECT_EQ(calls[0].arguments, m.arguments);
        QStringList types;
        for (const QVariant& a : m.arguments) types << QString::fromLatin1(a.typeName());
        EXPECT_EQ(calls[0].argument_types, types);
        EXPECT_FALSE(calls[0].error.has_value());
        if (m.member == "GetLine") {
            // The answer is scripted as a QString and comes back as a std::string in UTF-8, so the
            // micro sign must be the two bytes c2 b5.
            EXPECT_EQ(result.toString().toStdString(), "12 -3 \xc2\xb5m");
        } else if (m.member == "GetLine2") {
            // The result holds a std::vector<int> while the scripted answer is a QVariantList. The
            // two variants have different types, so the vector is taken out and compared with
            // plain integers.
            EXPECT_EQ(result.value<std::vector<int>>(), (std::vector<int>{7, -9}));
        } else {
            EXPECT_EQ(result, m.answer);
        }
    }
    // Start and the two frames, one finished each.
    ASSERT_TRUE(finished.reached(3));
    // Further cycles give a surplus fourth send the time to show up before the count is compared
    // with 3.
    let_poll_cycles_pass(connection.client, 3);
    EXPECT_EQ(finished.count(), 3u);
    connection.client.stop();

    // Disconnected: no access, empty results.
    ozu_test::expect_empty_answers_without_access(methods, accessor, connection.server->calls());
}

TEST(imaging, line2_takes_integers_as_they_are_and_converts_the_rest) {
    struct line_case {
        const char* name;
        QVariant answer;
        std::vector<int> expected;
    };
    // A list keeps its length: the text "abc" becomes 0 instead of being dropped, and 3.0 becomes
    // 3, so the mixed list gives {0, 2, 3}. Anything that is not a list gives an empty vector; the
    // plain 17 does not turn into {17}.
    const std::vector<line_case> cases{
        {"null", QVariant(), {}},
        {"mixed list", QVariantList{QStringLiteral("abc"), 2, 3.0}, {0, 2, 3}},
        {"no list", QVariant(17), {}},
    };
    ozu_test::sim_connection connection;
    imaging accessor(&connection.client);
    connection.client.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connection.server->faults().script_answers("Scan", "GetLine2", {c.answer});
        EXPECT_EQ(accessor.line2(0, 0, 0, 0, 0), c.expected);
    }
    connection.client.stop();
}

TEST(imaging, each_frame_and_centre_move_finishes_once_the_controller_no_longer_scans) {
    struct start_case {
        const char* name;
        std::function<void(imaging&)> begin;
        // Finishes are counted per started frame or move, not per scan: two starts in a row wait
        // for the same end of the scan and still give 2.
        std::size_t finishes;
    };
    const std::vector<start_case> cases{
        {"two starts", [](imaging& a) { a.start(), a.start(); }, 2},
        {"frame up", [](imaging& a) { a.start_frame_up(); }, 1},
        {"frame down", [](imaging& a) { a.start_frame_down(); }, 1},
        {"centre x", [](imaging& a) { a.center_pos_x(1.0); }, 1},
        {"centre y", [](imaging& a) { a.center_pos_y(-1.0); }, 1},
    };
    // Each case gets a connection of its own, so the clock, the call log and the pending frames of
    // one case cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozu_test::sim_connection connection;
        imaging accessor(&connection.client);
        sends finished;
        accessor.connect_finished(finished.slot(), false);
        connection.client.start();

        // The clock stands still: the frame or move goes on.
        c.begin(accessor);
        let_poll_cycles_pass(connection.client, 3);
        EXPECT_EQ(finished.count(), 0u);
        // Shows that the poller did ask during these cycles. Without it, the count of 0 above
        // would also hold if nothing were polled at all.
        EXPECT_GT(scan_count_of(connection, scan_question), 0);

        // Moves the simulated time far enough for the frame or move to end. The function is found
        // through the namespace of its connection argument, which is why it needs no using
        // declaration.
        advance(connection, 1000.0);
        ASSERT_TRUE(finished.reached(c.finishes));
        let_poll_cycles_pass(connection.client, 3);
        EXPECT_EQ(finished.count(), c.finishes);
        const std::uint32_t caller = kelvora::kvostd::mt::current_thread_id();
        const std::uint32_t com_thread = connection.com_thread();
        // The snapshot holds the thread id of each send. "finished" arrives neither on the thread
        // that started the frame nor on the COM thread, so a callback that touches the caller's
        // data has to synchronise with it.
        for (std::uint32_t thread : finished.snapshot()) {
            EXPECT_NE(thread, caller);
            EXPECT_NE(thread, com_thread);
        }
        connection.client.stop();
    }
}

TEST(imaging, a_start_while_disconnected_finishes_after_the_connection) {
    ozu_test::sim_connection connection;
    imaging accessor(&connection.client);
    sends finished;
    accessor.connect_finished(finished.slot(), false);
    // Two answers "still scanning", then one "no longer scanning": the frame may finish at the
    // third question and not before.
    connection.server->faults().script_answers("Scan", scan_question, {true, true, false});
    // The client is not started yet. The call reaches no controller, but the frame is noted as
    // pending and polled once the connection stands.
    accessor.start();
    EXPECT_TRUE(connection.calls_to("Scan").empty());
    EXPECT_EQ(finished.count(), 0u);
    connection.client.start();
    ASSERT_TRUE(finished.reached(1));
    let_poll_cycles_pass(connection.client, 3);
    EXPECT_EQ(finished.count(), 1u);
    // Exactly three questions although more cycles have passed: after the answer false the
    // accessor stops asking for this frame.
    EXPECT_EQ(scan_count_of(connection, scan_question), 3);
    // The start itself is not made up for later. After connecting, the accessor asks about the
    // scan but sends no "Start".
    EXPECT_EQ(scan_count_of(connection, "Start"), 0);
    connection.client.stop();
}

TEST(imaging, stop_sends_stopped_on_its_caller_and_releases_the_pending_frames) {
    struct stop_case {
        const char* name;
        bool controller_goes_on;  // the controller ignores the stop and scans on
    };
    // Both cases run the same steps. The frame must end with the stop whether or not the
    // controller obeys it; the two differ in what is_scanning() answers afterwards.
    for (const stop_case c : {stop_case{"controller stops", false}, stop_case{"controller scans on", true}}) {
        SCOPED_TRACE(c.name);
        ozu_test::sim_connection connection;
        if (c.controller_goes_on) connection.server->faults().ignore_calls("Scan", "Stop");
        imaging accessor(&connection.client);
        sends finished, stopped;
        accessor.connect_finished(finished.slot(), false);
        accessor.connect_stopped(stopped.slot());
        // While "stopped" is being sent the stop is still in progress: a
        // frame pending then ends even though the controller scans on.
        accessor.connect_stopped([&] { EXPECT_TRUE(finished.reached(1)); });
        connection.client.start();
        const std::uint32_t caller = kelvora::kvostd::mt::current_thread_id();

        accessor.start();
        let_poll_cycles_pass(connection.client, 3);
        ASSERT_EQ(finished.count(), 0u);
        accessor.stop();
        let_poll_cycles_pass(connection.client, 3);
        // One entry with the caller's id: "stopped" is sent once, from inside stop() and on the
        // thread that called it.
        EXPECT_EQ(stopped.snapshot(), std::vector<std::uint32_t>{caller});
        ASSERT_EQ(finished.count(), 1u);
        // Here the poller finished the frame, not stop(): the second "stopped" callback holds
        // stop() until "finished" has come, which leaves the poller time to see the stop in
        // progress.
        EXPECT_NE(finished.snapshot().front(), caller);
        EXPECT_EQ(scan_count_of(connection, "Stop"), 1);
        EXPECT_EQ(accessor.is_scanning(), c.controller_goes_on);

        // Once stop() has returned, a new frame waits for the scan's end again.
        accessor.start();
        let_poll_cycles_pass(connection.client, 3);
        EXPECT_EQ(finished.count(), 1u);
        // In the second case the controller has been scanning all along, so this is the first real
        // end of a scan. In the first case it ends the scan of the new start. Either way the count
        // goes from 1 to 2.
        end_scan(connection);
        ASSERT_TRUE(finished.reached(2));
        connection.client.stop();
    }
}

// A frame whose poll missed the stop is finished by the stop itself: a
// one-shot callback connected for the next scan must not take a late
// "finished" of it (the controller, idle between the two, answers "not
// scanning").
TEST(imaging, a_frame_ended_by_a_stop_does_not_finish_the_next_scan) {
    ozu_test::sim_connection connection;
    imaging accessor(&connection.client);
    sends finished, next_finished;
    accessor.connect_finished(finished.slot(), false);
    connection.client.start();

    // The poller stays inside this event until released, so no poll sees
    // the frame before or during the stop.
    std::promise<void> release;
    // Shared, because the event may run again after the release. Once the value is set, each later
    // wait returns at once and the poller is held no more.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    // Its value is unused; the address serves as the key under which the event is added and
    // removed again.
    int gate_owner = 0;
    connection.client.add_poll_event(
        [&, released] {
            holding = true;
            released.wait();
            return true;
        },
        [] {}, &gate_owner);
    // Start and stop must not begin before the poller is really held. Otherwise a poll could see
    // the frame and finish it from its own thread, and the check of the thread id below would
    // fail.
    ASSERT_TRUE(ozu_test::eventually([&] { return holding.load(); }));

    accessor.start();
    accessor.stop();
    ASSERT_FALSE(accessor.is_scanning());
    // With the poller held, stop() itself sends "finished", so the id is the caller's, unlike a
    // frame finished by a poll.
    EXPECT_EQ(finished.snapshot(), std::vector<std::uint32_t>{kelvora::kvostd::mt::current_thread_id()});
    // Connected after the stopped frame was finished. If that frame were still pending, the first
    // poll after the release would find the controller idle and use up this one-shot callback.
    accessor.connect_finished(next_finished.slot(), true);
    release.set_value();
    let_poll_cycles_pass(connection.client, 3);
    EXPECT_EQ(finished.count(), 1u);
    EXPECT_EQ(next_finished.count(), 0u);

    accessor.start();
    let_poll_cycles_pass(connection.client, 3);
    EXPECT_EQ(next_finished.count(), 0u);
    end_scan(connection);
    ASSERT_TRUE(next_finished.reached(1));
    let_poll_cycles_pass(connection.client, 3);
    EXPECT_EQ(next_finished.count(), 1u);
    // One finish from the stop of the first frame and one from the end of the second scan; the
    // permanent callback sees both, the one-shot callback just the second.
    EXPECT_EQ(finished.count(), 2u);
    EXPECT_EQ(scan_count_of(connection, "Stop"), 1);
    // The event refers to locals of this test, so it is taken out by its key before they go out of
    // scope.
    connection.client.remove_poll_events(&gate_owner);
    connection.client.stop();
}

TEST(imaging, a_stop_that_fails_clears_its_flag) {
    ozu_test::sim_connection connection;
    imaging accessor(&connection.client);
    sends finished, stopped;
    accessor.connect_finished(finished.slot(), false);
    accessor.connect_stopped(stopped.slot());
    connection.client.start();

    // Called on the COM thread, the stop fails before it reaches the
    // controller. No frame is pending yet, so no poll can catch the flag
    // while the stop runs; a flag left set would end the next frame at once.
    connection.client.call<void>([&] { EXPECT_THROW(accessor.stop(), std::logic_error); });
    // The exception was caught inside the COM call, so the test goes on with the same accessor and
    // a new frame. This frame must stay pending while the controller scans, as after a stop that
    // never happened.
    accessor.start();
    ASSERT_TRUE(accessor.is_scanning());
    let_poll_cycles_pass(connection.client, 5);
    EXPECT_EQ(finished.count(), 0u);
    // A stop that throws does not get as far as telling its callbacks, and no "Stop" is recorded
    // at the controller either.
    EXPECT_EQ(stopped.count(), 0u);
    EXPECT_EQ(scan_count_of(connection, "Stop"), 0);
    EXPECT_TRUE(accessor.is_scanning());
    connection.client.stop();
}

TEST(imaging, pause_sends_paused_and_the_frame_finishes_when_the_scan_ends) {
    ozu_test::sim_connection connection;
    imaging accessor(&connection.client);
    sends finished, paused;
    accessor.connect_finished(finished.slot(), false);
    accessor.connect_paused(paused.slot());
    connection.client.start();
    const std::uint32_t caller = kelvora::kvostd::mt::current_thread_id();

    accessor.start();
    accessor.pause();
    // "paused" is sent from inside pause() on the calling thread, so the result can be compared at
    // once without waiting for a poll.
    EXPECT_EQ(paused.snapshot(), std::vector<std::uint32_t>{caller});
    EXPECT_TRUE(accessor.is_paused());
    let_poll_cycles_pass(connection.client, 3);
    // A paused scan is not an ended one: the poller keeps asking and the frame stays pending until
    // the scan itself ends.
    EXPECT_EQ(finished.count(), 0u);

    end_scan(connection);
    ASSERT_TRUE(finished.reached(1));
    let_poll_cycles_pass(connection.client, 3);
    EXPECT_EQ(finished.count(), 1u);
    EXPECT_EQ(paused.count(), 1u);
    connection.client.stop();
}

TEST(imaging, stop_and_pause_send_also_while_disconnected) {
    ozu_test::sim_connection connection;
    imaging accessor(&connection.client);
    sends finished, stopped, paused;
    accessor.connect_finished(finished.slot(), false);
    accessor.connect_stopped(stopped.slot());
    accessor.connect_paused(paused.slot());
    const std::uint32_t caller = kelvora::kvostd::mt::current_thread_id();
    // The client is never started in this test. Both calls still tell their callbacks on the
    // caller's thread, while the whole call log, not just that of "Scan", stays empty.
    accessor.pause();
    accessor.stop();
    EXPECT_EQ(paused.snapshot(), std::vector<std::uint32_t>{caller});
    EXPECT_EQ(stopped.snapshot(), std::vector<std::uint32_t>{caller});
    // No frame was started, so the stop has nothing pending to finish.
    EXPECT_EQ(finished.count(), 0u);
    EXPECT_TRUE(connection.server->calls().entries().empty());
}

TEST(imaging, callbacks_run_once_or_always_and_join_at_the_next_send) {
    ozu_test::sim_connection connection;
    // Nothing scans: every start finishes at the next poll.
    connection.server->faults().ignore_calls("Scan", "");
    imaging accessor(&connection.client);
    // An empty function is refused when it is connected, for each of the three signals and for
    // both kinds of "finished", instead of failing later on the poll thread during a send.
    for (const auto& connect : std::vector<std::function<void()>>{
             [&] { accessor.connect_finished({}, true); }, [&] { accessor.connect_finished({}, false); },
             [&] { accessor.connect_stopped({}); }, [&] { accessor.connect_paused({}); }}) {
        EXPECT_THROW(connect(), std::invalid_argument);
    }

    sends always, once, joined, joined_once;
    accessor.connect_finished(always.slot(), false);
    accessor.connect_finished(once.slot(), true);
    // Connected from inside the first send: first called by the second.
    accessor.connect_finished(
        [&] {
            // Connecting from inside a callback has to work without blocking, and it must not
            // change the round under way. With three sends, the permanent callback joins at the
            // second and counts 2; the one-shot callback runs at the second and is gone by the
            // third.
            accessor.connect_finished(joined.slot(), false);
            accessor.connect_finished(joined_once.slot(), true);
        },
        true);
    connection.client.start();
    // Each start waits for its own finish before the next one. That keeps the three sends apart,
    // which the counts below rely on.
    for (std::size_t n = 1; n <= 3; ++n) {
        accessor.start();
        ASSERT_TRUE(always.reached(n));
    }
    let_poll_cycles_pass(connection.client, 3);
    EXPECT_EQ(always.count(), 3u);
    EXPECT_EQ(once.count(), 1u);
    EXPECT_EQ(joined.count(), 2u);
    EXPECT_EQ(joined_once.count(), 1u);

    // Every connection is a slot of its own, kept for the accessor's life.
    sends stopped_a, stopped_b, paused_a, paused_b;
    accessor.connect_stopped(stopped_a.slot());
    accessor.connect_stopped(stopped_b.slot());
    accessor.connect_paused(paused_a.slot());
    accessor.connect_paused(paused_b.slot());
    // Two rounds show that these callbacks stay connected after the first send, unlike a one-shot
    // "finished"; with two callbacks for each signal, a later connection must not replace an
    // earlier one.
    for (int i = 0; i < 2; ++i) {
        accessor.stop();
        accessor.pause();
    }
    EXPECT_EQ(stopped_a.count(), 2u);
    EXPECT_EQ(stopped_b.count(), 2u);
    EXPECT_EQ(paused_a.count(), 2u);
    EXPECT_EQ(paused_b.count(), 2u);
    connection.client.stop();
}

TEST(imaging, a_destroyed_accessor_neither_calls_back_nor_asks_again) {
    ozu_test::sim_connection connection;
    auto accessor = std::make_unique<imaging>(&connection.client);
    sends finished, once, stopped;
    accessor->connect_finished(finished.slot(), false);
    accessor->connect_finished(once.slot(), true);
    accessor->connect_stopped(stopped.slot());
    connection.client.start();
    accessor->start();
    // The move adds a second pending wait to that of the frame, so the destructor has more than
    // one to clear.
    accessor->center_pos_x(1.0);
    let_poll_cycles_pass(connection.client, 3);
    accessor.reset();
    // Read right after the destruction and compared again at the end. A question still on its way
    // when reset() returned would raise the later count, so the destructor has to be done with the
    // poller by then.
    const int asked = scan_count_of(connection, scan_question);
    EXPECT_GT(asked, 0);

    // The scan ends after the accessor has gone.
    end_scan(connection);
    // The controller is idle during these cycles. A wait left behind would now get "not scanning"
    // and call into the destroyed accessor.
    let_poll_cycles_pass(connection.client, 5);
    EXPECT_EQ(scan_count_of(connection, scan_question), asked);
    EXPECT_EQ(finished.count(), 0u);
    EXPECT_EQ(once.count(), 0u);
    // Destroying the accessor does not count as a stop: "stopped" is not sent, and neither kind of
    // "finished" callback runs.
    EXPECT_EQ(stopped.count(), 0u);
    connection.client.stop();
}

}  // namespace
