// The meta-info tree exports, called as a host calls them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ExportCalls.h"

namespace {

using kvokvd_test::LastFailure;
using kvokvd_test::ScopedKvdHandle;

// The root has the same handle in every file, so a call on it is told apart only by the file
// handle beside it: kRoot with `other` means the other file's root.
constexpr std::uint64_t kRoot = 1;

// The buffer is zeroed first because a refused call leaves it as it was, so a refusal reads as ""
// and not as stray bytes. An empty result can therefore mean an empty name or a failed call; where
// that matters, ask LastFailure() before or after.
std::string Name(std::uint64_t file, std::uint64_t item) {
    char buffer[256] = {};
    GetMetaInfoItemName(file, item, buffer, sizeof buffer);
    return buffer;
}

// Works as Name does: a refusal comes back as "", with the reason left in the library's last
// error.
std::string Value(std::uint64_t file, std::uint64_t item) {
    char buffer[256] = {};
    GetMetaInfoItemValue(file, item, buffer, sizeof buffer);
    return buffer;
}

// The names of an item's children, walked as the application walks them.
std::vector<std::string> ChildNames(std::uint64_t file, std::uint64_t item) {
    // The count bounds the walk, because both ways of running off the list record a failure that a
    // later LastFailure() check would find.
    std::vector<std::string> names;
    const std::uint64_t count = GetMetaInfoItemChildCount(file, item);
    // Selecting the first child of an empty group is an error, so the call is made only when there
    // is one.
    std::uint64_t child = count > 0 ? SelectFirstChildMetaInfoItem(file, item) : 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Steps only between siblings. With two children, i = 0 takes the first child as selected
        // above and i = 1 steps once; no step is tried from the last one.
        if (i > 0) child = SelectNextMetaInfoItem(file, child);
        names.push_back(Name(file, child));
    }
    return names;
}

using Names = std::vector<std::string>;

class MetaInfoExportTest : public ::testing::Test {
protected:
    // Reading the last error also clears it, so each test starts with none pending. The fixture's
    // members are built before SetUp runs, so anything left by creating the file goes as well.
    void SetUp() override { KVOGetLastError(); }

    // googletest builds a new fixture object for each test, so every test edits a newly created
    // tree.
    ScopedKvdHandle file_{CreateKvdFile("tree.kvd")};
};

TEST_F(MetaInfoExportTest, CreatedFileHasAnEmptyRootNamedRoot) {
    const std::uint64_t file = file_.get();
    EXPECT_EQ(GetMetaInfoTreeRootHandle(file), kRoot);
    EXPECT_EQ(GetMetaInfoItemChildCount(file, kRoot), 0u);
    EXPECT_TRUE(IsMetaInfoItemAGroup(file, kRoot));
    EXPECT_EQ(LastFailure(), "");

    // 999 is no open file, yet the answer is the same as for the real one: a root without children
    // to select is reported before a missing file is.
    for (const std::uint64_t any_file : {file, std::uint64_t{999}}) {
        EXPECT_EQ(SelectFirstChildMetaInfoItem(any_file, kRoot), 0u);
        EXPECT_EQ(LastFailure(), "Item isn't a group or has no childs. Handle: 1") << any_file;
    }

    // "Root" is four characters and the terminating zero makes five, so this is the smallest
    // buffer that is accepted.
    char fits[5];
    GetMetaInfoItemName(file, kRoot, fits, sizeof fits);
    EXPECT_EQ(LastFailure(), "");
    // Both strings are built with an explicit length of 5, so the comparison includes the
    // terminating zero.
    EXPECT_EQ(std::string(fits, sizeof fits), std::string("Root", 5));
    // One byte too few. The call is all or nothing: it names the size needed and writes no
    // shortened name, which the x's show.
    char short_buffer[4] = {'x', 'x', 'x', 'x'};
    GetMetaInfoItemName(file, kRoot, short_buffer, sizeof short_buffer);
    EXPECT_EQ(LastFailure(), "Unable to get info item name. Buffer to small. Minimum buffer size: 5");
    EXPECT_EQ(std::string(short_buffer, 4), "xxxx");

    // 0 is what failing calls return in place of a handle, and it is refused as a file handle.
    EXPECT_EQ(GetMetaInfoTreeRootHandle(0), 0u);
    EXPECT_EQ(LastFailure(), "fileHandle does not exist");
}

TEST_F(MetaInfoExportTest, TheRootRefusesWhatOnlyNodesHave) {
    const std::uint64_t file = file_.get();
    // Filled beforehand so that a write by the refused GetMetaInfoItemValue would show at the end
    // of the test.
    char buffer[16] = "untouched";
    // The lambdas capture by reference and run within this test, so they see the live `file` and
    // `buffer`. Those whose export returns a handle also check that it is 0.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* failure;
    } cases[] = {
        {"GetMetaInfoItemValue", [&] { GetMetaInfoItemValue(file, kRoot, buffer, sizeof buffer); },
         "Unable to get info item value from ROOT item"},
        {"SetMetaInfoItemValue", [&] { SetMetaInfoItemValue(file, kRoot, "v"); },
         "Unable to set info item value of ROOT item"},
        {"SetMetaInfoItemName", [&] { SetMetaInfoItemName(file, kRoot, "n"); },
         "Unable to set info item name of ROOT item"},
        {"SelectParentMetaInfoItem", [&] { EXPECT_EQ(SelectParentMetaInfoItem(file, kRoot), 0u); },
         "Unable to get parent of ROOT item"},
        {"SelectNextMetaInfoItem", [&] { EXPECT_EQ(SelectNextMetaInfoItem(file, kRoot), 0u); },
         "No further items in this node available!"},
        {"AddMetaInfoItem", [&] { EXPECT_EQ(AddMetaInfoItem(file, kRoot, "n", "v"), 0u); },
         "Unable to add non group info item to ROOT item. Only group items are allowed."},
        {"DeleteMetaInfoItem", [&] { DeleteMetaInfoItem(file, kRoot); }, "Unable to delete ROOT item."},
    };
    // Gives the root a child, so that a deletion or an addition carried out in spite of its error
    // message would change the list checked at the end.
    AddMetaInfoItemGroup(file, kRoot, "Kept");
    for (const auto& c : cases) {
        // The error is read straight after each call, which also clears it, so a message can't be
        // carried over to the next case.
        c.call();
        EXPECT_EQ(LastFailure(), c.failure) << c.name;
    }
    EXPECT_EQ(std::string(buffer), "untouched");
    EXPECT_EQ(ChildNames(file, kRoot), Names{"Kept"});
}

TEST_F(MetaInfoExportTest, EditingAppendsWalksAndDeletes) {
    const std::uint64_t file = file_.get();
    // The handles kept from here on must stay good through renames and through the deletion of
    // siblings; the later steps rely on that.
    const std::uint64_t calibration = AddMetaInfoItemGroup(file, kRoot, "Calibration");
    const std::uint64_t scan = AddMetaInfoItemGroup(file, kRoot, "Scan");
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(ChildNames(file, kRoot), (Names{"Calibration", "Scan"}));
    EXPECT_TRUE(IsMetaInfoItemAGroup(file, scan));

    // A group's value is its marker, and stays so.
    EXPECT_EQ(Value(file, scan), "--------");
    // The refusal has to leave the marker in place, so the value is read again after the error.
    SetMetaInfoItemValue(file, scan, "changed");
    EXPECT_EQ(LastFailure(), "Unable to set info item value of group item");
    EXPECT_EQ(Value(file, scan), "--------");

    const std::uint64_t spring = AddMetaInfoItem(file, calibration, "Spring", "0.2");
    EXPECT_EQ(LastFailure(), "");
    EXPECT_FALSE(IsMetaInfoItemAGroup(file, spring));
    // Asking a plain item for its child count is no error; it simply has 0. Selecting its first
    // child, further down, is one.
    EXPECT_EQ(GetMetaInfoItemChildCount(file, spring), 0u);
    EXPECT_EQ(Value(file, spring), "0.2");
    SetMetaInfoItemValue(file, spring, "0.3");
    SetMetaInfoItemName(file, spring, "Spring constant");
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(Value(file, spring), "0.3");
    EXPECT_EQ(Name(file, spring), "Spring constant");
    // An item's name is a key of its group's section, and a key cannot be
    // empty: saved, the item would be gone. A group's name can.
    SetMetaInfoItemName(file, spring, "");
    EXPECT_EQ(LastFailure(),
              "Unable to set info item name. Text is empty, and the file's header has no empty names. Text: \"\"");
    EXPECT_EQ(Name(file, spring), "Spring constant");
    // The empty name that was refused for the item is accepted here, because `scan` is a group.
    SetMetaInfoItemName(file, scan, "");
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(Name(file, scan), "");
    // Puts the name back, since the root's children are compared by name again after `calibration`
    // is deleted.
    SetMetaInfoItemName(file, scan, "Scan");

    EXPECT_EQ(SelectNextMetaInfoItem(file, spring), 0u);  // an only child
    EXPECT_EQ(LastFailure(), "No further items in this node available!");
    EXPECT_EQ(SelectNextMetaInfoItem(file, scan), 0u);  // the last top-level group
    EXPECT_EQ(LastFailure(), "No further items in this node available!");
    EXPECT_EQ(SelectFirstChildMetaInfoItem(file, spring), 0u);
    EXPECT_EQ(LastFailure(), "Item isn't a group or has no childs. Handle: " + std::to_string(spring));

    // A top-level group's parent is the root's handle, not 0, so climbing from any item ends at
    // kRoot and the next step up fails with the ROOT message.
    EXPECT_EQ(SelectParentMetaInfoItem(file, calibration), kRoot);
    EXPECT_EQ(SelectParentMetaInfoItem(file, spring), calibration);

    // Only groups can hold children, and both ways of adding report this with the same text.
    EXPECT_EQ(AddMetaInfoItem(file, spring, "n", "v"), 0u);
    EXPECT_EQ(LastFailure(), "Unable to add info item to non group item.");
    EXPECT_EQ(AddMetaInfoItemGroup(file, spring, "n"), 0u);
    EXPECT_EQ(LastFailure(), "Unable to add info item to non group item.");

    // Three children of a nested group; the middle one goes.
    const std::uint64_t head = AddMetaInfoItemGroup(file, calibration, "Head");
    const std::uint64_t first = AddMetaInfoItem(file, head, "First", "1");
    const std::uint64_t middle = AddMetaInfoItemGroup(file, head, "Middle");
    const std::uint64_t third = AddMetaInfoItem(file, head, "Third", "3");
    // Gives the middle group a child of its own, so that the deletion below is of a group that
    // isn't empty.
    AddMetaInfoItem(file, middle, "Deep", "4");
    EXPECT_EQ(SelectParentMetaInfoItem(file, head), calibration);
    EXPECT_EQ(ChildNames(file, head), (Names{"First", "Middle", "Third"}));
    DeleteMetaInfoItem(file, middle);
    EXPECT_EQ(LastFailure(), "");
    // The gap is closed: stepping from `first` now reaches `third`, whose handle is unchanged
    // although it moved from third place to second.
    EXPECT_EQ(SelectNextMetaInfoItem(file, first), third);
    EXPECT_EQ(ChildNames(file, head), (Names{"First", "Third"}));

    // A top-level group goes from the root's list.
    DeleteMetaInfoItem(file, calibration);
    // `calibration` was the root's first child and still held Spring and Head. Afterwards `scan`
    // takes the first place under its old handle.
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(ChildNames(file, kRoot), Names{"Scan"});
    EXPECT_EQ(SelectFirstChildMetaInfoItem(file, kRoot), scan);

    // Takes the file alone and empties the root. The root itself remains and can still be asked
    // for its child count.
    DeleteAllMetaInfoItems(file);
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(GetMetaInfoItemChildCount(file, kRoot), 0u);
}

// Every export that takes an item handle, called with `item`.
struct ItemCall {
    // Names the export in the failure output, since all of them run through the same loop.
    const char* name;
    std::function<void(std::uint64_t file, std::uint64_t item)> call;
};

// IsMetaInfoItemAGroup is left out because it answers false for a bad handle and records no error;
// the tests check it separately. The exports that return a number must return 0 when they refuse,
// while for the void ones the last error is the only sign.
std::vector<ItemCall> EveryItemExport() {
    // Static, so the lambdas can use it without capturing it and it is still there when they are
    // called after this function has returned.
    static char buffer[64];
    return {
        {"GetMetaInfoItemChildCount", [](auto f, auto i) { EXPECT_EQ(GetMetaInfoItemChildCount(f, i), 0u); }},
        {"GetMetaInfoItemName", [](auto f, auto i) { GetMetaInfoItemName(f, i, buffer, sizeof buffer); }},
        {"SetMetaInfoItemName", [](auto f, auto i) { SetMetaInfoItemName(f, i, "renamed"); }},
        {"GetMetaInfoItemValue", [](auto f, auto i) { GetMetaInfoItemValue(f, i, buffer, sizeof buffer); }},
        {"SetMetaInfoItemValue", [](auto f, auto i) { SetMetaInfoItemValue(f, i, "changed"); }},
        {"SelectFirstChildMetaInfoItem", [](auto f, auto i) { EXPECT_EQ(SelectFirstChildMetaInfoItem(f, i), 0u); }},
        {"SelectNextMetaInfoItem", [](auto f, auto i) { EXPECT_EQ(SelectNextMetaInfoItem(f, i), 0u); }},
        {"SelectParentMetaInfoItem", [](auto f, auto i) { EXPECT_EQ(SelectParentMetaInfoItem(f, i), 0u); }},
        {"AddMetaInfoItem", [](auto f, auto i) { EXPECT_EQ(AddMetaInfoItem(f, i, "n", "v"), 0u); }},
        {"AddMetaInfoItemGroup", [](auto f, auto i) { EXPECT_EQ(AddMetaInfoItemGroup(f, i, "n"), 0u); }},
        {"DeleteMetaInfoItem", [](auto f, auto i) { DeleteMetaInfoItem(f, i); }},
    };
}

// Goes through the ways a handle can be wrong: deleted, below something deleted, never given out,
// zero, or belonging to another open file.
TEST_F(MetaInfoExportTest, HandlesOfNoLiveItemOfTheFileAreRefused) {
    const std::uint64_t file = file_.get();
    const std::uint64_t kept = AddMetaInfoItemGroup(file, kRoot, "Kept");
    const std::uint64_t kept_value = AddMetaInfoItem(file, kept, "Value", "1");
    const std::uint64_t doomed = AddMetaInfoItemGroup(file, kRoot, "Doomed");
    const std::uint64_t doomed_group = AddMetaInfoItemGroup(file, doomed, "Inner");
    const std::uint64_t doomed_value = AddMetaInfoItem(file, doomed_group, "Deep", "2");
    // Deleting the outer group has to end the handles of everything below it too, here the inner
    // group and the item two levels down.
    DeleteMetaInfoItem(file, doomed);

    const ScopedKvdHandle other(CreateKvdFile("other.kvd"));
    // Handles must not repeat between files. If each file numbered its own items from the start,
    // this one could equal `kept`, and the calls below would change the wrong item instead of
    // being refused.
    const std::uint64_t foreign = AddMetaInfoItemGroup(other.get(), kRoot, "Foreign");
    // Stops here if the setup failed, since the loop would then report misleading errors.
    ASSERT_EQ(LastFailure(), "");

    for (const std::uint64_t handle :
         {doomed, doomed_group, doomed_value, std::uint64_t{12345}, std::uint64_t{0}, foreign}) {
        const std::string expected = "Invalid meta info item handle: " + std::to_string(handle);
        for (const ItemCall& c : EveryItemExport()) {
            // The file is valid in each call, so the message must be about the item handle and
            // quote its number, 0 included.
            c.call(file, handle);
            EXPECT_EQ(LastFailure(), expected) << c.name;
        }
        // A bad handle is an ordinary "no" to this question, so no error may be left behind.
        EXPECT_FALSE(IsMetaInfoItemAGroup(file, handle));
        EXPECT_FALSE(KVOHasLastError());
    }
    // Nothing changed, in either file.
    EXPECT_EQ(ChildNames(file, kRoot), Names{"Kept"});
    // An AddMetaInfoItem or AddMetaInfoItemGroup that went ahead would show up as an extra child
    // named "n".
    EXPECT_EQ(ChildNames(file, kept), Names{"Value"});
    EXPECT_EQ(Value(file, kept_value), "1");
    EXPECT_EQ(ChildNames(other.get(), kRoot), Names{"Foreign"});
    EXPECT_EQ(ChildNames(other.get(), foreign), Names{});
}

// The opposite case to the test before: the item is live, but the file handle given with it is
// not.
TEST_F(MetaInfoExportTest, ItemHandlesNeedTheirOpenFile) {
    const std::uint64_t file = file_.get();
    const std::uint64_t group = AddMetaInfoItemGroup(file, kRoot, "Group");
    for (const ItemCall& c : EveryItemExport()) {
        // The missing file is reported rather than the item, although `group` is a valid handle in
        // `file`.
        c.call(999, group);
        EXPECT_EQ(LastFailure(), "fileHandle does not exist") << c.name;
    }
    EXPECT_TRUE(IsMetaInfoItemAGroup(file, group));
    EXPECT_FALSE(IsMetaInfoItemAGroup(999, group));
    // The root is recognised by its handle alone, so the answer is true even for a file that isn't
    // open.
    EXPECT_TRUE(IsMetaInfoItemAGroup(999, kRoot));
    EXPECT_FALSE(KVOHasLastError());

    // The root's own checks need no file; its contents do.
    EXPECT_EQ(GetMetaInfoItemChildCount(999, kRoot), 0u);
    EXPECT_EQ(LastFailure(), "fileHandle does not exist");
    EXPECT_EQ(AddMetaInfoItemGroup(999, kRoot, "n"), 0u);
    EXPECT_EQ(LastFailure(), "fileHandle does not exist");
    DeleteAllMetaInfoItems(999);
    EXPECT_EQ(LastFailure(), "fileHandle does not exist");
    // Deleting the root is refused before the file is looked at, so the message differs from the
    // one DeleteAllMetaInfoItems gives for the same file handle.
    DeleteMetaInfoItem(999, kRoot);
    EXPECT_EQ(LastFailure(), "Unable to delete ROOT item.");
    // The root's name is fixed and belongs to no particular file, so reading it succeeds for 999
    // too.
    EXPECT_EQ(Name(999, kRoot), "Root");
    EXPECT_EQ(LastFailure(), "");
    EXPECT_EQ(ChildNames(file, kRoot), Names{"Group"});
}

TEST_F(MetaInfoExportTest, NullTextsAreRefusedAndChangeNothing) {
    const std::uint64_t file = file_.get();
    const std::uint64_t group = AddMetaInfoItemGroup(file, kRoot, "Group");
    const std::uint64_t item = AddMetaInfoItem(file, group, "Name", "Value");

    // A null pointer is refused with an error, unlike an empty text, which is judged by the rules
    // for names and values.
    SetMetaInfoItemName(file, item, nullptr);
    EXPECT_EQ(LastFailure(), "Null text argument");
    SetMetaInfoItemValue(file, item, nullptr);
    EXPECT_EQ(LastFailure(), "Null text argument");
    // Name and value are passed as null one at a time, so each is shown to be checked by itself.
    EXPECT_EQ(AddMetaInfoItem(file, group, nullptr, "v"), 0u);
    EXPECT_EQ(LastFailure(), "Null text argument");
    EXPECT_EQ(AddMetaInfoItem(file, group, "n", nullptr), 0u);
    EXPECT_EQ(LastFailure(), "Null text argument");
    EXPECT_EQ(AddMetaInfoItemGroup(file, group, nullptr), 0u);
    EXPECT_EQ(LastFailure(), "Null text argument");
    // Repeated with the root as parent, which takes groups only, so that adding at the top level
    // is covered as well.
    EXPECT_EQ(AddMetaInfoItemGroup(file, kRoot, nullptr), 0u);
    EXPECT_EQ(LastFailure(), "Null text argument");

    // An item added before its text was checked would be left over in one of these lists.
    EXPECT_EQ(ChildNames(file, kRoot), Names{"Group"});
    EXPECT_EQ(ChildNames(file, group), Names{"Name"});
    EXPECT_EQ(Value(file, item), "Value");
}

TEST_F(MetaInfoExportTest, ValueBufferMustExceedTheValue) {
    const std::uint64_t file = file_.get();
    const std::uint64_t group = AddMetaInfoItemGroup(file, kRoot, "Group");
    const std::uint64_t item = AddMetaInfoItem(file, group, "Name", "12345");
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // "12345" needs 6 bytes with its terminating zero. Size 5 is the near miss, with room for the
    // digits but not the zero; size 0 must give the same message and write nothing.
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{5}}) {
        GetMetaInfoItemValue(file, item, buffer, size);
        EXPECT_EQ(LastFailure(), "Unable to get info item value. Buffer to small. Minimum buffer size: 6") << size;
        EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");
    }
    GetMetaInfoItemValue(file, item, buffer, 6);
    EXPECT_EQ(LastFailure(), "");
    // Seven bytes are compared: five digits, the zero, and the x at index 6. That x lies beyond
    // the stated size of 6 and must survive, though the array itself has room for 8.
    EXPECT_EQ(std::string(buffer, 7), std::string("12345\0x", 7));
}

}  // namespace
