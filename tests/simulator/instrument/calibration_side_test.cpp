/*
 * Exercises a simulated instrument mainly through put, get and call, which address its objects and
 * members by name on a controller that holds a world, a clock and a server. The tests set the true
 * state in the world or the server, start an operation, move the clock and compare the answers
 * with that state. Measurements and calibrations take simulated time, so the clock must be
 * advanced before a result is looked for. Controllers are created inside a test or a loop pass,
 * which keeps selections, faults and results from carrying over. The cantilever defaults and the
 * Sader formula are also checked directly, without a controller.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "simulator/instrument/calibration_side.h"
#include "simulator/instrument/sim_controller.h"
#include "simulator/instrument/thermal_noise.h"

namespace sim = kelvora::simulator::instrument;
using ozu_test::sim_controller;

namespace {

TEST(instrument_sim_scan_head, SensorStatusFollowsTheSpotAndTurnsValidAfterItsTrigger) {
    struct spot_case {
        const char* name;
        bool on;
        double lateral;
        double normal;
        int code;
    };
    // The second case repeats the spot of the first, so only the laser switch can account for code
    // 55. Each of the last two moves one coordinate past 1 and keeps the other at 0.1, so codes 51
    // and 52 tell which direction the spot left by.
    const spot_case cases[] = {
        {"on the detector", true, 0.02, -0.03, 49},
        {"laser off", false, 0.02, -0.03, 55},
        {"off sideways", true, 1.4, 0.1, 51},
        {"off vertically", true, 0.1, -1.3, 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_controller sim;
        sim.world.set_laser({c.on, 0.8, c.lateral, c.normal});
        sim.call("ScanHead", "TriggerSensorStatus");
        // The two steps, 0.099 s and then 0.002 s, put one check just before and one just after a
        // delay of 0.1 s, so no check depends on how a time of exactly 0.1 s rounds.
        sim.clock.advance(0.099);
        EXPECT_FALSE(sim.call("ScanHead", "IsSensorStatusDataValid").toBool());
        sim.clock.advance(0.002);
        EXPECT_TRUE(sim.call("ScanHead", "IsSensorStatusDataValid").toBool());
        EXPECT_EQ(sim.get("ScanHead", "AFMSensorStatus").toInt(), c.code);
    }

    sim_controller faulty;
    // With the first flag set, neither trigger turns its data valid, even after 10 s, a hundred
    // times the usual delay of the sensor status. Code that polls for validity therefore needs a
    // time limit of its own.
    faulty.server->calibration().set_faults({true, false});
    faulty.call("ScanHead", "TriggerSensorStatus");
    faulty.call("ScanHead", "TriggerDetectorStatus");
    faulty.clock.advance(10.0);
    EXPECT_FALSE(faulty.call("ScanHead", "IsSensorStatusDataValid").toBool());
    EXPECT_FALSE(faulty.call("ScanHead", "IsDetectorStatusDataValid").toBool());
}

TEST(instrument_sim_scan_head, DetectorFollowsTheSpotAndItsNormalOffset) {
    sim_controller sim;
    EXPECT_TRUE(sim.get("ScanHead", "IsLaserControllable").toBool());
    EXPECT_FALSE(sim.call("ScanHead", "IsDetectorStatusDataValid").toBool());
    sim.call("ScanHead", "TriggerDetectorStatus");
    sim.clock.advance(0.2);
    EXPECT_TRUE(sim.call("ScanHead", "IsDetectorStatusDataValid").toBool());

    sim.world.set_laser({true, 0.7, 0.25, -0.4});
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "DetectorLateralPos").toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "DetectorNormalPos").toDouble(), -0.4);
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "LaserPower").toDouble(), 0.7);
    // Takes the present normal position as the new zero. The reported position is the spot minus
    // this offset: -0.4 - (-0.4) = 0 now, and -0.1 - (-0.4) = 0.3 once the spot has moved. The
    // offset stays fixed while the spot changes.
    sim.call("ScanHead", "AdjustDetectorNormalOffset");
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "DetectorNormalOffset").toDouble(), -0.4);
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "DetectorNormalPos").toDouble(), 0.0);
    sim.world.set_laser({true, 0.7, 0.25, -0.1});
    EXPECT_NEAR(sim.get("ScanHead", "DetectorNormalPos").toDouble(), 0.3, 1e-12);

    // The z-compensation calibration runs, then answers.
    sim.call("ScanHead", "TriggerDeflectionZCompCalibration");
    EXPECT_TRUE(sim.get("ScanHead", "IsDeflectionZCompCalibrationRunning").toBool());
    // The running flag is up right after the trigger, before any time passes, and down again by
    // 2.5 s. The result is read only after that.
    sim.clock.advance(2.5);
    EXPECT_FALSE(sim.get("ScanHead", "IsDeflectionZCompCalibrationRunning").toBool());
    EXPECT_GT(sim.get("ScanHead", "DeflectionZCompCalibrationResult").toDouble(), 0.0);
}

TEST(instrument_sim_scan_head, CantileverListAndTheSelectedEntry) {
    sim_controller sim;
    ASSERT_EQ(sim.get("CantileverList", "Count").toInt(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sim.call("CantileverList", "Manufacturer", {i}).toString(), "Simulated");
        const double shape = sim.call("CantileverList", "Property", {i, 7}).toDouble();
        EXPECT_TRUE(shape == 1.0 || shape == 2.0);
        EXPECT_GT(sim.call("CantileverList", "Property", {i, 9}).toDouble(), 0.0);
    }
    // Until chosen the software believes the true spring constant.
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "CurrentSpringConst").toDouble(), sim.world.cantilever().spring_constant);

    const QString guid = sim.call("CantileverList", "GUID", {1}).toString();
    const double nominal = sim.call("CantileverList", "Property", {1, 2}).toDouble();
    // The list's GUID is passed back in upper case and inside braces, so the lookup has to ignore
    // both differences to find entry 1. Property 2 of that entry is the spring constant which then
    // becomes current.
    sim.put("ScanHead", "CantileverByGUID", QStringLiteral("{") + guid.toUpper() + QStringLiteral("}"));
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "CurrentSpringConst").toDouble(), nominal);
    // An unknown GUID leaves the earlier choice in place: the spring constant stays at entry 1's
    // nominal value and does not fall back to the true one.
    sim.put("ScanHead", "CantileverByGUID", QStringLiteral("no such cantilever"));
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "CurrentSpringConst").toDouble(), nominal);

    // The world's cantilever is the first entry's kind, a few percent off its nominal value.
    const double first = sim.call("CantileverList", "Property", {0, 2}).toDouble();
    const double truth = sim.world.cantilever().spring_constant;
    // The lower bound matters as much as the upper. Were the true and the nominal value equal, the
    // check before any choice could not tell which of them was being answered.
    EXPECT_GT(std::abs(truth - first) / truth, 0.01);
    EXPECT_LT(std::abs(truth - first) / truth, 0.1);

    // A test's own list: one entry answered with braces; then none.
    sim::cantilever_entry own{QStringLiteral("{0A1B2C3D-0000-4000-8000-000000000001}"),
                              QStringLiteral("Own beam"),
                              QStringLiteral("Simulated"),
                              {}};
    // Only the spring constant is filled in; the other properties stay at zero, as the empty
    // braces left them.
    own.properties[2] = 0.5;
    sim.server->calibration().set_cantilevers({own});
    EXPECT_EQ(sim.get("CantileverList", "Count").toInt(), 1);
    // The list answers the GUID exactly as it was given, braces and capitals included. The
    // selection that follows uses lower case without braces, the reverse of the earlier lookup,
    // and must still match.
    EXPECT_EQ(sim.call("CantileverList", "GUID", {0}).toString(), own.guid);
    sim.put("ScanHead", "CantileverByGUID", QStringLiteral("0a1b2c3d-0000-4000-8000-000000000001"));
    EXPECT_DOUBLE_EQ(sim.get("ScanHead", "CurrentSpringConst").toDouble(), 0.5);
    sim.server->calibration().set_cantilevers({});
    EXPECT_EQ(sim.get("CantileverList", "Count").toInt(), 0);
    QVariant out;
    QVariantList args{0};
    // With an empty list even index 0 is out of range, and the call has to report that as a failed
    // status. The object is invoked directly because the status itself is what is checked here.
    EXPECT_FALSE(sim.object(QStringLiteral("CantileverList"))->invoke(QStringLiteral("GUID"), args, out).ok());
}

TEST(instrument_sim_scan_head, CalibrationSignalsReadBackWhatWasSet) {
    for (bool single : {false, true}) {
        SCOPED_TRACE(single ? "single precision" : "exact");
        sim_controller sim;
        // The second flag makes values that are set lose precision, as if stored as a float. The
        // ranges of signals 0 and 2, which are not set here, read back at full precision in both
        // passes.
        sim.server->calibration().set_faults({false, single});
        EXPECT_DOUBLE_EQ(sim.call("ScanHead", "GetCalibrationSignalMax", {0}).toDouble(), 5e-5);
        EXPECT_DOUBLE_EQ(sim.call("ScanHead", "GetCalibrationSignalMax", {2}).toDouble(), 1.5e-5);
        EXPECT_EQ(sim.call("ScanHead", "GetCalibrationSignalName", {10}).toString(), "");
        for (int id : {10, 12}) {
            EXPECT_TRUE(sim.call("ScanHead", "SetCalibrationSignalName", {id, QStringLiteral("External Z")}).toBool());
            EXPECT_TRUE(sim.call("ScanHead", "SetCalibrationSignalUnit", {id, QStringLiteral("m")}).toBool());
            EXPECT_TRUE(sim.call("ScanHead", "SetCalibrationSignalMax", {id, 5e-5}).toBool());
            EXPECT_TRUE(sim.call("ScanHead", "SetCalibrationSignalOffset", {id, -1.25e-6}).toBool());
            EXPECT_EQ(sim.call("ScanHead", "GetCalibrationSignalName", {id}).toString(), "External Z");
            EXPECT_EQ(sim.call("ScanHead", "GetCalibrationSignalUnit", {id}).toString(), "m");
            // 5e-5 has no exact float form, so after a trip through single precision it no longer
            // equals the double. The comparison must therefore hold in the exact pass and fail in
            // the other.
            EXPECT_EQ(sim.call("ScanHead", "GetCalibrationSignalMax", {id}).toDouble() == 5e-5, !single);
            // Loose enough for both passes: near 1.25e-6 neighbouring floats lie about 1.1e-13
            // apart, well inside 1e-12.
            EXPECT_NEAR(sim.call("ScanHead", "GetCalibrationSignalOffset", {id}).toDouble(), -1.25e-6, 1e-12);
        }
    }
}

TEST(instrument_sim_thermal_tune, SpectrumFitsGiveTheTrueCantilever) {
    sim_controller sim;
    // The first three values are the truth that the fits below have to recover: a spring constant
    // of 0.2 N/m, a resonance at 15 kHz and a quality factor of 30.
    sim.world.set_cantilever({0.2, 15e3, 30.0, 50e-9, 1e-6});
    sim.put("ThermalTuning", "FreqResolution", 10.0);  // 0.1 s blocks
    sim.put("ThermalTuning", "FreqLowerBound", 1e3);
    sim.put("ThermalTuning", "FreqUpperBound", 40e3);
    sim.put("ThermalTuning", "BlockCount", 32);
    sim.put("ThermalTuning", "CantileverTemperature", 25.0);
    sim.call("ThermalTuning", "Start");
    EXPECT_TRUE(sim.call("ThermalTuning", "IsMeasuring").toBool());
    // A resolution of 10 Hz needs blocks of 1/10 s, so 32 blocks are complete after 3.2 s.
    sim.clock.advance(3.2);
    EXPECT_EQ(sim.call("ThermalTuning", "GetCurrentBlockCount").toInt(), 32);

    const QVariant frequencies = sim.call("ThermalTuning", "GetFrequencyList");
    const QVariant average = sim.call("ThermalTuning", "GetCurrentAverage");
    // Both bounds are included: (40000 - 1000) / 10 + 1 = 3901 bins. The average has one value for
    // each of these frequencies, so the two lists can be passed to the fit as pairs.
    ASSERT_EQ(frequencies.toList().size(), 3901);
    EXPECT_DOUBLE_EQ(frequencies.toList().front().toDouble(), 1e3);
    EXPECT_DOUBLE_EQ(frequencies.toList().back().toDouble(), 40e3);
    ASSERT_EQ(average.toList().size(), 3901);

    const QVariantList fit =
        sim.call("ThermalTuning", "SimpleHarmonicOscFit", {frequencies.toList(), average.toList(), 1e3, 40e3}).toList();
    // The fit answers a constant floor, the oscillator's power density well below resonance, the
    // resonance frequency, the quality factor and the peak amplitude, in that order. The checks
    // below and the fit curve rely on this order.
    ASSERT_EQ(fit.size(), 5);
    const double f0 = fit[2].toDouble();
    const double q = fit[3].toDouble();
    EXPECT_NEAR(f0, 15e3, 0.01 * 15e3);
    EXPECT_NEAR(q, 30.0, 3.0);
    // The peak value: the oscillator's amplitude density at resonance.
    EXPECT_DOUBLE_EQ(fit[4].toDouble(), std::sqrt(fit[1].toDouble()) * q);
    // Equipartition: kB T over the oscillator's mean square deflection.
    const double mean_square = fit[1].toDouble() * M_PI * f0 * q / 2.0;
    // 25 degrees Celsius are 298.15 K, so kB T is about 4.12e-21 J. For 0.2 N/m the mean square
    // deflection should be near 2.06e-20 m², or roughly 0.14 nm rms.
    EXPECT_NEAR(sim::boltzmann_constant * 298.15 / mean_square, 0.2, 0.02);

    const double length = sim.call("CantileverList", "Property", {1, 0}).toDouble();
    const double width = sim.call("CantileverList", "Property", {1, 1}).toDouble();
    // This route uses the plan dimensions, f0, q and the viscosity and density of air, but no
    // amplitudes. It therefore checks the spring constant independently of the temperature and of
    // the height of the spectrum.
    const double sader =
        sim.call("ThermalTuning", "CalculateSpringConstant_Sader", {length, width, f0, q, 1.837e-5, 1.2041}).toDouble();
    EXPECT_NEAR(sader, 0.2, 0.05 * 0.2);

    // The fit on the current average and the fit curve agree with the plain
    // fit, which squared the amplitudes back.
    const QVariantList on_average =
        sim.call("ThermalTuning", "SimpleHarmonicOscFitOnCurrentAverage", {1e3, 40e3}).toList();
    ASSERT_EQ(on_average.size(), 5);
    // The tolerance scales with each fitted value, because the five differ by many orders of
    // magnitude. This also requires that none of them is negative, as a negative tolerance could
    // not be met.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(on_average[i].toDouble(), fit[i].toDouble(), 1e-9 * fit[i].toDouble());
    const QVariantList curve = sim.call("ThermalTuning", "SimpleHarmonicOscFitCurve", {QVariantList{f0}, fit}).toList();
    ASSERT_EQ(curve.size(), 1);
    // At resonance the oscillator term is its low-frequency level times q squared, so the curve is
    // a power density and not an amplitude. Its root, without the floor, is the peak value in
    // fit[4].
    EXPECT_NEAR(curve[0].toDouble(), fit[0].toDouble() + fit[1].toDouble() * q * q, 1e-6 * curve[0].toDouble());

    // The average is an amplitude density: its squares follow the model's
    // power density, which a plot of both shows on one axis once the model
    // is taken to its root.
    const QVariantList model =
        sim.call("ThermalTuning", "SimpleHarmonicOscFitCurve", {frequencies.toList(), fit}).toList();
    ASSERT_EQ(model.size(), 3901);
    const QVariantList amplitudes = average.toList();
    double ratio_sum = 0.0;
    for (int i = 0; i < model.size(); ++i) {
        const double amplitude = amplitudes[i].toDouble();
        // The amplitude is squared before the division because the model is a power density. Every
        // bin has the same weight in the mean ratio, so the tall peak cannot hide a mismatch in
        // the flat parts of the spectrum.
        ratio_sum += amplitude * amplitude / model[i].toDouble();
    }
    EXPECT_NEAR(ratio_sum / model.size(), 1.0, 0.05);

    // Blocks scatter as exponentials: one bin's spread over blocks is its mean.
    const QVariantList one = sim.call("ThermalTuning", "GetBlock", {0}).toList();
    ASSERT_EQ(one.size(), 3901);
    sim.call("ThermalTuning", "Stop");
    EXPECT_FALSE(sim.call("ThermalTuning", "IsMeasuring").toBool());
    // One more second would be time for ten further blocks, yet the count has to stay at 32 after
    // the stop.
    sim.clock.advance(1.0);
    EXPECT_EQ(sim.call("ThermalTuning", "GetCurrentBlockCount").toInt(), 32);
}

TEST(instrument_sim_thermal_tune, SaderAndTheLiquidResonance) {
    // Each default entry's dimensions give the spring constant of its kind
    // from its resonance and quality factor in air (properties 3 and 4); its
    // liquid pair (5 and 6) is what the liquid spectrum shows.
    const double air_viscosity = 1.837e-5;
    const double air_density = 1.2041;
    for (const auto& e : sim::default_cantilever_list()) {
        SCOPED_TRACE(e.name.toStdString());
        // The arguments are length, width, resonance and quality factor, taken from properties 0,
        // 1, 3 and 4. Property 2 is the nominal spring constant they have to reproduce within 10
        // %.
        const double k = sim::sader_spring_constant(e.properties[0], e.properties[1], e.properties[3], e.properties[4],
                                                    air_viscosity, air_density);
        EXPECT_NEAR(k, e.properties[2], 0.1 * e.properties[2]);
        // For example, a resonance of 15 kHz in air goes with 6 kHz in liquid.
        EXPECT_DOUBLE_EQ(e.properties[5], 0.4 * e.properties[3]);
        EXPECT_EQ(e.properties[6], 2.5);
    }
    // A length of zero gives a plain 0 as the answer, not a NaN.
    EXPECT_EQ(sim::sader_spring_constant(0.0, 30e-6, 15e3, 30.0, air_viscosity, air_density), 0.0);

    // In liquid the spectrum's peak moves down to the first entry's liquid
    // resonance (the world's cantilever is of its kind).
    sim_controller sim;
    const double air_resonance = sim.call("CantileverList", "Property", {0, 3}).toDouble();
    const double liquid_resonance = sim.call("CantileverList", "Property", {0, 5}).toDouble();
    // Resonance and quality factor match the first entry exactly, unlike the spring constant,
    // which is deliberately off its nominal value. That is why the entry's liquid pair can serve
    // as the expected result here.
    EXPECT_EQ(air_resonance, sim.world.cantilever().resonance_frequency);
    EXPECT_EQ(sim.call("CantileverList", "Property", {0, 4}).toDouble(), sim.world.cantilever().quality_factor);
    // Switches the spectrum to the liquid values, and has to come before the measurement starts
    // for this check. Resolution, lower bound and block count are left at their defaults.
    sim.put("System", "MeasurementEnvironment", 1);
    sim.put("ThermalTuning", "FreqUpperBound", 40e3);
    sim.call("ThermalTuning", "Start");
    sim.clock.advance(3.2);
    const QVariantList fit = sim.call("ThermalTuning", "SimpleHarmonicOscFitOnCurrentAverage", {1e3, 40e3}).toList();
    // The tolerance is 5 % of the resonance in air. With the liquid one at 0.4 times that, this
    // allows 12.5 % of the expected value, room that a peak as broad as one with a quality factor
    // of 2.5 needs.
    EXPECT_NEAR(fit[2].toDouble(), liquid_resonance, 0.05 * air_resonance);
    EXPECT_LT(fit[3].toDouble(), 5.0);
}

TEST(instrument_sim_batch_manager, RecordsAreWorkedThroughPausedAndStopped) {
    sim_controller sim;
    // Reads the three flags together, so one comparison also proves that no two are set at once.
    // All three are false both before a configuration exists and while a stop is still being
    // carried out.
    auto states = [&] {
        return std::vector<bool>{sim.get("BatchManager", "IsIdle").toBool(),
                                 sim.get("BatchManager", "IsWorking").toBool(),
                                 sim.get("BatchManager", "IsPaused").toBool()};
    };
    const std::vector<bool> none{false, false, false};
    const std::vector<bool> idle{true, false, false};
    const std::vector<bool> working{false, true, false};
    const std::vector<bool> paused{false, false, true};

    EXPECT_TRUE(sim.get("BatchManager", "IsUnconfigured").toBool());
    EXPECT_EQ(states(), none);
    sim.call("BatchManager", "CreateNewConfiguration");
    EXPECT_FALSE(sim.get("BatchManager", "IsUnconfigured").toBool());
    EXPECT_EQ(states(), idle);
    for (int i = 0; i < 3; ++i) {
        // Appending answers the new record's index, counted from zero, and the two calls after it
        // address the record by that index.
        EXPECT_EQ(sim.call("BatchManager", "AppendNewPointRecord").toInt(), i);
        sim.call("BatchManager", "SetPointRecordPoint", {i, 0, 1e-6 * i});
        sim.call("BatchManager", "SetPointRecordArgument", {i, QStringLiteral("name"), QStringLiteral("value")});
    }
    sim.call("BatchManager", "SetScript", {QStringLiteral("measure")});

    sim.call("BatchManager", "Start", {3});
    std::vector<int> indices;
    while (states() == working) {
        const int index = sim.get("BatchManager", "CurrentPointIndex").toInt();
        // An index is noted only when it changes, since a record can span several polls. The 0.25
        // s step must stay shorter than the time one record takes, or an index would be missed and
        // the list would not be 0, 1, 2.
        if (indices.empty() || indices.back() != index) indices.push_back(index);
        sim.clock.advance(0.25);
    }
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(states(), idle);

    sim.call("BatchManager", "Start", {3});
    sim.clock.advance(0.5);
    sim.call("BatchManager", "Pause");
    EXPECT_EQ(states(), paused);
    // Time that passes during a pause does not move the batch on or end the pause; it takes
    // another Start to make it work again.
    sim.clock.advance(5.0);
    EXPECT_EQ(states(), paused);
    sim.call("BatchManager", "Start", {3});
    EXPECT_EQ(states(), working);
    // Stopping has two stages. The flag goes up at once and none of the three states holds; only
    // after some simulated time does the flag clear and the batch become idle. A caller that wants
    // to start again has to wait for idle.
    sim.call("BatchManager", "Stop");
    EXPECT_TRUE(sim.get("BatchManager", "IsStopFlag").toBool());
    EXPECT_EQ(states(), none);
    sim.clock.advance(0.3);
    EXPECT_FALSE(sim.get("BatchManager", "IsStopFlag").toBool());
    EXPECT_EQ(states(), idle);
}

}  // namespace

namespace {

// A sample of one material everywhere.
sim::sample uniform(double modulus) {
    return sim::sample(sim::material{modulus, 0.3, 0.0, 0.5});
}

TEST(instrument_sim_deflection_calibration, SensitivityFromTheContactSlope) {
    struct region_case {
        const char* name;
        double modulus;
    };
    const region_case cases[] = {{"glass-like, 10 GPa", 10e9}, {"soft, 100 kPa", 100e3}};
    std::vector<double> averages;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_controller sim(1, uniform(c.modulus));
        sim.world.set_cantilever({0.08, 17e3, 30.0, 5e-8, 20e-9});
        sim.put("DeflectionCalibration", "NumberOfCurves", 10);
        sim.put("DeflectionCalibration", "NumberOfCurvesUsed", 10);
        sim.put("DeflectionCalibration", "ModOutput", 4);  // outside 0..3: kept as it was
        EXPECT_EQ(sim.get("DeflectionCalibration", "ModOutput").toInt(), 0);
        EXPECT_TRUE(sim.call("DeflectionCalibration", "CheckForStaticDeflectionMode").toBool());
        sim.call("DeflectionCalibration", "Start");
        std::vector<int> states;
        // At most 200 polls of 0.25 s, so a calibration that never ends fails the state comparison
        // after 50 simulated seconds and does not hang. Each state has to last long enough to be
        // seen by one poll.
        for (int step = 0; step < 200; ++step) {
            const int s = sim.get("DeflectionCalibration", "State").toInt();
            EXPECT_GE(s, 0);
            EXPECT_LE(s, 9);
            if (states.empty() || states.back() != s) states.push_back(s);
            // Leaves before the check below, which holds only while the calibration runs: the
            // average reads 0 until state 0 is reached and the result is there.
            if (s == 0) break;
            EXPECT_EQ(sim.call("DeflectionCalibration", "GetResults_AvgDef").toDouble(), 0.0);
            sim.clock.advance(0.25);
        }
        EXPECT_EQ(states, (std::vector<int>{1, 2, 3, 0}));
        averages.push_back(sim.call("DeflectionCalibration", "GetResults_AvgDef").toDouble());
        // Only the stiff sample has to meet the expected 5e-7. There the tip hardly sinks in, so
        // nearly all of the travel becomes deflection.
        if (c.modulus > 1e9) {
            EXPECT_NEAR(averages.back(), 5e-7, 0.02 * 5e-7);
            EXPECT_LT(sim.call("DeflectionCalibration", "GetResults_StdDeviationPercent").toDouble(), 2.0);
            EXPECT_GT(sim.call("DeflectionCalibration", "GetResults_StdDeviation").toDouble(), 0.0);
        }
        sim.call("DeflectionCalibration", "Reset");
        EXPECT_EQ(sim.call("DeflectionCalibration", "GetResults_AvgDef").toDouble(), 0.0);

        sim.call("DeflectionCalibration", "Start");
        // The state leaves 0 as soon as Start returns, without any clock advance, and Stop brings
        // it back just as directly. Waiting for state 0 right after a Start therefore cannot end
        // too early.
        EXPECT_NE(sim.get("DeflectionCalibration", "State").toInt(), 0);
        sim.call("DeflectionCalibration", "Stop");
        EXPECT_EQ(sim.get("DeflectionCalibration", "State").toInt(), 0);
    }
    // The soft sample gives way under the tip, so the same travel produces less deflection and the
    // apparent sensitivity rises, here by more than 10 %.
    EXPECT_GT(averages[1], 1.1 * averages[0]);
}

TEST(instrument_sim_deflection_calibration, UsesOnlyTheContactPartOfEachCurve) {
    // More of each curve asked for than the tip spends in contact: the free
    // part before the contact is left out of the slope.
    struct part_case {
        int percent;
        double range;
    };
    // The share asked for is 0.3 µm, 0.35 µm and 0.5 µm of travel. Taking in the flat part before
    // contact would make the fitted slope shallower and push the average out of its 2 % band.
    for (const auto& c : {part_case{30, 1e-6}, part_case{70, 5e-7}, part_case{100, 5e-7}}) {
        SCOPED_TRACE(std::to_string(c.percent) + " % of " + std::to_string(c.range) + " m");
        sim_controller sim(1, uniform(10e9));
        sim.world.set_cantilever({0.08, 17e3, 30.0, 5e-8, 20e-9});
        sim.put("DeflectionCalibration", "NumberOfCurves", 5);
        // One of the five curves is left out of the average, whereas the test above uses all ten.
        sim.put("DeflectionCalibration", "NumberOfCurvesUsed", 4);
        sim.put("DeflectionCalibration", "PercentOfCurveUsed", c.percent);
        sim.put("DeflectionCalibration", "RangeForward", c.range);
        sim.put("DeflectionCalibration", "DataPointsForward", 2400);
        sim.call("DeflectionCalibration", "Start");
        sim.advance_until([&] { return sim.get("DeflectionCalibration", "State").toInt() == 0; }, 0.25);
        EXPECT_NEAR(sim.call("DeflectionCalibration", "GetResults_AvgDef").toDouble(), 5e-7, 0.02 * 5e-7);
        EXPECT_LT(sim.call("DeflectionCalibration", "GetResults_StdDeviationPercent").toDouble(), 2.0);
    }
}

}  // namespace
