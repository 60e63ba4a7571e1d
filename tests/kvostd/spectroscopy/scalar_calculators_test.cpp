/*
 * Tests the minimum and slope calculators and the contact point finder behind the slope, on curves
 * built in memory. Helpers turn plain vectors into lines with a unit and pass a pair of them,
 * positions and forces, to a calculator. The finder is checked against numbers worked out by hand
 * and against a second, plainer implementation that must agree with it exactly. Random curves come
 * from generators with fixed seeds, so a failing case comes back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_scalar_minimum.h"
#include "kvostd/spectroscopy/calculator_to_scalar_slope.h"
#include "kvostd/spectroscopy/find_contact_point.h"
#include "kvostd/spectroscopy/linear_fit.h"
#include "kvostd/spectroscopy/standard_deviation.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::unit;
using line = data_buffer::data_line_physical;

// Only the values and the unit are filled in; everything else in the line keeps its default.
line make_line(std::vector<double> values, std::int32_t unit_type) {
    line l;
    l.data_ = std::move(values);
    l.physical_.unit_.type_ = unit_type;
    return l;
}

// The calculator receives pointers to the two lines. Callers pass temporaries, which live just
// until the end of the calling expression, so the lines must not be used after that.
calculator_to_scalar::result calculate(calculator_to_scalar& calculator, const line& x, const line& y) {
    return calculator.calculate({&x, &y, 7});
}

std::vector<double> indices(std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<double>(i));
    return v;
}

// 0 ... 99.5 nm in 200 steps; no force before contact at 50 nm, 0.1 N/m
// after it, with Gaussian noise of 0.5 % of the largest force.
struct contact_ramp {
    static constexpr double contact = 50e-9;
    static constexpr double stiffness = 0.1;
    std::vector<double> x;
    std::vector<double> y;

    // The last position is 199 * 0.5 = 99.5 nm, so the largest force is 0.1 N/m * 49.5 nm = 4.95
    // nN and the noise has a standard deviation of about 0.025 nN. The noise is added only once
    // the ramp is complete, as its size is derived from the last position.
    contact_ramp() {
        for (int i = 0; i < 200; ++i) {
            x.push_back(i * 0.5e-9);
            y.push_back(x.back() < contact ? 0.0 : stiffness * (x.back() - contact));
        }
        std::mt19937 random(20240611);
        std::normal_distribution<double> noise(0.0, 0.005 * stiffness * (x.back() - contact));
        for (double& f : y) f += noise(random);
    }
};

TEST(ScalarCalculatorsTest, NamesAreFixedAndReachableWithoutAnInstance) {
    calculator_to_scalar_minimum minimum;
    calculator_to_scalar_slope slope;
    EXPECT_EQ(calculator_to_scalar_minimum::class_name(), "Minimum");
    // Compares addresses, not texts: name() must return a reference to the very object that
    // class_name() returns.
    EXPECT_EQ(&minimum.name(), &calculator_to_scalar_minimum::class_name());
    EXPECT_EQ(slope.name(), "Slope");
}

TEST(ScalarCalculatorsTest, MinimumIsTheNegatedSmallestForceInTheForceUnit) {
    struct case_ {
        std::vector<double> y;
        double value;
    };
    calculator_to_scalar_minimum minimum;
    // The smallest force may occur twice, and a curve with only positive forces gives a negative
    // result: the smallest of {1, 2, 3} is 1, so the value is -1.
    for (const auto& c : std::vector<case_>{{{3, -2, -2, 5}, 2}, {{1, 2, 3}, -1}, {{-1e-9}, 1e-9}}) {
        const auto r = calculate(minimum, make_line({0, 1, 2, 3}, unit::meter), make_line(c.y, unit::volt));
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.unit.type_, unit::volt);
        EXPECT_TRUE(r.fit_x.empty() && r.fit_y.empty());
    }
    // No forces: minus zero. The positions play no part, even when short.
    const auto empty = calculate(minimum, make_line({}, unit::meter), make_line({}, unit::newton));
    EXPECT_EQ(empty.value, 0.0);
    // Needed besides the comparison above, because 0.0 and -0.0 compare equal.
    EXPECT_TRUE(std::signbit(empty.value));
    EXPECT_EQ(empty.unit.type_, unit::newton);
    EXPECT_EQ(calculate(minimum, make_line({1}, unit::meter), make_line({4, -3, 2}, unit::newton)).value, 3.0);
}

TEST(ScalarCalculatorsTest, SlopeUnitIsNewtonPerMetreOnlyForMetresAndNewtons) {
    struct case_ {
        std::int32_t x_unit;
        std::int32_t y_unit;
        std::int32_t slope_unit;
    };
    const contact_ramp ramp;
    calculator_to_scalar_slope slope;
    for (const auto& c : std::vector<case_>{{unit::meter, unit::newton, unit::newton_per_meter},
                                            {unit::meter, unit::volt, unit::meter},
                                            {unit::volt, unit::newton, unit::meter}}) {
        // The units affect only the unit of the result. The slope itself comes out the same for
        // all three pairs, and any pair other than metres and newtons is labelled with metres.
        const auto r = calculate(slope, make_line(ramp.x, c.x_unit), make_line(ramp.y, c.y_unit));
        EXPECT_EQ(r.unit.type_, c.slope_unit) << c.x_unit << ", " << c.y_unit;
        EXPECT_NEAR(r.value, contact_ramp::stiffness, 0.02 * contact_ramp::stiffness);
        EXPECT_TRUE(r.fit_x.empty() && r.fit_y.empty());
    }
}

TEST(ScalarCalculatorsTest, ContactPointAndSlopeOfANoisyContactRamp) {
    const contact_ramp ramp;
    const auto [j, c] = find_contact_point(ramp.x, ramp.y);
    EXPECT_NEAR(c, contact_ramp::contact, 1e-9);
    // These two checks must end the test on failure, because x[j - 1] and x[j] are read next.
    ASSERT_GT(j, 0u);
    ASSERT_LT(j, ramp.x.size());
    // j is the first position at or beyond c.
    EXPECT_LT(ramp.x[j - 1], c);
    EXPECT_GE(ramp.x[j], c);

    calculator_to_scalar_slope slope;
    const auto r = calculate(slope, make_line(ramp.x, unit::meter), make_line(ramp.y, unit::newton));
    EXPECT_NEAR(r.value, contact_ramp::stiffness, 0.02 * contact_ramp::stiffness);
}

TEST(ScalarCalculatorsTest, FinderFallsBackWhereTheCurveGivesNoContactRegion) {
    // Ends below the noise level: the line is fitted from point 8 of 10,
    // through (8, 20) and (9, 0), and reaches zero at 9.
    const auto [j, c] = find_contact_point(indices(10), {0, 0, 0, 0, 0, 5, 10, 15, 20, 0});
    EXPECT_DOUBLE_EQ(c, 9.0);
    EXPECT_EQ(j, 9u);

    // Only the last point above the noise level: no line, no contact point,
    // and the slope takes the whole curve.
    const std::vector<double> step{0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const auto [j2, c2] = find_contact_point(indices(10), step);
    EXPECT_TRUE(std::isnan(c2));
    // No position compares as smaller than NaN, so there is none to step past and the index stays
    // 0.
    EXPECT_EQ(j2, 0u);
    calculator_to_scalar_slope slope;
    // The least-squares slope over all ten points. The positions have the mean 4.5 and squared
    // deviations that add up to 82.5; only the last force differs from zero, and it contributes (9
    // - 4.5) * 1 = 4.5.
    EXPECT_DOUBLE_EQ(calculate(slope, make_line(indices(10), unit::meter), make_line(step, unit::newton)).value,
                     4.5 / 82.5);
}

// The contact point as the finder's steps define it, each level found by
// its own scan from the end of the curve.
std::pair<std::uint64_t, double> contact_point_by_plain_scans(const std::vector<double>& x,
                                                              const std::vector<double>& y) {
    const std::size_t n = y.size();
    // Returns the index just after the last of the first count values that lies below the limit,
    // or 0 if there is none. A NaN never compares as below, so NaN values are passed over, and a
    // NaN limit gives 0.
    const auto after_last_below = [](const std::vector<double>& v, std::size_t count, double limit) {
        for (std::size_t i = count; i > 0; --i) {
            if (v[i - 1] < limit) return i;
        }
        return std::size_t{0};
    };
    std::size_t start = 0;
    if (n > 0) {
        // If the first force is NaN, max_element returns it, because nothing compares as greater.
        // Each level is then NaN and the start stays at 0. A NaN further along is skipped.
        const double largest = *std::max_element(y.begin(), y.end());
        double step = 0.1;
        // Looks for a level that leaves 75 % to 90 % of the points in the tail. The level is
        // computed afresh from the pass number and the latest step, not adjusted bit by bit: pass
        // 3 with the step -0.025 tries 0.8 + 0.075 = 0.875 of the largest force. If no pass
        // succeeds, the start found last is kept.
        for (int pass = 0; pass < 9; ++pass) {
            start = after_last_below(y, n, (0.8 - pass * step) * largest);
            const double tail = static_cast<double>(n - start);
            if (tail < 0.75 * static_cast<double>(n)) {
                step = 0.1;
            } else if (tail > 0.9 * static_cast<double>(n)) {
                step = -0.025;
            } else {
                break;
            }
        }
    }
    // A spread needs at least two points, so a shorter tail is replaced by the whole curve.
    if (n - start < 2) start = 0;
    const double tau = standard_deviation(std::span<const double>(y).subspan(start)) / 5.0;
    std::size_t fit_start = after_last_below(y, n, tau);
    // The last force lies below the noise level, which would leave nothing to fit, so the last
    // fifth is used: from point 8 when there are 10.
    if (fit_start == n) fit_start = static_cast<std::size_t>(0.8 * static_cast<double>(n));
    // The count is given for the positions because they may run on beyond the last force, and both
    // spans must have the same length.
    const auto [intercept, slope] = linear_fit(std::span<const double>(x).subspan(fit_start, n - fit_start),
                                               std::span<const double>(y).subspan(fit_start));
    // The position where the fitted line reaches zero force.
    const double c = -intercept / slope;
    return {after_last_below(x, n, c), c};
}

TEST(ScalarCalculatorsTest, ContactPointIsThatOfPlainScansForAnyLengthAndOddForces) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct case_ {
        std::string name;
        std::vector<double> y;
    };
    std::mt19937 random(20261215);
    std::normal_distribution<double> noise(0.0, 0.05);
    // No force over the first tenth, then a rise of 1 per point, with noise:
    // the tail of 75 % to 90 % of the points lies above a fraction of the
    // largest force that the search has to find.
    const auto noisy_ramp = [&](std::size_t n) {
        std::vector<double> y(n);
        for (std::size_t i = 0; i < n; ++i) {
            // For 64 points the rise begins after 6.4, so point 10 has a force of 3.6 before
            // noise.
            const double d = static_cast<double>(i) - 0.1 * static_cast<double>(n);
            y[i] = (d > 0.0 ? d : 0.0) + noise(random);
        }
        return y;
    };
    std::vector<case_> cases;
    // Every remainder of the length by a few lanes, short and long.
    for (const std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 13u, 64u, 255u, 2001u}) {
        const std::vector<double> ramp = noisy_ramp(n);
        cases.push_back({"noisy ramp of " + std::to_string(n), ramp});
        // The smallest or the largest force in each quarter and at either end.
        const double top = 0.9 * static_cast<double>(n);
        // One outlier lies far below the ramp and the other above its top: for 64 points the top
        // is 57.6 and the outlier 87.4. For very short curves several of the indices coincide,
        // which merely repeats a case.
        for (const double outlier : {-10.0, 1.5 * top + 1.0}) {
            for (const std::size_t i : {std::size_t{0}, n / 4, n / 2, 3 * n / 4, n - 1}) {
                std::vector<double> odd = ramp;
                odd[i] = outlier;
                cases.push_back(
                    {"ramp of " + std::to_string(n) + " with " + std::to_string(outlier) + " at " + std::to_string(i),
                     odd});
            }
        }
    }
    std::vector<double> holes = noisy_ramp(255);
    for (const std::size_t i : {0u, 63u, 64u, 127u, 200u, 254u}) holes[i] = nan;
    cases.push_back({"NaN forces, the first among them", holes});
    // With a number in first place the largest force is a number again, so this case goes through
    // the level search that the case before it cannot use.
    holes[0] = 0.0;
    cases.push_back({"NaN forces after the first", holes});
    cases.push_back({"falling forces", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}});
    cases.push_back({"equal forces", std::vector<double>(11, 2.0)});
    cases.push_back({"signed zeros and a rise", {0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 1, 2, 3, 4}});

    for (const auto& c : cases) {
        // Positions that run back and forth, so a wrong index shows in j.
        std::vector<double> x = indices(c.y.size());
        // Every third position moves back behind its predecessor: 0, 1, 2, 3, 4 becomes 0, -0.5,
        // 2, 3, 2.5.
        for (std::size_t i = 1; i < x.size(); i += 3) x[i] -= 1.5;
        const auto [j, contact] = find_contact_point(x, c.y);
        const auto [plain_j, plain_contact] = contact_point_by_plain_scans(x, c.y);
        EXPECT_EQ(j, plain_j) << c.name;
        // NaN is not equal to itself, so this outcome needs its own check. The other branch asks
        // for exact equality, so any change to the finder that rounds differently will show up
        // here.
        if (std::isnan(plain_contact)) {
            EXPECT_TRUE(std::isnan(contact)) << c.name;
        } else {
            EXPECT_EQ(contact, plain_contact) << c.name;
        }
    }
}

TEST(ScalarCalculatorsTest, SlopeOfCurvesTooShortForALineIsZero) {
    calculator_to_scalar_slope slope;
    // The finder throws for an empty curve, as the next test shows, yet the slope calculator must
    // answer 0 with the usual unit.
    for (const std::size_t n : {0u, 1u}) {
        const auto r = calculate(slope, make_line(indices(n), unit::meter), make_line(indices(n), unit::newton));
        EXPECT_EQ(r.value, 0.0) << n << " points";
        EXPECT_EQ(r.unit.type_, unit::newton_per_meter);
    }
}

TEST(ScalarCalculatorsTest, PositionsShorterThanForcesAreRejectedWithoutReadingPastThem) {
    const std::vector<double> x{0, 1, 2};
    const std::vector<double> y{0, 1, 2, 3};
    try {
        find_contact_point(x, y);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    EXPECT_THROW(find_contact_point({}, {}), std::out_of_range);

    calculator_to_scalar_slope slope;
    // The same curve that makes the finder throw gives NaN here. The exception does not reach the
    // caller, and the unit is still set.
    const auto r = calculate(slope, make_line(x, unit::meter), make_line(y, unit::newton));
    EXPECT_TRUE(std::isnan(r.value));
    EXPECT_EQ(r.unit.type_, unit::newton_per_meter);
    EXPECT_TRUE(r.fit_x.empty() && r.fit_y.empty());
}

TEST(ScalarCalculatorsTest, PositionsBeyondTheLastForceAreIgnored) {
    const contact_ramp ramp;
    auto long_x = ramp.x;
    // The extra positions lie below the contact point. If the scan from the end included them, the
    // index would land behind the last force.
    long_x.insert(long_x.end(), {-1.0, -1.0, -1.0});
    EXPECT_EQ(find_contact_point(long_x, ramp.y), find_contact_point(ramp.x, ramp.y));
    calculator_to_scalar_slope slope;
    EXPECT_EQ(calculate(slope, make_line(long_x, unit::meter), make_line(ramp.y, unit::newton)).value,
              calculate(slope, make_line(ramp.x, unit::meter), make_line(ramp.y, unit::newton)).value);
}

}  // namespace
