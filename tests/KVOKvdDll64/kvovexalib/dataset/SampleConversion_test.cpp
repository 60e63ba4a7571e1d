/*
 * Checks the arithmetic between physical values, internal samples and raw 32-bit integers.
 * Internal samples run from -536870912 to 536870911, which is 1073741823 steps across a signal
 * span. Physical values are placed on that scale by a SignalSpan, which ReadSignalSpan takes from
 * a buffer, while raw values differ from internal ones by a factor of four.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/SampleConversion.h"

namespace {

using namespace kelvora::kvovexalib::dataset;

const double kSampleNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct TruncatingCase {
    double value;
    SignalSpan span;
    int expected;
};

// The position is the fraction of the span times 1073741823, minus 536870912. For 0.25 that is
// -268435456.25, cut to -268435456. An infinite position is clamped to an end, but one that is not
// a number gives 0.
TEST(SampleConversionTest, PhysicalToInternalTruncatesAndClamps) {
    const SignalSpan unit{0.0, 1.0};
    const TruncatingCase cases[] = {
        {0.0, unit, -536870912},
        {1.0, unit, 536870911},
        {0.5, unit, 0},  // -0.5 truncates toward zero
        {0.25, unit, -268435456},
        {-1.0, unit, -536870912},
        {2.0, unit, 536870911},
        {-kInf, unit, -536870912},
        {kInf, unit, 536870911},
        // No finite position: 0 instead of an undefined cast.
        {0.0, {0.0, 0.0}, 0},
        {5.0, {5.0, 5.0}, 0},
        {0.5, {kSampleNaN, kSampleNaN}, 0},
        {0.5, {kSampleNaN, 1.0}, 0},
        {kSampleNaN, unit, 0},
        {0.5, {-kInf, kInf}, 0},
        {kInf, {0.0, kInf}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhysicalToInternal(c.value, c.span), c.expected)
            << c.value << " in [" << c.span.min << ", " << c.span.max << "]";
}

TEST(SampleConversionTest, PhysicalToInternalRoundedRoundsHalvesAwayFromZero) {
    EXPECT_EQ(PhysicalToInternalRounded(5.0, {0.0, 10.0}), -1);  // position -0.5
    EXPECT_EQ(PhysicalToInternalRounded(0.0, {0.0, 1.0}), -536870912);
    // For 1.5 the position is 1073741822.5, which rounds up to the value below.
    EXPECT_EQ(PhysicalToInternalRounded(1.0, {0.0, 1.0}), 536870911);
    // Not clamped: a value beyond the axis leaves the sample range.
    EXPECT_EQ(PhysicalToInternalRounded(1.5, {0.0, 1.0}), 1073741823);
}

TEST(SampleConversionTest, InternalToPhysical) {
    EXPECT_EQ(InternalToPhysical(-536870912, {0.0, 1.0}), 0.0);
    EXPECT_EQ(InternalToPhysical(536870911, {0.0, 1.0}), 1.0);
    EXPECT_EQ(InternalToPhysical(-536870912, {-1.0, 1.0}), -1.0);
    EXPECT_EQ(InternalToPhysical(536870911, {-1.0, 1.0}), 1.0);
    // The physical midpoint lies half a step below internal 0.
    EXPECT_NEAR(InternalToPhysical(0, {-1.0, 1.0}), 9.3e-10, 0.05e-10);
}

// Raw to internal divides by four and rounds down, so -5 gives -2, not -1. The way back multiplies
// by four, and the lost remainder turns 2147483647 into 2147483644.
TEST(SampleConversionTest, RawAndInternal) {
    EXPECT_EQ(RawToInternal(5), 1);
    EXPECT_EQ(RawToInternal(-1), -1);
    EXPECT_EQ(RawToInternal(-5), -2);
    EXPECT_EQ(RawToInternal(std::numeric_limits<int>::min()), -536870912);
    EXPECT_EQ(RawToInternal(std::numeric_limits<int>::max()), 536870911);
    EXPECT_EQ(InternalToRaw(-1), -4);
    EXPECT_EQ(InternalToRaw(536870911), 2147483644);
    EXPECT_EQ(InternalToRaw(-536870912), std::numeric_limits<int>::min());
}

TEST(SampleConversionTest, ReadSignalSpanTakesTheSignalAxis) {
    auto buffer = std::make_shared<CDataBuffer>(16, 1, 1, 0);
    buffer->SetAxisMin(2, -2.0);
    buffer->SetAxisRange(2, 5.0);
    // A different minimum on axis 0 would expose a read from the wrong axis.
    buffer->SetAxisMin(0, 100.0);
    const SignalSpan span = ReadSignalSpan(*buffer);
    EXPECT_EQ(span.min, -2.0);
    // The maximum is minimum plus range: -2 + 5.
    EXPECT_EQ(span.max, 3.0);
}

}  // namespace
