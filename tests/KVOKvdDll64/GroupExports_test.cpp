// The group and channel exports on a created file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ChannelExportFixture.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "support/temp_dir.h"

namespace {

using kvokvd_test::LastError;
using kvokvd_test::ReportsMessage;
using ::testing::ElementsAre;

// A created file without groups.
class GroupExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called before the file is created, with the result dropped, so that a message pending
        // from an earlier test is not read as one of this test's.
        KVOGetLastError();
        handle_ = CreateKvdFile("groups.kvd");
    }
    // gtest runs this even when an ASSERT ends the test early, so the handle is closed either way.
    // Tests that open a second handle close that one themselves.
    void TearDown() override { CloseKvdFile(handle_); }

    // Goes behind the exports to the data set of the open file, so a test can compare what an
    // export reports with what is stored.
    kelvora::kvovexalib::dataset::CDataSet& DataSet() const {
        return kelvora::kvokvddll::GetFileHandleStruct(handle_).data_set;
    }

    // 0 stands for no open file; the tests that reopen a saved file check the new handle against
    // it.
    std::uint64_t handle_ = 0;
};

using ChannelExportTest = kvokvd_test::ChannelExportTest;

TEST_F(GroupExportTest, GroupsAreNumberedFromZeroAndNamedAfterTheirId) {
    EXPECT_EQ(GetGroupCount(handle_), 0u);
    // 0 is a valid id, the one of the first group, so the return value alone does not tell success
    // from failure; the tests read LastError for that.
    EXPECT_EQ(CreateGroup(handle_, 16), 0u);
    char name[16];
    GetGroupName(handle_, 0, name, sizeof name);
    EXPECT_STREQ(name, "Group0");
    EXPECT_EQ(CreateGroup(handle_, 16), 1u);
    EXPECT_EQ(CreateGroup(handle_, 16), 2u);
    EXPECT_EQ(GetGroupCount(handle_), 3u);
    // A new group's logical id starts at 256 plus its group id: 256 + 2 = 258 here, and 256 for
    // group 0 at the end of the test.
    EXPECT_EQ(GetLogicalGroupId(handle_, 2), 258u);
    EXPECT_EQ(LastError(), "");

    // Ids of the other groups stay; the free id is used again.
    DeleteGroup(handle_, 1);
    // The 77s are markers. Two groups are left after the delete, so two entries are written and
    // the third must keep its marker.
    std::uint64_t ids[3] = {77, 77, 77};
    GetAllGroupIds(handle_, ids);
    EXPECT_THAT(ids, ElementsAre(0u, 2u, 77u));
    EXPECT_EQ(GetGroupId(handle_, "Group2"), 2u);
    EXPECT_EQ(CreateGroup(handle_, 16), 1u);
    EXPECT_EQ(LastError(), "");

    DeleteGroup(handle_, 1);
    // The first delete succeeds and the second finds id 1 gone. The message repeats the index as
    // it was passed.
    DeleteGroup(handle_, 1);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to delete group. No group with given index available. Index: 1"));

    // With no group left, numbering starts again at 0 and the logical id is back at 256.
    DeleteAllGroups(handle_);
    EXPECT_EQ(GetGroupCount(handle_), 0u);
    EXPECT_EQ(CreateGroup(handle_, 16), 0u);
    EXPECT_EQ(GetLogicalGroupId(handle_, 0), 256u);
    EXPECT_EQ(LastError(), "");
}

// Every logical id the export accepts comes back from a saved file: the low
// 32 bits, sign-extended, whatever the group's name. -1 would not (a file
// keeps it for "no id"), so every value that cuts to -1 is refused.
TEST_F(GroupExportTest, LogicalIdsAreCutTo32BitsAndSurviveASaveOrAreRefused) {
    // When refused is set, out is not looked at: the loop then compares with the id the group had
    // before the call.
    struct Case {
        std::uint64_t in;
        std::uint64_t out;
        bool refused;
    };
    // Bit 31 decides the sign: 0x80000000 becomes 0xFFFFFFFF80000000, while 0x100000007 just loses
    // bit 32 and gives 7. The last three all cut to 0xFFFFFFFF, which is -1 as a signed number.
    const Case cases[] = {
        {0, 0, false},
        {1, 1, false},
        {256, 256, false},
        {0x7FFF'FFFFu, 0x7FFF'FFFFu, false},
        {0x8000'0000u, 0xFFFF'FFFF'8000'0000u, false},
        {0xFFFF'FFFEu, 0xFFFF'FFFF'FFFF'FFFEu, false},
        {0x1'0000'0007u, 7, false},
        {4294967295u, 0, true},
        {0xFFFF'FFFF'FFFF'FFFFu, 0, true},
        {0x1'FFFF'FFFFu, 0, true},
    };
    ozu_test::temp_dir dir;
    const std::string path = (dir / "ids.kvd").string();
    // Points the created file at the temporary directory, so that the save below writes there and
    // the same path can be opened again.
    ChangeKvdFilename(handle_, path.c_str());
    // Names that stand for a logical id of their own when a file keeps none.
    const char* const names[] = {"Spectroscopy", "ForwardScan", "Other"};
    std::vector<std::uint64_t> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const std::uint64_t group = CreateGroup(handle_, 16);
        // Ids run from 0 in this fresh file, so group % 3 deals the names out in turn and groups
        // 0, 3, 6 and 9 are called "Spectroscopy".
        SetGroupName(handle_, group, names[group % 3]);
        // Must be read before the set call, because a refused value has to leave this id as it
        // was.
        const std::uint64_t before = GetLogicalGroupId(handle_, group);
        SetLogicalGroupId(handle_, group, c.in);
        if (c.refused) {
            EXPECT_THAT(LastError(), ReportsMessage("Unable to set logical group id. Value out of range. A file cannot "
                                                    "keep the id -1. Value: " +
                                                    std::to_string(c.in)));
            EXPECT_EQ(GetLogicalGroupId(handle_, group), before);
        } else {
            EXPECT_EQ(LastError(), "");
            EXPECT_EQ(GetLogicalGroupId(handle_, group), c.out);
            // The data set holds the id as an int. Cutting to 32 bits first and then casting turns
            // 0xFFFFFFFF80000000 into 0x80000000 and then into -2147483648, the stored value.
            EXPECT_EQ(DataSet().GetLogicalGroupId(group), static_cast<int>(static_cast<std::uint32_t>(c.out)));
        }
        // Read back instead of taken from the table, so that a refused case adds the id its group
        // kept and the list has one entry for each group.
        expected.push_back(GetLogicalGroupId(handle_, group));
    }
    SaveKvdFile(handle_);
    ASSERT_EQ(LastError(), "");

    const std::uint64_t reopened = OpenKvdFile(path.c_str());
    ASSERT_NE(reopened, 0u) << LastError();
    // GetAllGroupIds is given no length, so the buffer has to be sized from the group count first.
    std::vector<std::uint64_t> ids(GetGroupCount(reopened));
    GetAllGroupIds(reopened, ids.data());
    std::vector<std::uint64_t> read;
    // Ids are collected in the order the file lists its groups, which has to match the order of
    // creation for the comparison to hold.
    for (const std::uint64_t id : ids) read.push_back(GetLogicalGroupId(reopened, id));
    EXPECT_EQ(read, expected);
    EXPECT_EQ(LastError(), "");
    CloseKvdFile(reopened);
}

TEST_F(GroupExportTest, GroupNameNeedsRoomForItsTerminatingZero) {
    CreateGroup(handle_, 16);
    // "Group0" has six characters and needs seven bytes. Size 6 is one short, and 0 must fail with
    // the same message.
    for (const std::uint64_t size : {6u, 0u}) {
        SCOPED_TRACE(size);
        char name[8];
        // The fill shows that a refused call writes nothing, not even a terminating zero.
        std::memset(name, 'x', sizeof name);
        GetGroupName(handle_, 0, name, size);
        EXPECT_THAT(LastError(), ReportsMessage("Unable to get group name. Buffer to small. Minimum buffer size: 7"));
        EXPECT_EQ(std::string(name, sizeof name), "xxxxxxxx");
    }
    char name[8];
    std::memset(name, 'x', sizeof name);
    GetGroupName(handle_, 0, name, 7);
    EXPECT_EQ(LastError(), "");
    // The length 8 keeps the literal from ending at its inner zero. The last x must survive: with
    // size 7, only seven bytes may be written.
    EXPECT_EQ(std::string(name, sizeof name), std::string("Group0\0x", 8));
}

TEST_F(GroupExportTest, GroupIdsAreFoundByExactName) {
    CreateGroup(handle_, 16);
    CreateGroup(handle_, 16);
    CreateGroup(handle_, 16);
    SetGroupName(handle_, 2, "Spectroscopy");
    // Group 2 got the name first, yet the lookup returns 1: among equal names the lower id wins,
    // not the older name.
    SetGroupName(handle_, 1, "Spectroscopy");
    EXPECT_EQ(GetGroupId(handle_, "Spectroscopy"), 1u);
    EXPECT_EQ(LastError(), "");
    // 0 is the failure result and also the id of "Group0" looked up below, so only LastError tells
    // the two apart.
    EXPECT_EQ(GetGroupId(handle_, "spectroscopy"), 0u);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to get group index. No group with given name available. "
                                            "Index: spectroscopy"));
    EXPECT_EQ(GetGroupId(handle_, "Group0"), 0u);
    EXPECT_EQ(LastError(), "");
}

// A group's save bits (sign-extended) become the sample width of the
// buffers made in it, and its name their name.
TEST_F(GroupExportTest, BuffersTakeTheGroupsSaveBitsAndName) {
    EXPECT_EQ(CreateGroup(handle_, 8), 0u);
    EXPECT_EQ(CreateGroup(handle_, -1), 1u);
    for (const std::uint64_t group : {0u, 1u}) {
        // This makes an empty slot only; the dimension call after it creates the buffer that takes
        // over the group's save bits.
        SetChannelCount(handle_, group, 1);
        SetChannelXYDimension(handle_, group, 0, 3, 2);
    }
    EXPECT_EQ(DataSet().GetChannel(0, 0)->GetSaveBits(), 8u);
    // Save bits of -1 widen to 64 set bits, which is what ~std::uint64_t{0} spells.
    EXPECT_EQ(DataSet().GetChannel(1, 0)->GetSaveBits(), ~std::uint64_t{0});

    // The buffer exists before the renaming, so the new name has to reach buffers already made and
    // not just later ones.
    SetGroupName(handle_, 0, "ForwardScan");
    EXPECT_EQ(DataSet().GetChannel(0, 0)->GetName(), "ForwardScan");
    EXPECT_EQ(DataSet().GetGroupName(0), "ForwardScan");
    EXPECT_EQ(LastError(), "");
}

TEST_F(ChannelExportTest, ChannelCountChangeReleasesEveryBuffer) {
    // The fixture brings two slots with a buffer in slot 0; this call gives slot 1 its own, so
    // that both can be seen to go.
    SetChannelXYDimension(handle_, 0, 1, 2, 2);
    EXPECT_TRUE(HasChannelBuffer(handle_, 0, 0));
    EXPECT_TRUE(HasChannelBuffer(handle_, 0, 1));

    SetChannelCount(handle_, 0, 2);  // the same count keeps them
    EXPECT_TRUE(HasChannelBuffer(handle_, 0, 0));
    EXPECT_TRUE(HasChannelBuffer(handle_, 0, 1));

    // A different count drops the buffers even when it grows: slots 0 and 1 are empty afterwards,
    // like the new slot 2.
    SetChannelCount(handle_, 0, 3);
    EXPECT_EQ(GetChannelCount(handle_, 0), 3u);
    for (std::uint64_t channel = 0; channel < 3; ++channel) EXPECT_FALSE(HasChannelBuffer(handle_, 0, channel));
    EXPECT_EQ(LastError(), "");

    // Slot 3 lies past the three slots, so false comes with an error here, whereas an empty slot
    // answers false without one.
    EXPECT_FALSE(HasChannelBuffer(handle_, 0, 3));
    EXPECT_THAT(LastError(), ReportsMessage("Unable to evaluate channel. No channel with given name available. "
                                            "Index: 3"));
}

TEST_F(ChannelExportTest, DeletedBufferLeavesItsSlot) {
    DeleteChannelBuffer(handle_, 0, 0);
    EXPECT_EQ(LastError(), "");
    // The slot still counts after its buffer is gone. Asking whether it has a buffer is no error,
    // but reading its points is.
    EXPECT_EQ(GetChannelCount(handle_, 0), 2u);
    EXPECT_FALSE(HasChannelBuffer(handle_, 0, 0));
    EXPECT_EQ(GetChannelData_Points(handle_, 0, 0), 0u);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to get channel points. No channel with given name available. "
                                            "Index: 0"));

    // Setting the dimension of an empty slot creates a buffer in it again, with the new shape of 5
    // points by 2 lines.
    SetChannelXYDimension(handle_, 0, 0, 5, 2);
    EXPECT_TRUE(HasChannelBuffer(handle_, 0, 0));
    EXPECT_EQ(GetChannelData_Points(handle_, 0, 0), 5u);
    EXPECT_EQ(GetChannelData_Lines(handle_, 0, 0), 2u);
    EXPECT_EQ(LastError(), "");

    DeleteChannelBuffer(handle_, 0, 2);
    EXPECT_THAT(LastError(),
                ReportsMessage("Unable to delete channel. No channel with given name available. Index: 2"));
    // The dimension call fills slots but does not add them: index 2 is past the two slots, and the
    // count stays 2.
    SetChannelXYDimension(handle_, 0, 2, 5, 2);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel xy dimension. No channel with given name "
                                            "available. Index: 2"));
    EXPECT_EQ(GetChannelCount(handle_, 0), 2u);
}

TEST_F(ChannelExportTest, ReshapingKeepsSamplesOnlyForTheSameShape) {
    const std::int32_t line[kPoints] = {4, 8, 12, 16};
    std::int32_t out[kPoints] = {};
    SetChannelData_LineRaw(handle_, 0, 0, 1, line);

    SetChannelXYDimension(handle_, 0, 0, kPoints, kLines);
    GetChannelData_LineRaw(handle_, 0, 0, 1, 0, out);
    EXPECT_THAT(out, ElementsAre(4, 8, 12, 16));

    // Setting one side at a time to its present value counts as the same shape too.
    SetChannelData_Lines(handle_, 0, 0, kLines);
    SetChannelData_Points(handle_, 0, 0, kPoints);
    GetChannelData_LineRaw(handle_, 0, 0, 1, 0, out);
    EXPECT_THAT(out, ElementsAre(4, 8, 12, 16));

    SetChannelXYDimension(handle_, 0, 0, kPoints, kLines + 1);
    GetChannelData_LineRaw(handle_, 0, 0, 1, 0, out);
    EXPECT_THAT(out, ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(LastError(), "");
}

TEST_F(ChannelExportTest, PointsAndLinesAreSetOneAtATime) {
    // 65536 is the largest count accepted. The lines stay as they were, and each line's valid
    // points grow along, as the last line shows.
    SetChannelData_Points(handle_, 0, 0, 65536);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(GetChannelData_Points(handle_, 0, 0), 65536u);
    EXPECT_EQ(GetChannelData_Lines(handle_, 0, 0), kLines);
    EXPECT_EQ(GetChannelData_PointsPerLine(handle_, 0, 0, kLines - 1), 65536u);

    SetChannelData_Points(handle_, 0, 0, 3);
    // Zero lines is a valid shape: the 3 points are kept, and lines can be added again afterwards.
    SetChannelData_Lines(handle_, 0, 0, 0);
    EXPECT_EQ(GetChannelData_Points(handle_, 0, 0), 3u);
    EXPECT_EQ(GetChannelData_Lines(handle_, 0, 0), 0u);
    SetChannelData_Lines(handle_, 0, 0, 2);
    EXPECT_EQ(GetChannelData_Lines(handle_, 0, 0), 2u);
    EXPECT_EQ(LastError(), "");

    // One above the maximum is refused, and the earlier count of 3 stays.
    SetChannelData_Points(handle_, 0, 0, 65537);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel points. Value out of range. Min 0, Max 65536"));
    EXPECT_EQ(GetChannelData_Points(handle_, 0, 0), 3u);
}

// The shape as a host reads it: lines, then the valid points of each line.
TEST_F(ChannelExportTest, PointsPerLineAreTheValidPointsOfEachLine) {
    Channel0().SetLinePoints(2, 1);
    EXPECT_EQ(GetChannelData_Lines(handle_, 0, 0), kLines);
    std::vector<std::uint64_t> valid;
    for (std::uint64_t line = 0; line < kLines; ++line)
        valid.push_back(GetChannelData_PointsPerLine(handle_, 0, 0, line));
    EXPECT_THAT(valid, ElementsAre(4u, 4u, 1u, 4u, 4u, 4u));
    EXPECT_EQ(LastError(), "");

    EXPECT_EQ(GetChannelData_PointsPerLine(handle_, 0, 0, kLines), 0u);
    EXPECT_EQ(LastError(), "invalid vector<T> subscript");
}

// Empty slots cost no byte of the file; a fixed ceiling over the whole file
// bounds them on both sides, so that every count accepted saves and reopens.
TEST_F(GroupExportTest, ChannelSlotsUpToTheFileCeilingSaveAndReopen) {
    using kelvora::kvovexalib::dataset::kMaxChannelSlots;
    ozu_test::temp_dir dir;
    const std::string path = (dir / "slots.kvd").string();
    ChangeKvdFilename(handle_, path.c_str());
    // The last count is what the other two leave: 1048576 - 256 - 65536 = 982784. Together the
    // three groups sit exactly on the ceiling.
    const std::vector<std::uint64_t> counts = {256, 65536, kMaxChannelSlots - 256 - 65536};
    for (const std::uint64_t count : counts) SetChannelCount(handle_, CreateGroup(handle_, 16), count);
    ASSERT_EQ(LastError(), "");

    // One more slot, in an existing or a new group, is refused and changes
    // nothing.
    SetChannelCount(handle_, 0, 257);
    // The old 256 slots of the group are replaced, not added to, so 257 would bring the file to
    // just one slot too many.
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel count. Value out of range. Count: 257, Max "
                                            "channels in a file: 1048576"));
    // The group itself is created; only its slot is refused. It stays behind as group 3 with no
    // channels.
    SetChannelCount(handle_, CreateGroup(handle_, 16), 1);
    EXPECT_THAT(LastError(), ReportsMessage("Unable to set channel count. Value out of range. Count: 1, Max "
                                            "channels in a file: 1048576"));
    EXPECT_EQ(GetChannelCount(handle_, 0), 256u);
    EXPECT_EQ(GetChannelCount(handle_, 3), 0u);
    // Removes the group left by the refused call, since three groups are expected after reopening.
    DeleteGroup(handle_, 3);
    // Fewer slots in a group make room in the file.
    SetChannelCount(handle_, 2, counts[2] - 10);
    // Group 2 gave up 10 slots and group 0 takes them, 256 + 10 = 266, so the file is saved
    // exactly at the ceiling.
    SetChannelCount(handle_, 0, 266);
    ASSERT_EQ(LastError(), "");

    SaveKvdFile(handle_);
    ASSERT_EQ(LastError(), "");
    const std::uint64_t reopened = OpenKvdFile(path.c_str());
    ASSERT_NE(reopened, 0u) << LastError();
    EXPECT_EQ(GetGroupCount(reopened), 3u);
    EXPECT_EQ(GetChannelCount(reopened, 0), 266u);
    EXPECT_EQ(GetChannelCount(reopened, 1), 65536u);
    EXPECT_EQ(GetChannelCount(reopened, 2), counts[2] - 10);
    CloseKvdFile(reopened);
}

}  // namespace
