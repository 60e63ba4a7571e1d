// The info group and info item exports, called as a host calls them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "FileManager.h"
#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ExportCalls.h"
#include "kvovexalib/dataset/InfoSet.h"

namespace {

using kelvora::kvokvddll::GetFileHandleStruct;
using kelvora::kvovexalib::dataset::CInfoSet;
using kelvora::kvovexalib::dataset::CInfoSetItem;
using kvokvd_test::LastFailure;
using kvokvd_test::ScopedKvdHandle;
using Names = std::vector<std::string>;

class InfoExportTest : public ::testing::Test {
protected:
    // Drops a message left by earlier calls, so that the first LastFailure of a test speaks for
    // that test alone.
    void SetUp() override { KVOGetLastError(); }

    std::uint64_t file() const { return file_.get(); }
    // Reaches the stored set for what the tests cannot learn through the exports: which group is
    // selected, and groups that share a name.
    CInfoSet& Set() { return GetFileHandleStruct(file()).data_set.GetInfoSet(); }

    Names GroupNames() {
        Names names;
        // Goes by index through the exports, so the result shows the order of the groups as a host
        // sees it.
        for (std::uint64_t i = 0; i < GetInfoGroupCount(file()); ++i) {
            char buffer[64] = {};
            GetInfoGroupName(file(), i, buffer, sizeof buffer);
            names.push_back(buffer);
        }
        return names;
    }

    // name=value for each item of the group.
    Names Items(std::uint64_t group) {
        // Counting the items selects the group asked about, so calling this helper moves the
        // selection, even for a group without items.
        Names items;
        for (std::uint64_t i = 0; i < GetInfoItemCount(file(), group); ++i) {
            // Zero-filled, because a refused read writes nothing and then has to yield an empty
            // string rather than leftover bytes.
            char name[64] = {};
            char value[64] = {};
            GetInfoItemName(file(), group, i, name, sizeof name);
            GetInfoItemValue(file(), group, i, value, sizeof value);
            items.push_back(std::string(name) + "=" + value);
        }
        return items;
    }

    void MakeGroups(const Names& names) {
        // A name that is already there is found, not created again, so this helper cannot produce
        // two groups of equal name.
        for (const std::string& name : names) CreateInfoGroupWithName(file(), name.c_str());
    }

    // Created while the fixture is built, thus before SetUp runs. gtest builds a new fixture for
    // each test, so no groups carry over.
    ScopedKvdHandle file_{CreateKvdFile("info.kvd")};
};

TEST_F(InfoExportTest, CreateInfoGroupNumbersNewGroupsAndReturnsTheirIndex) {
    EXPECT_EQ(CreateInfoGroup(file()), 0u);
    EXPECT_EQ(CreateInfoGroup(file()), 1u);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces; a list of one name needs none.
    EXPECT_EQ(GroupNames(), (Names{"Info0", "Info1"}));
    // Info1 moves up to index 0. With one group left, the next name to be used is "Info1" again,
    // the same as when one group stood there before.
    DeleteInfoGroup(file(), 0);
    // "Info1" again: found where it stands now, nothing created.
    EXPECT_EQ(CreateInfoGroup(file()), 0u);
    EXPECT_EQ(GroupNames(), Names{"Info1"});
    // A group that is found instead of created becomes the selected one as well.
    EXPECT_EQ(Set().GetSelectedGroup()->GetName(), "Info1");
    EXPECT_EQ(LastFailure(), "");
}

TEST_F(InfoExportTest, CreateInfoGroupWithNameFindsExactNamesAndIndexLookupIgnoresCase) {
    EXPECT_EQ(CreateInfoGroupWithName(file(), "Scan"), 0u);
    EXPECT_EQ(CreateInfoGroupWithName(file(), "Approach"), 1u);
    EXPECT_EQ(CreateInfoGroupWithName(file(), "Scan"), 0u);
    // Creation compares names exactly, so "scan" is a third group beside "Scan".
    EXPECT_EQ(CreateInfoGroupWithName(file(), "scan"), 2u);
    EXPECT_EQ(GroupNames(), (Names{"Scan", "Approach", "scan"}));

    EXPECT_EQ(GetInfoGroupIndex(file(), "APPROACH"), 1u);
    // Both "Scan" at 0 and "scan" at 2 match when case is ignored; the first in the list is
    // returned.
    EXPECT_EQ(GetInfoGroupIndex(file(), "SCAN"), 0u);
    EXPECT_EQ(LastFailure(), "");
    // A failed lookup returns 0, which is also the index of "Scan", so the message is what marks
    // the failure. A part of a name does not match either.
    EXPECT_EQ(GetInfoGroupIndex(file(), "Spec"), 0u);
    EXPECT_EQ(LastFailure(), "No info with given name found. Name: Spec");
}

TEST_F(InfoExportTest, SetInfoGroupNewIndexMovesWithinTheList) {
    struct Case {
        std::uint64_t from;
        std::uint64_t to;
        Names after;  // empty: the move fails
    };
    // A move takes the group out and puts it back at the target, so A, B, C with 0 to 2 gives B,
    // C, A. Both -1 and 0xFFFFFFFF have all low 32 bits set, and 3 is one past the last index;
    // these fail.
    const Case cases[] = {
        {0, 2, {"B", "C", "A"}},
        {2, 0, {"C", "A", "B"}},
        {0, 0x100000002ull, {"B", "C", "A"}},  // the low 32 bits count
        {0, static_cast<std::uint64_t>(-1), {}},
        {0, 0xFFFFFFFFull, {}},
        {0, 3, {}},
    };
    for (const Case& c : cases) {
        // A successful move leaves another order behind, so each case has to start from A, B, C
        // again.
        DeleteAllInfoGroups(file());
        MakeGroups({"A", "B", "C"});
        SetInfoGroupNewIndex(file(), c.from, c.to);
        if (c.after.empty()) {
            EXPECT_EQ(LastFailure(), "Error while moving info") << c.to;
            // A failed move must not lose the group it was to move: the list is as before.
            EXPECT_EQ(GroupNames(), (Names{"A", "B", "C"}));
        } else {
            EXPECT_EQ(LastFailure(), "") << c.to;
            EXPECT_EQ(GroupNames(), c.after) << c.to;
        }
    }
}

TEST_F(InfoExportTest, RenamingKeepsNamesUnique) {
    MakeGroups({"A", "B"});
    SetInfoGroupName(file(), 0, "B");  // taken: nothing happens, no failure
    // Giving a group the name it already has is just as quiet.
    SetInfoGroupName(file(), 1, "B");
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(GroupNames(), (Names{"A", "B"}));
    // Unique means an exact comparison here, so "b" is free although another spelling of it was in
    // use.
    SetInfoGroupName(file(), 1, "b");
    EXPECT_EQ(GroupNames(), (Names{"A", "b"}));
}

// Every export that addresses a group by index, with its message for a
// missing group and, for item exports, for a missing item.
struct IndexedCall {
    const char* name;
    std::function<void(std::uint64_t file, std::uint64_t group)> call;
    // Ends just before the number; the test appends the index as it was passed to the export.
    const char* no_group;
};

std::vector<IndexedCall> GroupIndexExports() {
    // Being static, it can be used by lambdas without a capture and is still there when the
    // returned calls run.
    static char buffer[64];
    // Calls that return something check for 0 on their own, so the loops using this table have
    // only the message left to compare.
    return {
        {"DeleteInfoGroup", [](auto f, auto g) { DeleteInfoGroup(f, g); },
         "Unable to delete info. No info with given index available. Index: "},
        {"GetInfoGroupName", [](auto f, auto g) { GetInfoGroupName(f, g, buffer, sizeof buffer); },
         "Unable to get info name. No info with given index available. Index: "},
        {"SetInfoGroupName", [](auto f, auto g) { SetInfoGroupName(f, g, "X"); },
         "Unable to set info name. No info with given index available. Index: "},
        {"SetInfoGroupNewIndex", [](auto f, auto g) { SetInfoGroupNewIndex(f, g, 0); },
         "Unable to set new info index. No info with given index available. Index: "},
        {"GetInfoItemCount", [](auto f, auto g) { EXPECT_EQ(GetInfoItemCount(f, g), 0u); },
         "Unable to get info item count. No info with given index available. Index: "},
        {"CreateInfoItem", [](auto f, auto g) { EXPECT_EQ(CreateInfoItem(f, g, "n", "v"), 0u); },
         "Unable to create info item. No info with given index available. Index: "},
        {"SetInfoItemValue", [](auto f, auto g) { SetInfoItemValue(f, g, 0, "v"); },
         "Unable to set info item value. No info with given index available. Index: "},
        {"GetInfoItemValue", [](auto f, auto g) { GetInfoItemValue(f, g, 0, buffer, sizeof buffer); },
         "Unable to get info item value. No info with given index available. Index: "},
        {"SetInfoItemName", [](auto f, auto g) { SetInfoItemName(f, g, 0, "n"); },
         "Unable to set info item name. No info with given index available. Index: "},
        {"GetInfoItemName", [](auto f, auto g) { GetInfoItemName(f, g, 0, buffer, sizeof buffer); },
         "Unable to get info item name. No info with given index available. Index: "},
        {"GetInfoItemIndex", [](auto f, auto g) { EXPECT_EQ(GetInfoItemIndex(f, g, "n"), 0u); },
         "Unable to get info item index. No info with given index available. Index: "},
        {"DeleteInfoItem", [](auto f, auto g) { DeleteInfoItem(f, g, 0); },
         "Unable to delete info item. No info with given index available. Index: "},
        {"DeleteAllInfoItems", [](auto f, auto g) { DeleteAllInfoItems(f, g); },
         "Unable to delete all info items. No info with given index available. Index: "},
    };
}

TEST_F(InfoExportTest, MissingOrNamelessGroupsCannotBeAddressed) {
    // An empty name does create a group, which is counted at index 0, but the exports that take an
    // index treat it as missing.
    EXPECT_EQ(CreateInfoGroupWithName(file(), ""), 0u);
    EXPECT_EQ(GetInfoGroupCount(file()), 1u);
    // 0 is the nameless group, 1 is one past the end, and 0xFFFFFFFF is the largest index that
    // fits in 32 bits.
    for (const std::uint64_t index : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xFFFFFFFFu}}) {
        for (const IndexedCall& c : GroupIndexExports()) {
            c.call(file(), index);
            EXPECT_EQ(LastFailure(), c.no_group + std::to_string(index)) << c.name;
        }
    }
    // The delete by index was refused for index 0 too, so the nameless group is still there, and
    // CreateInfoItem has added nothing to it.
    EXPECT_EQ(GetInfoGroupCount(file()), 1u);
    EXPECT_EQ(Set().GetGroups()[0]->GetSubItemCount(), 0u);
    // Deleting all groups goes by no index and so removes the nameless one as well, leaving no
    // selection.
    DeleteAllInfoGroups(file());
    EXPECT_EQ(GetInfoGroupCount(file()), 0u);
    EXPECT_EQ(Set().GetSelectedGroup(), nullptr);
}

TEST_F(InfoExportTest, EveryExportNeedsAnOpenFile) {
    // Lists the exports that take no group index; those that do are added from the shared table
    // below.
    std::vector<std::function<void()>> calls = {
        [] { EXPECT_EQ(GetInfoGroupCount(0), 0u); },
        [] { EXPECT_EQ(CreateInfoGroup(0), 0u); },
        [] { EXPECT_EQ(CreateInfoGroupWithName(0, "A"), 0u); },
        [] { EXPECT_EQ(GetInfoGroupIndex(0, "A"), 0u); },
        [] { DeleteAllInfoGroups(0); },
    };
    // Has to be a named vector that outlives the loop: the lambdas added next hold references to
    // its elements and run later.
    const std::vector<IndexedCall> indexed = GroupIndexExports();
    for (const IndexedCall& c : indexed) calls.push_back([&c] { c.call(0, 0); });
    for (std::size_t i = 0; i < calls.size(); ++i) {
        calls[i]();
        // The handle is checked before the group index, so the indexed exports give this message
        // and not their own.
        EXPECT_EQ(LastFailure(), "fileHandle does not exist") << "call " << i;
    }
}

TEST_F(InfoExportTest, ItemsAreAddressedByIndexAndNamedOnceIgnoringCase) {
    MakeGroups({"Scan", "Spec"});
    EXPECT_EQ(CreateInfoItem(file(), 1, "Gain", "1"), 0u);
    EXPECT_EQ(CreateInfoItem(file(), 1, "Offset", "2"), 1u);
    // "GAIN" equals "Gain" when case is ignored. The 0 returned is the failure value, not the
    // index of the item found, and the old value 1 stays.
    EXPECT_EQ(CreateInfoItem(file(), 1, "GAIN", "3"), 0u);
    EXPECT_EQ(LastFailure(), "Unable to create info item. Info item with given name already exists. Name: GAIN");
    EXPECT_EQ(Items(1), (Names{"Gain=1", "Offset=2"}));
    EXPECT_EQ(Items(0), Names{});
    EXPECT_EQ(GetInfoItemIndex(file(), 1, "offset"), 1u);
    EXPECT_EQ(LastFailure(), "");
    // 0 would be the index of "Gain", so again the message has to tell that nothing was found.
    EXPECT_EQ(GetInfoItemIndex(file(), 1, "Mod"), 0u);
    EXPECT_EQ(LastFailure(), "Unable to get info item index. No info item with given name available. Name: Mod");

    // Names that differ only in case: the index decides, not the name.
    SetInfoItemName(file(), 1, 0, "a");
    // Renaming an item does not look for a name already in use, unlike creating one, so "a" and
    // "A" can stand side by side.
    SetInfoItemName(file(), 1, 1, "A");
    SetInfoItemValue(file(), 1, 1, "changed");
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(Items(1), (Names{"a=1", "A=changed"}));
    DeleteInfoItem(file(), 1, 1);
    EXPECT_EQ(Items(1), Names{"a=1"});
    EXPECT_EQ(Set().GetSelectedGroup()->GetName(), "Spec");  // the selection stays

    // Empties the group but keeps it in the list.
    DeleteAllInfoItems(file(), 1);
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(Items(1), Names{});
    EXPECT_EQ(GroupNames(), (Names{"Scan", "Spec"}));
}

TEST_F(InfoExportTest, MissingItemsAreReportedWithTheIndexAsPassed) {
    MakeGroups({"Scan"});
    CreateInfoItem(file(), 0, "Gain", "1");
    // Seven letters and the terminating zero fill the array, so any write by a failing getter
    // would show.
    char buffer[8] = "xxxxxxx";
    // The calls take the item index as their parameter and refer to the local buffer, so the table
    // has to stay inside this test.
    const struct {
        const char* name;
        std::function<void(std::uint64_t item)> call;
        const char* failure;
    } cases[] = {
        {"SetInfoItemValue", [&](auto i) { SetInfoItemValue(file(), 0, i, "v"); },
         "Unable to set info item value. No info item with given index available. Index: "},
        {"GetInfoItemValue", [&](auto i) { GetInfoItemValue(file(), 0, i, buffer, sizeof buffer); },
         "Unable to get info item value. No info item with given index available. Index: "},
        {"SetInfoItemName", [&](auto i) { SetInfoItemName(file(), 0, i, "n"); },
         "Unable to set info item name. No info item with given index available. Index: "},
        {"GetInfoItemName", [&](auto i) { GetInfoItemName(file(), 0, i, buffer, sizeof buffer); },
         "Unable to get info item name. No info item with given index available. Index: "},
        {"DeleteInfoItem", [&](auto i) { DeleteInfoItem(file(), 0, i); },
         "Unable to delete info item. No info item with given index available. Index: "},
    };
    // With one item, 1 is one past the end. The -1 is reported in full 64 bits as
    // 18446744073709551615, not cut to 32 bits first.
    for (const std::uint64_t index : {std::uint64_t{1}, static_cast<std::uint64_t>(-1)}) {
        for (const auto& c : cases) {
            c.call(index);
            EXPECT_EQ(LastFailure(), c.failure + std::to_string(index)) << c.name;
        }
    }
    EXPECT_EQ(std::string(buffer), "xxxxxxx");
    EXPECT_EQ(Items(0), Names{"Gain=1"});
    // The low 32 bits of 4294967296 are 0.
    GetInfoItemName(file(), 0, 0x100000000ull, buffer, sizeof buffer);
    // So item 0 is found, and the buffer that the failing calls left alone is now written.
    EXPECT_EQ(std::string(buffer), "Gain");
}

TEST_F(InfoExportTest, GroupsOfEqualNamesAreAddressedByTheirIndex) {
    // A file that repeats a title holds two groups named Scan.
    MakeGroups({"Scan", "Other"});
    // The list owns the group, so this pointer is good only until DeleteInfoGroup removes the
    // group further down.
    CInfoSetItem* second = Set().GetGroups()[1].get();
    // Sets the name on the group directly, because SetInfoGroupName would ignore a name that is
    // taken.
    second->SetName("Scan");
    // The item must land in the group at index 1. A search by the name "Scan" would end at index 0
    // instead.
    CreateInfoItem(file(), 1, "Only", "in the second");
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(GetInfoItemCount(file(), 0), 0u);
    EXPECT_EQ(GetInfoItemCount(file(), 1), 1u);
    EXPECT_EQ(Set().GetSelectedGroup(), second);

    SetInfoGroupName(file(), 1, "X");  // Scan is taken, X is not
    EXPECT_EQ(GroupNames(), (Names{"Scan", "X"}));
    // Brings the equal names back, so that the delete below has to choose by index as well.
    second->SetName("Scan");

    DeleteInfoGroup(file(), 1);
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(GroupNames(), Names{"Scan"});
    // The first group had no items and the second had one, so a count of 0 shows that the second
    // was deleted.
    EXPECT_EQ(GetInfoItemCount(file(), 0), 0u);
}

TEST_F(InfoExportTest, DeletingAGroupLeavesTheFirstSelected) {
    MakeGroups({"A", "B", "C"});
    // Called for its effect on the selection, not for the count: asking about group 1 makes B the
    // selected group.
    GetInfoItemCount(file(), 1);
    EXPECT_EQ(Set().GetSelectedGroup()->GetName(), "B");
    // The selection goes to the first group, even though B was selected before and is still in the
    // list.
    DeleteInfoGroup(file(), 2);
    EXPECT_EQ(Set().GetSelectedGroup()->GetName(), "A");
    DeleteAllInfoGroups(file());
    EXPECT_EQ(Set().GetSelectedGroup(), nullptr);
    EXPECT_EQ(LastFailure(), "");
}

TEST_F(InfoExportTest, GroupNameBufferAndLongIndexes) {
    MakeGroups({"Scan"});
    char buffer[8] = "xxxxxxx";
    // "Scan" takes four characters and a terminating zero, so 4 is one byte short and the buffer
    // must stay untouched.
    GetInfoGroupName(file(), 0, buffer, 4);
    EXPECT_EQ(LastFailure(), "Unable to get info item value. Buffer to small. Minimum buffer size: 5");
    EXPECT_EQ(std::string(buffer), "xxxxxxx");
    GetInfoGroupName(file(), 0, buffer, 5);
    EXPECT_EQ(LastFailure(), "");
    // Six bytes are compared: the name, its zero and one x behind it, which shows that nothing is
    // written past the size given.
    EXPECT_EQ(std::string(buffer, 6), std::string("Scan\0x", 6));

    // 4294967297 is 1 in its low 32 bits.
    GetInfoGroupName(file(), 4294967297ull, buffer, sizeof buffer);
    EXPECT_EQ(LastFailure(), "Unable to get info name. No info with given index available. Index: 4294967297");
    MakeGroups({"Spec"});
    // The same index failed while there was one group. Now index 1 exists, so its low 32 bits lead
    // to "Spec".
    GetInfoGroupName(file(), 4294967297ull, buffer, sizeof buffer);
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(std::string(buffer), "Spec");
}

TEST_F(InfoExportTest, ItemBuffersMustExceedTheirText) {
    MakeGroups({"Scan"});
    CreateInfoItem(file(), 0, "Name", "Value");
    char buffer[8] = "xxxxxxx";
    // The size has to count the terminating zero: "Name" needs 4 + 1 = 5 bytes, and "Value" below
    // needs 6.
    GetInfoItemName(file(), 0, 0, buffer, 4);
    EXPECT_EQ(LastFailure(), "Unable to get info item name. Buffer to small. Minimum buffer size: 5");
    // Size 0 is refused like any other size that is too small, with the minimum in the message.
    GetInfoItemValue(file(), 0, 0, buffer, 0);
    EXPECT_EQ(LastFailure(), "Unable to get info item value. Buffer to small. Minimum buffer size: 6");
    EXPECT_EQ(std::string(buffer), "xxxxxxx");
}

TEST_F(InfoExportTest, NullTextsAreRefusedAndChangeNothing) {
    MakeGroups({"Scan"});
    CreateInfoItem(file(), 0, "Name", "Value");
    // Passes null for one text at a time while the handle, the indexes and any other text are
    // valid, so the null must be what is refused.
    const std::function<void()> calls[] = {
        [&] { EXPECT_EQ(CreateInfoGroupWithName(file(), nullptr), 0u); },
        [&] { EXPECT_EQ(GetInfoGroupIndex(file(), nullptr), 0u); },
        [&] { SetInfoGroupName(file(), 0, nullptr); },
        [&] { EXPECT_EQ(CreateInfoItem(file(), 0, nullptr, "v"), 0u); },
        [&] { EXPECT_EQ(CreateInfoItem(file(), 0, "n", nullptr), 0u); },
        [&] { SetInfoItemValue(file(), 0, 0, nullptr); },
        [&] { SetInfoItemName(file(), 0, 0, nullptr); },
        [&] { EXPECT_EQ(GetInfoItemIndex(file(), 0, nullptr), 0u); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        calls[i]();
        EXPECT_EQ(LastFailure(), "Null text argument") << "call " << i;
    }
    // Creating calls must not leave a group or an item behind, and the setters must not clear the
    // text they were to replace.
    EXPECT_EQ(GroupNames(), Names{"Scan"});
    EXPECT_EQ(Items(0), Names{"Name=Value"});
}

}  // namespace
