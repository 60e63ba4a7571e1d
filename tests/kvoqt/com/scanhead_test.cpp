// The scan-head accessor against the simulated controller.

#include "kvoqt/com/scanhead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/mt/time_source.h"
#include "sim_connection.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvoqt::com::scanhead;
using kelvora::kvostd::controller::cantilever_type;
using sensor_status = kelvora::kvostd::controller::scanhead_accessor::sensor_status;
using detector_status_data = kelvora::kvostd::controller::scanhead_accessor::detector_status_data;
using kelvora::kvostd::util::log_level;
namespace mt = kelvora::kvostd::mt;
namespace sim = kelvora::simulator::instrument;
using namespace std::chrono_literals;

// A connection whose waits take no time and are recorded.
struct instant_connection {
    // An ignored call still reaches the call log: the expected lists in the sensor test begin with
    // TriggerSensorStatus. The validity answers then come from each test's script.
    instant_connection() { sim.server->faults().ignore_calls("ScanHead", "TriggerSensorStatus"); }

    // The sleeps of the COM thread, in milliseconds.
    std::vector<long> com_thread_sleeps() {
        // The lambda runs on the client's COM thread, so the id it returns identifies that
        // thread's sleeps. The tests ask for this while the client is still running, before they
        // call stop().
        const auto com = sim.client.call<std::thread::id>([] { return std::this_thread::get_id(); });
        std::vector<long> lengths;
        // The installed time source can record sleeps from several threads, so those of any other
        // thread are dropped. Order is kept, and a fraction of a millisecond is cut off by the
        // cast.
        for (const auto& s : time->sleeps()) {
            if (s.thread == com)
                lengths.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(s.length).count()));
        }
        return lengths;
    }

    // Members are built in this order and destroyed in reverse. The instant time source is
    // therefore in place before the server and client exist, and stays installed until both are
    // gone. Moving `sim` up would let the client start out on another time source.
    std::shared_ptr<mt::instant_time_source> time = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source installed{time};
    ozu_test::sim_connection sim;
};

// Member names as plain text, so that a failure prints readably.
std::vector<std::string> members_of(const ozu_test::sim_connection& s) {
    std::vector<std::string> names;
    // Creation and release of the object are already left out by members_called_on, so the
    // expected lists need not name them. The order is that of the call log.
    for (const QString& m : s.members_called_on("ScanHead")) names.push_back(m.toStdString());
    return names;
}

// With `times` at 0 the list is empty, which the sensor test uses for a status that is valid at
// the first query.
QVariantList repeated(const QVariant& value, int times) {
    QVariantList list;
    for (int i = 0; i < times; ++i) list.append(value);
    return list;
}

// Builds the expected sleep list: the settle time once, then `polls` equal waits. For example,
// sleeps(150, 25, 2) gives 150, 25, 25. `polls` must not be negative, because it is converted to
// an unsigned count.
std::vector<long> sleeps(long settle, long poll, int polls) {
    std::vector<long> lengths{settle};
    lengths.insert(lengths.end(), static_cast<std::size_t>(polls), poll);
    return lengths;
}

// Each case scripts a number of invalid answers and a raw code, then checks the mapped status, the
// exact sequence of calls, the waits and the log. A last step repeats the read on a stopped
// client.
TEST(scanhead, sensor_status_maps_the_code_after_a_bounded_wait_on_the_com_thread) {
    struct sensor_case {
        int code;
        int invalid_answers;  // before the first valid one
        sensor_status expected;
    };
    // Code 50 lies between mapped codes and still has to give status_other, so the mapping cannot
    // be a plain offset from the code. The last case uses up every query without a valid answer,
    // yet its code 49 must still be mapped to status_1.
    const std::vector<sensor_case> cases{
        {55, 0, sensor_status::status_7},     {52, 0, sensor_status::status_4},
        {51, 2, sensor_status::status_3},     {49, 5, sensor_status::status_1},
        {50, 0, sensor_status::status_other}, {0, 0, sensor_status::status_other},
        {-1, 0, sensor_status::status_other}, {49, 80, sensor_status::status_1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " after " + std::to_string(c.invalid_answers) + " invalid");
        // A fresh connection for each case keeps scripted answers, logged calls and recorded
        // sleeps from carrying over into the next one.
        instant_connection connection;
        auto& sim = connection.sim;
        scanhead accessor(&sim.client);
        sim.client.start();
        sim.server->calls().clear();  // the connection's own reads
        QVariantList validity = repeated(false, c.invalid_answers);
        // The closing true is added only when the accessor would still ask for it. With 2 invalid
        // answers the script is false, false, true; in the last case it holds nothing but false.
        if (c.invalid_answers < scanhead::sensor_validity_queries) validity.append(true);
        sim.server->faults().script_answers("ScanHead", "IsSensorStatusDataValid", validity);
        sim.server->faults().script_answers("ScanHead", "AFMSensorStatus", {c.code});

        sensor_status status{};
        // The status leaves the lambda through the reference capture, since the helper's own
        // return value is the list of warnings logged during the call.
        const auto warnings = ozu_test::records_logged_while(
            "com::scanhead", log_level::warning, [&] { status = accessor.afm_sensor_status(); });
        EXPECT_EQ(status, c.expected);

        // A valid answer ends the polling and counts as a query itself, so 5 invalid answers mean
        // 6 queries. Without a valid answer the count stops at the limit, and the code is read all
        // the same.
        const bool never_valid = c.invalid_answers >= scanhead::sensor_validity_queries;
        const int queries = never_valid ? 80 : c.invalid_answers + 1;
        std::vector<std::string> expected{"TriggerSensorStatus"};
        expected.insert(expected.end(), static_cast<std::size_t>(queries), "IsSensorStatusDataValid");
        expected.push_back("AFMSensorStatus");
        EXPECT_EQ(members_of(sim), expected);
        // Waits fall only between queries, hence one fewer than the queries: 6 queries give 150
        // and then five times 25. The case that is never valid makes 79 such waits, 2125 ms in
        // simulated time, with none after the last query.
        EXPECT_EQ(connection.com_thread_sleeps(), sleeps(150, 25, queries - 1));
        if (never_valid) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].message,
                      "afm_sensor_status() sensor status data not valid after 80 queries, reading it anyway");
        } else {
            EXPECT_TRUE(warnings.empty());
        }
        sim.client.stop();

        // The log is cleared after stop(), so that whatever was logged up to then cannot hide or
        // fake a call. A stopped client must yield the fallback status without touching the
        // controller.
        sim.server->calls().clear();
        EXPECT_EQ(accessor.afm_sensor_status(), sensor_status::status_other);
        EXPECT_TRUE(sim.server->calls().entries().empty());
    }
}

// Unlike the sensor status, the wait here follows each invalid answer, the last one included. That
// is why `polls` is a separate field and not derived from `queries`.
TEST(scanhead, detector_status_polls_at_most_twenty_times_then_reads_the_four_values) {
    struct detector_case {
        const char* name;
        QVariantList validity;
        int queries;
        int polls;  // sleeps after the settle
    };
    // The 25 false answers exceed the limit of 20 queries, so the script does not run out before
    // the accessor gives up. Its 20 waits of 50 ms after the 175 ms settle add up to 1175 ms.
    const std::vector<detector_case> cases{
        {"valid at once", {true}, 1, 0},
        {"valid at the third query", {false, false, true}, 3, 2},
        {"never valid", repeated(false, 25), 20, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        instant_connection connection;
        auto& sim = connection.sim;
        // The constructor of instant_connection covers only the sensor trigger, so the detector's
        // trigger has to be ignored here.
        sim.server->faults().ignore_calls("ScanHead", "TriggerDetectorStatus");
        scanhead accessor(&sim.client);
        sim.client.start();
        sim.server->calls().clear();
        sim.server->faults().script_answers("ScanHead", "IsDetectorStatusDataValid", c.validity);
        sim.server->faults().script_answers("ScanHead", "LaserPower", {0.75});
        sim.server->faults().script_answers("ScanHead", "DetectorLateralPos", {-0.125});
        sim.server->faults().script_answers("ScanHead", "DetectorNormalPos", {0.25});
        sim.server->faults().script_answers("ScanHead", "DetectorNormalOffset", {0.5});

        // The four values differ, so a swapped field would show. The structure's order is lateral,
        // normal, offset, power, while the controller is asked for the laser power first. All four
        // are exact binary fractions, which makes the equality comparison exact.
        EXPECT_EQ(accessor.detector_status(), (detector_status_data{-0.125, 0.25, 0.5, 0.75}));
        std::vector<std::string> expected{"TriggerDetectorStatus"};
        expected.insert(expected.end(), static_cast<std::size_t>(c.queries), "IsDetectorStatusDataValid");
        for (const char* m : {"LaserPower", "DetectorLateralPos", "DetectorNormalPos", "DetectorNormalOffset"})
            expected.push_back(m);
        EXPECT_EQ(members_of(sim), expected);
        EXPECT_EQ(connection.com_thread_sleeps(), sleeps(175, 50, c.polls));
        sim.client.stop();

        sim.server->calls().clear();
        EXPECT_EQ(accessor.detector_status(), detector_status_data{});
        EXPECT_TRUE(sim.server->calls().entries().empty());
    }
}

TEST(scanhead, cantilever_selects_the_upper_case_identifier_then_the_spring_constant) {
    ozu_test::sim_connection sim;
    scanhead accessor(&sim.client);
    sim.client.start();
    cantilever_type cantilever;
    // The text must follow the bytes in storage order: ab cd ef 01 becomes ABCDEF01, with no byte
    // swapping in the first groups. Letters in the first and last groups make a lower-case result
    // fail.
    const unsigned char bytes[16] = {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89,
                                     0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89};
    std::copy(std::begin(bytes), std::end(bytes), cantilever.uuid.begin());
    cantilever.spring_constant_ = 0.042;
    sim.server->calls().clear();
    accessor.cantilever(cantilever);
    const auto calls = sim.calls_to("ScanHead");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, sim::call_kind::put);
    EXPECT_EQ(calls[0].member, "CantileverByGUID");
    EXPECT_EQ(calls[0].arguments, QVariantList{QString("{ABCDEF01-2345-6789-ABCD-EF0123456789}")});
    EXPECT_EQ(calls[1].kind, sim::call_kind::put);
    EXPECT_EQ(calls[1].member, "CurrentSpringConst");
    EXPECT_EQ(calls[1].arguments, QVariantList{0.042});
    // Both puts must come from one thread; the check does not say which thread that is.
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    sim.client.stop();
}

TEST(scanhead, properties_and_methods_reach_their_members) {
    struct property_case {
        QString member;
        std::function<void(scanhead&)> write;
        std::function<QVariant(scanhead&)> read;
        QVariant written;
    };
    // CurrentSpringConst appears twice on purpose, once for each pair of accessors that leads to
    // it. The comparison after the loop relies on exactly these two rows.
    const std::vector<property_case> properties{
        {"DeflectionUnitMode", [](scanhead& s) { s.deflection_unit_mode(1); },
         [](scanhead& s) { return QVariant(s.deflection_unit_mode()); }, 1},
        {"CurrentDeflection", [](scanhead& s) { s.current_deflection(0.5); },
         [](scanhead& s) { return QVariant(s.current_deflection()); }, 0.5},
        {"CurrentSpringConst", [](scanhead& s) { s.current_spring_const(0.25); },
         [](scanhead& s) { return QVariant(s.current_spring_const()); }, 0.25},
        {"CurrentSpringConst", [](scanhead& s) { s.spring_constant(0.25); },
         [](scanhead& s) { return QVariant(s.spring_constant()); }, 0.25},
        {"CurrentDeflectionZCompensation", [](scanhead& s) { s.current_deflection_z_compensation(-0.5); },
         [](scanhead& s) { return QVariant(s.current_deflection_z_compensation()); }, -0.5},
        {"InvertedUserOutput1", [](scanhead& s) { s.inverted_user_output_1(true); },
         [](scanhead& s) { return QVariant(s.inverted_user_output_1()); }, true},
        {"InvertedUserOutput2", [](scanhead& s) { s.inverted_user_output_2(true); },
         [](scanhead& s) { return QVariant(s.inverted_user_output_2()); }, true},
        {"LaserOn", [](scanhead& s) { s.laser_on(false); }, [](scanhead& s) { return QVariant(s.laser_on()); },
         false},
    };
    ozu_test::sim_connection sim;
    scanhead accessor(&sim.client);
    sim.client.start();
    // Both spring-constant pairs must look the same to the controller.
    std::vector<std::vector<sim::call_entry>> spring_constant_calls;
    for (const auto& p : properties) {
        SCOPED_TRACE(p.member.toStdString());
        sim.server->calls().clear();
        p.write(accessor);
        // Reading back goes through the simulated controller, so it proves that the put took
        // effect and also produces the second logged call checked below.
        EXPECT_EQ(p.read(accessor), p.written);
        const auto calls = sim.calls_to("ScanHead");
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, sim::call_kind::put);
        EXPECT_EQ(calls[0].member, p.member);
        EXPECT_EQ(calls[0].arguments, QVariantList{p.written});
        // Equality of QVariant can hold across numeric types, so the type name is compared as
        // well: the int 1 must not arrive as a double.
        EXPECT_EQ(calls[0].argument_types, QStringList{QString::fromLatin1(p.written.typeName())});
        EXPECT_EQ(calls[1].kind, sim::call_kind::get);
        EXPECT_EQ(calls[1].member, p.member);
        if (p.member == "CurrentSpringConst") spring_constant_calls.push_back(calls);
    }
    // Guards the indexing below. In each recorded list, index 0 is the put and index 1 the get.
    ASSERT_EQ(spring_constant_calls.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(spring_constant_calls[0][i].kind, spring_constant_calls[1][i].kind);
        EXPECT_EQ(spring_constant_calls[0][i].arguments, spring_constant_calls[1][i].arguments);
        EXPECT_EQ(spring_constant_calls[0][i].argument_types, spring_constant_calls[1][i].argument_types);
    }

    struct method_case {
        QString member;
        std::function<QVariant(scanhead&)> run;
        QVariantList arguments;
        QStringList argument_types;
        QVariant result = {};  // invalid for none
    };
    // Row order matters: each getter reads what the setter row before it stored on signal 3, and
    // clearing the log does not reset that state. The five-byte name with an embedded null must
    // arrive cut to "ab", and the unit's bytes must be taken as UTF-8. Rows that return an empty
    // QVariant check the call alone, not a returned value.
    const std::vector<method_case> methods{
        {"SetCalibrationSignalMax", [](scanhead& s) { s.calibration_signal_max(3, 1.5); return QVariant(); },
         {3, 1.5}, {"int", "double"}},
        {"GetCalibrationSignalMax", [](scanhead& s) { return QVariant(s.calibration_signal_max(3)); }, {3}, {"int"},
         1.5},
        {"SetCalibrationSignalName",
         [](scanhead& s) { s.calibration_signal_name(3, std::string("ab\0cd", 5)); return QVariant(); },
         {3, QString("ab")}, {"int", "QString"}},
        {"GetCalibrationSignalName",
         [](scanhead& s) { return QVariant(QString::fromStdString(s.calibration_signal_name(3))); }, {3}, {"int"},
         QString("ab")},
        {"SetCalibrationSignalOffset", [](scanhead& s) { s.calibration_signal_offset(3, -0.25); return QVariant(); },
         {3, -0.25}, {"int", "double"}},
        {"GetCalibrationSignalOffset", [](scanhead& s) { return QVariant(s.calibration_signal_offset(3)); }, {3},
         {"int"}, -0.25},
        {"SetCalibrationSignalUnit",
         [](scanhead& s) { s.calibration_signal_unit(3, "\xc2\xb5m"); return QVariant(); },
         {3, QString::fromUtf8("\xc2\xb5m")}, {"int", "QString"}},
        {"GetCalibrationSignalUnit",
         [](scanhead& s) { return QVariant(QString::fromStdString(s.calibration_signal_unit(3))); }, {3}, {"int"},
         QString::fromUtf8("\xc2\xb5m")},
        {"AdjustDetectorNormalOffset", [](scanhead& s) { s.adjust_detector_normal_offset(); return QVariant(); }, {},
         {}},
        {"TriggerDeflectionZCompCalibration",
         [](scanhead& s) { s.trigger_deflection_z_comp_calibration(); return QVariant(); }, {}, {}},
        {"IsDeflectionZCompCalibrationRunning",
         [](scanhead& s) { s.is_deflection_z_comp_calibration_running(); return QVariant(); }, {}, {}},
        {"DeflectionZCompCalibrationResult",
         [](scanhead& s) { s.deflection_z_comp_calibration_result(); return QVariant(); }, {}, {}},
        {"IsLaserControllable", [](scanhead& s) { s.is_laser_controllable(); return QVariant(); }, {}, {}},
    };
    for (const auto& m : methods) {
        SCOPED_TRACE(m.member.toStdString());
        sim.server->calls().clear();
        EXPECT_EQ(m.run(accessor), m.result);
        const auto calls = sim.calls_to("ScanHead");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].member, m.member);
        EXPECT_EQ(calls[0].arguments, m.arguments);
        EXPECT_EQ(calls[0].argument_types, m.argument_types);
        // A call that failed could still have the right member and arguments in the log, so the
        // absence of an error is checked separately.
        EXPECT_FALSE(calls[0].error.has_value());
    }
    sim.client.stop();

    // On a stopped client, getters must return an empty or zero value, and setters, including the
    // two-step cantilever selection, must return without a logged call.
    sim.server->calls().clear();
    EXPECT_EQ(accessor.calibration_signal_name(2), "");
    EXPECT_EQ(accessor.spring_constant(), 0.0);
    EXPECT_FALSE(accessor.laser_on());
    accessor.calibration_signal_max(2, 1.0);
    accessor.cantilever(cantilever_type{});
    EXPECT_TRUE(sim.server->calls().entries().empty());
}

}  // namespace
