/*
 * Checks the indentation processor, which turns two pairs of deflection and height lines into
 * tip-sample separations and passes the deflections on. Inputs 0 and 1 are the deflections, 2 and
 * 3 the heights; outputs 2 and 3 receive height minus deflection, outputs 0 and 1 the deflections
 * cut or padded to the height's length. Tests either call Calculate after writing the inputs, or
 * connect the processor and let a write to height B set it off. The units on the signal axes
 * decide whether a deflection is subtracted directly, converted first or left out.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "KVOKvdDll64/support/LogCapture.h"
#include "kvovexalib/dataset/ChannelLink.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/PhysicalLineAccess.h"
#include "kvovexalib/dataset/ProcessorIndentation.h"

namespace {

using namespace kelvora::kvovexalib::dataset;

constexpr double kSteps = 1073741823.0;
// A signal axis on which every multiple of 2^-20 in [-512, 512) is a sample,
// so that the inputs reach the processor unrounded.
constexpr double kExactMin = -512.0;
// One step is exactly 2^-20, so a value v is stored as v * 1048576: 0.5 becomes sample 524288. The
// last sample reads 512 - 2^-20, which is why 512 itself is excluded.
constexpr double kExactRange = kSteps / 1048576.0;

// Deflections A and B (inputs 0, 1) and heights A and B (inputs 2, 3), four
// points by two lines each, and the four outputs, linked to a fresh
// indentation processor whose outputs have been shaped.
struct IndentationRig {
    // The outputs start as one point by one line and take their inputs' shape from ResizeOutputs,
    // which therefore comes after the links and the input sizes.
    IndentationRig(const std::string& deflectionUnit = "m", const std::string& heightUnit = "m") {
        for (std::size_t j = 0; j < 4; ++j) {
            inputs[j] = std::make_shared<CDataBuffer>(16, 4, 2, 0);
            inputs[j]->SetAxisMin(2, kExactMin);
            inputs[j]->SetAxisRange(2, kExactRange);
            inputs[j]->SetAxisUnit(2, j < 2 ? deflectionUnit : heightUnit);
            outputs[j] = std::make_shared<CDataBuffer>(16, 1, 1, 0);
            processor.AddInputLink(CChannelLink(0, j, inputs[j]));
            processor.AddOutputLink(CChannelLink(1, j, outputs[j]));
        }
        inputs[2]->SetAxisName(2, "Height");
        processor.ResizeOutputs();
    }

    // Height B goes last: it is the input that is watched.
    void Write(std::uint64_t line, const std::vector<double>& da, const std::vector<double>& db,
               const std::vector<double>& za, const std::vector<double>& zb) {
        SetLineReal(*inputs[0], line, da);
        SetLineReal(*inputs[1], line, db);
        SetLineReal(*inputs[2], line, za);
        SetLineReal(*inputs[3], line, zb);
    }

    std::array<std::shared_ptr<CDataBuffer>, 4> inputs;
    std::array<std::shared_ptr<CDataBuffer>, 4> outputs;
    // Declared last, so it is destroyed first, before the arrays let go of the buffers it is
    // linked to.
    CProcessorIndentation processor{0};
};

// The line's values, each within one step of the signal axis.
void ExpectLine(const CDataBuffer& buffer, std::uint64_t line, const std::vector<double>& expected) {
    const std::vector<double> got = GetLineReal(buffer, line);
    ASSERT_EQ(got.size(), expected.size());
    // The tolerance follows the buffer's own axis, whose range may have been widened by the write.
    const double step = std::abs(buffer.GetAxisRange(2)) / kSteps;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], step) << "value " << i;
}

// Describes an output as shaping leaves it: line state 0, each line at full length, one fill
// value.
void ExpectAllSamples(const CDataBuffer& buffer, int value) {
    for (std::uint64_t line = 0; line < buffer.GetLines(); ++line) {
        EXPECT_EQ(buffer.GetLineState(line), 0);
        std::vector<int> samples;
        ASSERT_TRUE(buffer.GetLine(line, samples));
        EXPECT_EQ(samples.size(), buffer.GetPoints());
        for (int s : samples) EXPECT_EQ(s, value);
    }
}

TEST(ProcessorIndentationTest, IsMadeByTheFactory) {
    const auto processor = CProcessorBase::CreateByGuid("{138707ED-FD93-4E28-B2B0-C5DA628CB815}", 2);
    ASSERT_NE(dynamic_cast<CProcessorIndentation*>(processor.get()), nullptr);
    EXPECT_EQ(processor->GetClassName(), "Indentation");
    EXPECT_EQ(processor->GetDisplayName(), "Indentation");
    EXPECT_EQ(processor->GetInstanceNumber(), 2u);
    EXPECT_FALSE(processor->OutputAxesFlag());
    EXPECT_EQ(processor->GetSectionName(), "ProcessorSet-{138707ED-FD93-4E28-B2B0-C5DA628CB815}:2");
}

TEST(ProcessorIndentationTest, SubtractsTheDeflectionFromTheHeightForBothPairs) {
    IndentationRig rig;
    rig.processor.Connect();
    EXPECT_EQ(rig.processor.GetConnectionCount(), 5u);
    // The watched line is written in full: a buffer announces a written line
    // before it records the line's new length.
    rig.Write(0, {1, 2, 3, 4}, {0.5}, {10, 9, 8}, {4, 4, 4, 4});

    // Pair A has four deflections for three heights, and the fourth is dropped: 10 - 1, 9 - 2, 8 -
    // 3. Pair B has one for four, and the rest count as 0: 4 - 0.5, then 4 three times.
    ExpectLine(*rig.outputs[2], 0, {9, 7, 5});
    ExpectLine(*rig.outputs[3], 0, {3.5, 4, 4, 4});
    ExpectLine(*rig.outputs[0], 0, {1, 2, 3});
    ExpectLine(*rig.outputs[1], 0, {0.5, 0, 0, 0});
    for (std::size_t j : {2u, 3u}) {
        EXPECT_EQ(rig.outputs[j]->GetAxisName(2), "Tip-Sample Separation");
        EXPECT_EQ(rig.outputs[j]->GetAxisUnit(2), "m");
    }
    for (std::size_t j : {0u, 1u}) {
        EXPECT_EQ(rig.outputs[j]->GetAxisName(2), "Deflection");
        EXPECT_EQ(rig.outputs[j]->GetAxisUnit(2), "m");
    }
    EXPECT_EQ(rig.processor.GetHeightAxisName(), "Height");
}

TEST(ProcessorIndentationTest, AShortDeflectionIsPaddedWithZeros) {
    IndentationRig rig;
    rig.Write(1, {1}, {1}, {10, 9, 8}, {1, 1});
    // A direct call after the writes needs no full-length line, because the lengths are recorded
    // by then: pair B runs with two points, 1 - 1 and 1 - 0.
    rig.processor.Calculate(1, 0, 3);
    ExpectLine(*rig.outputs[2], 1, {9, 9, 8});
    ExpectLine(*rig.outputs[0], 1, {1, 0, 0});
    ExpectLine(*rig.outputs[3], 1, {0, 1});
    ExpectLine(*rig.outputs[1], 1, {1, 0});
}

TEST(ProcessorIndentationTest, TheDeflectionUnitDecidesHowTheSeparationIsFormed) {
    using Call = std::tuple<int, int, double>;
    // The unit is compared as exact text. Equal units subtract directly; V and N go through the
    // function, and V without one is subtracted as it is; another unit leaves the height unchanged
    // under the height axis's name. With the doubling function, 10 - 2 * 1, 9 - 2 * 2 and 8 - 2 *
    // 3 give 8, 5, 2.
    struct Case {
        const char* what;
        std::string deflection_unit;
        bool with_function;
        std::vector<double> separation_a;  // heights (10, 9, 8), deflection A (1, 2, 3)
        std::string separation_name;
        std::vector<Call> calls;  // in order, pair A first
    };
    // The recording function doubles every value.
    const std::vector<Case> cases = {
        {"equal units never convert", "m", true, {9, 7, 5}, "Tip-Sample Separation", {}},
        {"volts without a function", "V", false, {9, 7, 5}, "Tip-Sample Separation", {}},
        {"volts", "V", true, {8, 5, 2}, "Tip-Sample Separation", {{1, 0, 1}, {1, 0, 2}, {1, 0, 3}, {1, 0, 1}}},
        {"newtons", "N", true, {8, 5, 2}, "Tip-Sample Separation", {{1, 2, 1}, {1, 2, 2}, {1, 2, 3}, {1, 2, 1}}},
        {"another length unit", "nm", true, {10, 9, 8}, "Height", {}},
        {"lower-case v is another unit", "v", true, {10, 9, 8}, "Height", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndentationRig rig(c.deflection_unit, "m");
        std::vector<Call> calls;
        if (c.with_function)
            rig.processor.SetConversionFunction([&calls](int one, int source, double value) {
                calls.emplace_back(one, source, value);
                return 2.0 * value;
            });
        rig.Write(0, {1, 2, 3}, {1}, {10, 9, 8}, {5});
        rig.processor.Calculate(0, 0, 3);

        ExpectLine(*rig.outputs[2], 0, c.separation_a);
        EXPECT_EQ(rig.outputs[2]->GetAxisName(2), c.separation_name);
        EXPECT_EQ(rig.outputs[3]->GetAxisName(2), c.separation_name);
        EXPECT_EQ(rig.outputs[2]->GetAxisUnit(2), "m");
        EXPECT_EQ(rig.outputs[3]->GetAxisUnit(2), "m");
        EXPECT_EQ(calls, c.calls);
        // The deflections are passed on unconverted, in input 0's unit.
        ExpectLine(*rig.outputs[0], 0, {1, 2, 3});
        ExpectLine(*rig.outputs[1], 0, {1});
        EXPECT_EQ(rig.outputs[1]->GetAxisUnit(2), c.deflection_unit);
    }
}

TEST(ProcessorIndentationTest, DeflectionBTakesTheUnitOfDeflectionA) {
    IndentationRig rig;
    // The V on deflection B has no effect: output 1 is labelled with input 0's m, and pair B
    // subtracts directly, 5 - 1 = 4.
    rig.inputs[1]->SetAxisUnit(2, "V");
    rig.Write(0, {1}, {1}, {10}, {5});
    rig.processor.Calculate(0, 0, 3);
    EXPECT_EQ(rig.outputs[1]->GetAxisUnit(2), "m");
    ExpectLine(*rig.outputs[3], 0, {4});
}

TEST(ProcessorIndentationTest, DisabledOrAnotherModeChangesNothing) {
    for (bool disabled : {true, false}) {
        SCOPED_TRACE(disabled ? "disabled" : "mode 0");
        IndentationRig rig;
        rig.processor.Enabled().SetValue(!disabled);
        rig.Write(0, {1, 2, 3}, {1}, {10, 9, 8}, {5});
        // Each run blocks the calculation one way: disabled with mode 3, or enabled with mode 0.
        // Empty unit and name show that the axes are left alone too.
        rig.processor.Calculate(0, 0, disabled ? 3 : 0);
        for (const auto& output : rig.outputs) {
            ExpectAllSamples(*output, -1);
            EXPECT_EQ(output->GetAxisUnit(2), "");
            EXPECT_EQ(output->GetAxisName(2), "");
        }
    }
}

TEST(ProcessorIndentationTest, ShapingGivesEveryOutputItsInputsShapeFilledWithMinusOne) {
    IndentationRig rig;
    // Deflection B and height A get sizes of their own, so an output shaped after the wrong input
    // would show.
    rig.inputs[1]->Resize(6, 3, 0);
    rig.inputs[2]->Resize(5, 1, 0);
    rig.processor.ResizeOutputs();
    const std::array<std::pair<std::uint64_t, std::uint64_t>, 4> shapes = {{{4, 2}, {6, 3}, {5, 1}, {4, 2}}};
    for (std::size_t j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(rig.outputs[j]->GetPoints(), shapes[j].first);
        EXPECT_EQ(rig.outputs[j]->GetLines(), shapes[j].second);
        ExpectAllSamples(*rig.outputs[j], -1);
    }
}

TEST(ProcessorIndentationTest, ConnectedItFollowsTheHeightsAndTheDeflectionUnit) {
    IndentationRig rig;
    rig.processor.Connect();

    // Resizing height A reshapes output 0, height B output 1.
    rig.inputs[2]->Resize(3, 5, 0);
    EXPECT_EQ(rig.outputs[0]->GetPoints(), 3u);
    EXPECT_EQ(rig.outputs[0]->GetLines(), 5u);
    rig.inputs[3]->Resize(2, 6, 0);
    EXPECT_EQ(rig.outputs[1]->GetPoints(), 2u);
    EXPECT_EQ(rig.outputs[1]->GetLines(), 6u);
    ExpectAllSamples(*rig.outputs[1], -1);
    // Brings each output back to the shape of its own input, after the notifications shaped
    // outputs 0 and 1 by the heights.
    rig.processor.ResizeOutputs();
    // The exact axis is set again on the resized heights so that the values below are stored
    // unrounded.
    rig.inputs[2]->SetAxisMin(2, kExactMin);
    rig.inputs[2]->SetAxisRange(2, kExactRange);
    rig.inputs[3]->SetAxisMin(2, kExactMin);
    rig.inputs[3]->SetAxisRange(2, kExactRange);

    // Only height B's lines are watched.
    SetLineReal(*rig.inputs[0], 0, {1, 2});
    SetLineReal(*rig.inputs[1], 0, {1});
    SetLineReal(*rig.inputs[2], 0, {10, 9});
    // Three inputs are written and nothing has been computed yet; the write of height B then
    // triggers both pairs.
    EXPECT_EQ(rig.outputs[2]->GetLineState(0), 0);
    SetLineReal(*rig.inputs[3], 0, {3, 3});
    ExpectLine(*rig.outputs[2], 0, {9, 7});
    ExpectLine(*rig.outputs[3], 0, {2, 3});

    // A unit change of height B clears output 3 and renames the outputs, the
    // separations after the heights' unit.
    rig.inputs[3]->SetAxisUnit(2, "um");
    std::vector<int> samples;
    ASSERT_TRUE(rig.outputs[3]->GetLine(0, samples));
    for (int s : samples) EXPECT_EQ(s, 0);
    EXPECT_EQ(rig.outputs[2]->GetLineState(0), 3);
    rig.inputs[2]->SetAxisUnit(2, "um");
    rig.inputs[3]->SetAxisUnit(2, "nm");
    // Both separations take the unit of height A, so height B's nm appears in neither.
    EXPECT_EQ(rig.outputs[2]->GetAxisUnit(2), "um");
    EXPECT_EQ(rig.outputs[3]->GetAxisUnit(2), "um");
    EXPECT_EQ(rig.outputs[3]->GetAxisName(2), "Tip-Sample Separation");
    EXPECT_EQ(rig.outputs[0]->GetAxisUnit(2), "m");

    // A unit change of deflection A recomputes its current line.
    SetLineReal(*rig.inputs[2], 1, {5, 5});
    SetLineReal(*rig.inputs[0], 1, {1, 1});
    EXPECT_EQ(rig.outputs[2]->GetLineState(1), 0);
    rig.inputs[0]->SetAxisUnit(2, "um");
    ExpectLine(*rig.outputs[2], 1, {4, 4});
    EXPECT_EQ(rig.outputs[2]->GetAxisUnit(2), "m");
    EXPECT_EQ(rig.outputs[0]->GetAxisUnit(2), "um");
}

TEST(ProcessorIndentationTest, AFailureInsideTheNotificationIsLoggedNotThrown) {
    IndentationRig rig;
    rig.processor.Connect();
    rig.outputs[0]->Resize(4, 0, 0);

    kvokvd_test::LogCapture capture;
    EXPECT_NO_THROW(rig.Write(0, {1, 2, 3}, {1}, {10, 9, 8}, {5}));

    std::vector<kvokvd_test::CapturedRecord> records;
    for (const auto& record : capture.records())
        if (record.channel == std::optional<std::string>("Indentation")) records.push_back(record);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, 3);
    EXPECT_NE(records[0].message.find("invalid vector<T> subscript"), std::string::npos) << records[0].message;
    // The separations come before the deflections.
    ExpectLine(*rig.outputs[2], 0, {9, 7, 5});
    // Output 1 comes after the failing output 0 and is not reached.
    EXPECT_EQ(rig.outputs[1]->GetLineState(0), 0);
}

TEST(ProcessorIndentationTest, UnlinkedChannelsMakeConnectingAndWritingDoNothing) {
    // Indexes 0 to 3 take the buffer from an input link and 4 to 7 from an output link; the
    // buffers themselves stay alive in the rig and are still written below.
    for (std::size_t missing = 0; missing < 8; ++missing) {
        const bool input = missing < 4;
        const std::size_t index = missing % 4;
        SCOPED_TRACE((input ? "input " : "output ") + std::to_string(index));
        IndentationRig rig;
        (input ? rig.processor.GetInputLink(index) : rig.processor.GetOutputLink(index)).SetLinkedBuffer(nullptr);
        // A missing output or input 1 does not stop the five subscriptions, so in those cases it
        // is the calculation that has to notice the gap.
        rig.processor.Connect();
        // Connecting needs the inputs it subscribes to: 0, 2 and 3.
        EXPECT_EQ(rig.processor.GetConnectionCount(), input && index != 1 ? 0u : 5u);
        kvokvd_test::LogCapture capture;
        rig.Write(0, {1, 2, 3}, {1}, {10, 9, 8}, {5});
        rig.processor.Calculate(0, 0, 3);
        rig.processor.UpdateOutputAxes();
        for (const auto& buffer : rig.inputs) {
            buffer->SetAxisUnit(2, "V");
            buffer->Resize(3, 3, 0);
        }
        // Naming the outputs does not need inputs 1 and 3.
        const bool names_outputs = input && (index == 1 || index == 3);
        for (std::size_t j = 0; j < 4; ++j) {
            if (!input && j == index) continue;
            EXPECT_NE(rig.outputs[j]->GetLineState(0), 3) << "output " << j;
            // The names appear on each output or on none: a missing output, or a missing input 0
            // or 2, stops the naming as a whole.
            EXPECT_EQ(rig.outputs[j]->GetAxisName(2) == (j < 2 ? "Deflection" : "Tip-Sample Separation"), names_outputs)
                << "output " << j;
        }
        // An exception inside a notification would be logged on this channel, so the absence of
        // such a record shows that the gap was passed over quietly.
        for (const auto& record : capture.records())
            EXPECT_NE(record.channel, std::optional<std::string>("Indentation"));
    }
}

TEST(ProcessorIndentationTest, ADirectCalculateWithTooFewLinksThrowsBeforeAnythingChanges) {
    IndentationRig rig;
    CProcessorIndentation processor(0);
    for (std::size_t j = 0; j < 4; ++j) processor.AddInputLink(CChannelLink(0, j, rig.inputs[j]));
    // One output link is left out rather than left without a buffer; a missing entry throws, an
    // empty one is passed over.
    for (std::size_t j = 0; j < 3; ++j) processor.AddOutputLink(CChannelLink(1, j, rig.outputs[j]));
    rig.Write(0, {1, 2, 3}, {1}, {10, 9, 8}, {5});
    try {
        processor.Calculate(0, 0, 3);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    for (const auto& output : rig.outputs) ExpectAllSamples(*output, -1);
    // Mode 0 returns before the links are looked up, so the short list does not matter.
    EXPECT_NO_THROW(processor.Calculate(0, 0, 0));
    // Shaping and naming check their numbers of links and do nothing.
    EXPECT_NO_THROW(processor.UpdateOutputAxes());
    // Connect wants the full number of links: with three outputs it subscribes to nothing,
    // although an output link without a buffer still allows five connections.
    processor.Connect();
    EXPECT_EQ(processor.GetConnectionCount(), 0u);
}

TEST(ProcessorIndentationTest, ACloneKeepsTheConversionFunctionAndHeightAxisName) {
    IndentationRig rig("N", "m");
    int calls = 0;
    rig.processor.SetConversionFunction([&calls](int, int, double value) {
        ++calls;
        return value;
    });
    // Runs before cloning, so that the clone has to report the height axis name without a
    // calculation of its own.
    rig.processor.UpdateOutputAxes();

    const auto clone_base = rig.processor.Clone();
    auto& clone = dynamic_cast<CProcessorIndentation&>(*clone_base);
    EXPECT_EQ(clone.GetHeightAxisName(), "Height");
    EXPECT_EQ(clone.GetConnectionCount(), 0u);
    rig.Write(0, {1, 2}, {1}, {10, 9}, {5});
    clone.Calculate(0, 0, 3);
    // Two deflections of pair A and one of pair B go through the function. The clone was given
    // none itself, so the count shows that it took over the original's.
    EXPECT_EQ(calls, 3);
    ExpectLine(*rig.outputs[2], 0, {9, 7});
}

}  // namespace
