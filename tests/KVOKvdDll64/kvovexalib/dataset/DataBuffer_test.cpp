/*
 * Tests CDataBuffer, a grid of int samples arranged as lines of points, with three axes for the
 * whole buffer and a point axis of its own for each line. The DataBufferTest cases start from 4
 * points by 3 lines, and a SignalRecorder writes that buffer's signals into a shared log. A case
 * acts on the buffer, reads it back, and takes the log to check which notifications came and in
 * what order. Taking the log clears it, so several cases empty it once after their setup. The
 * other suites build their own buffers to cover destruction, small and large sample blocks, and
 * shapes too large to allocate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/LineOperator.h"

namespace {

using kelvora::kvovexalib::dataset::CDataBuffer;
using kelvora::kvovexalib::dataset::CLineOperator;
using kelvora::kvovexalib::dataset::LineOpID;
using Events = std::vector<std::string>;

// NaN compares unequal to everything, itself included, which decides both the change checks and
// the uniformity check below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records every notification of a buffer as a short text, in order. The log
// is shared with the slots, so it may outlive the recorder or the buffer.
class SignalRecorder {
public:
    explicit SignalRecorder(CDataBuffer& buffer) : events_(std::make_shared<Events>()) {
        auto events = events_;
        // Builds slots for the signals without arguments. The slot stores the bare pointer, so
        // pass string literals, which live as long as the program.
        auto note = [events](const char* what) { return [events, what] { events->push_back(what); }; };
        buffer.OnDestroy.add_slot(note("destroy"));
        buffer.OnNameChanged.add_slot([events](const std::string& name) { events->push_back("name " + name); });
        buffer.OnAxisNameChanged.add_slot(note("axis name"));
        buffer.OnAxisUnitChanged.add_slot(note("axis unit"));
        buffer.OnAxisMinChanged.add_slot(note("axis min"));
        buffer.OnAxisRangeChanged.add_slot(note("axis range"));
        buffer.OnResizing.add_slot(note("resizing"));
        buffer.OnResized.add_slot(note("resized"));
        buffer.OnDataReset.add_slot(note("data reset"));
        buffer.OnLineChanged.add_slot(
            [events](CDataBuffer&, std::uint64_t line) { events->push_back("line " + std::to_string(line)); });
    }

    // The events so far; clears the log.
    Events Take() {
        // Swapping empties the vector in place. The slots hold a pointer to this same vector, so
        // replacing the shared pointer instead would leave them writing to a log nobody reads.
        Events taken;
        taken.swap(*events_);
        return taken;
    }

    // Hands out shared ownership without clearing, for reading the log after the buffer is gone.
    std::shared_ptr<Events> log() const { return events_; }

private:
    std::shared_ptr<Events> events_;
};

// Returns the text of the out_of_range that f throws. If f throws nothing, the marker text comes
// back and fails the comparison with the expected message; an exception of another type passes
// through to the test.
std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "<no out_of_range>";
}

// Reads a line up to its valid length. A refused read is reported as a test failure, and the
// caller then compares against whatever is in out, which started empty.
std::vector<int> Line(const CDataBuffer& buffer, std::uint64_t line) {
    std::vector<int> out;
    EXPECT_TRUE(buffer.GetLine(line, out));
    return out;
}

class DataBufferTest : public ::testing::Test {
protected:
    // The arguments are save bits, points per line, lines and fill value. This member must stay
    // above recorder_, whose initializer dereferences it.
    std::shared_ptr<CDataBuffer> buffer_ = std::make_shared<CDataBuffer>(16, 4, 3, 0);
    SignalRecorder recorder_{*buffer_};
};

TEST_F(DataBufferTest, StartsWithItsShapeAndDefaults) {
    EXPECT_EQ(buffer_->GetPoints(), 4u);
    EXPECT_EQ(buffer_->GetLines(), 3u);
    EXPECT_EQ(buffer_->GetSaveBits(), 16u);
    EXPECT_EQ(buffer_->GetName(), "");
    EXPECT_EQ(buffer_->GetCurrentLine(), 0u);
    for (std::uint64_t line = 0; line < 3; ++line) {
        EXPECT_EQ(Line(*buffer_, line), std::vector<int>(4, 0));
        // State 0 is what a line has after construction, a reshaping Resize or Fill; the sample
        // and line writes tested below turn it into 3.
        EXPECT_EQ(buffer_->GetLineState(line), 0);
        EXPECT_EQ(buffer_->GetLinePoints(line), 4u);
    }
    EXPECT_EQ(buffer_->GetMaxLinePoints(), 4u);
}

TEST_F(DataBufferTest, ResizeToTheSameShapeKeepsEverything) {
    buffer_->SetSample(1, 0, 5);
    recorder_.Take();
    buffer_->Resize(4, 3, 9);
    EXPECT_TRUE(recorder_.Take().empty());
    EXPECT_EQ(Line(*buffer_, 0), (std::vector<int>{0, 5, 0, 0}));
    EXPECT_EQ(buffer_->GetLineState(0), 3);
}

TEST_F(DataBufferTest, ResizeToAnotherShapeStartsOver) {
    buffer_->SetAxisMin(0, 1.5);
    buffer_->SetAxisRange(0, 2.5);
    buffer_->SetSample(1, 2, 5);
    buffer_->SetLinePoints(1, 2);
    buffer_->SetLineAxisMin(1, 7.0);
    buffer_->SetName("height");
    buffer_->SetAxisName(2, "z");
    recorder_.Take();

    // Only the number of lines changes: still every sample is refilled.
    buffer_->Resize(4, 5, 7);
    EXPECT_EQ(recorder_.Take(), (Events{"resizing", "resized"}));
    EXPECT_EQ(buffer_->GetLines(), 5u);
    EXPECT_EQ(buffer_->GetCurrentLine(), 0u);
    for (std::uint64_t line = 0; line < 5; ++line) {
        EXPECT_EQ(Line(*buffer_, line), std::vector<int>(4, 7));
        EXPECT_EQ(buffer_->GetLineState(line), 0);
        EXPECT_EQ(buffer_->GetLinePoints(line), 4u);
        EXPECT_EQ(buffer_->GetLineAxisMin(line), 1.5);
        EXPECT_EQ(buffer_->GetLineAxisRange(line), 2.5);
    }
    EXPECT_TRUE(buffer_->HasUniformLineAxes());
    // Name, axes and save bits survive.
    EXPECT_EQ(buffer_->GetName(), "height");
    EXPECT_EQ(buffer_->GetAxisName(2), "z");
    EXPECT_EQ(buffer_->GetSaveBits(), 16u);

    // Changing only the points per line refills as well: the 7s from the previous shape must not
    // survive in the last line.
    buffer_->Resize(2, 5, 0);
    EXPECT_EQ(recorder_.Take(), (Events{"resizing", "resized"}));
    EXPECT_EQ(Line(*buffer_, 4), std::vector<int>(2, 0));
}

TEST_F(DataBufferTest, SetSampleNotifiesOnlyWhenTheCurrentLineMoves) {
    buffer_->SetSample(0, 0, 1);
    EXPECT_TRUE(recorder_.Take().empty());
    buffer_->SetSample(3, 2, 2);
    EXPECT_EQ(recorder_.Take(), (Events{"line 2"}));
    buffer_->SetSample(1, 2, 3);
    EXPECT_TRUE(recorder_.Take().empty());

    EXPECT_EQ(buffer_->GetCurrentLine(), 2u);
    EXPECT_EQ(buffer_->GetLineState(2), 3);
    EXPECT_EQ(buffer_->GetLineState(1), 0);
    // Arguments run point, line, value: point 3 received 2 and point 1 received 3, giving 0, 3, 0,
    // 2.
    EXPECT_EQ(Line(*buffer_, 2), (std::vector<int>{0, 3, 0, 2}));
}

// Sample and line accessors report a bad index with the vector text, axis accessors with the array
// text. Both texts are compared exactly, so a change in wording breaks this test.
TEST_F(DataBufferTest, BadIndexesThrowTheRuntimeTexts) {
    const std::string vector_text = "invalid vector<T> subscript";
    const std::string array_text = "invalid array<T, N> subscript";
    CDataBuffer& b = *buffer_;
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {vector_text, [&] { b.SetSample(4, 0, 1); }},     {vector_text, [&] { b.SetSample(0, 3, 1); }},
        {vector_text, [&] { b.GetLineState(3); }},        {vector_text, [&] { b.GetLinePoints(3); }},
        {vector_text, [&] { b.GetLineAxisMin(3); }},      {vector_text, [&] { b.GetLineAxisRange(3); }},
        {vector_text, [&] { b.SetLineAxisMin(3, 1.0); }}, {vector_text, [&] { b.SetLineAxisRange(3, 1.0); }},
        {vector_text, [&] { b.SetLinePoints(3, 1); }},    {array_text, [&] { b.GetAxisName(3); }},
        {array_text, [&] { b.GetAxisUnit(3); }},          {array_text, [&] { b.GetAxisMin(3); }},
        {array_text, [&] { b.GetAxisRange(3); }},         {array_text, [&] { b.SetAxisName(3, "x"); }},
        {array_text, [&] { b.SetAxisUnit(3, "m"); }},     {array_text, [&] { b.SetAxisMin(3, 1.0); }},
        {array_text, [&] { b.SetAxisRange(3, 1.0); }},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(ThrownText(calls[i].second), calls[i].first) << i;
    // A failing call changes nothing and announces nothing.
    EXPECT_TRUE(recorder_.Take().empty());
    EXPECT_EQ(b.GetCurrentLine(), 0u);
    for (std::uint64_t line = 0; line < 3; ++line) EXPECT_EQ(Line(b, line), std::vector<int>(4, 0));
}

TEST_F(DataBufferTest, SetLinePadsRefusesAndAlwaysNotifies) {
    // A short line is accepted and filled up with zeros: 4, 5 becomes 4, 5, 0, 0. The second write
    // hits the line that is already current and is still announced, unlike SetSample.
    EXPECT_TRUE(buffer_->SetLine(1, {4, 5}));
    EXPECT_EQ(Line(*buffer_, 1), (std::vector<int>{4, 5, 0, 0}));
    EXPECT_EQ(buffer_->GetCurrentLine(), 1u);
    EXPECT_EQ(buffer_->GetLineState(1), 3);
    EXPECT_TRUE(buffer_->SetLine(1, {6, 7, 8, 9}));
    EXPECT_EQ(recorder_.Take(), (Events{"line 1", "line 1"}));

    EXPECT_FALSE(buffer_->SetLine(2, {1, 2, 3, 4, 5}));
    EXPECT_FALSE(buffer_->SetLine(3, {1}));
    EXPECT_TRUE(recorder_.Take().empty());
    EXPECT_EQ(Line(*buffer_, 2), std::vector<int>(4, 0));
    EXPECT_EQ(buffer_->GetLineState(2), 0);
    EXPECT_EQ(buffer_->GetCurrentLine(), 1u);
}

TEST_F(DataBufferTest, SetLineQuietKeepsTheCurrentLineAndSilence) {
    EXPECT_TRUE(buffer_->SetLineQuiet(2, {1, 2}));
    EXPECT_FALSE(buffer_->SetLineQuiet(0, {1, 2, 3, 4, 5}));
    EXPECT_TRUE(recorder_.Take().empty());
    EXPECT_EQ(buffer_->GetCurrentLine(), 0u);
    EXPECT_EQ(buffer_->GetLineState(2), 3);
    EXPECT_EQ(Line(*buffer_, 2), (std::vector<int>{1, 2, 0, 0}));
}

TEST_F(DataBufferTest, GetLineReadsTheValidLengthOnly) {
    buffer_->SetLine(0, {1, 2, 3, 4});
    buffer_->SetLinePoints(0, 2);
    EXPECT_EQ(Line(*buffer_, 0), (std::vector<int>{1, 2}));
    // Length 0 is a readable, empty line, not an error.
    buffer_->SetLinePoints(0, 0);
    EXPECT_TRUE(Line(*buffer_, 0).empty());

    // The 99 shows that a refused read leaves the caller's vector untouched.
    std::vector<int> out{99};
    buffer_->SetLinePoints(0, 5);  // longer than the line: unreadable
    EXPECT_FALSE(buffer_->GetLine(0, out));
    EXPECT_FALSE(buffer_->GetLine(3, out));
    EXPECT_EQ(out, std::vector<int>{99});
    // SetLinePoints never notifies.
    EXPECT_EQ(recorder_.Take(), (Events{"line 0"}));
}

TEST_F(DataBufferTest, GetProcessedLineRunsTheOperationOnTheValidSamples) {
    buffer_->SetLine(0, {1, 4, 9, 16});
    // With three valid samples 1, 4, 9 the differences are 4 - 1 = 3 and 9 - 4 = 5, and the last
    // place holds 5 again. Had the fourth sample been used, the last value would be 16 - 9 = 7.
    buffer_->SetLinePoints(0, 3);
    auto diff = CLineOperator::Create(LineOpID::Diff);
    std::vector<int> out;
    ASSERT_TRUE(buffer_->GetProcessedLine(*diff, 0, out));
    EXPECT_EQ(out, (std::vector<int>{3, 5, 5}));

    // A line the operation cannot process reads as success with no values.
    auto plain = CLineOperator::Create(LineOpID::Plain);
    // out still holds the three values from the first operation, so this also checks that they are
    // cleared.
    ASSERT_TRUE(buffer_->GetProcessedLine(*plain, 0, out));
    EXPECT_TRUE(out.empty());

    // False is kept for lines that cannot be read: one that does not exist, and one whose valid
    // length of 5 exceeds the 4 points.
    EXPECT_FALSE(buffer_->GetProcessedLine(*diff, 3, out));
    buffer_->SetLinePoints(0, 5);
    EXPECT_FALSE(buffer_->GetProcessedLine(*diff, 0, out));
}

TEST_F(DataBufferTest, AxisSettersNotifyOnlyOnChange) {
    // Each setter is called twice with the same value, so twelve calls must leave six events. The
    // line axis setters report through the same axis min and axis range signals as the buffer
    // axes, and those events do not tell which axis or line changed.
    buffer_->SetAxisName(1, "y");
    buffer_->SetAxisName(1, "y");
    buffer_->SetAxisUnit(1, "m");
    buffer_->SetAxisUnit(1, "m");
    buffer_->SetAxisMin(2, 0.5);
    buffer_->SetAxisMin(2, 0.5);
    buffer_->SetAxisRange(2, 3.0);
    buffer_->SetAxisRange(2, 3.0);
    buffer_->SetLineAxisMin(1, 0.25);
    buffer_->SetLineAxisMin(1, 0.25);
    buffer_->SetLineAxisRange(1, 0.75);
    buffer_->SetLineAxisRange(1, 0.75);
    EXPECT_EQ(recorder_.Take(), (Events{"axis name", "axis unit", "axis min", "axis range", "axis min", "axis range"}));
    EXPECT_EQ(buffer_->GetAxisName(1), "y");
    EXPECT_EQ(buffer_->GetAxisUnit(1), "m");
    EXPECT_EQ(buffer_->GetAxisMin(2), 0.5);
    EXPECT_EQ(buffer_->GetAxisRange(2), 3.0);
    // The signal maximum is derived from axis 2 as minimum plus range: 0.5 + 3.0 = 3.5.
    EXPECT_EQ(buffer_->GetSignalMax(), 3.5);
    EXPECT_EQ(buffer_->GetLineAxisMin(1), 0.25);
    EXPECT_EQ(buffer_->GetLineAxisRange(1), 0.75);
}

// The setters skip a value equal to the stored one. A NaN is never equal to the stored NaN, so
// repeating it notifies again: six calls, six events.
TEST_F(DataBufferTest, NaNCountsAsAChangeEveryTime) {
    buffer_->SetAxisMin(2, kNaN);
    buffer_->SetAxisMin(2, kNaN);
    buffer_->SetAxisRange(0, kNaN);
    buffer_->SetAxisRange(0, kNaN);
    buffer_->SetLineAxisMin(0, kNaN);
    buffer_->SetLineAxisMin(0, kNaN);
    EXPECT_EQ(recorder_.Take(), (Events{"axis min", "axis min", "axis range", "axis range", "axis min", "axis min"}));
}

TEST_F(DataBufferTest, PointAxisMinAndRangeReachEveryLineAxis) {
    buffer_->SetAxisMin(0, 2.0);
    buffer_->SetAxisRange(0, 8.0);
    // Axes 1 and 2 get different values after axis 0, so the loop below would find 5.0 or 6.0 if
    // they reached the line axes too.
    buffer_->SetAxisMin(1, 5.0);
    buffer_->SetAxisRange(1, 6.0);
    buffer_->SetAxisMin(2, 5.0);
    buffer_->SetAxisRange(2, 6.0);
    buffer_->SetAxisName(0, "x");
    for (std::uint64_t line = 0; line < 3; ++line) {
        EXPECT_EQ(buffer_->GetLineAxisMin(line), 2.0);
        EXPECT_EQ(buffer_->GetLineAxisRange(line), 8.0);
    }
    // A line axis that differs is overwritten only when axis 0 really changes.
    buffer_->SetLineAxisMin(1, 4.0);
    buffer_->SetAxisMin(0, 2.0);
    EXPECT_EQ(buffer_->GetLineAxisMin(1), 4.0);
    buffer_->SetAxisMin(0, 3.0);
    EXPECT_EQ(buffer_->GetLineAxisMin(1), 3.0);
}

TEST_F(DataBufferTest, LineAxesCompareAndReset) {
    // A buffer without lines has nothing to compare and counts as uniform.
    EXPECT_TRUE(std::make_shared<CDataBuffer>(8, 5, 0, 0)->HasUniformLineAxes());
    EXPECT_TRUE(buffer_->HasUniformLineAxes());

    const std::vector<std::function<void(CDataBuffer&)>> differences = {
        [](CDataBuffer& b) { b.SetLinePoints(2, 1); },
        [](CDataBuffer& b) { b.SetLineAxisMin(1, 0.5); },
        [](CDataBuffer& b) { b.SetLineAxisRange(2, 0.5); },
    };
    for (std::size_t i = 0; i < differences.size(); ++i) {
        auto b = std::make_shared<CDataBuffer>(8, 4, 3, 0);
        differences[i](*b);
        EXPECT_FALSE(b->HasUniformLineAxes()) << i;
        b->ResetLineAxes();
        EXPECT_TRUE(b->HasUniformLineAxes()) << i;
    }

    // A NaN never matches, not even another NaN.
    buffer_->SetAxisMin(0, kNaN);
    EXPECT_FALSE(buffer_->HasUniformLineAxes());

    // Finite values reach the line axes again here, replacing the NaN, so the checks after the
    // reset can compare them.
    buffer_->SetAxisMin(0, 1.0);
    buffer_->SetAxisRange(0, 2.0);
    buffer_->SetLinePoints(0, 1);
    buffer_->SetLineAxisMin(2, 9.0);
    recorder_.Take();
    // The reset takes the length from the points per line and minimum and range from axis 0, and
    // does so silently, whereas SetLineAxisMin and SetLineAxisRange notify.
    buffer_->ResetLineAxes();
    EXPECT_TRUE(recorder_.Take().empty());
    EXPECT_EQ(buffer_->GetLinePoints(0), 4u);
    EXPECT_EQ(buffer_->GetLineAxisMin(2), 1.0);
    EXPECT_EQ(buffer_->GetLineAxisRange(2), 2.0);
}

TEST_F(DataBufferTest, FillResetsSamplesAndStatesOnly) {
    buffer_->SetLine(2, {1, 2, 3, 4});
    buffer_->SetLinePoints(2, 2);
    recorder_.Take();
    buffer_->Fill(-5);
    EXPECT_EQ(recorder_.Take(), (Events{"data reset"}));
    EXPECT_EQ(buffer_->GetCurrentLine(), 2u);
    EXPECT_EQ(buffer_->GetLineState(2), 0);
    EXPECT_EQ(buffer_->GetLinePoints(2), 2u);
    EXPECT_EQ(Line(*buffer_, 2), (std::vector<int>{-5, -5}));
    EXPECT_EQ(Line(*buffer_, 0), std::vector<int>(4, -5));
}

TEST_F(DataBufferTest, TrimCutsToTheLongestLineAxis) {
    buffer_->SetLine(1, {1, 2, 3, 4});
    for (std::uint64_t line = 0; line < 3; ++line) buffer_->SetLinePoints(line, 4);
    recorder_.Take();
    // The longest line already fills all 4 points, so the trim has nothing to cut and must not
    // announce a resize.
    buffer_->TrimToLongestLine();
    EXPECT_TRUE(recorder_.Take().empty());
    EXPECT_EQ(buffer_->GetPoints(), 4u);

    // Lengths 0, 3 and 1 give a new width of 3. Unlike Resize, the trim keeps the samples that
    // still fit.
    buffer_->SetLinePoints(0, 0);
    buffer_->SetLinePoints(1, 3);
    buffer_->SetLinePoints(2, 1);
    buffer_->TrimToLongestLine();
    EXPECT_EQ(recorder_.Take(), (Events{"resizing", "resized"}));
    EXPECT_EQ(buffer_->GetPoints(), 3u);
    EXPECT_EQ(Line(*buffer_, 1), (std::vector<int>{1, 2, 3}));
    // Line axes, states and the current line stay.
    EXPECT_EQ(buffer_->GetLinePoints(2), 1u);
    EXPECT_EQ(buffer_->GetLineState(1), 3);
    EXPECT_EQ(buffer_->GetCurrentLine(), 1u);
    // The cut lines are whole lines of the new width: a full-length write fits.
    EXPECT_TRUE(buffer_->SetLine(0, {7, 8, 9}));
    EXPECT_FALSE(buffer_->SetLine(0, {7, 8, 9, 10}));

    // With every length at 0 the longest line has no points, and the trim goes down to a width of
    // zero.
    for (std::uint64_t line = 0; line < 3; ++line) buffer_->SetLinePoints(line, 0);
    buffer_->TrimToLongestLine();
    EXPECT_EQ(buffer_->GetPoints(), 0u);
}

TEST_F(DataBufferTest, SetNameNotifiesWithTheNewName) {
    buffer_->SetName("Height");
    buffer_->SetName("Height");
    buffer_->SetSaveBits(7);  // no check, no notification
    EXPECT_EQ(recorder_.Take(), (Events{"name Height"}));
    EXPECT_EQ(buffer_->GetName(), "Height");
    EXPECT_EQ(buffer_->GetSaveBits(), 7u);
}

TEST_F(DataBufferTest, SlotsMayCallBackIntoTheBuffer) {
    // Every notification runs without the buffer's lock held; a slot that
    // reads the buffer would deadlock otherwise.
    CDataBuffer& b = *buffer_;
    // The slots record what they read back from the buffer, not what they were passed, so the list
    // shows that the new state is stored before the signal is raised.
    std::vector<std::string> seen;
    auto c1 = b.OnLineChanged.connect([&seen](CDataBuffer& source, std::uint64_t line) {
        std::vector<int> out;
        source.GetLine(line, out);
        seen.push_back("line " + std::to_string(source.GetCurrentLine()) + " " + std::to_string(out.at(0)));
    });
    auto c2 = b.OnResized.connect([&] { seen.push_back("points " + std::to_string(b.GetPoints())); });
    auto c3 = b.OnAxisMinChanged.connect([&] { seen.push_back(b.GetAxisMin(0) == 2.0 ? "min 2" : "min ?"); });
    // This slot writes as well as reads: it calls another setter, which raises a signal of its own
    // from inside the first notification.
    auto c4 = b.OnNameChanged.connect([&](const std::string&) { b.SetAxisName(0, b.GetName()); });
    auto c5 = b.OnDataReset.connect([&] { seen.push_back("state " + std::to_string(b.GetLineState(0))); });

    b.SetLine(2, {11});
    b.SetSample(0, 1, 12);
    b.Resize(5, 3, 0);
    b.SetAxisMin(0, 2.0);
    b.SetName("x");
    b.Fill(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"line 2 11", "line 1 12", "points 5", "min 2", "state 0"}));
    EXPECT_EQ(b.GetAxisName(0), "x");
}

TEST(DataBufferLifetimeTest, DestructionAnnouncesAndReleasesConnections) {
    auto buffer = std::make_shared<CDataBuffer>(16, 2, 2, 0);
    SignalRecorder recorder(*buffer);
    // Taken before the buffer is destroyed, so the destroy event can be read without going through
    // it.
    auto events = recorder.log();

    // A subscription handed to the buffer lives exactly as long as the buffer.
    tolvo::sigslot_unorderedslots::signal<void()> elsewhere;
    int calls = 0;
    buffer->AddConnection(elsewhere.connect([&calls] { ++calls; }));
    elsewhere.emit();
    EXPECT_EQ(calls, 1);

    // Drops the last reference and so runs the destructor here. The later emit must not reach the
    // slot, so the count stays at 1.
    buffer.reset();
    EXPECT_EQ(*events, (Events{"destroy"}));
    elsewhere.emit();
    EXPECT_EQ(calls, 1);
}

// Samples of one channel live in one block; small channels come from the
// heap, large ones (2 MiB and up) from a mapping of their own. Both kinds
// must serve lines of differing valid lengths and the trim at save.
struct StorageCase {
    const char* name;
    std::uint64_t points;
    std::uint64_t lines;
};

// GoogleTest finds this overload by argument type and prints the case name in messages instead of
// the raw bytes of the struct.
void PrintTo(const StorageCase& c, std::ostream* os) {
    *os << c.name;
}

class DataBufferStorageTest : public ::testing::TestWithParam<StorageCase> {};

int Sample(std::uint64_t line, std::uint64_t point) {
    return static_cast<int>(line * 100000 + point + 1);
}

TEST_P(DataBufferStorageTest, TrimKeepsTheFirstSamplesOfEveryLine) {
    const StorageCase& c = GetParam();
    CDataBuffer buffer(32, c.points, c.lines, 0);
    for (std::uint64_t l = 0; l < c.lines; ++l) {
        std::vector<int> line(c.points);
        for (std::uint64_t p = 0; p < c.points; ++p) line[p] = Sample(l, p);
        ASSERT_TRUE(buffer.SetLine(l, line));
    }
    // Lines edited to different lengths; the longest is two short of the
    // points per line, and one line has none.
    const std::uint64_t longest = c.points - 2;
    // Lines cycle through the longest, half and zero length. For 5 points that is 3, 2 and 0; for
    // 1500 points it is 1498, 750 and 0.
    const auto length = [&](std::uint64_t l) { return l % 3 == 0 ? longest : l % 3 == 1 ? c.points / 2 : 0; };
    for (std::uint64_t l = 0; l < c.lines; ++l) buffer.SetLinePoints(l, length(l));

    buffer.TrimToLongestLine();
    ASSERT_EQ(buffer.GetPoints(), longest);
    ASSERT_EQ(buffer.GetLines(), c.lines);
    for (std::uint64_t l = 0; l < c.lines; ++l) {
        std::vector<int> read;
        ASSERT_TRUE(buffer.GetLine(l, read));
        ASSERT_EQ(read.size(), length(l)) << "line " << l;
        // Every line keeps its first samples, also beyond its valid length.
        buffer.SetLinePoints(l, longest);
        ASSERT_TRUE(buffer.GetLine(l, read));
        for (std::uint64_t p = 0; p < longest; ++p) ASSERT_EQ(read[p], Sample(l, p)) << "line " << l << " point " << p;
    }

    // Writes after the trim stay within their line.
    const std::uint64_t last = c.lines - 1;
    ASSERT_TRUE(buffer.SetLine(1, {-1}));
    buffer.SetSample(longest - 1, last, -2);
    // This point was valid before the trim; now it is the first one past the line, and the bounds
    // check must use the new width.
    EXPECT_THROW(buffer.SetSample(longest, last, -3), std::out_of_range);
    std::vector<int> read;
    ASSERT_TRUE(buffer.GetLine(1, read));
    EXPECT_EQ(read.front(), -1);
    EXPECT_EQ(read.back(), 0);
    ASSERT_TRUE(buffer.GetLine(2, read));
    EXPECT_EQ(read.front(), Sample(2, 0));
    EXPECT_EQ(read.back(), Sample(2, longest - 1));
    ASSERT_TRUE(buffer.GetLine(last, read));
    EXPECT_EQ(read.back(), -2);
    EXPECT_EQ(read[longest - 2], Sample(last, longest - 2));

    buffer.Fill(5);
    ASSERT_TRUE(buffer.GetLine(last, read));
    EXPECT_EQ(read, std::vector<int>(longest, 5));
}

TEST_P(DataBufferStorageTest, NewShapesStartAtTheFill) {
    const StorageCase& c = GetParam();
    CDataBuffer buffer(32, 1, 1, 0);
    buffer.SetSample(0, 0, 9);
    buffer.Resize(c.points, c.lines, 0);
    std::vector<int> read;
    // First, middle and last line stand in for the rest: 0, 3, 6 for the small shape and 0, 200,
    // 400 for the large one.
    for (std::uint64_t l : {std::uint64_t{0}, c.lines / 2, c.lines - 1}) {
        ASSERT_TRUE(buffer.GetLine(l, read));
        EXPECT_EQ(read, std::vector<int>(c.points, 0));
    }
    // One more point per line forces a new shape with a nonzero fill, so memory that merely
    // happens to be zero cannot pass.
    buffer.Resize(c.points + 1, c.lines, -7);
    ASSERT_TRUE(buffer.GetLine(c.lines - 1, read));
    EXPECT_EQ(read, std::vector<int>(c.points + 1, -7));
}

// With 4-byte ints the first shape takes 5 * 7 * 4 = 140 bytes and the second 1500 * 401 * 4 =
// 2406000, just above the 2 MiB limit of 2097152. Shrinking the second shape can move it below
// that limit and lose the mapped case. The case names become test name suffixes and must be
// unique.
INSTANTIATE_TEST_SUITE_P(Shapes, DataBufferStorageTest,
                         ::testing::Values(StorageCase{"heap", 5, 7}, StorageCase{"mapped", 1500, 401}),
                         [](const ::testing::TestParamInfo<StorageCase>& info) { return info.param.name; });

// A shape that no memory can hold fails before anything changes: the buffer
// keeps its shape, samples and line axes.
TEST(DataBufferResizeTest, ShapesBeyondMemoryFailAndKeepTheBuffer) {
    constexpr std::uint64_t kBig = std::uint64_t{1} << 62;
    struct Case {
        std::uint64_t points;
        std::uint64_t lines;
        bool length_error;  // else bad_alloc
    };
    // In the third case each dimension alone is within the 64-bit range, but their product of 2^70
    // is not.
    const Case cases[] = {
        {1, kBig, true},                                            // more lines than a vector holds
        {kBig, 1, true},                                            // more points than a vector holds
        {std::uint64_t{1} << 40, std::uint64_t{1} << 30, false},    // the sample count overflows
        {(std::uint64_t{1} << 61) - 1, 1, false},                   // the byte count overflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.points) + " x " + std::to_string(c.lines));
        CDataBuffer buffer(32, 3, 2, 0);
        ASSERT_TRUE(buffer.SetLine(1, {4, 5, 6}));
        buffer.SetLinePoints(0, 2);
        // The two exception types are unrelated, so expecting the wrong one fails the test instead
        // of passing through a common base.
        if (c.length_error)
            EXPECT_THROW(buffer.Resize(c.points, c.lines, 0), std::length_error);
        else
            EXPECT_THROW(buffer.Resize(c.points, c.lines, 0), std::bad_alloc);
        EXPECT_EQ(buffer.GetPoints(), 3u);
        EXPECT_EQ(buffer.GetLines(), 2u);
        EXPECT_EQ(buffer.GetLinePoints(0), 2u);
        EXPECT_EQ(buffer.GetLineState(1), 3);
        EXPECT_EQ(Line(buffer, 1), (std::vector<int>{4, 5, 6}));
    }
}

}  // namespace
