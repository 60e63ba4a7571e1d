/*
 * Exercises the slope processor, which fits a straight line to the stretch of a curve between two
 * fractions of its peak and writes the ends of the stretch, the slope with its running extremes,
 * and the intercept. A rig links curve and abscissa to the three outputs and shapes them; a test
 * then connects the processor, so that writing y computes the line, or calls Calculate directly.
 * The fractions come from the RangeMin and RangeMax properties, whose clamping, coupling, cloning
 * and storage in a configuration section have tests of their own. Other tests cover resets,
 * resizing, missing links and failures inside a notification.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVOKvdDll64/support/LogCapture.h"
#include "kvostdlib/util/KVOConfig.h"
#include "kvovexalib/dataset/ChannelLink.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/PhysicalLineAccess.h"
#include "kvovexalib/dataset/ProcessorSlope.h"

namespace {

using kelvora::kvostdlib::util::CKVOConfig;
using namespace kelvora::kvovexalib::dataset;

constexpr double kSlopeSteps = 1073741823.0;
// A signal axis on which every multiple of 2^-20 in [-512, 512) is a sample,
// so that the inputs reach the processor unrounded and the expected results
// are exact.
constexpr double kSlopeExactMin = -512.0;
// Range divided by step count is exactly 2^-20. A curve value of 2.5, for example, lies (2.5 +
// 512) * 2^20 = 539492352 whole steps above the axis minimum, so storing it loses nothing.
constexpr double kSlopeExactRange = kSlopeSteps / 1048576.0;
// The number after the colon is the processor's instance number, so this name fits the processors
// built with 0 in the property tests.
const std::string kSection = "ProcessorSet-{AB0B4062-81AF-464B-A7F7-75B11891ACF8}:0";

// With this abscissa each x value equals its index, so the stretch ends, which are written as x
// values, can be read as places in the curve.
std::vector<double> Ramp(std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
    return x;
}

// Curve y in "N" against x in "m", and the three outputs, linked to a fresh
// slope processor whose outputs have been shaped.
struct SlopeRig {
    explicit SlopeRig(std::uint64_t points = 8, std::uint64_t lines = 2) {
        y = std::make_shared<CDataBuffer>(16, points, lines, 0);
        x = std::make_shared<CDataBuffer>(16, points, lines, 0);
        y->SetAxisUnit(2, "N");
        x->SetAxisUnit(2, "m");
        for (auto* input : {&y, &x}) {
            (*input)->SetAxisMin(2, kSlopeExactMin);
            (*input)->SetAxisRange(2, kSlopeExactRange);
        }
        // Creates the output buffers through pointers to the members. Their one point and one line
        // are placeholders until ResizeOutputs gives them their shape below.
        for (auto* output : {&stretch, &slope, &intercept}) *output = std::make_shared<CDataBuffer>(16, 1, 1, 0);
        processor.AddInputLink(CChannelLink(0, 0, y));
        processor.AddInputLink(CChannelLink(0, 1, x));
        // The output numbers are stretch 0, slope 1 and intercept 2. The tests unlink outputs by
        // these numbers, so the order has to stay.
        processor.AddOutputLink(CChannelLink(1, 0, stretch));
        processor.AddOutputLink(CChannelLink(1, 1, slope));
        processor.AddOutputLink(CChannelLink(1, 2, intercept));
        processor.ResizeOutputs();
    }

    // Input 1 is not watched: x goes first.
    void Write(std::uint64_t line, const std::vector<double>& xs, const std::vector<double>& ys) {
        SetLineReal(*x, line, xs);
        SetLineReal(*y, line, ys);
    }

    std::shared_ptr<CDataBuffer> y, x, stretch, slope, intercept;
    CProcessorSlope processor{0};
};

// The line's values, each within one step of the signal axis.
void ExpectSlopeLine(const CDataBuffer& buffer, std::uint64_t line, const std::vector<double>& expected) {
    const std::vector<double> got = GetLineReal(buffer, line);
    ASSERT_EQ(got.size(), expected.size());
    // After a reset the axis range is 0, which makes the tolerance 0 as well.
    const double step = std::abs(buffer.GetAxisRange(2)) / kSlopeSteps;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], step) << "value " << i;
}

TEST(ProcessorSlopeTest, FitsTheStretchBetweenTheTwoFractionsOfThePeak) {
    SlopeRig rig;
    EXPECT_EQ(rig.stretch->GetPoints(), 2u);
    EXPECT_EQ(rig.slope->GetPoints(), 3u);
    EXPECT_EQ(rig.intercept->GetPoints(), 1u);
    for (const auto& output : {rig.stretch, rig.slope, rig.intercept}) EXPECT_EQ(output->GetLines(), 2u);
    rig.processor.Connect();
    // The baseline is 0 and the peak 5, so the default ranges of 50 and 90 percent give the
    // thresholds 2.5 and 4.5. The last values not above them stand at indices 4 and 6, and each
    // end of the stretch lies one index earlier, at x = 3 and x = 5. On this ramp y = x - 2, hence
    // slope 1 and intercept -2.
    rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});

    ExpectSlopeLine(*rig.stretch, 0, {3, 5});
    ExpectSlopeLine(*rig.intercept, 0, {-2});
    // The three values are the line's slope, the smallest slope so far and the largest so far. The
    // smallest starts from 0, and a slope of 1 does not lower it.
    ExpectSlopeLine(*rig.slope, 0, {1, 0, 1});
    EXPECT_EQ(rig.stretch->GetAxisUnit(2), "m");
    EXPECT_EQ(rig.intercept->GetAxisUnit(2), "N");
    EXPECT_EQ(rig.slope->GetAxisUnit(2), "N/m");
    EXPECT_EQ(rig.processor.GetMinimumSlope(), 0.0);
    EXPECT_NEAR(rig.processor.GetMaximumSlope(), 1.0, 1e-6);
}

TEST(ProcessorSlopeTest, LinesThatGiveNoStretchLeaveTheOutputsAlone) {
    struct Case {
        const char* what;
        std::vector<double> y;
        std::vector<double> x;
    };
    // In the first case the baseline is 0 and the peak 10, which puts the thresholds at 5 and 9;
    // index 0 is the last value below either, so start and end coincide. In the flat curve the
    // peak does not rise above the baseline at all.
    const std::vector<Case> cases = {
        // Every corrected value above both thresholds except the first: t = u = 0.
        {"no rise", {0, 10, 10, 10, 10, 10, 10, 10}, Ramp(8)},
        {"curve of two values", {0, 5}, Ramp(8)},
        {"abscissa of two values", {0, 0, 0, 1, 2, 3, 4, 5}, Ramp(2)},
        // x ends before the stretch starts (s = e).
        {"abscissa ends before the stretch", {0, 0, 0, 1, 2, 3, 4, 5}, Ramp(4)},
        {"flat curve", {2, 2, 2, 2}, Ramp(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlopeRig rig;
        // The struct lists y before x, while Write takes x first. Both are vectors of double, so a
        // swapped pair would compile and quietly test another curve.
        rig.Write(0, c.x, c.y);
        rig.processor.Calculate(0, 0, 0);
        for (const auto& output : {rig.stretch, rig.slope, rig.intercept}) {
            EXPECT_EQ(output->GetLineState(0), 0);
            EXPECT_EQ(output->GetAxisUnit(2), "");
        }
    }
}

TEST(ProcessorSlopeTest, AnAbscissaShorterThanTheStretchGivesSlopeAndInterceptZero) {
    SlopeRig rig;
    rig.Write(0, Ramp(5), {0, 0, 0, 1, 2, 3, 4, 5});
    rig.processor.Calculate(0, 0, 0);
    // The abscissa ends at x = 4, so the stretch stops there instead of at 5. Its ends are still
    // written, but slope and intercept come out as 0 although the curve rises over these points.
    ExpectSlopeLine(*rig.stretch, 0, {3, 4});
    ExpectSlopeLine(*rig.intercept, 0, {0});
    ExpectSlopeLine(*rig.slope, 0, {0, 0, 0});
}

TEST(ProcessorSlopeTest, ALongCurveTakesItsBaselineFromTheFirstPercent) {
    // 250 values: the baseline is the mean of y[0] = 0 and y[1] = 40, i.e. 20.
    // The lower threshold is then 20 + (100 - 20) / 2 = 60, so the stretch
    // starts at the 60 of the final ramp (index 245), where a baseline of
    // y[0] alone would start it at the 50 (index 244).
    std::vector<double> y(250, 0.0);
    y[1] = 40;
    // Puts the values 10 to 100 at the indices 240 to 249.
    for (std::size_t m = 0; m < 10; ++m) y[240 + m] = 10.0 * static_cast<double>(m + 1);
    SlopeRig rig(250, 1);
    rig.Write(0, Ramp(250), y);
    rig.processor.Calculate(0, 0, 0);
    // The upper threshold is 20 + 0.9 * 80 = 92, and the last value not above it is the 90 at
    // index 248. As with the short curve, the ends are written one index earlier than the places
    // found: 244 for 245 and 247 for 248.
    ExpectSlopeLine(*rig.stretch, 0, {244, 247});
    // The fitted line passes through 60 at x = 245 with slope 10, which gives -2390 at x = 0.
    ExpectSlopeLine(*rig.intercept, 0, {60 - 245 * 10.0});
    ExpectSlopeLine(*rig.slope, 0, {10, 0, 10});
}

TEST(ProcessorSlopeTest, ExtremesRunOverTheComputedLines) {
    SlopeRig rig(8, 3);
    rig.Write(0, Ramp(8), {0, 0, 0, 2.5, 5, 7.5, 10, 12.5});
    rig.Write(1, Ramp(8), {0, 0, 0, 3, 6, 9, 12, 15});
    rig.Write(2, Ramp(8), {0, 0, 0, 2, 4, 6, 8, 10});
    // The extremes build up from call to call, so the expected values below hold for this order of
    // lines.
    for (int line = 0; line < 3; ++line) rig.processor.Calculate(line, 0, 0);
    ExpectSlopeLine(*rig.slope, 0, {2.5, 0, 2.5});
    ExpectSlopeLine(*rig.slope, 1, {3, 0, 3});
    ExpectSlopeLine(*rig.slope, 2, {2, 0, 3});
    EXPECT_EQ(rig.processor.GetMinimumSlope(), 0.0);
    EXPECT_NEAR(rig.processor.GetMaximumSlope(), 3.0, 1e-6);
}

TEST(ProcessorSlopeTest, DisabledOrResetWritesZerosIntoTheLine) {
    enum class How { disabled, reset_flag };
    for (How how : {How::disabled, How::reset_flag}) {
        SCOPED_TRACE(how == How::disabled ? "disabled" : "reset flag");
        SlopeRig rig;
        rig.processor.Connect();
        rig.Write(1, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
        rig.y->SetAxisUnit(2, "V");  // resets the outputs: units must come back
        if (how == How::disabled) {
            // A disabled processor stays connected: the next write of y still reaches it and fills
            // the line with zeros. The max-adhesion processor leaves its outputs alone in the same
            // situation.
            rig.processor.Enabled().SetValue(false);
            rig.Write(1, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
        } else {
            // A third argument of 1 asks for the zeros directly, while the processor is still
            // enabled.
            rig.processor.Calculate(1, 0, 1);
        }
        ExpectSlopeLine(*rig.stretch, 1, {0, 0});
        ExpectSlopeLine(*rig.intercept, 1, {0});
        ExpectSlopeLine(*rig.slope, 1, {0, 0, 0});
        // State 3 tells a line into which zeros were written from a line that was merely reset,
        // which has state 0.
        for (const auto& output : {rig.stretch, rig.slope, rig.intercept}) EXPECT_EQ(output->GetLineState(1), 3);
        EXPECT_EQ(rig.slope->GetAxisUnit(2), "V/m");
        EXPECT_EQ(rig.processor.GetMaximumSlope(), 0.0);
    }
}

TEST(ProcessorSlopeTest, RangesAreClampedAndKeptInOrder) {
    struct Case {
        const char* what;
        bool set_min;
        double value;
        double min_after;
        double max_after;
    };
    // A value is limited to 0 to 100, and the other bound follows if the minimum would exceed the
    // maximum. Starting from 50 and 90, a minimum of 120 is stored as 100 and lifts the maximum to
    // 100, while a maximum of 30 pulls the minimum down to 30.
    const std::vector<Case> cases = {
        {"min above 100", true, 120, 100, 100}, {"max below min", false, 30, 30, 30},
        {"min below 0", true, -5, 0, 90},       {"min above max", true, 95, 95, 95},
        {"max above 100", false, 150, 50, 100}, {"max below 0", false, -1, 0, 0},
        {"min within", true, 20, 20, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new processor for each case brings back the defaults of 50 and 90 on which the
        // expected pairs are based.
        CProcessorSlope processor(0);
        EXPECT_EQ(processor.RangeMin().GetUnit(), "%");
        (c.set_min ? processor.RangeMin() : processor.RangeMax()).SetValue(c.value);
        EXPECT_EQ(processor.RangeMin().GetValue(), c.min_after);
        EXPECT_EQ(processor.RangeMax().GetValue(), c.max_after);
    }
}

TEST(ProcessorSlopeTest, NewRangesApplyFromTheNextChangedLine) {
    SlopeRig rig;
    rig.processor.Connect();
    rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
    // Changing a range does not recompute lines that are already written, so the stretch still
    // starts at 3 until y is written again.
    rig.processor.RangeMin().SetValue(10);
    ExpectSlopeLine(*rig.stretch, 0, {3, 5});

    // Thresholds 0.5 and 4.5: t = 2, u = 6, and the stretch starts at x[1].
    rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
    ExpectSlopeLine(*rig.stretch, 0, {1, 5});
}

TEST(ProcessorSlopeTest, ACloneHasTheValuesButNeitherClampNorCoupling) {
    SlopeRig rig;
    rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
    rig.processor.Calculate(0, 0, 0);
    rig.processor.RangeMin().SetValue(30);
    // On a property's unit no limit applies; the changed text serves to show that the clone copies
    // the unit along with the value.
    rig.processor.RangeMax().SetUnit("percent");

    const auto clone_base = rig.processor.Clone();
    auto& clone = dynamic_cast<CProcessorSlope&>(*clone_base);
    EXPECT_EQ(clone.RangeMin().GetValue(), 30.0);
    EXPECT_EQ(clone.RangeMax().GetUnit(), "percent");
    EXPECT_NEAR(clone.GetMaximumSlope(), 1.0, 1e-6);
    // On the original, 150 would be stored as 100 and would pull the maximum up with it. The clone
    // takes the number as it comes and leaves its maximum at 90, so whoever sets ranges on a clone
    // has to keep them within bounds and in order.
    clone.RangeMin().SetValue(150);
    EXPECT_EQ(clone.RangeMin().GetValue(), 150.0);
    EXPECT_EQ(clone.RangeMax().GetValue(), 90.0);
    EXPECT_EQ(rig.processor.RangeMin().GetValue(), 30.0);
}

TEST(ProcessorSlopeTest, AUnitChangeOfTheCurveResetsTheOutputs) {
    SlopeRig rig;
    rig.processor.Connect();
    rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
    // Confirms that a result has given the axis a range, so that the 0 expected after the reset is
    // a real change.
    ASSERT_NE(rig.stretch->GetAxisRange(2), 0.0);

    rig.y->SetAxisUnit(2, "V");
    for (const auto& output : {rig.stretch, rig.slope, rig.intercept}) {
        EXPECT_EQ(output->GetLineState(0), 0);
        EXPECT_EQ(output->GetAxisMin(2), 0.0);
        EXPECT_EQ(output->GetAxisRange(2), 0.0);
        std::vector<int> samples;
        ASSERT_TRUE(output->GetLine(0, samples));
        for (int s : samples) EXPECT_EQ(s, 0);
    }
    EXPECT_EQ(rig.processor.GetMinimumSlope(), 0.0);
    EXPECT_EQ(rig.processor.GetMaximumSlope(), 0.0);

    // A unit change of the abscissa is not watched.
    rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
    rig.x->SetAxisUnit(2, "s");
    EXPECT_EQ(rig.stretch->GetLineState(0), 3);
}

TEST(ProcessorSlopeTest, AGrowingCurveReshapesAllThreeOutputs) {
    SlopeRig rig(8, 1);
    rig.processor.Connect();
    rig.x->Resize(8, 3, 0);
    rig.y->Resize(8, 3, 0);
    // The notification shapes stretch and slope one point wider than the direct ResizeOutputs call
    // in the rig does, 3 and 4 points instead of 2 and 3. A computed line still holds two and
    // three values, as the checks after the write show.
    EXPECT_EQ(rig.stretch->GetPoints(), 3u);
    EXPECT_EQ(rig.slope->GetPoints(), 4u);
    EXPECT_EQ(rig.intercept->GetPoints(), 1u);
    for (const auto& output : {rig.stretch, rig.slope, rig.intercept}) EXPECT_EQ(output->GetLines(), 3u);

    rig.Write(2, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
    ExpectSlopeLine(*rig.stretch, 2, {3, 5});
    ExpectSlopeLine(*rig.intercept, 2, {-2});
    ExpectSlopeLine(*rig.slope, 2, {1, 0, 1});
}

TEST(ProcessorSlopeTest, AFailureInsideTheNotificationIsLoggedNotThrown) {
    SlopeRig rig;
    rig.processor.Connect();
    // Without any lines the slope buffer cannot take a result, while the other two outputs keep
    // their lines.
    rig.slope->Resize(3, 0, 0);

    kvokvd_test::LogCapture capture;
    EXPECT_NO_THROW(rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5}));

    std::vector<kvokvd_test::CapturedRecord> slope_records;
    for (const auto& record : capture.records())
        if (record.channel == std::optional<std::string>("Slope")) slope_records.push_back(record);
    ASSERT_EQ(slope_records.size(), 1u);
    EXPECT_EQ(slope_records[0].severity, 3);
    EXPECT_TRUE(slope_records[0].function.has_value());
    EXPECT_NE(slope_records[0].message.find("invalid vector<T> subscript"), std::string::npos)
        << slope_records[0].message;
    // The outputs before the failing one were written.
    ExpectSlopeLine(*rig.stretch, 0, {3, 5});
    ExpectSlopeLine(*rig.intercept, 0, {-2});
}

TEST(ProcessorSlopeTest, UnlinkedChannelsMakeConnectingAndWritingDoNothing) {
    {
        SCOPED_TRACE("input 0 without buffer");
        SlopeRig rig;
        rig.processor.GetInputLink(0).SetLinkedBuffer(nullptr);
        rig.processor.Connect();
        EXPECT_EQ(rig.processor.GetConnectionCount(), 0u);
        rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
        rig.processor.Calculate(0, 0, 0);
        EXPECT_EQ(rig.stretch->GetLineState(0), 0);
    }
    // One unlinked output out of three is enough to stop the others: neither a changed line nor
    // the call that writes zeros touches the outputs that remain linked, and the processor logs
    // nothing.
    for (std::size_t missing : {0u, 1u, 2u}) {
        SCOPED_TRACE("output without buffer: " + std::to_string(missing));
        SlopeRig rig;
        rig.processor.GetOutputLink(missing).SetLinkedBuffer(nullptr);
        rig.processor.Connect();
        kvokvd_test::LogCapture capture;
        rig.Write(0, Ramp(8), {0, 0, 0, 1, 2, 3, 4, 5});
        rig.processor.Calculate(0, 0, 1);
        rig.y->SetAxisUnit(2, "V");
        rig.x->Resize(8, 4, 0);
        rig.y->Resize(8, 4, 0);
        for (const auto& output : {rig.stretch, rig.slope, rig.intercept}) EXPECT_EQ(output->GetLineState(0), 0);
        for (const auto& record : capture.records()) EXPECT_NE(record.channel, std::optional<std::string>("Slope"));
        // Reshaping still reaches the linked outputs.
        if (missing != 0) {
            EXPECT_EQ(rig.stretch->GetLines(), 4u);
        }
    }
    {
        SCOPED_TRACE("too few outputs to connect");
        CProcessorSlope processor(0);
        auto y = std::make_shared<CDataBuffer>(16, 8, 1, 0);
        processor.AddInputLink(CChannelLink(0, 0, y));
        // One output link where three are needed: Connect makes no subscription and does not
        // throw, unlike a direct Calculate.
        processor.AddOutputLink(CChannelLink(0, 1, std::make_shared<CDataBuffer>(16, 8, 1, 0)));
        processor.Connect();
        EXPECT_EQ(processor.GetConnectionCount(), 0u);
    }
}

TEST(ProcessorSlopeTest, ADirectCalculateWithTooFewLinksThrows) {
    CProcessorSlope processor(0);
    processor.AddInputLink(CChannelLink(0, 0, std::make_shared<CDataBuffer>(16, 8, 1, 0)));
    // An absent link throws with and without the reset flag, so zeroing a line needs the full set
    // of links as well. The max-adhesion processor looks at no links when its mode argument is not
    // 0.
    for (int reset : {0, 1}) {
        try {
            processor.Calculate(0, 0, reset);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
        }
    }
    // These links are given no buffer. With two of the three outputs present the call still
    // throws; once the third is added, the links are all found and the call returns without an
    // exception.
    processor.AddInputLink(CChannelLink());
    processor.AddOutputLink(CChannelLink());
    processor.AddOutputLink(CChannelLink());
    EXPECT_THROW(processor.Calculate(0, 0, 0), std::out_of_range);
    processor.AddOutputLink(CChannelLink());
    EXPECT_NO_THROW(processor.Calculate(0, 0, 0));
}

TEST(ProcessorSlopeTest, ReadsItsRangesFromItsOwnSection) {
    CKVOConfig config;
    CProcessorSlope processor(0);
    // With no section of its own to read, the processor keeps its defaults, and reading does not
    // create the section.
    processor.ReadProperties(config);
    EXPECT_EQ(processor.RangeMin().GetValue(), 50.0);
    EXPECT_EQ(processor.RangeMax().GetValue(), 90.0);
    EXPECT_EQ(config.GetIniContent().FindSection(kSection), nullptr);

    config.GetIniContent().SelectCreateSection(kSection);
    // RangeMax has no entry yet and keeps its default of 90.
    config.GetIniContent().GetActiveSection().SetValue("RangeMin", "D[20]*[%]");
    processor.ReadProperties(config);
    EXPECT_EQ(processor.RangeMin().GetValue(), 20.0);
    EXPECT_EQ(processor.RangeMax().GetValue(), 90.0);

    // Read values pass the clamp and the coupling; the unit text is ignored.
    config.GetIniContent().GetActiveSection().SetValue("RangeMin", "D[95]*[mm]");
    // The form with L is accepted like the one with D, and 120 is limited to 100.
    config.GetIniContent().GetActiveSection().SetValue("RangeMax", "L[120]");
    processor.ReadProperties(config);
    EXPECT_EQ(processor.RangeMin().GetValue(), 95.0);
    EXPECT_EQ(processor.RangeMax().GetValue(), 100.0);
    EXPECT_EQ(processor.RangeMin().GetUnit(), "%");

    // A bare number lacks the letter and the brackets, and reading answers with an exception.
    // RangeMin still has a readable text, so the error comes from this entry.
    config.GetIniContent().GetActiveSection().SetValue("RangeMax", "90");
    try {
        processor.ReadProperties(config);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error in string format, can't convert.");
    }
}

TEST(ProcessorSlopeTest, WritesItsRangesIntoItsOwnSection) {
    CKVOConfig config;
    // Another section is active when the ranges are written, which shows that WriteProperties goes
    // to its own section by name and leaves the active one empty.
    config.GetIniContent().SelectCreateSection("Other");
    CProcessorSlope processor(0);
    processor.WriteProperties(config);
    const auto* section = config.GetIniContent().FindSection(kSection);
    // Ends the test if the section was not created, because the pointer is used right below.
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->values.GetValue("RangeMin", ""), "D[50]*[%]");
    EXPECT_EQ(section->values.GetValue("RangeMax", ""), "D[90]*[%]");
    EXPECT_EQ(config.GetIniContent().FindSection("Other")->values.GetEntriesInOrder().size(), 0u);

    // Going to 12.5 and then to 77 keeps the minimum below the maximum at both steps, so the
    // coupling alters neither value.
    processor.RangeMin().SetValue(12.5);
    processor.RangeMax().SetValue(77);
    processor.WriteProperties(config);
    // A second processor with the same instance number uses the same section, so it gets back what
    // the first one wrote.
    CProcessorSlope reread(0);
    reread.ReadProperties(config);
    EXPECT_EQ(reread.RangeMin().GetValue(), 12.5);
    EXPECT_EQ(reread.RangeMax().GetValue(), 77.0);
}

}  // namespace
