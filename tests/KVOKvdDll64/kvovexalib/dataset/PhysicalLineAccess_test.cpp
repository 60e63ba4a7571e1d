/*
 * Checks how lines of a data buffer are read and written in physical units through the signal
 * axis, index 2. The tests set a minimum and range on that axis, then compare converted values
 * with the raw integers behind them. A write also records the line's own axis, length, state and
 * the current line, and it may widen the signal axis, which re-quantises lines written earlier.
 * Handlers on the buffer's signals show which changes are announced and which stay quiet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVOKvdDll64/support/LogCapture.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/LineOperator.h"
#include "kvovexalib/dataset/PhysicalLineAccess.h"

namespace {

using namespace kelvora::kvovexalib::dataset;

// Samples run from -536870912 to 536870911, so the range covers 1073741823 steps and sample s
// reads as min + (s + 536870912) * range / 1073741823.
std::shared_ptr<CDataBuffer> MakeBuffer(std::uint64_t points, std::uint64_t lines, double min, double range) {
    auto buffer = std::make_shared<CDataBuffer>(16, points, lines, 0);
    buffer->SetAxisMin(2, min);
    buffer->SetAxisRange(2, range);
    return buffer;
}

// EXPECT_TRUE is used because an ASSERT macro returns without a value and would not compile in a
// function that returns a vector.
std::vector<int> Internal(const CDataBuffer& buffer, std::uint64_t line) {
    std::vector<int> out;
    EXPECT_TRUE(buffer.GetLine(line, out));
    return out;
}

// Everything SetLineReal may touch, for before/after comparisons.
struct Snapshot {
    std::vector<std::vector<int>> samples;
    std::vector<int> states;
    std::vector<std::vector<double>> line_axes;  // min, range, points
    double signal_min = 0.0;
    double signal_range = 0.0;
    std::uint64_t current_line = 0;

    explicit Snapshot(const CDataBuffer& b) : signal_min(b.GetAxisMin(2)), signal_range(b.GetAxisRange(2)) {
        current_line = b.GetCurrentLine();
        for (std::uint64_t line = 0; line < b.GetLines(); ++line) {
            samples.push_back(Internal(b, line));
            states.push_back(b.GetLineState(line));
            line_axes.push_back(
                {b.GetLineAxisMin(line), b.GetLineAxisRange(line), static_cast<double>(b.GetLinePoints(line))});
        }
    }
    // Doubles are compared exactly, so even an axis value rewritten with a rounding difference
    // makes two snapshots unequal.
    bool operator==(const Snapshot&) const = default;
};

// The handlers hold a reference to count, so count must outlive each emission that can still reach
// them.
void CountEmits(CDataBuffer& b, std::vector<tolvo::sigslot_connection>& keep, int& count) {
    keep.push_back(b.OnAxisMinChanged.connect([&count] { ++count; }));
    keep.push_back(b.OnAxisRangeChanged.connect([&count] { ++count; }));
    keep.push_back(b.OnLineChanged.connect([&count](CDataBuffer&, std::uint64_t) { ++count; }));
}

TEST(PhysicalLineAccessTest, GetLineRealConvertsWithTheSignalAxis) {
    auto buffer = MakeBuffer(3, 2, -1.0, 2.0);
    buffer->SetLine(0, {-536870912, 536870911, 0});
    const std::vector<double> line = GetLineReal(*buffer, 0);
    ASSERT_EQ(line.size(), 3u);
    EXPECT_EQ(line[0], -1.0);
    EXPECT_EQ(line[1], 1.0);
    // The middle sample 0 lies half a step above the centre: -1 + 2 * 536870912 / 1073741823 is
    // about 9.3e-10, not 0.
    EXPECT_NEAR(line[2], 9.3e-10, 0.05e-10);

    EXPECT_TRUE(GetLineReal(*buffer, 2).empty());
    buffer->SetLinePoints(1, 4);
    EXPECT_TRUE(GetLineReal(*buffer, 1).empty());
}

TEST(PhysicalLineAccessTest, ProcessedReadsFollowTheOperation) {
    auto buffer = MakeBuffer(4, 2, 0.0, 1073741823.0);  // one unit per step
    buffer->SetLine(0, {10, 20, 30, 41});
    buffer->SetLinePoints(0, 4);
    auto avg = CLineOperator::Create(LineOpID::Avg);
    const std::vector<double> processed = GetProcessedLineReal(*buffer, 0, *avg);
    ASSERT_EQ(processed.size(), 4u);
    // The samples average 25.25, so the first lies about 15 below and the last about 16 above it;
    // with one unit per step the result is 536870912 plus that offset.
    EXPECT_DOUBLE_EQ(processed[0], 536870912.0 - 15.0);
    EXPECT_DOUBLE_EQ(GetProcessedPixelReal(*buffer, 3, 0, *avg), 536870912.0 + 16.0);

    // Point at or beyond the valid length, or an operation without a result.
    buffer->SetLinePoints(0, 3);
    EXPECT_EQ(GetProcessedPixelReal(*buffer, 3, 0, *avg), 0.0);
    auto plain = CLineOperator::Create(LineOpID::Plain);
    EXPECT_TRUE(GetProcessedLineReal(*buffer, 0, *plain).empty());
    EXPECT_EQ(GetProcessedPixelReal(*buffer, 1, 0, *plain), 0.0);
    EXPECT_TRUE(GetProcessedLineReal(*buffer, 2, *avg).empty());

    // A line index out of range throws for a single pixel, whereas the whole-line read just above
    // returns empty.
    try {
        GetProcessedPixelReal(*buffer, 0, 2, *avg);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
}

TEST(PhysicalLineAccessTest, PixelOfALineOfValidLengthOne) {
    auto buffer = MakeBuffer(4, 1, -1.0, 2.0);
    buffer->SetLine(0, {123456789, 5, 6, 7});
    buffer->SetLinePoints(0, 1);
    // Exactly 0.0 cannot come from a converted sample on this axis, where samples -1 and 0 read as
    // about -9.3e-10 and 9.3e-10, so it stands for the missing difference.
    EXPECT_EQ(GetProcessedPixelReal(*buffer, 0, 0, *CLineOperator::Create(LineOpID::Diff)), 0.0);
    EXPECT_EQ(GetProcessedPixelReal(*buffer, 0, 0, *CLineOperator::Create(LineOpID::Raw)),
              GetLineReal(*buffer, 0).at(0));
}

TEST(PhysicalLineAccessTest, WritingValuesThatFitKeepsTheSignalAxis) {
    auto buffer = MakeBuffer(4, 3, 0.0, 1.0);
    std::vector<std::uint64_t> changed_lines;
    auto c = buffer->OnLineChanged.connect(
        [&changed_lines](CDataBuffer&, std::uint64_t line) { changed_lines.push_back(line); });

    SetLineReal(*buffer, 1, {0.0, 0.5});
    // 0.5 sits at position -0.5, which rounds away from zero.
    EXPECT_EQ(Internal(*buffer, 1), (std::vector<int>{-536870912, -1}));
    EXPECT_EQ(buffer->GetLinePoints(1), 2u);
    // The line's own axis comes from the written values, minimum 0 and range 0.5 - 0, while the
    // signal axis keeps 0 to 1.
    EXPECT_EQ(buffer->GetLineAxisMin(1), 0.0);
    EXPECT_EQ(buffer->GetLineAxisRange(1), 0.5);
    EXPECT_EQ(buffer->GetAxisMin(2), 0.0);
    EXPECT_EQ(buffer->GetAxisRange(2), 1.0);
    EXPECT_EQ(buffer->GetCurrentLine(), 1u);
    EXPECT_EQ(buffer->GetLineState(1), 3);
    EXPECT_EQ(changed_lines, std::vector<std::uint64_t>{1});
}

TEST(PhysicalLineAccessTest, WideningKeepsWrittenLinesUpToTheFirstUnwrittenOne) {
    auto buffer = MakeBuffer(4, 5, 0.0, 1.0);
    SetLineReal(*buffer, 0, {0.2, 0.7, 0.95});
    SetLineReal(*buffer, 2, {0.4});  // line 1 stays unwritten
    const std::vector<double> before0 = GetLineReal(*buffer, 0);
    const std::vector<int> before2 = Internal(*buffer, 2);

    std::vector<std::uint64_t> changed_lines;
    auto c = buffer->OnLineChanged.connect(
        [&changed_lines](CDataBuffer&, std::uint64_t line) { changed_lines.push_back(line); });
    SetLineReal(*buffer, 3, {3.0});

    // 0 halved stays 0, 3 doubled is 6.
    EXPECT_EQ(buffer->GetAxisMin(2), 0.0);
    EXPECT_EQ(buffer->GetAxisRange(2), 6.0);
    EXPECT_EQ(buffer->GetLineAxisMin(3), 0.0);
    EXPECT_EQ(buffer->GetLineAxisRange(3), 6.0);
    EXPECT_EQ(buffer->GetLinePoints(3), 1u);
    EXPECT_EQ(Internal(*buffer, 3), std::vector<int>{-1});
    EXPECT_EQ(buffer->GetCurrentLine(), 3u);
    // Re-quantising is quiet; only the written line is announced.
    EXPECT_EQ(changed_lines, std::vector<std::uint64_t>{3});

    const std::vector<double> after0 = GetLineReal(*buffer, 0);
    ASSERT_EQ(after0.size(), before0.size());
    const double step = 6.0 / 1073741823.0;
    // Re-quantising rounds the old values to the wider axis, so they match within one of its
    // steps, 6 / 1073741823.
    for (std::size_t i = 0; i < after0.size(); ++i) EXPECT_NEAR(after0[i], before0[i], step) << i;
    EXPECT_EQ(buffer->GetLineAxisRange(0), 0.95 - 0.2);
    // Beyond the first unwritten line the samples stay as they were.
    EXPECT_EQ(Internal(*buffer, 2), before2);
}

TEST(PhysicalLineAccessTest, WideningMovesBothEndsOutwards) {
    auto buffer = MakeBuffer(2, 1, -2.0, 1.0);  // max -1
    SetLineReal(*buffer, 0, {-3.0, -1.0});
    // The value -3 is below the old minimum, so the new one is -3 * 2 = -6. The maximum -1 is
    // halved to -0.5, since halving is what moves a negative end up, and the range is -0.5 + 6 =
    // 5.5.
    EXPECT_EQ(buffer->GetAxisMin(2), -6.0);
    EXPECT_EQ(buffer->GetAxisRange(2), 5.5);
    const std::vector<double> read = GetLineReal(*buffer, 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_NEAR(read[0], -3.0, 5.5 / 1073741823.0);
    EXPECT_NEAR(read[1], -1.0, 5.5 / 1073741823.0);
}

TEST(PhysicalLineAccessTest, ZeroSignalRangeStoresZeroAndLogsEachValue) {
    auto buffer = MakeBuffer(3, 1, 2.0, 0.0);
    buffer->SetLine(0, {5, 5, 5});
    kvokvd_test::LogCapture capture;
    // Both values equal the minimum, so nothing has to be widened, but a zero range gives no
    // position to divide out; each value then costs one log record.
    SetLineReal(*buffer, 0, {2.0, 2.0});
    EXPECT_EQ(Internal(*buffer, 0), (std::vector<int>{0, 0}));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.channel, "KvoStdLib");
        EXPECT_EQ(record.severity, 2);
    }
}

TEST(PhysicalLineAccessTest, RefusedWritesChangeNothing) {
    auto buffer = MakeBuffer(3, 2, 0.0, 1.0);
    SetLineReal(*buffer, 0, {0.1, 0.2, 0.3});
    buffer->SetLinePoints(1, 2);
    const Snapshot before(*buffer);
    std::vector<tolvo::sigslot_connection> keep;
    int emits = 0;
    CountEmits(*buffer, keep, emits);

    // An empty list returns without an exception and without an announcement.
    SetLineReal(*buffer, 1, {});
    struct Refused {
        std::uint64_t line;
        std::vector<double> values;
    };
    const Refused refused[] = {
        {2, {0.5}},                 // line = lines, values fit
        {2, {5.0}},                 // line = lines, values would widen
        {1, {0.1, 0.2, 0.3, 0.4}},  // points + 1, values fit
        {1, {0.1, 0.2, 0.3, 9.0}},  // points + 1, values would widen
    };
    // Fitting and widening values are both tried, since a bounds check placed after the widening
    // would leave the signal axis changed before it throws.
    for (const auto& r : refused) {
        try {
            SetLineReal(*buffer, r.line, r.values);
            ADD_FAILURE() << "no exception for line " << r.line;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
        }
    }
    EXPECT_TRUE(Snapshot(*buffer) == before);
    EXPECT_EQ(emits, 0);
}

}  // namespace
