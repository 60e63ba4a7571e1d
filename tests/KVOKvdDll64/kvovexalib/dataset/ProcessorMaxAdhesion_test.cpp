/*
 * Exercises the max-adhesion processor, which finds the lowest value of a curve line, the abscissa
 * value at that place, and the running smallest and largest of these minima. A rig links the curve
 * and abscissa to the two outputs and shapes them. From there a test either connects the
 * processor, so that writing y sets off the calculation, or calls Calculate itself. The remaining
 * tests pin down what stays unchanged when a line, a link, the mode or the enabled flag rules out
 * a result, and what a reset or a clone keeps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVOKvdDll64/support/LogCapture.h"
#include "kvovexalib/dataset/ChannelLink.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/PhysicalLineAccess.h"
#include "kvovexalib/dataset/ProcessorMaxAdhesion.h"

namespace {

using namespace kelvora::kvovexalib::dataset;

constexpr double kAdhesionSteps = 1073741823.0;
// A signal axis on which every multiple of 2^-20 in [-512, 512) is a sample,
// so that the inputs reach the processor unrounded.
constexpr double kAdhesionExactMin = -512.0;
// The step count is 2^30 - 1, so dividing this range by it gives a step of exactly 2^-20. A value
// such as 0.5 then lies a whole number of steps above -512 and is not rounded, which the exact
// comparisons of the extremes rely on.
constexpr double kAdhesionExactRange = kAdhesionSteps / 1048576.0;

// Curve y in "N" against x in "m", and the two outputs, linked to a fresh
// max-adhesion processor whose outputs have been shaped.
struct MaxAdhesionRig {
    explicit MaxAdhesionRig(std::uint64_t lines = 2) {
        y = std::make_shared<CDataBuffer>(16, 5, lines, 0);
        x = std::make_shared<CDataBuffer>(16, 5, lines, 0);
        y->SetAxisUnit(2, "N");
        x->SetAxisUnit(2, "m");
        for (auto* input : {&y, &x}) {
            (*input)->SetAxisMin(2, kAdhesionExactMin);
            (*input)->SetAxisRange(2, kAdhesionExactRange);
        }
        // The outputs begin with one point and one line, so the sizes a test sees later come from
        // ResizeOutputs and not from these constructors.
        minimum = std::make_shared<CDataBuffer>(16, 1, 1, 0);
        position = std::make_shared<CDataBuffer>(16, 1, 1, 0);
        // Input 0 is the curve and input 1 the abscissa; output 0 is the minimum and output 1 the
        // position. The tests pick links by these numbers, so the order of the calls matters.
        processor.AddInputLink(CChannelLink(0, 0, y));
        processor.AddInputLink(CChannelLink(0, 1, x));
        processor.AddOutputLink(CChannelLink(1, 0, minimum));
        processor.AddOutputLink(CChannelLink(1, 1, position));
        processor.ResizeOutputs();
    }

    // Input 1 is not watched: x goes first.
    void Write(std::uint64_t line, const std::vector<double>& xs, const std::vector<double>& ys) {
        SetLineReal(*x, line, xs);
        SetLineReal(*y, line, ys);
    }

    std::shared_ptr<CDataBuffer> y, x, minimum, position;
    // Declared last and therefore destroyed first, while the rig still holds the buffers the
    // processor is linked to.
    CProcessorMaxAdhesion processor{0};
};

// The line's values, each within one step of the signal axis.
void ExpectAdhesionLine(const CDataBuffer& buffer, std::uint64_t line, const std::vector<double>& expected) {
    const std::vector<double> got = GetLineReal(buffer, line);
    // A size mismatch ends the helper here, before the loop could index past the shorter vector.
    // The calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    // The tolerance follows the buffer's own axis. With an axis range of 0 it is 0 as well, and
    // the values must match exactly.
    const double step = std::abs(buffer.GetAxisRange(2)) / kAdhesionSteps;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], step) << "value " << i;
}

// A line that received a result has state 3, and its buffer carries a unit taken from the inputs.
// State 0 together with an empty unit therefore shows that nothing was written.
void ExpectUntouched(const MaxAdhesionRig& rig, std::uint64_t line) {
    for (const auto& output : {rig.minimum, rig.position}) {
        EXPECT_EQ(output->GetLineState(line), 0);
        EXPECT_EQ(output->GetAxisUnit(2), "");
    }
}

TEST(ProcessorMaxAdhesionTest, IsMadeByTheFactory) {
    const auto processor = CProcessorBase::CreateByGuid("{1220F4A8-053A-494D-B28C-3635059D1530}", 4);
    // A null pointer and an object of another class both give null here, and the assertion then
    // ends the test before the pointer is used.
    ASSERT_NE(dynamic_cast<CProcessorMaxAdhesion*>(processor.get()), nullptr);
    EXPECT_EQ(processor->GetClassName(), "MaxAdhesion");
    EXPECT_EQ(processor->GetDisplayName(), "MaxAdhesion");
    EXPECT_EQ(processor->GetInstanceNumber(), 4u);
    EXPECT_TRUE(processor->OutputAxesFlag());
    EXPECT_EQ(processor->GetSectionName(), "ProcessorSet-{1220F4A8-053A-494D-B28C-3635059D1530}:4");
}

TEST(ProcessorMaxAdhesionTest, WritesTheMinimumItsPositionAndTheRunningExtremes) {
    MaxAdhesionRig rig;
    // The three points hold the line's own minimum, the smallest minimum so far and the largest
    // minimum so far.
    EXPECT_EQ(rig.minimum->GetPoints(), 3u);
    EXPECT_EQ(rig.position->GetPoints(), 1u);
    for (const auto& output : {rig.minimum, rig.position}) EXPECT_EQ(output->GetLines(), 2u);
    rig.processor.Connect();
    EXPECT_EQ(rig.processor.GetConnectionCount(), 3u);

    // Of the two equal minima the first wins.
    rig.Write(0, {10, 20, 30, 40, 50}, {0.5, -1.0, -3.0, -3.0, 2.0});
    ExpectAdhesionLine(*rig.position, 0, {30});
    // Both extremes start from 0. The minimum -3 lowers the smallest to -3, while the largest
    // stays 0 because -3 is not above it.
    ExpectAdhesionLine(*rig.minimum, 0, {-3, -3, 0});
    EXPECT_EQ(rig.position->GetAxisUnit(2), "m");
    EXPECT_EQ(rig.minimum->GetAxisUnit(2), "N");

    rig.Write(1, {7, 8}, {-1.0, 4.0});
    ExpectAdhesionLine(*rig.position, 1, {7});
    ExpectAdhesionLine(*rig.minimum, 1, {-1, -3, 0});
    EXPECT_EQ(rig.processor.GetMinimumOfMinima(), -3.0);
    EXPECT_EQ(rig.processor.GetMaximumOfMinima(), 0.0);
}

TEST(ProcessorMaxAdhesionTest, APositiveMinimumRaisesTheLargestMinimumFromZero) {
    MaxAdhesionRig rig;
    // The processor is not connected, so this write sets nothing off and the result comes from the
    // direct call. The minimum 1 at index 1 picks x = 6, raises the largest minimum to 1 and
    // leaves the smallest at 0.
    rig.Write(0, {5, 6}, {2.0, 1.0});
    rig.processor.Calculate(0, 0, 0);
    ExpectAdhesionLine(*rig.position, 0, {6});
    ExpectAdhesionLine(*rig.minimum, 0, {1, 0, 1});
}

TEST(ProcessorMaxAdhesionTest, LinesThatGiveNoResultChangeNothing) {
    struct Case {
        const char* what;
        std::vector<double> x;
        std::vector<double> y;
        int line;
        int mode;
        bool disable;
    };
    const std::vector<Case> cases = {
        {"minimum beyond the end of x", {1, 2, 3, 4}, {5, 4, 3, 2, 1}, 0, 0, false},
        {"line that cannot be read", {1, 2}, {2, 1}, 7, 0, false},
        {"mode other than 0", {1, 2}, {2, 1}, 0, 3, false},
        {"disabled", {1, 2}, {2, 1}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaxAdhesionRig rig;
        rig.Write(0, c.x, c.y);
        rig.processor.Enabled().SetValue(!c.disable);
        rig.processor.Calculate(c.line, 0, c.mode);
        ExpectUntouched(rig, 0);
        // The curves in the table all have a minimum of 1, which would raise this value from 0 if
        // the line were counted.
        EXPECT_EQ(rig.processor.GetMaximumOfMinima(), 0.0);
    }
}

TEST(ProcessorMaxAdhesionTest, AUnitChangeOfTheCurveResetsOutputsAndExtremes) {
    MaxAdhesionRig rig;
    rig.processor.Connect();
    rig.Write(0, {10, 20, 30, 40, 50}, {0.5, -1.0, -3.0, -3.0, 2.0});
    // Makes sure there is a result to lose; otherwise the zeros checked below could be left over
    // from the start.
    ASSERT_NE(rig.minimum->GetAxisRange(2), 0.0);

    rig.y->SetAxisUnit(2, "V");
    for (const auto& output : {rig.minimum, rig.position}) {
        EXPECT_EQ(output->GetLineState(0), 0);
        EXPECT_EQ(output->GetAxisMin(2), 0.0);
        EXPECT_EQ(output->GetAxisRange(2), 0.0);
        std::vector<int> samples;
        ASSERT_TRUE(output->GetLine(0, samples));
        for (int s : samples) EXPECT_EQ(s, 0);
    }
    EXPECT_EQ(rig.processor.GetMinimumOfMinima(), 0.0);

    // The extremes start again from 0: -1 is now the smallest minimum.
    rig.Write(1, {7, 8}, {-1.0, 4.0});
    ExpectAdhesionLine(*rig.minimum, 1, {-1, -1, 0});
    EXPECT_EQ(rig.minimum->GetAxisUnit(2), "V");

    // A unit change of the abscissa is not watched.
    rig.x->SetAxisUnit(2, "s");
    EXPECT_EQ(rig.minimum->GetLineState(1), 3);
}

TEST(ProcessorMaxAdhesionTest, AGrowingCurveReshapesBothOutputs) {
    MaxAdhesionRig rig(1);
    rig.processor.Connect();
    rig.x->Resize(5, 3, 0);
    rig.y->Resize(5, 3, 0);
    EXPECT_EQ(rig.minimum->GetPoints(), 3u);
    EXPECT_EQ(rig.position->GetPoints(), 1u);
    for (const auto& output : {rig.minimum, rig.position}) EXPECT_EQ(output->GetLines(), 3u);

    rig.Write(2, {10, 20, 30, 40, 50}, {0.5, -1.0, -3.0, -3.0, 2.0});
    ExpectAdhesionLine(*rig.position, 2, {30});
    ExpectAdhesionLine(*rig.minimum, 2, {-3, -3, 0});
}

TEST(ProcessorMaxAdhesionTest, AFailureInsideTheNotificationIsLoggedNotThrown) {
    MaxAdhesionRig rig;
    rig.processor.Connect();
    rig.position->Resize(1, 0, 0);

    kvokvd_test::LogCapture capture;
    EXPECT_NO_THROW(rig.Write(0, {10, 20}, {0.5, -1.0}));

    std::vector<kvokvd_test::CapturedRecord> records;
    // Records are filtered by channel, so messages from other sources do not disturb the count.
    for (const auto& record : capture.records())
        if (record.channel == std::optional<std::string>("MaxAdhesion")) records.push_back(record);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, 3);
    EXPECT_NE(records[0].message.find("invalid vector<T> subscript"), std::string::npos) << records[0].message;
    // The failure at the position leaves the minimum without a result too, although its buffer
    // could have taken one.
    EXPECT_EQ(rig.minimum->GetLineState(0), 0);
}

TEST(ProcessorMaxAdhesionTest, UnlinkedChannelsMakeConnectingAndWritingDoNothing) {
    {
        SCOPED_TRACE("input 0 without buffer");
        MaxAdhesionRig rig;
        // The link itself still exists and merely has no buffer. That makes Connect subscribe to
        // nothing and Calculate return quietly, whereas an absent link makes Calculate throw.
        rig.processor.GetInputLink(0).SetLinkedBuffer(nullptr);
        rig.processor.Connect();
        EXPECT_EQ(rig.processor.GetConnectionCount(), 0u);
        rig.processor.Calculate(0, 0, 0);
        ExpectUntouched(rig, 0);
    }
    for (std::size_t missing : {0u, 1u}) {
        SCOPED_TRACE("output without buffer: " + std::to_string(missing));
        MaxAdhesionRig rig;
        // The rig keeps its own pointer to the buffer, so the state of the unlinked output can
        // still be checked below.
        rig.processor.GetOutputLink(missing).SetLinkedBuffer(nullptr);
        rig.processor.Connect();
        kvokvd_test::LogCapture capture;
        rig.Write(0, {10, 20}, {0.5, -1.0});
        rig.y->SetAxisUnit(2, "V");
        rig.x->Resize(5, 4, 0);
        rig.y->Resize(5, 4, 0);
        for (const auto& output : {rig.minimum, rig.position}) EXPECT_EQ(output->GetLineState(0), 0);
        for (const auto& record : capture.records())
            EXPECT_NE(record.channel, std::optional<std::string>("MaxAdhesion"));
        // Reshaping still reaches the linked output.
        EXPECT_EQ((missing == 0 ? rig.position : rig.minimum)->GetLines(), 4u);
    }
    {
        SCOPED_TRACE("input 1 without buffer");
        MaxAdhesionRig rig;
        // The minimum could be found from y alone, yet without an abscissa buffer neither output
        // is written.
        rig.processor.GetInputLink(1).SetLinkedBuffer(nullptr);
        rig.processor.Connect();
        rig.Write(0, {10, 20}, {0.5, -1.0});
        ExpectUntouched(rig, 0);
    }
    {
        SCOPED_TRACE("too few outputs to connect");
        CProcessorMaxAdhesion processor(0);
        processor.AddInputLink(CChannelLink(0, 0, std::make_shared<CDataBuffer>(16, 5, 1, 0)));
        // One output link is too few, and Connect answers by making no subscription instead of
        // throwing.
        processor.AddOutputLink(CChannelLink(0, 1, std::make_shared<CDataBuffer>(16, 3, 1, 0)));
        processor.Connect();
        EXPECT_EQ(processor.GetConnectionCount(), 0u);
    }
}

TEST(ProcessorMaxAdhesionTest, ADirectCalculateWithTooFewLinksThrowsBeforeAnythingChanges) {
    CProcessorMaxAdhesion processor(0);
    auto y = std::make_shared<CDataBuffer>(16, 2, 1, 0);
    y->SetAxisMin(2, kAdhesionExactMin);
    y->SetAxisRange(2, kAdhesionExactRange);
    // The minimum of -2 would move the smallest minimum away from 0, so the check for 0 further
    // down shows that the throw comes before the extremes are updated.
    SetLineReal(*y, 0, {-2.0, 1.0});
    processor.AddInputLink(CChannelLink(0, 0, y));
    try {
        processor.Calculate(0, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    // Both inputs and the first output are present from here on, so the missing second output
    // alone causes the next throw.
    processor.AddInputLink(CChannelLink(0, 1, y));
    processor.AddOutputLink(CChannelLink(1, 0, std::make_shared<CDataBuffer>(16, 3, 1, 0)));
    EXPECT_THROW(processor.Calculate(0, 0, 0), std::out_of_range);
    EXPECT_EQ(processor.GetMinimumOfMinima(), 0.0);
    // Nothing is looked at while the mode is not the processor's own.
    EXPECT_NO_THROW(processor.Calculate(0, 0, 1));
}

TEST(ProcessorMaxAdhesionTest, ACloneKeepsTheExtremesAndLinksButNotTheSubscriptions) {
    MaxAdhesionRig rig;
    rig.processor.Connect();
    rig.Write(0, {10, 20, 30, 40, 50}, {0.5, -1.0, -3.0, -3.0, 2.0});
    // Disabling comes after the write, because a disabled processor would have computed no
    // extremes for the clone to take over.
    rig.processor.Enabled().SetValue(false);

    const auto clone_base = rig.processor.Clone();
    auto& clone = dynamic_cast<CProcessorMaxAdhesion&>(*clone_base);
    EXPECT_EQ(clone.GetMinimumOfMinima(), -3.0);
    EXPECT_FALSE(clone.Enabled().GetValue());
    EXPECT_EQ(clone.GetConnectionCount(), 0u);
    // The buffer pointers are equal, so the clone shares the output with the original and a result
    // from either one lands in the same lines.
    EXPECT_EQ(clone.GetOutputLink(1).GetLinkedBuffer(), rig.position);
}

}  // namespace
