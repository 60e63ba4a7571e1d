#include <gtest/gtest.h>

#include "kvostdlib/math/LuDeterminant.h"

namespace {

using kelvora::kvostdlib::math::LuDeterminant;

TEST(LuDeterminantTest, KnownDeterminants) {
    EXPECT_DOUBLE_EQ(LuDeterminant<3>({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}), 1.0);
    // One row exchange flips the sign, two restore it.
    EXPECT_DOUBLE_EQ(LuDeterminant<2>({{{0, 1}, {1, 0}}}), -1.0);
    EXPECT_DOUBLE_EQ(LuDeterminant<3>({{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}), 1.0);
    EXPECT_DOUBLE_EQ(LuDeterminant<3>({{{2, -3, 1}, {2, 0, -1}, {1, 4, 5}}}), 49.0);
    EXPECT_DOUBLE_EQ(LuDeterminant<2>({{{1, 2}, {3, 4}}}), -2.0);
}

TEST(LuDeterminantTest, AnExactlyZeroPivotMeansSingular) {
    // Column 0 is zero; elimination continues but the answer is 0.
    EXPECT_EQ(LuDeterminant<3>({{{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}}), 0.0);
    // Exactly dependent rows cancel to a zero pivot.
    EXPECT_EQ(LuDeterminant<3>({{{1, 2, 3}, {2, 4, 6}, {1, 1, 1}}}), 0.0);
}

}  // namespace
