// The channel data exports: lines and samples in raw and physical form, with
// line operations, and what their failures leave behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ChannelExportFixture.h"

namespace {

using kvokvd_test::LastError;
using kvokvd_test::ReportsMessage;
using ::testing::DoubleEq;
using ::testing::DoubleNear;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using DataExportTest = kvokvd_test::ChannelExportTest;

// The low two bits of this pattern are 10, so an unprocessed raw sample, which is a multiple of
// four, cannot be mistaken for it.
constexpr std::int32_t kUntouched = 0x5A5A5A5A;

// The default of eight is twice the four points of a line, so a getter that writes past the line's
// valid length spoils elements the tests still compare.
std::vector<std::int32_t> Untouched(std::size_t n = 8) {
    return std::vector<std::int32_t>(n, kUntouched);
}

// Internal samples span 30 bits, from -536870912 to 536870911. Times four they reach the bottom of
// the 32-bit range, but at the top they stop at 2147483644.
TEST_F(DataExportTest, RawLinesAreInternalSamplesTimesFour) {
    // Stored through the channel object, so the getter is checked without relying on the raw
    // setter.
    ASSERT_TRUE(Channel0().SetLine(0, {-536870912, 536870911, 1, -1}));
    std::int32_t out[kPoints] = {};
    GetChannelData_LineRaw(handle_, 0, 0, 0, 0, out);
    EXPECT_THAT(out, ElementsAre(-2147483648, 2147483644, 4, -4));

    // Raw values lose their two low bits, rounding towards minus infinity.
    const std::int32_t line[kPoints] = {7, -7, 2147483647, -2147483647 - 1};
    // 7 is stored as 1 and reads back as 4; -7 is stored as -2 and reads back as -8. Cutting
    // towards zero would give -4 instead.
    SetChannelData_LineRaw(handle_, 0, 0, 1, line);
    GetChannelData_LineRaw(handle_, 0, 0, 1, 0, out);
    EXPECT_THAT(out, ElementsAre(4, -8, 2147483644, -2147483648));
    // A line written through the export is in state 3, while an unwritten one is in state 0, as
    // RefusedWritesChangeNothing checks.
    EXPECT_EQ(Channel0().GetLineState(1), 3);
    EXPECT_EQ(LastError(), "");
}

// A value's position on the axis is scaled by 1073741823 and shifted down by 536870912, and only
// then loses its fraction, towards zero. On an axis from 0 to 1, 0.5 gives 536870911.5 - 536870912
// = -0.5, stored as 0, and 0.75 gives 268435455.25, stored as 268435455.
TEST_F(DataExportTest, PhysicalLinesAreClampedToTheSignalAxisAndTruncated) {
    // The axis has to be in place before the write, because the conversion to internal samples
    // happens there and only integers are stored.
    SetChannelData_SignalAxisMin(handle_, 0, 0, 0.0);
    SetChannelData_SignalAxisRange(handle_, 0, 0, 1.0);
    const double line[kPoints] = {0.5, 2.0, -3.0, 0.75};
    SetChannelData_LineReal(handle_, 0, 0, 2, line);
    std::vector<int> stored;
    ASSERT_TRUE(Channel0().GetLine(2, stored));
    EXPECT_THAT(stored, ElementsAre(0, 536870911, -536870912, 268435455));

    double out[kPoints] = {};
    GetChannelData_LineReal(handle_, 0, 0, 2, 0, out);
    // The stored 0 reads back as 536870912 / 1073741823, slightly above 0.5. The clamped ends come
    // back exactly, and 0.75 within one step of the axis.
    EXPECT_THAT(out, ElementsAre(DoubleEq(0.5000000004656613), DoubleEq(1.0), DoubleEq(0.0),
                                 DoubleNear(0.75, 1.0 / 1073741823)));
    EXPECT_EQ(LastError(), "");
}

// With no signal range there is no physical position: the sample is 0.
TEST_F(DataExportTest, PhysicalWritesOntoAnEmptySignalRangeStoreZero) {
    SetChannelData_SignalAxisMin(handle_, 0, 0, 2.0);
    // Dividing by this range would give 0/0 for the 2.0 on the minimum and infinities for the
    // values on either side of it.
    SetChannelData_SignalAxisRange(handle_, 0, 0, 0.0);
    const double line[kPoints] = {2.0, 5.0, -5.0, 0.0};
    SetChannelData_LineReal(handle_, 0, 0, 0, line);
    SetChannelData_PixelReal(handle_, 0, 0, 1, 2, 7.0);
    std::vector<int> stored;
    ASSERT_TRUE(Channel0().GetLine(0, stored));
    EXPECT_THAT(stored, Each(0));
    ASSERT_TRUE(Channel0().GetLine(1, stored));
    EXPECT_THAT(stored, Each(0));
    EXPECT_EQ(LastError(), "");
}

// The line is stored once and read under several keys, so a getter that wrote its processed result
// back into the channel would spoil the next case.
TEST_F(DataExportTest, LineOperationsApplyOnTheWayOut) {
    // A straight line: removing the fitted line leaves zeros; the
    // differences are constant.
    const std::int32_t line[kPoints] = {400, 800, 1200, 1600};
    SetChannelData_LineRaw(handle_, 0, 0, 0, line);
    struct Case {
        std::int32_t key;
        std::vector<std::int32_t> raw;
    };
    // Key 1 subtracts the mean: (400 + 800 + 1200 + 1600) / 4 = 1000, so 400 becomes -600. Key 3
    // still gives four values, although four samples have only three steps between them.
    const Case cases[] = {
        {0, {400, 800, 1200, 1600}},
        {1, {-600, -200, 200, 600}},
        {2, {0, 0, 0, 0}},
        {3, {400, 400, 400, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<std::int32_t> out(kPoints);
        GetChannelData_LineRaw(handle_, 0, 0, 0, c.key, out.data());
        EXPECT_EQ(out, c.raw);
        // The pixel getter must agree with the line getter at each point. With key 1 the first
        // sample is -600 only if the operation has seen the whole line before the sample is
        // picked.
        for (std::uint64_t point = 0; point < kPoints; ++point) {
            EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, 0, point, c.key), c.raw[point]);
        }
    }
    EXPECT_EQ(LastError(), "");
}

TEST_F(DataExportTest, BadLineOperationKeysFailAndLeaveOutAlone) {
    for (const std::int32_t key : {6, 99, -1}) {
        SCOPED_TRACE(key);
        // Only the first sentence differs between line and pixel getters; the rest is shared. The
        // comparison is exact, so the text in brackets counts too.
        const std::string tail =
            " No line operation with given key. Key: " + std::to_string(key) + " (invalid map<K, T> key)";
        auto raw = Untouched();
        GetChannelData_LineRaw(handle_, 0, 0, 0, key, raw.data());
        EXPECT_EQ(LastError(), "Unable to get channel line." + tail);
        EXPECT_THAT(raw, Each(kUntouched));

        // 9.0 serves the physical buffers as kUntouched serves the raw ones.
        std::vector<double> real(8, 9.0);
        GetChannelData_LineReal(handle_, 0, 0, 0, key, real.data());
        EXPECT_EQ(LastError(), "Unable to get channel line." + tail);
        EXPECT_THAT(real, Each(9.0));

        // With no buffer to leave alone, a failed pixel getter returns 0, which is also a valid
        // sample; only the error text tells them apart.
        EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, 0, 0, key), 0);
        EXPECT_EQ(LastError(), "Unable to get channel pixel." + tail);
        EXPECT_EQ(GetChannelData_PixelReal(handle_, 0, 0, 0, 0, key), 0.0);
        EXPECT_EQ(LastError(), "Unable to get channel pixel." + tail);
    }
}

// kLines is one past the last line index. The raw and the physical getter both refuse it, but with
// different messages, and the raw one has no sentence naming the operation.
TEST_F(DataExportTest, LineGettersAtTheEndOfTheLines) {
    auto raw = Untouched();
    GetChannelData_LineRaw(handle_, 0, 0, kLines, 0, raw.data());
    EXPECT_EQ(LastError(), "invalid vector<T> subscript");
    std::vector<double> real(8, 9.0);
    GetChannelData_LineReal(handle_, 0, 0, kLines, 0, real.data());
    EXPECT_THAT(LastError(), ReportsMessage("Unable to get channel line. Unknown error"));
    EXPECT_THAT(raw, Each(kUntouched));
    EXPECT_THAT(real, Each(9.0));
}

// The raw getter always gives the line's valid length, zeros where the
// operation gave nothing; the physical one fails instead.
TEST_F(DataExportTest, LinesTheOperationCannotProcess) {
    // Three points per line are one too few for the line fit of key 2.
    SetChannelXYDimension(handle_, 0, 0, 3, 2);
    const std::int32_t line[3] = {40, 80, 400};
    SetChannelData_LineRaw(handle_, 0, 0, 0, line);

    auto raw = Untouched();
    GetChannelData_LineRaw(handle_, 0, 0, 0, 2, raw.data());  // a line fit needs four samples
    EXPECT_EQ(LastError(), "");
    EXPECT_THAT(raw, ElementsAre(0, 0, 0, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched));
    EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, 0, 1, 2), 0);
    EXPECT_EQ(LastError(), "");

    std::vector<double> real(8, 9.0);
    GetChannelData_LineReal(handle_, 0, 0, 0, 2, real.data());
    EXPECT_THAT(LastError(), ReportsMessage("Unable to get channel line. Unknown error"));
    EXPECT_THAT(real, Each(9.0));

    // A line whose valid length exceeds the points per line cannot be read:
    // zeros of that length, unprocessed or processed alike.
    Channel0().SetLinePoints(0, 5);
    for (const std::int32_t key : {0, 1}) {
        raw = Untouched();
        GetChannelData_LineRaw(handle_, 0, 0, 0, key, raw.data());
        EXPECT_EQ(LastError(), "");
        // Five zeros are written although the channel has three points per line, so the caller's
        // buffer must be sized by the line's valid length.
        EXPECT_THAT(raw, ElementsAre(0, 0, 0, 0, 0, kUntouched, kUntouched, kUntouched)) << "key " << key;
    }

    // A line with no valid samples has nothing to give.
    Channel0().SetLinePoints(1, 0);
    raw = Untouched();
    GetChannelData_LineRaw(handle_, 0, 0, 1, 0, raw.data());
    EXPECT_THAT(LastError(), ReportsMessage("Unable to get channel line. Unknown error"));
    EXPECT_THAT(raw, Each(kUntouched));
}

// The valid length can be below the points per line. Here samples 0 and 1 of four remain readable.
TEST_F(DataExportTest, LinesShorterThanThePointsReadTheirValidLength) {
    const std::int32_t line[kPoints] = {4, 8, 12, 16};
    SetChannelData_LineRaw(handle_, 0, 0, 0, line);
    Channel0().SetLinePoints(0, 2);
    auto raw = Untouched();
    GetChannelData_LineRaw(handle_, 0, 0, 0, 0, raw.data());
    EXPECT_THAT(raw, ElementsAre(4, 8, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched));
    EXPECT_EQ(LastError(), "");

    // Point 2 lies inside the four points but outside the valid length of two. The raw getter
    // reports an error, the physical one returns 0.0 with no error.
    EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, 0, 2, 0), 0);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to get channel pixel. Unknown error"));
    EXPECT_EQ(GetChannelData_PixelReal(handle_, 0, 0, 0, 2, 0), 0.0);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, kLines, 0, 0), 0);
    EXPECT_EQ(LastError(), "invalid vector<T> subscript");
    EXPECT_EQ(GetChannelData_PixelReal(handle_, 0, 0, kLines, 0, 0), 0.0);
    EXPECT_EQ(LastError(), "invalid vector<T> subscript");
}

TEST_F(DataExportTest, RefusedWritesChangeNothing) {
    int line_changes = 0;
    // Counts the channel's own line signal; a refused write must not raise it.
    Channel0().OnLineChanged.add_slot([&](auto&, std::uint64_t) { ++line_changes; });
    const std::int32_t raw[kPoints] = {4, 8, 12, 16};
    const double real[kPoints] = {1, 2, 3, 4};

    SetChannelData_LineRaw(handle_, 0, 0, kLines, raw);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel line. Unknown error"));
    SetChannelData_LineReal(handle_, 0, 0, kLines, real);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel line. Unknown error"));
    // Point kPoints is one past the end of an existing line, so here the point is refused, not the
    // line.
    SetChannelData_PixelRaw(handle_, 0, 0, 1, kPoints, 4);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel pixel. Unknown error"));
    SetChannelData_PixelReal(handle_, 0, 0, 1, kPoints, 1.0);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel pixel. Unknown error"));
    SetChannelData_PixelRaw(handle_, 0, 0, kLines, 0, 4);
    EXPECT_EQ(LastError(), "invalid vector<T> subscript");

    EXPECT_EQ(line_changes, 0);
    EXPECT_EQ(Channel0().GetCurrentLine(), 0u);
    for (std::uint64_t line = 0; line < kLines; ++line) {
        std::vector<int> stored;
        ASSERT_TRUE(Channel0().GetLine(line, stored));
        EXPECT_THAT(stored, Each(0));
        EXPECT_EQ(Channel0().GetLineState(line), 0);
    }
}

TEST_F(DataExportTest, SamplesAnnounceOnlyAMoveToAnotherLine) {
    std::vector<std::uint64_t> changed;
    DataSet().OnLineChanged.add_slot([&](auto&, auto&, auto&, std::uint64_t line) { changed.push_back(line); });

    SetChannelData_PixelRaw(handle_, 0, 0, 3, 1, 7);
    SetChannelData_PixelRaw(handle_, 0, 0, 5, 0, -7);
    SetChannelData_PixelRaw(handle_, 0, 0, 5, 2, 12);
    EXPECT_THAT(changed, ElementsAre(3u, 5u));
    EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, 3, 1, 0), 4);
    EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, 5, 0, 0), -8);
    EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, 5, 2, 0), 12);
    EXPECT_EQ(Channel0().GetLineState(5), 3);

    // Whole lines announce themselves every time.
    const std::int32_t line[kPoints] = {};
    SetChannelData_LineRaw(handle_, 0, 0, 5, line);
    EXPECT_THAT(changed, ElementsAre(3u, 5u, 5u));
    EXPECT_EQ(LastError(), "");
}

// On an axis from -1 to 1, the 9.0 is clamped to 1.0, stored as 536870911 and read in raw form as
// 2147483644. One step is 2 / 1073741823, the tolerance allowed for 0.5.
TEST_F(DataExportTest, PhysicalSamples) {
    SetChannelData_SignalAxisMin(handle_, 0, 0, -1.0);
    SetChannelData_SignalAxisRange(handle_, 0, 0, 2.0);
    SetChannelData_PixelReal(handle_, 0, 0, 4, 3, 0.5);
    SetChannelData_PixelReal(handle_, 0, 0, 4, 0, 9.0);
    EXPECT_NEAR(GetChannelData_PixelReal(handle_, 0, 0, 4, 3, 0), 0.5, 2.0 / 1073741823);
    EXPECT_EQ(GetChannelData_PixelReal(handle_, 0, 0, 4, 0, 0), 1.0);
    EXPECT_EQ(GetChannelData_PixelRaw(handle_, 0, 0, 4, 0, 0), 2147483644);
    EXPECT_EQ(LastError(), "");
}

}  // namespace
