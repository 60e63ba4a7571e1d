// The deflection calibration accessor against the simulated controller.

#include "kvoqt/com/deflection_calibration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "com_test_server.h"
#include "poll_cycles.h"
#include "sim_connection.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvoqt::com::deflection_calibration;
using accessor_type = kelvora::kvostd::controller::deflection_calibration_accessor;
using kelvora::kvostd::util::log_level;
namespace sim = kelvora::simulator::instrument;

const char* const object = "DeflectionCalibration";

// Each case scripts one raw answer and reads it through the accessor. The cases sit on the edges
// of the ranges: State passes 9 and refuses 10, ModOutput passes 3 and refuses 4 and -1. A refused
// value must surface as a std::runtime_error in the thread that called the getter, with the exact
// text.
TEST(deflection_calibration, enumeration_getters_test_the_range_on_the_calling_thread) {
    struct range_case {
        const char* member;
        int answer;
        std::function<int(deflection_calibration&)> read;
        std::string error;  // empty: the value passes
    };
    // The getters return different enumeration types; the casts to int give them one signature, so
    // a single table can hold them all.
    const auto direction = [](deflection_calibration& d) { return static_cast<int>(d.curve_direction()); };
    const auto output = [](deflection_calibration& d) { return static_cast<int>(d.modulation_output()); };
    const auto state = [](deflection_calibration& d) { return static_cast<int>(d.state()); };
    const auto forward = [](deflection_calibration& d) { return static_cast<int>(d.forward_modulation_mode()); };
    const auto backward = [](deflection_calibration& d) { return static_cast<int>(d.backward_modulation_mode()); };
    const std::string prefix = "deflection_calibration::do_";
    const std::vector<range_case> cases{
        {"CurveDirection", 0, direction, ""},
        {"CurveDirection", 1, direction, ""},
        {"CurveDirection", 2, direction, prefix + "curve_direction(): Invalid value received: 2"},
        {"ModOutput", 3, output, ""},
        {"ModOutput", 4, output, prefix + "modulation_output(): Invalid value received: 4"},
        {"ModOutput", -1, output, prefix + "modulation_output(): Invalid value received: -1"},
        {"State", 9, state, ""},
        {"State", 10, state, prefix + "state(): Invalid value received: 10"},
        {"ForwardModulation", 1, forward, ""},
        {"ForwardModulation", 2, forward, prefix + "forward_modulation_mode(): Invalid value received: 2"},
        {"BackwardModulation", 1, backward, ""},
        {"BackwardModulation", 2, backward, prefix + "backward_modulation_mode(): Invalid value received: 2"},
    };
    ozu_test::sim_connection sim;
    deflection_calibration accessor(&sim.client);
    sim.client.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(c.answer));
        sim.server->faults().script_answers(object, c.member, {c.answer});
        // Stays empty when the getter throws, and an empty optional equals no int, so a passing
        // case cannot succeed without a value.
        std::optional<int> got;
        std::string message;
        try {
            got = c.read(accessor);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(got, c.answer);
        }
        // The COM thread goes on normally.
        EXPECT_NO_THROW(accessor.start_offset());
    }
    sim.client.stop();
}

// Three stages share one accessor: connected writes and reads with their exact wire types, then
// methods, then the same accessor after the client has stopped, when calls must give empty values
// and reach nothing.
TEST(deflection_calibration, members_types_and_counts) {
    struct property_case {
        QString member;
        std::function<void(deflection_calibration&)> write;
        // Both the value and the QVariant type the controller must receive, so the literals in the
        // table matter: 2 is an int, true a bool and 0.5 a double.
        QVariant written;
    };
    // Integers go out as 32-bit int. 4294967301 is 2^32 + 5 and arrives as 5; 0xFFFFFFFF arrives
    // as -1. Setters do not test the range as the getters do: direction 7 is passed on unchanged.
    std::vector<property_case> properties{
        {"ModOutput", [](deflection_calibration& d) { d.modulation_output(accessor_type::modulation_outputs::output_2); }, 2},
        {"CurveDirection", [](deflection_calibration& d) { d.curve_direction(static_cast<accessor_type::curve_directions>(7)); }, 7},
        {"ForwardModulation", [](deflection_calibration& d) { d.forward_modulation_mode(accessor_type::modulation_mode::mode_1); }, 1},
        {"BackwardModulation", [](deflection_calibration& d) { d.backward_modulation_mode(accessor_type::modulation_mode::mode_1); }, 1},
        {"NumberOfCurves", [](deflection_calibration& d) { d.number_of_curves(4294967301ULL); }, 5},
        {"NumberOfCurvesUsed", [](deflection_calibration& d) { d.number_of_curves_used(3); }, 3},
        {"PercentOfCurveUsed", [](deflection_calibration& d) { d.percent_of_curve_used(80); }, 80},
        {"DataPointsForward", [](deflection_calibration& d) { d.data_points_forward(0xFFFFFFFFULL); }, -1},
        {"DataPointsBackward", [](deflection_calibration& d) { d.data_points_backward(512); }, 512},
        {"DoApproach", [](deflection_calibration& d) { d.do_approach(true); }, true},
        {"DoRelativeToCurrentValues", [](deflection_calibration& d) { d.do_relative_to_current_values(true); }, true},
        {"DoCompDC", [](deflection_calibration& d) { d.do_comp_dc(false); }, false},
    };
    // The member pointer type with a double parameter picks the setter where a getter has the same
    // name.
    const std::vector<std::pair<QString, void (accessor_type::*)(double)>> doubles{
        {"StartOffset", &accessor_type::start_offset},
        {"RangeForward", &accessor_type::range_forward},
        {"RangeBackward", &accessor_type::range_backward},
        {"TimeForward", &accessor_type::time_forward},
        {"TimeBackward", &accessor_type::time_backward},
        {"MoveSpeedForward", &accessor_type::move_speed_forward},
        {"MoveSpeedBackward", &accessor_type::move_speed_backward},
        {"SamplingRateForward", &accessor_type::sampling_rate_forward},
        {"SamplingRateBackward", &accessor_type::sampling_rate_backward},
        {"ModulationStopValueForward", &accessor_type::modulation_stop_value_forward},
        {"ModulationStopValueBackward", &accessor_type::modulation_stop_value_backward},
        {"PauseTimeForward", &accessor_type::pause_time_forward},
        {"PauseTimeBackward", &accessor_type::pause_time_backward},
    };
    // Every setter gets its own value, from 0.5 up to 3.5 for the thirteenth. Steps of 0.25 are
    // exact in binary, so the values can be compared for equality.
    double value = 0.5;
    for (const auto& [member, setter] : doubles) {
        properties.push_back({member, [setter, value](deflection_calibration& d) { (d.*setter)(value); }, value});
        value += 0.25;
    }
    ozu_test::sim_connection sim;
    // Ignored calls must still appear in the call log, because the loop below expects to find each
    // write there.
    for (const auto& p : properties) sim.server->faults().ignore_calls(object, p.member);
    deflection_calibration accessor(&sim.client);
    sim.client.start();
    for (const auto& p : properties) {
        SCOPED_TRACE(p.member.toStdString());
        // Emptied for each property, so that the size check proves one setter makes exactly one
        // call, with no read before or after the write.
        sim.server->calls().clear();
        p.write(accessor);
        const auto calls = sim.calls_to(object);
        ASSERT_EQ(calls.size(), 1u);
        // The local variable `sim` does not hide the namespace alias here, since a name before
        // `::` is looked up only among namespaces, types and templates.
        EXPECT_EQ(calls[0].kind, sim::call_kind::put);
        EXPECT_EQ(calls[0].member, p.member);
        EXPECT_EQ(calls[0].arguments, QVariantList{p.written});
        // Compared separately because QVariant equality converts between numeric types: an int 1
        // would otherwise pass for true.
        EXPECT_EQ(calls[0].argument_types, QStringList{QString::fromLatin1(p.written.typeName())});
    }

    // The signed answer is widened with its sign, so -1 reads as 2^64 - 1, not as 4294967295.
    sim.server->faults().script_answers(object, "NumberOfCurves", {-1});
    EXPECT_EQ(accessor.number_of_curves(), 18446744073709551615ULL);
    sim.server->faults().script_answers(object, "DataPointsBackward", {7});
    EXPECT_EQ(accessor.data_points_backward(), 7u);

    const std::vector<std::pair<QString, std::function<void(deflection_calibration&)>>> methods{
        {"CheckForStaticDeflectionMode", [](deflection_calibration& d) { d.check_for_static_deflection_mode(); }},
        {"CheckForStaticDeflectionMode", [](deflection_calibration& d) { d.check_for_advanced_mode(); }},
        {"GetResults_AvgDef", [](deflection_calibration& d) { d.results_avg_def(); }},
        {"GetResults_StdDeviation", [](deflection_calibration& d) { d.results_std_deviation(); }},
        {"GetResults_StdDeviationPercent", [](deflection_calibration& d) { d.results_std_deviation_percent(); }},
        {"Reset", [](deflection_calibration& d) { d.reset(); }},
        {"Stop", [](deflection_calibration& d) { d.stop(); }},
    };
    // Result getters count as methods too: each must arrive as a call without arguments, not as a
    // property read.
    for (const auto& [member, run] : methods) {
        SCOPED_TRACE(member.toStdString());
        sim.server->calls().clear();
        run(accessor);
        const auto calls = sim.calls_to(object);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, sim::call_kind::call);
        EXPECT_EQ(calls[0].member, member);
        EXPECT_TRUE(calls[0].arguments.isEmpty());
    }
    sim.client.stop();

    // Cleared after the stop, so the final check covers only what the accessor does while
    // disconnected.
    sim.server->calls().clear();
    EXPECT_EQ(accessor.curve_direction(), accessor_type::curve_directions::forwards);
    EXPECT_EQ(accessor.number_of_curves(), 0u);
    EXPECT_EQ(accessor.results_avg_def(), 0.0);
    EXPECT_FALSE(accessor.do_approach());
    accessor.reset();
    accessor.range_forward(1.0);
    EXPECT_TRUE(sim.server->calls().entries().empty());
}

// The same function is connected twice and must run twice per emission, so `first` grows by two
// whenever `second` grows by one.
TEST(deflection_calibration, each_start_emits_stopped_once_the_state_reads_zero) {
    ozu_test::sim_connection sim;
    sim.server->faults().ignore_calls(object, "Start");
    sim.server->faults().ignore_calls(object, "Stop");
    deflection_calibration accessor(&sim.client);
    std::atomic<int> first{0}, second{0};
    const std::function<void()> count_first = [&] { ++first; };
    accessor.connect_stopped(count_first);
    accessor.connect_stopped(count_first);
    accessor.connect_stopped([&] { ++second; });

    // Started while disconnected: nothing before the connection.
    sim.server->faults().script_answers(object, "State", {3, 3});
    accessor.start();
    EXPECT_TRUE(sim.calls_to(object).empty());
    sim.client.start();
    // Waits on the slot connected last; the check of `first` that follows relies on slots running
    // in connection order.
    ASSERT_TRUE(ozu_test::eventually([&] { return second == 1; }));
    EXPECT_EQ(first, 2);

    // Two starts before the end: each slot twice more.
    sim.server->faults().script_answers(object, "State", {2, 2, 2});
    accessor.start();
    accessor.start();
    // One emission per start, not one per stretch of nonzero states: two starts take `second` from
    // 1 to 3 and `first` from 2 to 6.
    ASSERT_TRUE(ozu_test::eventually([&] { return second == 3; }));
    EXPECT_EQ(first, 6);

    // Stop alone emits nothing.
    accessor.stop();
    // An unwanted emission would come from a later poll, so checking the count at once could miss
    // it.
    ozu_test::let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(second, 3);
    // The counters are declared after the accessor and die before it, while its slots still refer
    // to them, so polling has to end first.
    sim.client.stop();
}

// State answers 10 twice, one above the highest valid value, then a valid 4. Reaching `stopped`
// therefore shows that the watch outlived both refusals.
TEST(deflection_calibration, an_invalid_state_inside_the_watch_is_logged_and_the_watch_stays) {
    ozu_test::sim_connection sim;
    sim.server->faults().ignore_calls(object, "Start");
    deflection_calibration accessor(&sim.client);
    std::atomic<int> stopped{0};
    accessor.connect_stopped([&] { ++stopped; });
    sim.client.start();
    std::atomic<bool> other_fired{false};
    int witness = 0;
    const auto records = ozu_test::everything_logged_while([&] {
        sim.server->faults().script_answers(object, "State", {10, 10, 4});
        accessor.start();
        // A second event whose condition is met at once; it must fire although the State watch
        // fails beside it.
        sim.client.add_poll_event([] { return true; }, [&] { other_fired = true; }, &witness);
        // A failed ASSERT returns from the lambda only, so the checks after it still run.
        ASSERT_TRUE(ozu_test::eventually([&] { return stopped == 1; }));
    });
    EXPECT_TRUE(other_fired);
    bool logged = false;
    // Looks for at least one error record holding the text, without fixing how many there are or
    // what stands before it.
    for (const auto& r : records)
        logged = logged || (r.level == log_level::error &&
                            r.message.find("do_state(): Invalid value received: 10") != std::string::npos);
    EXPECT_TRUE(logged);
    sim.client.stop();
}

}  // namespace
