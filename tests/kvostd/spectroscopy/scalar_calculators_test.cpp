#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_scalar_minimum.h"
#include "kvostd/spectroscopy/calculator_to_scalar_slope.h"
#include "kvostd/spectroscopy/find_contact_point.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::unit;
using line = data_buffer::data_line_physical;

line make_line(std::vector<double> values, std::int32_t unit_type) {
    line l;
    l.data_ = std::move(values);
    l.physical_.unit_.type_ = unit_type;
    return l;
}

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
    EXPECT_EQ(&minimum.name(), &calculator_to_scalar_minimum::class_name());
    EXPECT_EQ(slope.name(), "Slope");
}

TEST(ScalarCalculatorsTest, MinimumIsTheNegatedSmallestForceInTheForceUnit) {
    struct case_ {
        std::vector<double> y;
        double value;
    };
    calculator_to_scalar_minimum minimum;
    for (const auto& c : std::vector<case_>{{{3, -2, -2, 5}, 2}, {{1, 2, 3}, -1}, {{-1e-9}, 1e-9}}) {
        const auto r = calculate(minimum, make_line({0, 1, 2, 3}, unit::meter), make_line(c.y, unit::volt));
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.unit.type_, unit::volt);
        EXPECT_TRUE(r.fit_x.empty() && r.fit_y.empty());
    }
    // No forces: minus zero. The positions play no part, even when short.
    const auto empty = calculate(minimum, make_line({}, unit::meter), make_line({}, unit::newton));
    EXPECT_EQ(empty.value, 0.0);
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
    EXPECT_EQ(j2, 0u);
    calculator_to_scalar_slope slope;
    EXPECT_DOUBLE_EQ(calculate(slope, make_line(indices(10), unit::meter), make_line(step, unit::newton)).value,
                     4.5 / 82.5);
}

TEST(ScalarCalculatorsTest, SlopeOfCurvesTooShortForALineIsZero) {
    calculator_to_scalar_slope slope;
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
    const auto r = calculate(slope, make_line(x, unit::meter), make_line(y, unit::newton));
    EXPECT_TRUE(std::isnan(r.value));
    EXPECT_EQ(r.unit.type_, unit::newton_per_meter);
    EXPECT_TRUE(r.fit_x.empty() && r.fit_y.empty());
}

TEST(ScalarCalculatorsTest, PositionsBeyondTheLastForceAreIgnored) {
    const contact_ramp ramp;
    auto long_x = ramp.x;
    long_x.insert(long_x.end(), {-1.0, -1.0, -1.0});
    EXPECT_EQ(find_contact_point(long_x, ramp.y), find_contact_point(ramp.x, ramp.y));
    calculator_to_scalar_slope slope;
    EXPECT_EQ(calculate(slope, make_line(long_x, unit::meter), make_line(ramp.y, unit::newton)).value,
              calculate(slope, make_line(ramp.x, unit::meter), make_line(ramp.y, unit::newton)).value);
}

}  // namespace
