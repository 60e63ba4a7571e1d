// The thermal tune accessor against the simulated controller.

#include "kvoqt/com/thermal_tune.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "com_test_server.h"
#include "poll_cycles.h"
#include "sim_connection.h"
#include "support/logged_records.h"

namespace {

using kelvora::kvoqt::com::thermal_tune;
using fit = kelvora::kvostd::controller::thermal_tune_accessor::sho_fit_parameters;
using kelvora::kvostd::util::log_level;
namespace sim = kelvora::simulator::instrument;

const char* const thermal_object = "ThermalTuning";

TEST(thermal_tune, members_arguments_and_conversions) {
    ozu_test::sim_connection sim;
    // Ignored members still appear in the call log, since the cases below expect one logged call
    // from each of those they use; only the simulator's reaction to them is switched off.
    for (const char* m : {"Start", "Stop", "FreqBandUpperBound", "FreqResolution", "BlockCount", "AverageType",
                          "CantileverTemperature", "FreqLowerBound", "FreqUpperBound"})
        sim.server->faults().ignore_calls(thermal_object, m);
    thermal_tune accessor(&sim.client);
    sim.client.start();

    // Values and types are kept apart because QVariant equality may convert between numbers: an
    // int 5 could equal a double 5.0, and only `argument_types` would tell them apart.
    struct call_case {
        const char* name;
        std::function<void(thermal_tune&)> run;
        sim::call_kind kind;
        QString member;
        QVariantList arguments;
        QStringList argument_types;
    };
    // Five different values, so the order in which the fields are flattened into the list for
    // "SimpleHarmonicOscFitCurve" is checked too.
    const fit p{1.0, 2.0, 3.0, 4.0, 5.0};
    // The 64-bit counts are narrowed to int and keep their low 32 bits: 4294967301 is 2^32 + 5 and
    // goes out as 5, and 4294967298 is 2^32 + 2 and goes out as 2.
    const std::vector<call_case> cases{
        {"freq_band_upper_bound", [](thermal_tune& t) { t.freq_band_upper_bound(5e5); }, sim::call_kind::put,
         "FreqBandUpperBound", {5e5}, {"double"}},
        {"freq_resolution", [](thermal_tune& t) { t.freq_resolution(10.0); }, sim::call_kind::put, "FreqResolution",
         {10.0}, {"double"}},
        {"block_count", [](thermal_tune& t) { t.block_count(4294967301ULL); }, sim::call_kind::put, "BlockCount", {5},
         {"int"}},
        {"average_type", [](thermal_tune& t) { t.average_type(2); }, sim::call_kind::put, "AverageType", {2},
         {"int"}},
        {"cantilever_temperature", [](thermal_tune& t) { t.cantilever_temperature(22.5); }, sim::call_kind::put,
         "CantileverTemperature", {22.5}, {"double"}},
        {"freq_lower_bound", [](thermal_tune& t) { t.freq_lower_bound(1e3); }, sim::call_kind::put, "FreqLowerBound",
         {1e3}, {"double"}},
        {"freq_upper_bound", [](thermal_tune& t) { t.freq_upper_bound(4e5); }, sim::call_kind::put, "FreqUpperBound",
         {4e5}, {"double"}},
        {"block", [](thermal_tune& t) { t.block(4294967298ULL); }, sim::call_kind::call, "GetBlock", {2}, {"int"}},
        {"fit", [](thermal_tune& t) { t.simple_harmonic_osc_fit({1.0, 2.0}, {3.0}, 0.5, 0.25); },
         sim::call_kind::call, "SimpleHarmonicOscFit",
         {QVariantList{1.0, 2.0}, QVariantList{3.0}, 0.5, 0.25}, {"QVariantList", "QVariantList", "double", "double"}},
        {"fit on average", [](thermal_tune& t) { t.simple_harmonic_osc_fit_on_current_average(0.5, 0.25); },
         sim::call_kind::call, "SimpleHarmonicOscFitOnCurrentAverage", {0.5, 0.25}, {"double", "double"}},
        {"fit curve", [p](thermal_tune& t) { t.simple_harmonic_osc_fit_curve({10.0, 20.0}, p); },
         sim::call_kind::call, "SimpleHarmonicOscFitCurve",
         {QVariantList{10.0, 20.0}, QVariantList{1.0, 2.0, 3.0, 4.0, 5.0}}, {"QVariantList", "QVariantList"}},
        {"sader", [](thermal_tune& t) { t.calculate_spring_constant_sader(1, 2, 3, 4, 5, 6); }, sim::call_kind::call,
         "CalculateSpringConstant_Sader", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0},
         {"double", "double", "double", "double", "double", "double"}},
        {"stop", [](thermal_tune& t) { t.stop(); }, sim::call_kind::call, "Stop", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log has to be empty before each case, or the count of one call would include those
        // of the case before.
        sim.server->calls().clear();
        c.run(accessor);
        const auto calls = sim.calls_to(thermal_object);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, c.kind);
        EXPECT_EQ(calls[0].member, c.member);
        EXPECT_EQ(calls[0].argument_types, c.argument_types);
        // Fatal, since the loop below indexes both lists with the same counter.
        ASSERT_EQ(calls[0].arguments.size(), c.arguments.size());
        // toList unpacks the list arguments. For a plain number it gives an empty list on both
        // sides, so numbers are compared by value in the block below, when the call begins with
        // one.
        for (int i = 0; i < c.arguments.size(); ++i)
            EXPECT_EQ(calls[0].arguments[i].toList(), c.arguments[i].toList()) << i;
        // A call that begins with a number holds only numbers in this table, so the two argument
        // lists can be compared whole. The empty check comes first because "stop" has no
        // arguments[0] to look at.
        if (!c.arguments.isEmpty() && c.arguments[0].userType() != QMetaType::QVariantList) {
            EXPECT_EQ(calls[0].arguments, c.arguments);
        }
    }

    // A negative int is sign-extended on its way to the unsigned 64-bit count, so -1 reads as 2^64
    // - 1, which is 18446744073709551615. The current block count below behaves the same way.
    sim.server->faults().script_answers(thermal_object, "BlockCount", {-1});
    EXPECT_EQ(accessor.block_count(), 18446744073709551615ULL);
    sim.server->faults().script_answers(thermal_object, "GetCurrentBlockCount", {-1});
    EXPECT_EQ(accessor.current_block_count(), 18446744073709551615ULL);
    // The outer list is the queue of answers and the inner one is a single answer. The explicit
    // QVariant keeps the inner list as one element instead of letting the braces copy it into the
    // queue. Converted to doubles, the text "x" becomes 0.0 and the int 3 becomes 3.0.
    sim.server->faults().script_answers(thermal_object, "GetFrequencyList",
                                        QVariantList{QVariant(QVariantList{1.5, "x", 3})});
    EXPECT_EQ(accessor.frequency_list(), (std::vector<double>{1.5, 0.0, 3.0}));

    const QVariantList five{1, 2, 3, 4, 5};
    const QVariantList two{1, 2};
    // Each of the three members gets its own queue, so in the loop below every fit reads the
    // five-value answer in round 0 and the two-value answer in round 1.
    for (const char* m : {"SimpleHarmonicOscFit", "SimpleHarmonicOscFitOnCurrentAverageAndBounds",
                          "SimpleHarmonicOscFitOnCurrentAverage"})
        sim.server->faults().script_answers(thermal_object, m, {five, two});
    for (int round = 0; round < 2; ++round) {
        // A short answer fills the fields from the front and leaves the rest at zero: {1, 2}
        // becomes {1, 2, 0, 0, 0}.
        const fit expected = round == 0 ? fit{1, 2, 3, 4, 5} : fit{1, 2, 0, 0, 0};
        EXPECT_EQ(accessor.simple_harmonic_osc_fit({}, {}, 0, 0), expected) << round;
        EXPECT_EQ(accessor.simple_harmonic_osc_fit_on_current_average_and_bounds(), expected) << round;
        EXPECT_EQ(accessor.simple_harmonic_osc_fit_on_current_average(0, 0), expected) << round;
    }
    sim.client.stop();

    // With the client stopped, each result is the empty or zero value of its type and no call
    // reaches the server, not even the calculation that takes arguments.
    sim.server->calls().clear();
    EXPECT_TRUE(accessor.current_average().empty());
    EXPECT_EQ(accessor.calculate_spring_constant_sader(1, 2, 3, 4, 5, 6), 0.0);
    EXPECT_EQ(accessor.simple_harmonic_osc_fit_on_current_average_and_bounds(), fit{});
    EXPECT_EQ(accessor.block_count(), 0u);
    EXPECT_FALSE(accessor.is_measuring());
    EXPECT_TRUE(sim.server->calls().entries().empty());
}

// The client is never started, so the records come from the accessor itself and do not depend on a
// connection.
TEST(thermal_tune, traced_operations_log_their_signature_and_the_others_nothing) {
    kelvora::kvoqt::com::com_client_qt client;
    thermal_tune disconnected(&client);
    // Four calls leave two records: `start` first, then one for `freq_lower_bound`. `block_count`
    // leaves none. The searches below look for the qualified name only, so they do not tell the
    // getter from the setter.
    const auto traced = ozu_test::records_logged_while("thermal_tune_accessor", log_level::debug, [&] {
        disconnected.start();
        disconnected.freq_lower_bound();
        disconnected.block_count(5);
        disconnected.freq_lower_bound(1.0);
    });
    // Fatal, because both records are indexed below.
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_NE(traced[0].message.find("kelvora::kvostd::controller::thermal_tune_accessor::start"), std::string::npos)
        << traced[0].message;
    EXPECT_NE(traced[1].message.find("kelvora::kvostd::controller::thermal_tune_accessor::freq_lower_bound"),
              std::string::npos)
        << traced[1].message;
}

// "Start" is ignored by the simulator, so the scripted "IsMeasuring" answers play the part of a
// running measurement. Once they are used up, measuring counts as ended and stopped is emitted.
TEST(thermal_tune, each_start_emits_stopped_once_measuring_has_ended) {
    ozu_test::sim_connection sim;
    sim.server->faults().ignore_calls(thermal_object, "Start");
    sim.server->faults().ignore_calls(thermal_object, "Stop");
    thermal_tune accessor(&sim.client);
    // Atomic because the handlers can add to the counters while the test thread is polling them.
    std::atomic<int> first{0}, second{0};
    const std::function<void()> count_first = [&] { ++first; };
    accessor.connect_stopped(count_first);
    // Connecting the same function again adds a second connection and does not replace the first,
    // so `first` grows by two for each emission and `second` by one.
    accessor.connect_stopped(count_first);
    accessor.connect_stopped([&] { ++second; });

    // Started while disconnected: nothing before the connection.
    sim.server->faults().script_answers(thermal_object, "IsMeasuring", {true, true});
    // The request is remembered while disconnected: nothing is sent yet, but stopped still arrives
    // after the client starts.
    accessor.start();
    EXPECT_TRUE(sim.calls_to(thermal_object).empty());
    sim.client.start();
    // The wait is on the handler connected last. Checking `first` right after it, without a wait,
    // relies on handlers running in the order they were connected.
    ASSERT_TRUE(ozu_test::eventually([&] { return second == 1; }));
    EXPECT_EQ(first, 2);

    // The answers are queued before the starts, so that a poll between the two cannot find the
    // measurement already over.
    sim.server->faults().script_answers(thermal_object, "IsMeasuring", {true, true, true});
    accessor.start();
    accessor.start();
    // Two starts in a row are not merged: each brings its own emission, taking `second` from 1 to
    // 3 and `first` from 2 to 6.
    ASSERT_TRUE(ozu_test::eventually([&] { return second == 3; }));
    EXPECT_EQ(first, 6);

    // Stop alone emits nothing.
    accessor.stop();
    // An emission that must not happen cannot be waited for, so a few poll cycles are given in
    // which a wrong one would show.
    ozu_test::let_poll_cycles_pass(sim.client, 3);
    EXPECT_EQ(second, 3);
    sim.client.stop();
}

}  // namespace
