// The controller system accessor against the simulated controller.

#include "kvoqt/com/system.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim_connection.h"

namespace {

using kelvora::kvoqt::com::system;
using environment = kelvora::kvostd::controller::controller_accessor::environment_type;
using operating_mode = kelvora::kvostd::controller::controller_accessor::operating_mode_type;
namespace sim = kelvora::simulator::instrument;

// The values written to `member` of `object`, in order, each checked to go out as an int.
QVariantList ints_written(const ozu_test::sim_connection& s, const QString& object, const QString& member) {
    // Answers are gathered in log order, so a caller can compare them directly with the sequence
    // of writes it made.
    QVariantList values;
    for (const auto& c : s.calls_to(object)) {
        // Reads of the same member and calls to other members are skipped, so a test may mix them
        // with its writes.
        if (c.kind != sim::call_kind::put || c.member != member) continue;
        // Comparing the whole type list also demands exactly one argument. The check is not fatal,
        // so a wrong type is reported and the value is still collected.
        EXPECT_EQ(c.argument_types, QStringList{"int"}) << member.toStdString();
        // QList::value gives an invalid QVariant when there is no argument, so an empty put shows
        // up as a mismatch instead of an out-of-range access.
        values.append(c.arguments.value(0));
    }
    return values;
}

TEST(system, maps_the_environment_and_the_operating_mode_both_ways) {
    ozu_test::sim_connection sim;
    system accessor(&sim.client);
    sim.client.start();

    // One answer is queued for each of the five reads below. 0, 1 and 2 map to the three
    // environments, while 5 and -1 match none of them and read as air.
    sim.server->faults().script_answers("System", "MeasurementEnvironment", {0, 1, 2, 5, -1});
    std::vector<environment> read;
    for (int i = 0; i < 5; ++i) read.push_back(accessor.measurement_environment());
    EXPECT_EQ(read, (std::vector<environment>{environment::air, environment::liquid, environment::vacuum,
                                              environment::air, environment::air}));

    sim.server->calls().clear();
    // 7 names no environment; it is expected to go out as 0, the number of air, so the fallback is
    // the same in both directions.
    for (auto e : {environment::air, environment::liquid, environment::vacuum, static_cast<environment>(7)})
        accessor.measurement_environment(e);
    EXPECT_EQ(ints_written(sim, "System", "MeasurementEnvironment"), (QVariantList{0, 1, 2, 0}));

    sim.server->calls().clear();
    // 9 is the highest mode here that goes out unchanged. Its neighbour 10 and the negative -1 are
    // both written as 0.
    for (int m : {9, 1, 0, 10, -1}) accessor.operating_mode(static_cast<operating_mode>(m));
    EXPECT_EQ(ints_written(sim, "OperatingMode", "OperatingMode"), (QVariantList{9, 1, 0, 0, 0}));
    // Only the "System" object's environment is ever touched.
    EXPECT_TRUE(ints_written(sim, "OperatingMode", "MeasurementEnvironment").isEmpty());
    sim.client.stop();
}

TEST(system, passes_the_states_and_idle_modes_unchanged) {
    // The type of `written` matters as much as its value: its QVariant type name is later compared
    // with the type of the argument sent.
    struct pair_case {
        QString member;
        std::function<void(system&)> write;
        std::function<QVariant(system&)> read;
        QVariant written;
    };
    // Each pair uses a different value, so a setter or getter tied to the wrong member cannot pass
    // by coincidence. The negative numbers show that the sign survives.
    const std::vector<pair_case> pairs{
        {"SystemHealthState", [](system& s) { s.system_health_state(3); },
         [](system& s) { return QVariant(s.system_health_state()); }, 3},
        {"SystemStateIdleDAC1Mode", [](system& s) { s.system_state_idle_dac1_mode(2); },
         [](system& s) { return QVariant(s.system_state_idle_dac1_mode()); }, 2},
        {"SystemStateIdleXYAxisMode", [](system& s) { s.system_state_idle_xy_axis_mode(-4); },
         [](system& s) { return QVariant(s.system_state_idle_xy_axis_mode()); }, -4},
        {"SystemStateIdleZAxisMode", [](system& s) { s.system_state_idle_z_axis_mode(7); },
         [](system& s) { return QVariant(s.system_state_idle_z_axis_mode()); }, 7},
        {"SystemStateIdleZAxisValue", [](system& s) { s.system_state_idle_z_axis_value(-1.25); },
         [](system& s) { return QVariant(s.system_state_idle_z_axis_value()); }, -1.25},
    };
    ozu_test::sim_connection sim;
    system accessor(&sim.client);
    sim.client.start();
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.member.toStdString());
        // Emptying the log for each pair leaves exactly one put and one get to be counted below.
        sim.server->calls().clear();
        p.write(accessor);
        // No answer is scripted here, so the value read is the one the simulated controller kept
        // from the write just before.
        EXPECT_EQ(p.read(accessor), p.written);
        const auto calls = sim.calls_to("System");
        // A fatal check, because the lines below index both entries.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].kind, sim::call_kind::put);
        EXPECT_EQ(calls[0].member, p.member);
        EXPECT_EQ(calls[0].argument_types, QStringList{QString::fromLatin1(p.written.typeName())});
        EXPECT_EQ(calls[1].kind, sim::call_kind::get);
        EXPECT_EQ(calls[1].member, p.member);
    }

    // The system state is the controller's own: passed through whatever it holds.
    EXPECT_EQ(accessor.system_state(), 1);
    // The two answers are used up in order, one per read: 42 first, then 0.
    sim.server->faults().script_answers("System", "SystemState", {42, 0});
    EXPECT_EQ(accessor.system_state(), 42);
    EXPECT_EQ(accessor.system_state(), 0);
    sim.server->calls().clear();
    accessor.system_state(5);
    EXPECT_EQ(ints_written(sim, "System", "SystemState"), QVariantList{5});
    sim.client.stop();

    // After the stop, reads give zero values and writes vanish. The log is emptied first because
    // it still holds the earlier put of 5, and the last check covers all objects, not just
    // "System".
    sim.server->calls().clear();
    EXPECT_EQ(accessor.system_state(), 0);
    EXPECT_EQ(accessor.measurement_environment(), environment::air);
    EXPECT_EQ(accessor.system_state_idle_z_axis_value(), 0.0);
    accessor.operating_mode(operating_mode::mode_3);
    accessor.system_health_state(2);
    EXPECT_TRUE(sim.server->calls().entries().empty());
}

}  // namespace
