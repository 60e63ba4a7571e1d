/*
 * Checks how a data set is read from and written to a header text plus a block of samples, for the
 * group layout of version 2 and the older channel-by-frame grid. Load() parses the text, lets a
 * converter build groups and buffers from it and then fills them from the block; Save() goes the
 * other way and returns the same two pieces, so a round trip can be compared as text and bytes.
 * The converter must read the header before the samples, since the header supplies the version and
 * the buffers. Further tests cover headers that are refused, counts too large for the file, and
 * cancelling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "KVOKvdDll64/support/HeaderText.h"
#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvovexalib/dataset/DataSet.h"
#include "kvovexalib/dataset/DataSetToKVOConfig.h"
#include "kvovexalib/dataset/InfoSetItem.h"

namespace kelvora::kvovexalib::dataset {
namespace {

using kvokvd_test::Bytes;
using kvokvd_test::ParseHeader;
using kvokvd_test::SectionLines;
using kvokvd_test::SectionNames;
using kvostdlib::util::CKVOConfig;
using kvostdlib::util::CKVOFileBadContentException;
using kvostdlib::util::CKVOFileVersionException;
using kvostdlib::util::tag_filename;
using kvostdlib::util::tag_fileversion;
using Lines = std::vector<std::string>;

// Default for Load(), so a test passes a flag of its own just when it wants to cancel.
const std::atomic<bool> kConfigNoCancel{false};

// A kvd file in pieces: the header text, the marker, the block. The
// converter learns the sizes the file would have.
struct KvdFile {
    std::string header;
    std::string block;

    // The 4 stands for the marker between header and block. The limits below depend on this sum: a
    // 42-byte header with an empty block makes a file of 46 bytes.
    std::uint64_t FileSize() const { return header.size() + 4 + block.size(); }
};

// Reads the header and, when `withData`, the block; returns the stream
// position after the samples.
std::streamoff Load(CDataSet& set, const KvdFile& file, bool withData = true,
                    const std::atomic<bool>& cancel = kConfigNoCancel) {
    // The failure tests expect to find this file name attached to the exceptions.
    CKVOConfig config(u"test.kvd", false);
    ParseHeader(config, file.header);
    CDataSetToKVOConfig converter(set, 32, file.FileSize(), file.block.size());
    converter.LoadHeader(config, "DataSet", cancel);
    if (!withData) return 0;
    std::istringstream stream(file.block);
    converter.LoadData(stream, cancel);
    // The stream holds the block alone, so the position equals the number of sample bytes read. A
    // header-only load returns 0 before this.
    return stream.tellg();
}

// Saves the set and returns the file's header text and block.
KvdFile Save(CDataSet& set, CKVOConfig& config) {
    // Built without file sizes, since there is no file yet against which counts could be checked.
    CDataSetToKVOConfig converter(set, 32);
    // Fills the caller's config, from which the header text is rendered below; the caller can
    // inspect its sections afterwards.
    converter.Save(config, "DataSet");
    std::ostringstream block;
    converter.SaveData(block);
    return {config.GetIniContent().Render(), block.str()};
}

std::vector<int> GroupIds(const CDataSet& set) {
    return set.GetAllGroupIds();
}

std::vector<int> Line(const std::shared_ptr<CDataBuffer>& buffer, std::uint64_t line) {
    std::vector<int> samples;
    // A line that cannot be read is reported as a failure here, but the helper still returns, so
    // the caller's comparison also runs.
    EXPECT_TRUE(buffer->GetLine(line, samples));
    return samples;
}

// Returns a copy of the exception so that its attached error info can be examined after the
// handler has ended. An empty result means nothing was thrown; other exception types are not
// caught.
template <class Exception>
std::optional<Exception> CaughtInConfig(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e;
    }
    return std::nullopt;
}

TEST(DataSetToKVOConfigTest, GroupsWithoutKeysTakeDefaults) {
    CDataSet set;
    set.CreateGroup("Old", 16);  // moves the logical-id counter, which loading resets
    Load(set, {"[DataSet]\nVersion=2\nGroupCount=2\n", ""});
    EXPECT_EQ(GroupIds(set), (std::vector<int>{0, 1}));
    EXPECT_EQ(set.GetGroupName(0), "Group0");
    EXPECT_EQ(set.GetGroupName(1), "Group1");
    // Without a name to classify, the ids are handed out from 256 upwards, in group order.
    EXPECT_EQ(set.GetLogicalGroupId(0), 256);
    EXPECT_EQ(set.GetLogicalGroupId(1), 257);
    EXPECT_EQ(set.GetChannelCount(0), 0u);
}

TEST(DataSetToKVOConfigTest, GroupsWithoutIdAreClassifiedByName) {
    CDataSet set;
    Load(set, {"[DataSet]\nVersion=2\nGroupCount=5\n"
               "Gr0-Name=spectroscopy\nGr1-Name=ForwardScan\nGr1-ID=7\nGr2-Name=BACKWARDSCAN\n"
               "Gr3-Name=Other\nGr4-ID=-5\n",
               ""});
    // The name is compared without regard to case. An explicit id takes precedence, so ForwardScan
    // keeps its 7. "Other" gets 256 although it is group 3, because it is the first group here to
    // need an id from the counter.
    EXPECT_EQ(set.GetLogicalGroupId(0), 1);
    EXPECT_EQ(set.GetLogicalGroupId(1), 7);
    EXPECT_EQ(set.GetLogicalGroupId(2), 0);
    EXPECT_EQ(set.GetLogicalGroupId(3), 256);
    EXPECT_EQ(set.GetLogicalGroupId(4), -5);
}

TEST(DataSetToKVOConfigTest, SlotsWithoutChannelKeyStayEmpty) {
    CDataSet set;
    int relayed = 0;
    set.OnLineChanged.add_slot([&](CDataSet&, CDataGroup&, CDataBuffer&, std::uint64_t) { ++relayed; });
    const auto end = Load(set, {"[DataSet]\nVersion=2\nGroupCount=1\nGr0-Count=3\nGr0-Ch1=C\n"
                                "[C]\nVersion=2\nPoints=2\nLines=1\nSaveBits=8\nFrame=Height\n",
                                Bytes({0x01, 0x02})});
    EXPECT_EQ(end, 2);
    // Gr0-Count alone fixes the number of slots; the one channel key fills slot 1 and leaves its
    // neighbours null.
    EXPECT_EQ(set.GetChannelCount(0), 3u);
    EXPECT_FALSE(set.GetChannel(0, 0));
    EXPECT_FALSE(set.GetChannel(0, 2));
    const auto buffer = set.GetChannel(0, 1);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetName(), "Height");
    // An 8-bit sample becomes the top 8 of 30 internal bits, a shift by 22: the bytes 1 and 2 turn
    // into 4194304 and 8388608.
    EXPECT_EQ(Line(buffer, 0), (std::vector<int>{1 << 22, 2 << 22}));

    // The buffer reports to its group; the group, stored by the reader, has
    // no relay to the data set.
    const auto group = set.GetGroup(0);
    int lines = 0;
    group->OnLineChanged.add_slot([&](CDataGroup&, CDataBuffer&, std::uint64_t) { ++lines; });
    buffer->SetLine(0, {5});
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(relayed, 0);
}

// Groups with ids 0, 2 and 5; group 2 has a buffer in slot 1 only.
void FillSparseGroups(CDataSet& set) {
    // Creates the ids 0 to 5 and then removes 1, 3 and 4. The remaining groups keep their ids,
    // which leaves the gaps that saving has to close.
    for (int i = 0; i < 6; ++i) set.CreateGroup(16);
    for (std::uint64_t id : {1, 3, 4}) set.DeleteGroup(id);
    set.SetGroupName(0, "ForwardScan");
    set.SetLogicalGroupId(0, 0);
    auto a = set.SetChannelXYDimension(0, 0, 2, 1);
    // At 16 save bits the lowest 14 of the 30 internal bits are dropped. Multiples of 1 << 14
    // survive this exactly; these two are stored as 1 and -1.
    a->SetLine(0, {1 << 14, -(1 << 14)});
    set.SetChannelCount(2, 2);
    auto b = set.SetChannelXYDimension(2, 1, 1, 2);
    b->SetLine(1, {3 << 14});
    set.SetChannelXYDimension(5, 0, 1, 1);
}

TEST(DataSetToKVOConfigTest, SaveNumbersTheGroupsFromZero) {
    CDataSet set;
    FillSparseGroups(set);
    CKVOConfig config;
    const KvdFile file = Save(set, config);
    // Ids 0, 2 and 5 are written as 0, 1 and 2, while the names and logical ids still show the old
    // numbers, such as Group5 with 261 = 256 + 5. The channel keys follow after all group keys,
    // and the empty slot of Gr1 is visible just through its count of 2.
    EXPECT_EQ(SectionLines(config, "DataSet"),
              (Lines{"Version=2", "GroupCount=3", "Gr0-Name=ForwardScan", "Gr0-ID=0", "Gr0-Count=1", "Gr1-Name=Group2",
                     "Gr1-ID=258", "Gr1-Count=2", "Gr2-Name=Group5", "Gr2-ID=261", "Gr2-Count=1", "Gr0-Ch0=DataSet-0:0",
                     "Gr1-Ch1=DataSet-1:1", "Gr2-Ch0=DataSet-2:0", "InfoSetCount=0"}));
    EXPECT_EQ(SectionNames(config), (Lines{"DataSet", "DataSet-0:0", "DataSet-1:1", "DataSet-2:0"}));
    // Low byte first: 1 and -1 from group 0, then 0 and 3 from the two lines of group 2, then the
    // single zero sample of group 5. That makes five samples or 10 bytes, the position Load()
    // returns below.
    EXPECT_EQ(file.block, Bytes({0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}));

    CDataSet loaded;
    EXPECT_EQ(Load(loaded, file), 10);
    EXPECT_EQ(GroupIds(loaded), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(loaded.GetGroupName(1), "Group2");
    EXPECT_EQ(loaded.GetLogicalGroupId(1), 258);
    EXPECT_EQ(loaded.GetChannelCount(1), 2u);
    EXPECT_FALSE(loaded.GetChannel(1, 0));
    EXPECT_EQ(Line(loaded.GetChannel(1, 1), 1), (std::vector<int>{3 << 14}));
    EXPECT_EQ(Line(loaded.GetChannel(0, 0), 0), (std::vector<int>{1 << 14, -(1 << 14)}));
    EXPECT_EQ(loaded.GetChannel(0, 0)->GetName(), "ForwardScan");
}

TEST(DataSetToKVOConfigTest, UnnamedGroupIsReadBackByNumber) {
    CDataSet set;
    set.CreateGroup(16);
    set.CreateGroup(16);
    set.SetGroupName(1, "");
    CKVOConfig config;
    const KvdFile file = Save(set, config);
    // Index 5 follows the version, the group count and the three keys of group 0. An empty name is
    // not written, so reading gives the group its default name and the empty one is lost.
    EXPECT_EQ(SectionLines(config, "DataSet")[5], "Gr1-ID=257");  // no Gr1-Name
    CDataSet loaded;
    Load(loaded, file);
    EXPECT_EQ(loaded.GetGroupName(1), "Group1");
}

TEST(DataSetToKVOConfigTest, WholeDataSetReadsBack) {
    CDataSet set;
    set.CreateGroup("Spectroscopy", 32);
    set.SetLogicalGroupId(0, 1);
    auto curve = set.SetChannelXYDimension(0, 0, 3, 2);
    for (std::size_t k = 0; k < 3; ++k) curve->SetAxisName(k, std::string(1, static_cast<char>('X' + k)));
    curve->SetAxisUnit(2, "V");
    curve->SetAxisRange(2, 10.0);
    // These are the ends of the 30-bit range, -2^29 and 2^29 - 1, around zero. With 32 save bits
    // no low bits are dropped, so even the 7 and -7 of the next line return unchanged.
    curve->SetLine(0, {-536870912, 0, 536870911});
    curve->SetLine(1, {7, -7, 1});
    // Shortens the line to two valid points. The loaded line has just two samples, yet the block
    // still has room for full lines: 3 points * 2 lines * 4 bytes = 24.
    curve->SetLinePoints(1, 2);
    auto& info = set.GetInfoSet();
    info.SelectCreateGroup("Scan", -1);
    info.SetItemValue("Image size", "10");
    auto group = CInfoSetItem::CreateGroupItem("Head");
    group->AddSubItem(CInfoSetItem::CreateValueItem("Serial", "42"));
    set.GetMetaInfoSet().AppendGroup(std::move(group));

    CKVOConfig config;
    const KvdFile file = Save(set, config);
    // The two kinds of info take different routes: the flat info set goes to one section named by
    // SetInfos, while each meta group gets a section of its own below "DataSet\" and an InfoSet
    // key.
    EXPECT_EQ(SectionNames(config), (Lines{"DataSet", "DataSet-Info", "DataSet\\Head", "DataSet-0:0"}));
    EXPECT_EQ(SectionLines(config, "DataSet"),
              (Lines{"Version=2", "GroupCount=1", "Gr0-Name=Spectroscopy", "Gr0-ID=1", "Gr0-Count=1",
                     "Gr0-Ch0=DataSet-0:0", "SetInfos=DataSet-Info", "InfoSetCount=1", "InfoSet0=Head"}));

    CDataSet loaded;
    EXPECT_EQ(Load(loaded, file), 24);
    EXPECT_EQ(loaded.GetLogicalGroupId(0), 1);
    const auto buffer = loaded.GetChannel(0, 0);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetSaveBits(), 32u);
    EXPECT_EQ(buffer->GetAxisUnit(2), "V");
    EXPECT_EQ(buffer->GetAxisRange(2), 10.0);
    EXPECT_EQ(Line(buffer, 0), (std::vector<int>{-536870912, 0, 536870911}));
    EXPECT_EQ(buffer->GetLinePoints(1), 2u);
    EXPECT_EQ(Line(buffer, 1), (std::vector<int>{7, -7}));
    EXPECT_EQ(buffer->GetCurrentLine(), 1u);
    ASSERT_EQ(loaded.GetInfoSet().GetGroupCount(), 1u);
    EXPECT_EQ(loaded.GetInfoSet().GetGroupName(0), "Scan");
    ASSERT_EQ(loaded.GetMetaInfoSet().GetGroupCount(), 1u);
    EXPECT_EQ(loaded.GetMetaInfoSet().GetGroups()[0]->GetSubItem(0)->GetValue(), "42");

    // Saving what was read gives the same file again.
    CKVOConfig again;
    const KvdFile second = Save(loaded, again);
    // Comparing the whole text and block also catches losses that the single checks above do not
    // look at.
    EXPECT_EQ(second.header, file.header);
    EXPECT_EQ(second.block, file.block);
}

// Channel section of one sample at 8 bits named `frame`.
std::string LegacyChannel(const std::string& name, const std::string& frame) {
    // There is no SaveBits key, as a version 1 sample takes one byte. The unit nm is chosen to
    // show the conversion to metres while loading.
    return "[" + name + "]\nVersion=1\nPoints=1\nLines=1\nFrame=" + frame + "\nDim0Unit=nm\nDim0Range=5\n";
}

std::string LegacyGrid() {
    std::string header =
        "[DataSet]\nChannelCount=2\nFrameCount=3\nSetInfos=Info\n"
        "Ch0-Fr0=A0\nCh0-Fr1=A1\nCh0-Fr2=A2\nCh1-Fr0=B0\nCh1-Fr1=B1\nCh1-Fr2=B2\n"
        "[Info]\nscansize=3\nGapVoltage=1\n";
    // These become the Frame values of channel 0, the A sections. Channel 1 says "Other" in every
    // frame, which shows that the group takes its name from channel 0 and passes it on to both
    // buffers.
    const char* frames[] = {"Topo", "BackwardScan", "spectroscopy"};
    for (int f = 0; f < 3; ++f) {
        header += LegacyChannel("A" + std::to_string(f), frames[f]);
        header += LegacyChannel("B" + std::to_string(f), "Other");
    }
    return header;
}

TEST(DataSetToKVOConfigTest, VersionOneFramesBecomeGroups) {
    CDataSet set;
    const auto end = Load(set, {LegacyGrid(), Bytes({1, 2, 3, 4, 5, 6})});
    EXPECT_EQ(end, 6);
    EXPECT_EQ(GroupIds(set), (std::vector<int>{0, 1, 2}));
    const char* names[] = {"Topo", "BackwardScan", "spectroscopy"};
    // "Topo" is not one of the classified names and ends with its frame number 0; BackwardScan
    // gives 0 and spectroscopy 1, each by name.
    const int logical[] = {0, 0, 1};
    for (std::uint64_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(set.GetGroupName(f), names[f]);
        EXPECT_EQ(set.GetLogicalGroupId(f), logical[f]);
        ASSERT_EQ(set.GetChannelCount(f), 2u);
        for (std::uint64_t c = 0; c < 2; ++c) {
            // Frame f is the group and c the channel within it. Channel 1 of frame 2 should hold
            // byte 1 + 3 * 1 + 2 = 6, the last one in the block.
            const auto buffer = set.GetChannel(f, c);
            ASSERT_TRUE(buffer);
            // The block holds channel 0 of every frame, then channel 1.
            EXPECT_EQ(Line(buffer, 0), std::vector<int>{static_cast<int>(1 + 3 * c + f) << 22});
            EXPECT_EQ(buffer->GetName(), names[f]);  // renamed with the group
            EXPECT_EQ(buffer->GetAxisUnit(0), "m");
            // 5 nm is read as 5e-9 with the unit m, so the range has to be scaled along with the
            // unit.
            EXPECT_DOUBLE_EQ(buffer->GetAxisRange(0), 5e-9);
        }
    }
    // The flat Info section of two keys is spread over two groups.
    ASSERT_EQ(set.GetInfoSet().GetGroupCount(), 2u);
    EXPECT_EQ(set.GetInfoSet().GetGroupName(1), "Approach");
}

TEST(DataSetToKVOConfigTest, VersionOneWithoutGridIsBadContent) {
    // The grid is unusable in four ways: no channels, no frame count, neither count, and a full
    // pair of counts with no key for channel 0 of frame 1. The last entry is used again after the
    // loop and has to stay last.
    const std::vector<std::string> headers = {
        "[DataSet]\nChannelCount=0\nFrameCount=1\n",
        "[DataSet]\nVersion=1\nChannelCount=2\n",
        "[DataSet]\n",
        "[DataSet]\nChannelCount=1\nFrameCount=2\nCh0-Fr0=A\n[A]\nVersion=2\n",
    };
    for (const auto& header : headers) {
        SCOPED_TRACE(header);
        CDataSet set;
        const auto bad = CaughtInConfig<CKVOFileBadContentException>([&] { Load(set, {header, ""}); });
        ASSERT_TRUE(bad);
        EXPECT_EQ(*boost::get_error_info<tag_filename>(*bad), "test.kvd");
    }
    // What was made before the missing key stays.
    CDataSet set;
    EXPECT_THROW(Load(set, {headers.back(), ""}), CKVOFileBadContentException);
    // Both groups exist before the channel keys are read, and the first channel was loaded before
    // the second key failed. Nothing is rolled back, so a caller that catches the exception has a
    // partly filled set.
    EXPECT_EQ(GroupIds(set), (std::vector<int>{0, 1}));
    EXPECT_TRUE(set.GetChannel(0, 0));
    EXPECT_FALSE(set.GetChannel(1, 0));
}

TEST(DataSetToKVOConfigTest, UnknownVersionsFail) {
    CDataSet set;
    set.CreateGroup(16);
    const auto version = CaughtInConfig<CKVOFileVersionException>([&] {
        Load(set, {"[DataSet]\nVersion=3\nGroupCount=1\n", ""});
    });
    ASSERT_TRUE(version);
    // The exception carries the version it found as well as the file name.
    EXPECT_EQ(*boost::get_error_info<tag_fileversion>(*version), 3);
    EXPECT_EQ(*boost::get_error_info<tag_filename>(*version), "test.kvd");
    EXPECT_EQ(set.GetGroupCount(), 0u);  // cleared before the version was read

    // Samples cannot be read before a header.
    CDataSetToKVOConfig fresh(set, 32);
    std::istringstream stream;
    // A converter that has read no header still has version 0, and that is what it reports.
    // LoadData receives a stream instead of a config, so no file name is attached.
    const auto early = CaughtInConfig<CKVOFileVersionException>([&] { fresh.LoadData(stream, kConfigNoCancel); });
    ASSERT_TRUE(early);
    EXPECT_EQ(*boost::get_error_info<tag_fileversion>(*early), 0);
    EXPECT_EQ(boost::get_error_info<tag_filename>(*early), nullptr);
}

TEST(DataSetToKVOConfigTest, CountsBeyondTheFileFailAtOnce) {
    struct LimitCase {
        std::string header;
        std::string block;
    };
    // Covers counts of groups, slots, grid cells and sample bytes. 1000000 + 48577 is 1048577, one
    // more than 2^20, and is refused although neither group's count exceeds that alone. 65536 *
    // 65536 samples would be 2^32, a product that becomes zero in 32 bits. In the last case two
    // channels share one section and need 2 * 2 * 2 * 2 = 16 bytes but get 15; it must stay last,
    // as it is used again below.
    const std::vector<LimitCase> cases = {
        {"[DataSet]\nVersion=2\nGroupCount=2000000000\n", ""},  // in a file of 46 bytes
        {"[DataSet]\nVersion=2\nGroupCount=-1\n", ""},
        {"[DataSet]\nVersion=2\nGroupCount=1\nGr0-Count=4000000000\n", ""},
        // Empty slots of all groups together, beyond the fixed slot ceiling.
        {"[DataSet]\nVersion=2\nGroupCount=2\nGr0-Count=1000000\nGr1-Count=48577\n", ""},
        {"[DataSet]\nChannelCount=3000000000\nFrameCount=3000000000\n", ""},
        {"[DataSet]\nChannelCount=20\nFrameCount=20\n", ""},  // 400 in a 40-byte file
        {"[DataSet]\nVersion=2\nGroupCount=1\nGr0-Count=1\nGr0-Ch0=C\n"
         "[C]\nVersion=2\nPoints=65536\nLines=65536\nSaveBits=32\n",
         std::string(16, '\0')},
        // One byte short.
        {"[DataSet]\nVersion=2\nGroupCount=1\nGr0-Count=2\nGr0-Ch0=C\nGr0-Ch1=C\n"
         "[C]\nVersion=2\nPoints=2\nLines=2\nSaveBits=16\n",
         std::string(15, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        CDataSet set;
        EXPECT_THROW(Load(set, {c.header, c.block}), CKVOFileBadContentException);
    }
    // Exactly enough.
    CDataSet set;
    // The same header with the 16 bytes it needs is accepted, so the limit itself is still
    // allowed.
    EXPECT_NO_THROW(Load(set, {cases.back().header, std::string(16, '\0')}));
}

TEST(DataSetToKVOConfigTest, CancelSkipsGroupsChannelsAndInfo) {
    const std::atomic<bool> cancel{true};
    {
        CDataSet set;
        // The flag is set before loading begins. The header names a group, an info section and a
        // meta group, and none of the three is created.
        Load(set,
             {"[DataSet]\nVersion=2\nGroupCount=1\nGr0-Count=1\nGr0-Ch0=C\nSetInfos=I\nInfoSetCount=1\nInfoSet0=M\n"
              "[I]\n-- A --=x\n",
              ""},
             true, cancel);
        EXPECT_EQ(set.GetGroupCount(), 0u);
        EXPECT_EQ(set.GetInfoSet().GetGroupCount(), 0u);
        EXPECT_EQ(set.GetMetaInfoSet().GetGroupCount(), 0u);
    }
    {
        CDataSet set;
        const auto end = Load(set, {LegacyGrid(), Bytes({1, 2, 3, 4, 5, 6})}, true, cancel);
        // The frames still become groups, but without buffers there are no samples to read and the
        // stream does not move.
        EXPECT_EQ(end, 0);
        EXPECT_EQ(GroupIds(set), (std::vector<int>{0, 1, 2}));
        EXPECT_FALSE(set.GetChannel(0, 0));
        // The frame's own name comes from its channels, which were skipped, so the group keeps the
        // name of the section that was loaded.
        EXPECT_EQ(set.GetGroupName(1), "DataSet");
        // The id is still the frame number. In the uncancelled load above, the same frame ends
        // with 0 once it is named BackwardScan.
        EXPECT_EQ(set.GetLogicalGroupId(1), 1);
        EXPECT_EQ(set.GetInfoSet().GetGroupCount(), 2u);  // the flat info set takes no cancel
    }
}

}  // namespace
}  // namespace kelvora::kvovexalib::dataset
