/*
 * Runs a calculator that turns positions and forces of one curve into a corrected force and a
 * separation x - force / spring constant. As the expectations show, the curve is cut before its
 * first force maximum, a straight baseline fitted over a percentage window is subtracted, the
 * positions are smoothed on request, and the separation comes last. The settings are reached by
 * position through the property entries and change the same calculator. A baseline is kept per
 * line and phase, so a test that wants a new window must use another line or phase, a fresh
 * calculator, or clear_cache().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_tss.h"
#include "kvostd/spectroscopy/linear_fit.h"
#include "kvostd/util/unit_prefix.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using phase = data_set::phase;

// The four settings of a calculator, reached the way the set-up view does.
struct settings {
    explicit settings(calculator_to_tss& tss) : entries(tss.properties()) {}

    // The index must name an entry of the matching type: the cast gives a null pointer for any
    // other type, and that pointer is dereferenced at once. Entries 1 and 2 hold doubles, 0 and 3
    // hold bools.
    double_calculator_property& number(std::size_t i) {
        return *std::dynamic_pointer_cast<calculators_properties_T<double>>(entries.at(i))->property_;
    }
    bool_calculator_property& flag(std::size_t i) {
        return *std::dynamic_pointer_cast<calculators_properties_T<bool>>(entries.at(i))->property_;
    }
    bool_calculator_property& tilt_correction() { return flag(0); }
    double_calculator_property& begin() { return number(1); }
    double_calculator_property& end() { return number(2); }
    bool_calculator_property& noise_suppression() { return flag(3); }

    // A list of shared entries over the calculator's own properties, so a value set through a
    // temporary settings object stays in the calculator after the object is gone.
    std::vector<std::shared_ptr<calculators_properties>> entries;
};

// Counting starts at 1, so tens(3) is {10, 20, 30} and no position is 0.
std::vector<double> tens(std::size_t n) {
    std::vector<double> x;
    for (std::size_t i = 1; i <= n; ++i) x.push_back(10.0 * double(i));
    return x;
}

TEST(CalculatorToTss, PropertiesListTheFourSettingsWithTheirDefaults) {
    calculator_to_tss tss;
    settings s(tss);
    // Fatal on purpose: the loop below indexes four entries and would read past the end of a
    // shorter list.
    ASSERT_EQ(s.entries.size(), 4u);
    const std::vector<std::string> names = {"Tilt Correction", "Tilt Data Begin", "Tilt Data End", "Noise Suppression"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.entries[i]->name_, names[i]);
        EXPECT_EQ(s.entries[i]->display_prefix_, kelvora::kvostd::util::up::none);
    }
    EXPECT_TRUE(s.tilt_correction().get_value());
    EXPECT_EQ(s.begin().get_value(), 0.0);
    EXPECT_EQ(s.begin().get_unit(), "%");
    EXPECT_EQ(s.end().get_value(), 50.0);
    EXPECT_FALSE(s.noise_suppression().get_value());
    EXPECT_EQ(tss.spring_constant().get_value(), 1.0);
    EXPECT_EQ(tss.spring_constant().get_unit(), "N/m");
    EXPECT_EQ(tss.deflection_sensitivity().get_value(), 1.0);
    EXPECT_EQ(tss.deflection_sensitivity().get_unit(), "N/V");

    // A second call builds new entries over the same properties.
    settings again(tss);
    EXPECT_NE(again.entries[1], s.entries[1]);
    EXPECT_EQ(&again.begin(), &s.begin());
}

TEST(CalculatorToTss, WindowValidatorsKeepBeginAtOrBelowEndWithinZeroAndHundred) {
    struct validator_case {
        std::string name;
        double begin_before, end_before;
        bool set_begin;
        double requested, stored;
    };
    const std::vector<validator_case> cases = {
        {"begin above end", 0, 50, true, 60, 50},          {"end below begin", 0, 50, false, -5, 0},
        {"end above hundred", 0, 50, false, 150, 100},     {"begin below zero", 0, 50, true, -1, 0},
        {"end below raised begin", 20, 50, false, 10, 20}, {"inside the range", 0, 50, true, 25, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calculator_to_tss tss;
        settings s(tss);
        // Starting values go in before the value under test because the two limits depend on each
        // other: begin may not pass the current end, and end may not fall below the current begin.
        // With 20 and 50 in place, a requested end of 10 is stored as 20.
        s.begin().set_value(c.begin_before, false);
        s.end().set_value(c.end_before, false);
        auto& target = c.set_begin ? s.begin() : s.end();
        target.set_value(c.requested, true);
        EXPECT_EQ(target.get_value(), c.stored);
    }
    // The limits a line edit reads from the validators.
    calculator_to_tss tss;
    settings s(tss);
    // The arguments are the lowest and the largest finite double. Clamping them gives the limits
    // themselves: the current begin, here its default 0, and 100.
    EXPECT_EQ(s.end().validate(-1.7976931348623157e308), 0.0);
    EXPECT_EQ(s.end().validate(1.7976931348623157e308), 100.0);
}

TEST(CalculatorToTss, CutsBeforeTheFirstForceMaximum) {
    struct cut_case {
        std::string name;
        std::vector<double> y;
        std::size_t kept;
    };
    // With the first maximum at index m, m samples remain; with m = 0 nothing is cut. So {1, 3, 2,
    // 5, 4} has m = 3 and keeps 3, {2, 7, 7, 1} has m = 1 and keeps 1, and {5, 1, 2} keeps all 3.
    const std::vector<cut_case> cases = {
        {"maximum inside", {1, 3, 2, 5, 4}, 3},
        {"maximum first", {5, 1, 2}, 3},
        {"first of two equal maxima", {2, 7, 7, 1}, 1},
        {"maximum last", {1, 2, 3, 4}, 3},
        {"single sample", {4}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calculator_to_tss tss;
        settings s(tss);
        // Without the baseline the forces pass through unchanged and can be compared exactly.
        s.tilt_correction().set_value(false, false);
        tss.spring_constant().set_value(2.0, false);
        const auto x = tens(c.y.size());
        tss.tilt_correction(x, c.y, 0, phase::forward);
        ASSERT_EQ(tss.force().size(), c.kept);
        ASSERT_EQ(tss.separation().size(), c.kept);
        for (std::size_t j = 0; j < c.kept; ++j) {
            EXPECT_EQ(tss.force()[j], c.y[j]);
            // For the first case this is 10 - 1 / 2 = 9.5, then 20 - 3 / 2 = 18.5, then 30 - 2 / 2
            // = 29.
            EXPECT_EQ(tss.separation()[j], x[j] - c.y[j] / 2.0);
        }
    }
}

TEST(CalculatorToTss, EmptyInputKeepsThePreviousResults) {
    calculator_to_tss tss;
    tss.tilt_correction({1, 2, 3}, {3, 2, 1}, 0, phase::forward);
    // Plain auto makes copies here, so the later comparison is against a snapshot even if the
    // accessors return references into the calculator.
    const auto force = tss.force();
    const auto separation = tss.separation();
    ASSERT_EQ(force.size(), 3u);
    tss.tilt_correction({}, {1, 2}, 1, phase::forward);
    tss.tilt_correction({1, 2}, {}, 2, phase::forward);
    EXPECT_EQ(tss.force(), force);
    EXPECT_EQ(tss.separation(), separation);
}

TEST(CalculatorToTss, UnequalLengthsUseOnlyThePairedSamples) {
    calculator_to_tss tss;
    // Tilt correction stays on: the whole chain must stay within the shorter
    // input (checked under AddressSanitizer).
    tss.tilt_correction({10, 20, 30}, {3, 2, 1, 9, 9}, 0, phase::forward);
    EXPECT_EQ(tss.force().size(), 3u);
    EXPECT_EQ(tss.separation().size(), 3u);
    tss.clear_cache();
    tss.tilt_correction({10, 20, 30, 40, 50}, {3, 2}, 0, phase::forward);
    EXPECT_EQ(tss.force().size(), 2u);
    EXPECT_EQ(tss.separation().size(), 2u);

    // Fitted over the two paired samples (y = 4 + x); forces without a
    // position keep their value.
    calculator_to_tss full_window;
    // The window must span both paired samples. At the default end of 50, half of two samples is
    // one, and linear_fit gives zeros for a single point, so nothing would be subtracted.
    settings(full_window).end().set_value(100, false);
    std::vector<double> y = {5, 6, 7, 8};
    full_window.remove_tilt({1, 2}, y, 0, phase::forward);
    EXPECT_NEAR(y[0], 0.0, 1e-12);
    EXPECT_NEAR(y[1], 0.0, 1e-12);
    EXPECT_EQ(y[2], 7.0);
    EXPECT_EQ(y[3], 8.0);
}

// A curve whose force is far from straight, so that every window gives a
// different baseline.
struct curve {
    std::vector<double> x, y;
};
curve bent_curve(std::size_t n) {
    curve c;
    for (std::size_t i = 0; i < n; ++i) {
        c.x.push_back(1e-9 * double(i) + 3e-7);
        c.y.push_back(1e-9 * std::sin(0.37 * double(i)) + 2e-11 * double(i) * double(i));
    }
    return c;
}

// The expected result, built independently of the calculator's windowing: fits samples first to
// last, both included, and subtracts the line from the whole curve. last must be a valid index, as
// the range ends at last + 1.
std::vector<double> minus_fit_of(const curve& c, std::size_t first, std::size_t last) {
    const std::vector<double> wx(c.x.begin() + first, c.x.begin() + last + 1);
    const std::vector<double> wy(c.y.begin() + first, c.y.begin() + last + 1);
    const auto [intercept, slope] = linear_fit(wx, wy);
    std::vector<double> out(c.y.size());
    // The order of the two subtractions matters. The tests compare with exact equality, and y - (x
    // * slope + intercept) can round differently.
    for (std::size_t i = 0; i < c.y.size(); ++i) out[i] = c.y[i] - c.x[i] * slope - intercept;
    return out;
}

TEST(CalculatorToTss, RemoveTiltFitsTheWindowAndSubtractsFromTheWholeCurve) {
    struct window_case {
        double begin, end;
        std::size_t first, last;
    };
    // With 100 samples a percentage is also a sample count: the window runs from the truncated
    // begin to one before the truncated end, so 10 and 50 give 10 .. 49. For 30 and 30 that would
    // be 30 .. 29, which is empty, so it becomes 0 .. 29.
    const std::vector<window_case> cases = {
        {0, 50, 0, 49},   {10, 50, 10, 49}, {30, 30, 0, 29},  // an empty window starts at the first sample
        {29, 50, 28, 49},                                     // (29 * 0.01) * 100 is 28.999... and truncates
        {0, 100, 0, 99},
    };
    const curve c = bent_curve(100);
    for (const auto& w : cases) {
        SCOPED_TRACE(std::to_string(w.begin) + " .. " + std::to_string(w.end));
        calculator_to_tss tss;
        settings s(tss);
        // End is set before begin, because begin is limited by the current end; a begin above the
        // default 50 would otherwise be cut down to 50. The assertion below catches a begin that
        // was altered on its way in.
        s.end().set_value(w.end, false);
        s.begin().set_value(w.begin, false);
        ASSERT_EQ(s.begin().get_value(), w.begin);
        std::vector<double> y = c.y;
        tss.remove_tilt(c.x, y, 7, phase::forward);
        EXPECT_EQ(y, minus_fit_of(c, w.first, w.last));
    }
}

TEST(CalculatorToTss, NotANumberWindowBoundCountsAsZero) {
    // "nan" is a valid entry of the value fields and passes the clamping
    // validators; as a bound it must not reach an integer conversion.
    const curve c = bent_curve(100);
    calculator_to_tss tss;
    settings s(tss);
    s.begin().set_value(std::nan(""), false);
    // If the validator replaced the value, the calculator would never meet a NaN and the check
    // below would prove nothing.
    ASSERT_TRUE(std::isnan(s.begin().get_value()));
    std::vector<double> y = c.y;
    tss.remove_tilt(c.x, y, 0, phase::forward);
    EXPECT_EQ(y, minus_fit_of(c, 0, 49));

    calculator_to_tss empty_window;
    // An end that counts as 0 leaves no samples at all. The fallback to the first sample does not
    // help here, unlike for 30 .. 30, where the end still lies at 30.
    settings(empty_window).end().set_value(std::nan(""), false);
    y = c.y;
    empty_window.remove_tilt(c.x, y, 0, phase::forward);
    EXPECT_EQ(y, c.y) << "no window, no baseline";
}

TEST(CalculatorToTss, BaselineIsKeptPerLineAndPhaseUntilTheCacheIsCleared) {
    const curve c = bent_curve(100);
    calculator_to_tss tss;
    settings s(tss);

    std::vector<double> y = c.y;
    tss.remove_tilt(c.x, y, 3, phase::forward);
    const auto first_fit = minus_fit_of(c, 0, 49);
    ASSERT_EQ(y, first_fit);

    s.begin().set_value(10, true);
    struct kept_case {
        const char* name;
        std::uint64_t line;
        phase p;
        std::vector<double> expected;
    };
    const kept_case cases[] = {
        {"line 3 forward keeps its baseline", 3, phase::forward, first_fit},
        {"line 3 backward is a curve of its own", 3, phase::backward, minus_fit_of(c, 10, 49)},
        {"a new line is fitted with the new window", 4, phase::forward, minus_fit_of(c, 10, 49)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // remove_tilt works in place, so each case needs the untouched forces again.
        y = c.y;
        tss.remove_tilt(c.x, y, k.line, k.p);
        EXPECT_EQ(y, k.expected);
    }

    tss.clear_cache();
    y = c.y;
    tss.remove_tilt(c.x, y, 3, phase::forward);
    EXPECT_EQ(y, minus_fit_of(c, 10, 49));
}

TEST(CalculatorToTss, TiltCorrectionWorksOnTheCutCurveAndFollowsItsSettingEntry) {
    // The force rises to its maximum at the last sample, so 99 samples
    // remain; the window is 0 .. (0.5 * 99 = 49.5 -> 49) - 1.
    curve c = bent_curve(100);
    // The other forces stay near 2e-7 or below, so 1.0 is certainly the maximum and only this
    // sample is cut.
    c.y.back() = 1.0;
    curve cut{{c.x.begin(), c.x.end() - 1}, {c.y.begin(), c.y.end() - 1}};

    calculator_to_tss tss;
    settings s(tss);
    tss.spring_constant().set_value(0.5, false);
    tss.tilt_correction(c.x, c.y, 0, phase::forward);
    // A last index of 48 shows that the cut comes before the windowing: half of all 100 samples
    // would end the window at 49.
    const auto expected_force = minus_fit_of(cut, 0, 48);
    ASSERT_EQ(tss.force(), expected_force);
    // The separation is taken from the corrected force, not from the measured one; at a spring
    // constant of 0.5 the force counts double.
    for (std::size_t j = 0; j < cut.x.size(); ++j) EXPECT_EQ(tss.separation()[j], cut.x[j] - expected_force[j] / 0.5);

    s.tilt_correction().set_value(false, true);
    tss.tilt_correction(c.x, c.y, 0, phase::forward);
    EXPECT_EQ(tss.force(), cut.y);
}

TEST(CalculatorToTss, NoiseSuppressionSmoothsPositionsWhenTheCurveCarriesTheFit) {
    calculator_to_tss tss;
    settings s(tss);
    s.noise_suppression().set_value(true, false);
    s.tilt_correction().set_value(false, false);

    // Falling forces: nothing is cut and the separation is x + |y|.
    auto quartic = [](double t) { return (((2e-3 * t - 0.03) * t + 0.1) * t + 1.5) * t - 4.0; };
    std::vector<double> x, y;
    for (int j = 0; j < 8; ++j) {
        x.push_back(quartic(j + 1.0));
        y.push_back(-0.25 * j);
    }
    tss.tilt_correction(x, y, 0, phase::forward);
    ASSERT_EQ(tss.separation().size(), 8u);
    // Positions that already lie on a quartic in the sample number are reproduced by a
    // fourth-degree fit up to rounding. At the default spring constant of 1 the separation is then
    // x - y.
    for (std::size_t j = 0; j < 8; ++j) EXPECT_NEAR(tss.separation()[j], x[j] - y[j], 1e-9) << j;

    // Off the quartic, the positions change.
    x[3] += 1.0;
    tss.tilt_correction(x, y, 0, phase::forward);
    EXPECT_GT(std::abs(tss.separation()[3] - (x[3] - y[3])), 0.1);

    // Four samples before the maximum cannot carry the fit: kept as they are.
    tss.tilt_correction({1, 2, 3, 4, 5}, {1, 2, 3, 4, 9}, 1, phase::forward);
    EXPECT_EQ(tss.separation(), (std::vector<double>{1 - 1.0, 2 - 2.0, 3 - 3.0, 4 - 4.0}));
}

TEST(CalculatorToTss, ToDeflectionDividesBySpringConstant) {
    calculator_to_tss tss;
    tss.spring_constant().set_value(4.0, false);
    EXPECT_EQ(tss.to_deflection({8, -2, 0}), (std::vector<double>{2, -0.5, 0}));
    // A zero spring constant goes through to the floating-point division: 1 / 0 gives infinity and
    // 0 / 0 gives NaN, so the result is not finite rather than an error.
    tss.spring_constant().set_value(0.0, false);
    const auto d = tss.to_deflection({1, 0});
    EXPECT_TRUE(std::isinf(d[0]));
    EXPECT_TRUE(std::isnan(d[1]));
}

}  // namespace
