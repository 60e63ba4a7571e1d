/*
 * Checks rounding down and up to the nearest table entry, scaled by the value's power of ten, and
 * the inputs that are handed back unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kvoqt/util/nice_numbers.h"

namespace {

using kelvora::kvoqt::util::nice_ceil;
using kelvora::kvoqt::util::nice_floor;
using kelvora::kvoqt::util::nice_numbers;

TEST(NiceNumbersTest, TableIsAscendingFromMinusTenToTen) {
    EXPECT_EQ(nice_numbers, (std::vector<double>{-10, -5, -2.5, -2, -1, 0, 1, 2, 2.5, 5, 10}));
}

TEST(NiceNumbersTest, RoundsToNiceNumbersOfTheValuesDecade) {
    struct nice_case {
        double value;
        double floor;
        double ceil;
    };
    // 0.037 is 3.7 times 0.01; the table entries around 3.7 are 2.5 and 5, which gives 0.025 and
    // 0.05. For -0.037 the neighbours of -3.7 are -5 and -2.5.
    const nice_case cases[] = {
        {0.037, 0.025, 0.05},
        {-0.037, -0.05, -0.025},  // the sign stays in the mantissa
        {7, 5, 10},
        {2.0004, 2, 2},  // within the tolerance both ways
        {1.9996, 2, 2},
        {0.13, 0.1, 0.2},
        {0.1925, 0.1, 0.2},
        {0.25, 0.25, 0.25},
        {1e-300 * 3, 2.5e-300, 5e-300},  // far decades still scale back
        {4.2e300, 2.5e300, 5e300},
        {0, 0, 0},
    };
    for (const nice_case& c : cases) {
        SCOPED_TRACE(c.value);
        // The tolerance is relative, as a fixed one would accept anything near 1e-300. For an
        // expected 0 it is 0 and demands an exact result.
        EXPECT_NEAR(nice_floor(c.value, nice_numbers), c.floor, std::abs(c.floor) * 1e-12);
        EXPECT_NEAR(nice_ceil(c.value, nice_numbers), c.ceil, std::abs(c.ceil) * 1e-12);
    }
}

TEST(NiceNumbersTest, NonFiniteValuesAndEmptyTablesLeaveTheValueUnchanged) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const double value : {inf, -inf}) {
        EXPECT_EQ(nice_floor(value, nice_numbers), value);
        EXPECT_EQ(nice_ceil(value, nice_numbers), value);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares unequal to itself, so EXPECT_EQ cannot be used here.
    EXPECT_TRUE(std::isnan(nice_floor(nan, nice_numbers)));
    EXPECT_TRUE(std::isnan(nice_ceil(nan, nice_numbers)));

    const std::vector<double> none;
    EXPECT_EQ(nice_floor(0.37, none), 0.37);
    EXPECT_EQ(nice_ceil(0.37, none), 0.37);
}

}  // namespace
