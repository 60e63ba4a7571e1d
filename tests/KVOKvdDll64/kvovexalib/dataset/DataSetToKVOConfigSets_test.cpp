// The view set and the processor set as the data-set header reader meets
// them: read, configured and linked while a file's header is loaded.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVOKvdDll64/support/HeaderText.h"
#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvovexalib/dataset/DataSet.h"
#include "kvovexalib/dataset/DataSetToKVOConfig.h"
#include "kvovexalib/dataset/PhysicalLineAccess.h"
#include "kvovexalib/dataset/ProcessorIndentation.h"
#include "kvovexalib/dataset/ProcessorMaxAdhesion.h"
#include "kvovexalib/dataset/ProcessorSlope.h"

namespace kelvora::kvovexalib::dataset {
namespace {

using kvokvd_test::ParseHeader;
using kvostdlib::util::CKVOConfig;
using kvostdlib::util::CKVOFileBadContentException;
using kvostdlib::util::CKVOFileVersionException;

// Handed to both loading steps as the cancel flag; it stays false, so these loads run to their
// end.
const std::atomic<bool> kSetsNoCancel{false};
// The ids appear twice in a header: as the GUID value of a processor's entry and inside the name
// of the section with its settings. Their letter case matters, as a failure test below shows.
const std::string kSlope = "{AB0B4062-81AF-464B-A7F7-75B11891ACF8}";
const std::string kMaxAdhesion = "{1220F4A8-053A-494D-B28C-3635059D1530}";
const std::string kIndentation = "{138707ED-FD93-4E28-B2B0-C5DA628CB815}";

// Loads header and block as a file of that size would be loaded.
void Load(CDataSet& set, const std::string& header, const std::string& block) {
    CKVOConfig config(u"fixture.kvd", false);
    ParseHeader(config, header);
    // The file size counts the header text, 4 bytes of marker and the block. The converter
    // measures the counts in the header against these sizes, so wrong values here would change
    // which headers are refused.
    CDataSetToKVOConfig converter(set, 32, header.size() + 4 + block.size(), block.size());
    // Must run before LoadData on the same converter: the header creates the buffers that the
    // block then fills.
    converter.LoadHeader(config, "DataSet", kSetsNoCancel);
    std::istringstream stream(block);
    converter.LoadData(stream, kSetsNoCancel);
}

// Two groups of four 16-bit channels of 2 points by 1 line: group 0 the
// measured curves, group 1 the results. The sample of channel c of group g
// at point p is stored as the bytes 00 and (g * 4 + c) * 2 + p + 1.
std::string FixtureChannels() {
    std::string header =
        "[DataSet]\nVersion=2\nGroupCount=2\nGr0-Name=Spectroscopy\nGr0-Count=4\n"
        "Gr1-Name=Results\nGr1-Count=4\n";
    // Channel c of group g refers to section C(g * 4 + c), so group 1 channel 2 is described by
    // section C6.
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 4; ++c)
            header += "Gr" + std::to_string(g) + "-Ch" + std::to_string(c) + "=C" + std::to_string(g * 4 + c) + "\n";
    // Each section describes 2 points of 16 bits, that is 4 bytes. The eight sections need 32
    // bytes, exactly what FixtureBlock supplies.
    for (int k = 0; k < 8; ++k)
        header += "[C" + std::to_string(k) + "]\nVersion=2\nPoints=2\nLines=1\nSaveBits=16\nFrame=Ch" +
                  std::to_string(k) + "\n";
    return header;
}

// Writes 16 samples, low byte first. The low byte is zero and the high byte counts from 1 to 16,
// so no two samples are equal and a swapped channel or point would show up.
std::string FixtureBlock() {
    std::string block;
    for (int k = 0; k < 16; ++k) {
        block.push_back('\0');
        block.push_back(static_cast<char>(k + 1));
    }
    return block;
}

// Gives the value a loaded buffer should return, and has to stay in step with FixtureBlock. Group
// 1, channel 2, point 1 has the high byte (6 * 2 + 1 + 1) = 14, hence 14 * 256 * 16384 = 58720256.
int FixtureSample(int group, int channel, int point) {
    // The 16-bit sample holds the top 16 of the 30 internal bits.
    return ((group * 4 + channel) * 2 + point + 1) * 256 * 16384;
}

// Writes the link keys of one direction as group and channel pairs. Links("Input", {{0, 0}, {0,
// 2}}) gives InputCount=2, Input0Group=0, Input0Channel=0, Input1Group=0 and Input1Channel=2.
std::string Links(const std::string& prefix, const std::vector<std::pair<int, int>>& links) {
    std::string keys = prefix + "Count=" + std::to_string(links.size()) + "\n";
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::string key = prefix + std::to_string(i);
        keys += key + "Group=" + std::to_string(links[i].first) + "\n" + key +
                "Channel=" + std::to_string(links[i].second) + "\n";
    }
    return keys;
}

// The processor list works in two stages: ProcessorSet names an entry section for each processor,
// and that entry's GUID and InstanceNo together form the name of the section with its settings and
// links. The ":1" of the last section must therefore match InstanceNo=1 in P2. The slope's third
// output, {9, 9}, names a channel that does not exist on purpose.
std::string FixtureProcessors() {
    return "[SetView]\nViewWidth=800\nViewHeight=600\nViewCount=1\nView0=V0\n"
           "[V0]\nViewTyp=2\nChannel=1\n"
           "[ProcessorSet]\nProcessorCount=3\nProcessor0=P0\nProcessor1=P1\nProcessor2=P2\n"
           "[P0]\nGUID=" +
           kSlope + "\nInstanceNo=0\n[P1]\nGUID=" + kIndentation + "\nInstanceNo=0\n[P2]\nGUID=" + kMaxAdhesion +
           "\nInstanceNo=1\n"
           "[ProcessorSet-" +
           kSlope + ":0]\nDisplayName=Slope of curve\nRangeMax=D[80]*[%]\n" + Links("Input", {{0, 0}, {0, 2}}) +
           Links("Output", {{1, 0}, {1, 1}, {9, 9}}) + "[ProcessorSet-" + kIndentation + ":0]\nEnabled=B[0]*[]\n" +
           Links("Input", {{0, 0}, {0, 1}, {0, 2}, {0, 3}}) + Links("Output", {{1, 0}, {1, 1}, {1, 2}, {1, 3}}) +
           "[ProcessorSet-" + kMaxAdhesion + ":1]\n" + Links("Input", {{0, 1}, {0, 3}}) +
           Links("Output", {{1, 2}, {1, 3}});
}

TEST(DataSetToKVOConfigSetsTest, AFileWithAllThreeProcessorsCreatesAndLinksThemWithoutComputing) {
    CDataSet set;
    Load(set, FixtureChannels() + FixtureProcessors(), FixtureBlock());

    const CViewSet& views = set.GetViewSet();
    EXPECT_EQ(views.GetViewWidth(), 800);
    EXPECT_EQ(views.GetViewHeight(), 600);
    ASSERT_EQ(views.GetViewCount(), 1u);
    EXPECT_EQ(views.GetView(0).GetViewType(), DataViewID{2});
    EXPECT_EQ(views.GetView(0).GetChannel(), 1);

    const auto& processors = set.GetProcessorSet();
    ASSERT_EQ(processors.size(), 3u);
    // The casts check that each GUID produced its own class and that the processors keep the order
    // of the list: slope, indentation, maximum adhesion.
    const auto* slope = dynamic_cast<const CProcessorSlope*>(processors[0].get());
    const auto* indentation = dynamic_cast<const CProcessorIndentation*>(processors[1].get());
    const auto* max_adhesion = dynamic_cast<const CProcessorMaxAdhesion*>(processors[2].get());
    ASSERT_NE(slope, nullptr);
    ASSERT_NE(indentation, nullptr);
    ASSERT_NE(max_adhesion, nullptr);
    EXPECT_EQ(slope->GetDisplayName(), "Slope of curve");
    // The header text D[80]*[%] is read as the number 80, and B[0]*[] below as false.
    EXPECT_EQ(slope->RangeMax().GetValue(), 80.0);
    EXPECT_FALSE(indentation->Enabled().GetValue());
    EXPECT_EQ(max_adhesion->GetInstanceNumber(), 1u);

    // An ASSERT in here leaves the lambda but not the test, so the remaining processors are still
    // checked after a failure.
    const auto expect_links = [&](const CProcessorBase& processor, const std::vector<std::pair<int, int>>& inputs,
                                  const std::vector<std::pair<int, int>>& outputs) {
        ASSERT_EQ(processor.GetInputLinkCount(), inputs.size());
        ASSERT_EQ(processor.GetOutputLinkCount(), outputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const auto buffer = set.GetChannel(inputs[i].first, inputs[i].second);
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(processor.GetInputLink(i).GetLinkedBuffer(), buffer) << "input " << i;
        }
        // Has no null check, unlike the inputs: for {9, 9} both sides are null, and the separate
        // check after the three calls confirms that.
        for (std::size_t i = 0; i < outputs.size(); ++i)
            EXPECT_EQ(processor.GetOutputLink(i).GetLinkedBuffer(), set.GetChannel(outputs[i].first, outputs[i].second))
                << "output " << i;
    };
    expect_links(*slope, {{0, 0}, {0, 2}}, {{1, 0}, {1, 1}, {9, 9}});
    expect_links(*indentation, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {{1, 0}, {1, 1}, {1, 2}, {1, 3}});
    expect_links(*max_adhesion, {{0, 1}, {0, 3}}, {{1, 2}, {1, 3}});
    EXPECT_EQ(slope->GetOutputLink(2).GetLinkedBuffer(), nullptr);
    for (const auto& processor : processors) EXPECT_EQ(processor->GetConnectionCount(), 0u);

    // Nothing is connected: changing an input computes nothing, and every
    // result channel still holds what the file holds.
    SetLineReal(*set.GetChannel(0, 0), 0, {-0.25, 0.25});
    SetLineReal(*set.GetChannel(0, 3), 0, {0.5, 0.5});
    // Points, line state, axis name and samples are compared because a computing processor could
    // alter each of them. State 1 here contrasts with the 3 seen once a processor has really run.
    for (int c = 0; c < 4; ++c) {
        const auto output = set.GetChannel(1, c);
        EXPECT_EQ(output->GetPoints(), 2u) << c;
        EXPECT_EQ(output->GetLineState(0), 1) << c;
        EXPECT_EQ(output->GetAxisName(2), "Noname") << c;
        std::vector<int> samples;
        ASSERT_TRUE(output->GetLine(0, samples));
        EXPECT_EQ(samples, (std::vector<int>{FixtureSample(1, c, 0), FixtureSample(1, c, 1)})) << c;
    }

    // A host that shapes and connects a processor makes it compute.
    processors[2]->ResizeOutputs();
    // From here on, changes to the linked inputs reach the processor. Connecting comes after the
    // outputs have been shaped, so that the results have somewhere to go.
    processors[2]->Connect();
    SetLineReal(*set.GetChannel(0, 3), 0, {0.0, 0.25});
    // This is the processor's first input, {0, 1}. The smaller of its two values, -0.5, is
    // expected in the first output, {1, 2}; the tolerance allows for the real value passing
    // through integer samples.
    SetLineReal(*set.GetChannel(0, 1), 0, {0.75, -0.5});
    const auto minimum = set.GetChannel(1, 2);
    EXPECT_EQ(minimum->GetLineState(0), 3);
    EXPECT_NEAR(GetLineReal(*minimum, 0)[0], -0.5, 1e-6);
}

TEST(DataSetToKVOConfigSetsTest, ReadingAgainReplacesTheProcessors) {
    CDataSet set;
    Load(set, FixtureChannels() + FixtureProcessors(), FixtureBlock());
    ASSERT_EQ(set.GetProcessorSet().size(), 3u);
    // The second header has neither a view nor a processor section. Processors and views from the
    // first load disappear, while the view width, for which no new key was given, keeps its old
    // 800.
    Load(set, FixtureChannels(), FixtureBlock());
    EXPECT_TRUE(set.GetProcessorSet().empty());
    EXPECT_EQ(set.GetViewSet().GetViewCount(), 0u);
    EXPECT_EQ(set.GetViewSet().GetViewWidth(), 800);
}

// The version 1 header carries the same processor sections as the others, yet they have no effect;
// just the view section is read. One byte of block is enough for its single sample.
TEST(DataSetToKVOConfigSetsTest, AVersionOneFileHasAViewSetButNoProcessors) {
    const std::string header =
        "[DataSet]\nChannelCount=1\nFrameCount=1\nCh0-Fr0=A\n"
        "[A]\nVersion=1\nPoints=1\nLines=1\nFrame=Topo\n" +
        FixtureProcessors();
    CDataSet set;
    Load(set, header, std::string(1, '\0'));
    EXPECT_EQ(set.GetViewSet().GetViewCount(), 1u);
    EXPECT_EQ(set.GetViewSet().GetViewHeight(), 600);
    EXPECT_TRUE(set.GetProcessorSet().empty());
}

// Returns the message of an exception of the given type or one derived from it. A different type
// passes through and fails the test, so both type and text are checked.
template <class Exception>
std::string WhatOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception of that type";
}

TEST(DataSetToKVOConfigSetsTest, FailuresInEitherSetFailTheRead) {
    const std::string base = FixtureChannels();
    // Ends in "GUID=" so that each case can append its own id; InstanceNo has to come before it
    // for that reason.
    const std::string entry = "[ProcessorSet]\nProcessorCount=1\nProcessor0=P\n[P]\nInstanceNo=0\nGUID=";
    CDataSet set;
    EXPECT_THROW(Load(set, base + "[SetView]\nVersion=2\n", FixtureBlock()), CKVOFileVersionException);
    // One view is announced but no View0 key names its section, so the section name is empty.
    EXPECT_EQ(WhatOf<std::runtime_error>([&] { Load(set, base + "[SetView]\nViewCount=1\n", FixtureBlock()); }),
              "Empty section name not allowed");
    // The id is the slope's in lower case. It is looked up by its exact text and so is not found.
    EXPECT_EQ(WhatOf<std::out_of_range>(
                  [&] { Load(set, base + entry + "{ab0b4062-81af-464b-a7f7-75b11891acf8}\n", FixtureBlock()); }),
              "invalid map<K, T> key");
    // A bare 0 lacks the typed form used in FixtureProcessors, B[0]*[], and cannot be converted.
    EXPECT_EQ(WhatOf<std::runtime_error>([&] {
                  Load(set, base + entry + kSlope + "\n[ProcessorSet-" + kSlope + ":0]\nEnabled=0\n", FixtureBlock());
              }),
              "Error in string format, can't convert.");
}

TEST(DataSetToKVOConfigSetsTest, CountsBeyondTheFileFailAtOnce) {
    // Describes one slope processor and leaves its settings section open at the end, so a case can
    // append a link count directly.
    const std::string slope_section =
        "[ProcessorSet]\nProcessorCount=1\nProcessor0=P\n[P]\nInstanceNo=0\nGUID=" + kSlope + "\n[ProcessorSet-" +
        kSlope + ":0]\n";
    // Every one of these headers is a few hundred bytes at most. Among the counts are -1, which
    // has to be refused like a huge number, and 18446744073709551615, the largest 64-bit value, to
    // which nothing can be added without wrapping round.
    const std::vector<std::string> cases = {
        "[SetView]\nViewCount=4294967295\n",
        "[SetView]\nViewCount=-1\n",
        "[SetView]\nViewCount=1\nView0=V\n[V]\nParCount=18446744073709551615\n",
        "[ProcessorSet]\nProcessorCount=2000000000\n",
        slope_section + "InputCount=2000000000\n",
        slope_section + "OutputCount=2000000000\n",
    };
    for (const std::string& keys : cases) {
        SCOPED_TRACE(keys);
        CDataSet set;
        EXPECT_THROW(Load(set, "[DataSet]\nVersion=2\n" + keys, ""), CKVOFileBadContentException);
    }
    // Counts the file can hold pass.
    CDataSet set;
    // The three links are created although no group or channel keys follow the count.
    EXPECT_NO_THROW(Load(set, "[DataSet]\nVersion=2\n" + slope_section + "InputCount=3\n", ""));
    ASSERT_EQ(set.GetProcessorSet().size(), 1u);
    EXPECT_EQ(set.GetProcessorSet()[0]->GetInputLinkCount(), 3u);
}

}  // namespace
}  // namespace kelvora::kvovexalib::dataset
