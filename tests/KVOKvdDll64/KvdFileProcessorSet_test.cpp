// Opening a kvd file that describes views and processors: the processors
// are created in file order, configured and linked to the channels they
// name, and compute nothing; saving drops both sets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FileManager.h"
#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ExportCalls.h"
#include "KVOKvdDll64/support/KvdFixture.h"
#include "kvovexalib/dataset/ProcessorIndentation.h"
#include "kvovexalib/dataset/ProcessorMaxAdhesion.h"
#include "kvovexalib/dataset/ProcessorSlope.h"
#include "support/temp_dir.h"

namespace {

using namespace kelvora::kvokvddll;
using namespace kelvora::kvovexalib::dataset;
using kvokvd_test::CrLfLines;
using kvokvd_test::Samples;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Writes kvd files from text built here, opens them with OpenKvdFile and inspects the data set
// behind the handle. The full test file is DataSetSections(), SetSections(), a blank line and
// SampleBlock(), and these builders must agree: the samples follow the channel order of the
// header, and the links count groups and slots as the header lays them out. The first test follows
// one file from open to save; the second gives small files counts that their size rules out and
// expects the open to return 0 with the reason as the last error.
const std::string kSlope = "{AB0B4062-81AF-464B-A7F7-75B11891ACF8}";
const std::string kMaxAdhesion = "{1220F4A8-053A-494D-B28C-3635059D1530}";
const std::string kIndentation = "{138707ED-FD93-4E28-B2B0-C5DA628CB815}";

using kvokvd_test::LastError;

// Group 0 "Curves" with the channels Deflection, Height, DeflectionB,
// HeightB; group 1 "Results" with four result channels; each channel 2
// points by 1 line of 16-bit samples.
const char* const kChannelNames[2][4] = {{"Deflection", "Height", "DeflectionB", "HeightB"},
                                         {"Minimum", "Position", "Separation", "SeparationB"}};

// Builds the header for the eight channels. For g = 1 and c = 2 the key Gr1-Ch2=C12 leads to the
// section [C12], whose Frame is Separation.
std::string DataSetSections() {
    std::string text = CrLfLines({"[DataSet]", "Version=2", "GroupCount=2", "Gr0-Name=Curves", "Gr0-ID=1",
                                  "Gr0-Count=4", "Gr1-Name=Results", "Gr1-ID=257", "Gr1-Count=4"});
    // These keys still belong to [DataSet], so they all have to be appended before the second pair
    // of loops opens the first channel section.
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 4; ++c)
            text += CrLfLines(
                {"Gr" + std::to_string(g) + "-Ch" + std::to_string(c) + "=C" + std::to_string(g) + std::to_string(c)});
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 4; ++c)
            text += CrLfLines({"[C" + std::to_string(g) + std::to_string(c) + "]", "Version=2", "Points=2", "Lines=1",
                               std::string("Frame=") + kChannelNames[g][c], "SaveBits=16"});
    return text;
}

std::string SampleBlock() {
    std::string block;
    // k runs through the channels in file order, k = 4 * g + c, so each gets its own pair: Minimum
    // (g = 1, c = 0) holds 400 and -400.
    for (int k = 0; k < 8; ++k) block += Samples(2, {100 * k, -100 * k});
    return block;
}

// Writes no section name, so the result has to be appended right after the section it configures.
// A third link {1, 7} under Output gives Output2Group=1 and Output2Channel=7.
std::string LinkKeys(const std::string& prefix, const std::vector<std::pair<int, int>>& links) {
    std::string text = CrLfLines({prefix + "Count=" + std::to_string(links.size())});
    for (std::size_t i = 0; i < links.size(); ++i)
        text += CrLfLines({prefix + std::to_string(i) + "Group=" + std::to_string(links[i].first),
                           prefix + std::to_string(i) + "Channel=" + std::to_string(links[i].second)});
    return text;
}

// A processor is described in two steps: [ProcessorSet] lists one section per processor, that
// section gives GUID and InstanceNo, and these two form the name of the section with the settings
// and links, ending in ":4" for the slope. The slope's last two outputs point outside the data
// set: there is no group 2, and group 1 has only slots 0 to 3.
std::string SetSections() {
    return CrLfLines({"[SetView]",
                      "ViewWidth=1024",
                      "ViewCount=1",
                      "View0=SetView-0",
                      "[SetView-0]",
                      "ViewTyp=3",
                      "Frame=1",
                      "ZRange=-10.5,20.5",
                      "ParCount=1",
                      "Par0=1,Palette,Gray",
                      "[ProcessorSet]",
                      "ProcessorCount=3",
                      "Processor0=ProcessorSet-0",
                      "Processor1=ProcessorSet-1",
                      "Processor2=ProcessorSet-2",
                      "[ProcessorSet-0]",
                      "GUID=" + kMaxAdhesion,
                      "InstanceNo=0",
                      "[ProcessorSet-1]",
                      "GUID=" + kIndentation,
                      "InstanceNo=0",
                      "[ProcessorSet-2]",
                      "GUID=" + kSlope,
                      "InstanceNo=4",
                      "[ProcessorSet-" + kMaxAdhesion + ":0]",
                      "DisplayName=Adhesion"}) +
           LinkKeys("Input", {{0, 0}, {0, 1}}) + LinkKeys("Output", {{1, 0}, {1, 1}}) +
           CrLfLines({"[ProcessorSet-" + kIndentation + ":0]", "Enabled=B[1]*[]"}) +
           LinkKeys("Input", {{0, 0}, {0, 2}, {0, 1}, {0, 3}}) + LinkKeys("Output", {{1, 0}, {1, 1}, {1, 2}, {1, 3}}) +
           CrLfLines({"[ProcessorSet-" + kSlope + ":4]", "Enabled=B[0]*[]", "RangeMin=D[25]*[%]"}) +
           LinkKeys("Input", {{0, 0}, {0, 1}}) + LinkKeys("Output", {{1, 2}, {2, 0}, {1, 7}});
}

class KvdFileProcessorSetTest : public ::testing::Test {
protected:
    // An error left pending by an earlier test would otherwise turn up in the LastError() checks
    // here.
    void SetUp() override { KVOGetLastError(); }
    ozu_test::temp_dir dir_;
};

TEST_F(KvdFileProcessorSetTest, OpeningCreatesConfiguresAndLinksTheProcessors) {
    const fs::path path = dir_ / "processors.kvd";
    kvokvd_test::WriteKvdFile(path, DataSetSections() + SetSections() + "\r\n", SampleBlock());
    // Held as a plain number because the test closes it itself before it reads the saved file.
    const std::uint64_t handle = OpenKvdFile(path.c_str());
    ASSERT_NE(handle, 0u) << LastError();
    // Refers into the entry of the handle, so set, views and processors may be used only until
    // CloseKvdFile().
    CDataSet& set = GetFileHandleStruct(handle).data_set;

    const CViewSet& views = set.GetViewSet();
    EXPECT_EQ(views.GetViewWidth(), 1024);
    ASSERT_EQ(views.GetViewCount(), 1u);
    EXPECT_EQ(views.GetView(0).GetViewType(), DataViewID{3});
    // -10.5 in the file comes back as the whole number -10.
    EXPECT_EQ(views.GetView(0).GetZRangeMin(), -10);
    // 1 is the first field of Par0=1,Palette,Gray; the empty default would show if the key were
    // not found.
    EXPECT_EQ(views.GetView(0).GetParameters(1).GetValue("Palette", ""), "Gray");

    const auto& processors = set.GetProcessorSet();
    ASSERT_EQ(processors.size(), 3u);
    // The GUID decides the class, and the order is that of the keys Processor0 to Processor2.
    ASSERT_NE(dynamic_cast<CProcessorMaxAdhesion*>(processors[0].get()), nullptr);
    ASSERT_NE(dynamic_cast<CProcessorIndentation*>(processors[1].get()), nullptr);
    const auto* slope = dynamic_cast<CProcessorSlope*>(processors[2].get());
    ASSERT_NE(slope, nullptr);
    EXPECT_EQ(processors[0]->GetDisplayName(), "Adhesion");
    // The indentation's section gives no DisplayName, so the processor keeps a name of its own.
    EXPECT_EQ(processors[1]->GetDisplayName(), "Indentation");
    EXPECT_TRUE(processors[1]->Enabled().GetValue());
    EXPECT_EQ(slope->GetInstanceNumber(), 4u);
    EXPECT_FALSE(slope->Enabled().GetValue());
    // D[25]*[%] is read as 25, not scaled to 0.25.
    EXPECT_EQ(slope->RangeMin().GetValue(), 25.0);

    // Links reach the channels by group id and slot: the channel names show it.
    const auto name_of = [](const CChannelLink& link) {
        // A link whose group or slot does not exist has a null buffer, which must be tested before
        // the name is read.
        const auto buffer = link.GetLinkedBuffer();
        return buffer ? buffer->GetName() : std::string("(none)");
    };
    // All links go into one flat list, with "|" between inputs and outputs and "||" after each
    // processor, so a missing, extra or misplaced link changes the comparison.
    std::vector<std::string> names;
    for (const auto& processor : processors) {
        for (std::size_t i = 0; i < processor->GetInputLinkCount(); ++i)
            names.push_back(name_of(processor->GetInputLink(i)));
        names.push_back("|");
        for (std::size_t i = 0; i < processor->GetOutputLinkCount(); ++i)
            names.push_back(name_of(processor->GetOutputLink(i)));
        names.push_back("||");
    }
    // Links keep the order of their keys, not of the channels: the indentation lists input slots
    // 0, 2, 1, 3 and so has DeflectionB before Height. The slope's two outputs without a channel
    // still count as links and appear as "(none)".
    EXPECT_EQ(names,
              (std::vector<std::string>{"Deflection", "Height",      "|",           "Minimum", "Position",   "||",
                                        "Deflection", "DeflectionB", "Height",      "HeightB", "|",          "Minimum",
                                        "Position",   "Separation",  "SeparationB", "||",      "Deflection", "Height",
                                        "|",          "Separation",  "(none)",      "(none)",  "||"}));

    // No processor computed: every result channel holds the file's samples.
    for (std::uint64_t c = 0; c < 4; ++c) {
        const auto buffer = set.GetChannel(1, c);
        std::vector<int> samples;
        ASSERT_TRUE(buffer->GetLine(0, samples));
        // Group 1 comes after the four channels of group 0, so its slot c holds the pair written
        // for k = 4 + c.
        const int k = static_cast<int>(4 + c);
        // GetLine() gives these 16-bit samples multiplied by 16384: for c = 0 the stored 400
        // becomes 6553600.
        EXPECT_EQ(samples, (std::vector<int>{100 * k * 16384, -100 * k * 16384})) << c;
        EXPECT_EQ(buffer->GetLineState(0), 1) << c;
    }
    // Links alone make no connection: the count stays 0 although each processor has linked
    // channels.
    for (const auto& processor : processors) EXPECT_EQ(processor->GetConnectionCount(), 0u);

    // Saving writes neither set.
    SaveKvdFile(handle);
    EXPECT_EQ(LastError(), "");
    CloseKvdFile(handle);
    const std::string saved = kvokvd_test::ReadBytes(path);
    // The input file did contain both names, so their absence is due to the save; the bare names
    // also match sections such as [SetView-0].
    EXPECT_THAT(saved, ::testing::Not(HasSubstr("SetView")));
    EXPECT_THAT(saved, ::testing::Not(HasSubstr("ProcessorSet")));
}

TEST_F(KvdFileProcessorSetTest, HugeCountsInASmallFileFailWithBadContent) {
    // Ends inside the processor's settings section, so an InputCount line appended to it belongs
    // to that processor.
    const std::string slope = CrLfLines({"[ProcessorSet]", "ProcessorCount=1", "Processor0=P", "[P]", "GUID=" + kSlope,
                                         "InstanceNo=0", "[ProcessorSet-" + kSlope + ":0]"});
    // The sizes are those of the whole file: in the first case 22 bytes of [DataSet], 33 of
    // [SetView], 2 for the blank line and 2 for the marker make 59. The limit comes from that size
    // and not from an integer type: 2000000000 fits in 32 bits and is refused too.
    const struct {
        std::string sections;
        std::string failure;
    } cases[] = {
        {CrLfLines({"[SetView]", "ViewCount=4294967295"}),
         "section [SetView], key ViewCount: 4294967295 is more than a file of 59 bytes can hold"},
        {CrLfLines({"[SetView]", "ViewCount=1", "View0=V", "[V]", "ParCount=18446744073709551615"}),
         "section [V], key ParCount: 18446744073709551615 is more than a file of 95 bytes can hold"},
        {slope + CrLfLines({"InputCount=2000000000"}),
         "section [ProcessorSet-" + kSlope +
             ":0], key InputCount: 2000000000 is more than a file of 218 bytes can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        const fs::path path = dir_ / "counts.kvd";
        kvokvd_test::WriteKvdFile(path, CrLfLines({"[DataSet]", "Version=2"}) + c.sections + "\r\n", "");
        // A refused open returns 0, so there is no handle to close before the path is reused.
        EXPECT_EQ(OpenKvdFile(path.c_str()), 0u);
        EXPECT_EQ(LastError(), "Cannot read kvd file \"" + path.string() + "\", " + c.failure);
    }
}

}  // namespace
