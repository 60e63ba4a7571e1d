/*
 * Checks CInfoSet, an ordered list of top-level groups with at most one selected group, on which
 * the item operations act. Appending or inserting a group does not select it, so tests that need a
 * selection make it with SelectCreateGroup or SelectGroupAt first. Group searches, deletions and
 * renames compare names exactly, whereas index lookups and item lookups ignore case. Results are
 * compared as name lists, or as node addresses where names repeat. The last test covers the helper
 * functions that recognise, build and strip group titles.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kvovexalib/dataset/InfoSet.h"
#include "kvovexalib/dataset/LegacyInfoTitle.h"

namespace {

using kelvora::kvovexalib::dataset::CInfoSet;
using kelvora::kvovexalib::dataset::CInfoSetItem;
using Names = std::vector<std::string>;

Names GroupNames(const CInfoSet& set) {
    Names names;
    for (const auto& group : set.GetGroups()) names.push_back(group->GetName());
    return names;
}

// Reads through the selected group, so the list is empty when nothing is selected. The cast is
// needed for GetItem, which takes a signed index and answers negative ones with null.
Names ItemNames(const CInfoSet& set) {
    Names names;
    for (std::size_t i = 0; i < set.GetItemCount(); ++i) names.push_back(set.GetItem(static_cast<int>(i))->GetName());
    return names;
}

// Adds a group without selecting it; the returned pointer stays good until the set drops the node.
CInfoSetItem* Append(CInfoSet& set, const std::string& name) {
    auto group = CInfoSetItem::CreateGroupItem(name);
    CInfoSetItem* raw = group.get();
    set.AppendGroup(std::move(group));
    return raw;
}

class InfoSetTest : public ::testing::Test {
protected:
    // Groups A, B, C.
    void MakeAbc() {
        for (const char* name : {"A", "B", "C"}) Append(set_, name);
    }

    CInfoSet set_;
};

TEST_F(InfoSetTest, InsertGroupPlacesGroupsByPositionWithoutSelecting) {
    EXPECT_TRUE(set_.InsertGroup(CInfoSetItem::CreateGroupItem("B"), -1));
    EXPECT_TRUE(set_.InsertGroup(CInfoSetItem::CreateGroupItem("A"), 0));
    // Position 2 equals the count at this moment and still inserts, at the end. With three groups
    // present, 4 is refused below.
    EXPECT_TRUE(set_.InsertGroup(CInfoSetItem::CreateGroupItem("C"), 2));
    EXPECT_FALSE(set_.InsertGroup(CInfoSetItem::CreateGroupItem("X"), 4));
    EXPECT_FALSE(set_.InsertGroup(CInfoSetItem::CreateGroupItem("X"), -2));
    EXPECT_EQ(GroupNames(set_), (Names{"A", "B", "C"}));
    EXPECT_EQ(set_.GetSelectedGroup(), nullptr);
    EXPECT_EQ(set_.GetGroupName(2), "C");
    // An index outside the list gives an empty name and no exception, so the result looks the same
    // as that of an unnamed group.
    EXPECT_EQ(set_.GetGroupName(3), "");
    EXPECT_EQ(set_.GetGroupName(-1), "");
}

TEST_F(InfoSetTest, FindGroupMatchesGroupsExactlyAndSearchesDepthFirstWhenAsked) {
    CInfoSetItem* a = Append(set_, "A");
    a->AddSubItem(CInfoSetItem::CreateValueItem("V", "value items never match"));
    auto nested = CInfoSetItem::CreateGroupItem("X");
    CInfoSetItem* nested_x = nested.get();
    a->AddSubItem(std::move(nested));
    CInfoSetItem* top_x = Append(set_, "X");
    set_.AppendGroup(CInfoSetItem::CreateValueItem("W", "not a group"));

    // With false the search stays on the top level and passes over the nested X, although that one
    // comes earlier in the tree.
    EXPECT_EQ(set_.FindGroup("X", false), top_x);
    EXPECT_EQ(set_.FindGroup("X", true), nested_x);  // A's subtree comes before the next top-level item
    EXPECT_EQ(set_.FindGroup("x", true), nullptr);
    EXPECT_EQ(set_.FindGroup("V", true), nullptr);
    EXPECT_EQ(set_.FindGroup("W", false), nullptr);
    // W is a value item, so FindGroup skips it, yet it occupies a place in the list and has an
    // index.
    EXPECT_EQ(set_.GetGroupIndex("w"), 2);  // any top-level item, ignoring case
}

TEST_F(InfoSetTest, SelectCreateGroupSelectsAnExactMatchAndElseCreates) {
    set_.SelectCreateGroup("Info0", -1);
    CInfoSetItem* info0 = set_.GetSelectedGroup();
    ASSERT_NE(info0, nullptr);

    // "info0" does not match "Info0" exactly, so a second group is created at the end and
    // selected.
    set_.SelectCreateGroup("info0", static_cast<int>(set_.GetGroupCount()));
    EXPECT_EQ(GroupNames(set_), (Names{"Info0", "info0"}));
    EXPECT_EQ(set_.GetSelectedGroup()->GetName(), "info0");
    // The index lookup ignores case and returns the first of the two.
    EXPECT_EQ(set_.GetGroupIndex("INFO0"), 0);
    EXPECT_EQ(set_.GetGroupIndex("Info1"), -1);

    // On an exact match the position plays no part: the existing node is selected and the count
    // stays at 2.
    set_.SelectCreateGroup("Info0", -1);
    EXPECT_EQ(set_.GetSelectedGroup(), info0);
    EXPECT_EQ(set_.GetGroupCount(), 2u);

    // A nested group of that name is found and selected; nothing is created.
    auto nested = CInfoSetItem::CreateGroupItem("Deep");
    CInfoSetItem* deep = nested.get();
    info0->AddSubItem(std::move(nested));
    set_.SelectCreateGroup("Deep", -1);
    EXPECT_EQ(set_.GetSelectedGroup(), deep);
    EXPECT_EQ(set_.GetGroupCount(), 2u);
}

TEST_F(InfoSetTest, SelectCreateGroupInsertsAtTheIndexOfTheNamedGroupAtThePosition) {
    struct Case {
        Names before;
        int position;
        Names after;
    };
    const Case cases[] = {
        {{"A", "B"}, 1, {"A", "N", "B"}},
        {{"A", "B"}, 2, {"A", "B", "N"}},
        {{"A", "B"}, -1, {"A", "B", "N"}},
        {{"A", "B"}, 7, {"A", "B", "N"}},
        // The name at the position is looked up ignoring case: the first
        // group bearing it gives the index.
        {{"b", "B"}, 1, {"N", "b", "B"}},
        // A group without a name at the position appends.
        {{"A", ""}, 1, {"A", "", "N"}},
    };
    for (const Case& c : cases) {
        CInfoSet set;
        for (const auto& name : c.before) Append(set, name);
        // The position is not used directly as an index: the group found there gives a name, and
        // the first group with that name gives the place. For {"b", "B"} and position 1 the name
        // is "B", which is found at 0, so N goes to the front. Positions outside the list, such as
        // -1 and 7, append.
        set.SelectCreateGroup("N", c.position);
        EXPECT_EQ(GroupNames(set), c.after) << "position " << c.position;
        EXPECT_EQ(set.GetSelectedGroup()->GetName(), "N");
    }
}

TEST_F(InfoSetTest, DeleteGroupSelectsTheFirstRemainingGroup) {
    MakeAbc();
    set_.SelectCreateGroup("B", -1);
    EXPECT_TRUE(set_.DeleteGroup("C"));
    // B was selected and still exists, but a successful deletion moves the selection to the first
    // group.
    EXPECT_EQ(set_.GetSelectedGroup()->GetName(), "A");
    // A failed deletion returns false and leaves the list as it was; "c" would not match "C"
    // either.
    EXPECT_FALSE(set_.DeleteGroup("c"));
    EXPECT_FALSE(set_.DeleteGroup("Z"));
    EXPECT_EQ(GroupNames(set_), (Names{"A", "B"}));

    EXPECT_TRUE(set_.DeleteGroup("A"));
    EXPECT_TRUE(set_.DeleteGroup("B"));
    // With the last group gone there is nothing left to select.
    EXPECT_EQ(set_.GetSelectedGroup(), nullptr);
}

TEST_F(InfoSetTest, MoveGroupMovesWithinTheListAndTheSelectionFollows) {
    struct Case {
        int from;
        int to;
        bool moved;
        Names after;
    };
    // `to` is the index the group has after the move: 0 to 2 turns A,B,C into B,C,A. Both indices
    // must lie within 0 to 2, so 3 is refused here although InsertGroup would accept the count.
    // Moving a group onto its own place succeeds and changes nothing.
    const Case cases[] = {
        {0, 2, true, {"B", "C", "A"}},   {2, 0, true, {"C", "A", "B"}},   {1, 1, true, {"A", "B", "C"}},
        {0, -1, false, {"A", "B", "C"}}, {0, 3, false, {"A", "B", "C"}},  {0, 9, false, {"A", "B", "C"}},
        {3, 0, false, {"A", "B", "C"}},  {-1, 0, false, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        CInfoSet set;
        for (const char* name : {"A", "B", "C"}) Append(set, name);
        set.SelectCreateGroup("A", -1);
        CInfoSetItem* a = set.GetSelectedGroup();
        EXPECT_EQ(set.MoveGroup(c.from, c.to), c.moved) << c.from << " -> " << c.to;
        EXPECT_EQ(GroupNames(set), c.after) << c.from << " -> " << c.to;
        // The selection is tied to the node and not to its index, so it holds for successful and
        // refused moves alike.
        EXPECT_EQ(set.GetSelectedGroup(), a);
        EXPECT_EQ(a->GetName(), "A");
    }
}

TEST_F(InfoSetTest, RenameGroupNeverMakesTwoGroupsOfOneName) {
    MakeAbc();
    // None of these three calls changes anything: B is taken, A already bears its name, and there
    // is no Z.
    set_.RenameGroup("A", "B");
    set_.RenameGroup("A", "A");
    set_.RenameGroup("Z", "Y");
    EXPECT_EQ(GroupNames(set_), (Names{"A", "B", "C"}));
    // The check for a taken name is exact, so a change of case alone goes through.
    set_.RenameGroup("B", "b");
    EXPECT_EQ(GroupNames(set_), (Names{"A", "b", "C"}));
}

TEST_F(InfoSetTest, PositionalOperationsActOnTheGroupAtTheIndexAmongEqualNames) {
    // Two groups named Scan, as a file with a repeated title gives.
    Append(set_, "Scan");
    CInfoSetItem* second = Append(set_, "Scan");
    CInfoSetItem* other = Append(set_, "Other");

    // Selecting by index reaches the second Scan, which a search by name would not, as it stops at
    // the first.
    EXPECT_TRUE(set_.SelectGroupAt(1));
    EXPECT_EQ(set_.GetSelectedGroup(), second);
    EXPECT_FALSE(set_.SelectGroupAt(3));
    EXPECT_FALSE(set_.SelectGroupAt(-1));
    EXPECT_EQ(set_.GetSelectedGroup(), second);

    // A name some group bears already is refused, also the group's own.
    EXPECT_TRUE(set_.RenameGroupAt(1, "Other"));
    EXPECT_TRUE(set_.RenameGroupAt(1, "Scan"));
    EXPECT_EQ(GroupNames(set_), (Names{"Scan", "Scan", "Other"}));
    EXPECT_TRUE(set_.RenameGroupAt(1, "Approach"));
    EXPECT_EQ(GroupNames(set_), (Names{"Scan", "Approach", "Other"}));
    EXPECT_FALSE(set_.RenameGroupAt(3, "X"));

    // SetName on the node bypasses the set's check for taken names and so restores the duplicate.
    second->SetName("Scan");
    // Selecting Other first makes the jump to the first group visible after the deletion below.
    set_.SelectGroupAt(2);
    EXPECT_TRUE(set_.DeleteGroupAt(1));
    EXPECT_EQ(GroupNames(set_), (Names{"Scan", "Other"}));
    EXPECT_EQ(set_.GetGroups()[1].get(), other);
    EXPECT_EQ(set_.GetSelectedGroup(), set_.GetGroups()[0].get());  // the first, whichever was selected
    EXPECT_FALSE(set_.DeleteGroupAt(2));
    EXPECT_FALSE(set_.DeleteGroupAt(-1));
    // Index 0 is used twice because the remaining group moves up.
    EXPECT_TRUE(set_.DeleteGroupAt(0));
    EXPECT_TRUE(set_.DeleteGroupAt(0));
    EXPECT_EQ(set_.GetSelectedGroup(), nullptr);
}

TEST_F(InfoSetTest, ItemOperationsWorkOnTheSelectedGroupIgnoringCase) {
    MakeAbc();
    // Nothing selected: nothing found, nothing changed.
    EXPECT_EQ(set_.GetItemCount(), 0u);
    EXPECT_EQ(set_.GetItem(0), nullptr);
    EXPECT_EQ(set_.GetItemIndex("x"), -1);
    EXPECT_EQ(set_.FindItem("x"), nullptr);
    // Without a selection these calls do nothing; in particular no group is created to hold the
    // value. The loop below looks into all three groups to confirm it.
    set_.SetItemValue("x", "1");
    set_.DeleteItem("x");
    set_.DeleteAllItems();
    for (const auto& group : set_.GetGroups()) EXPECT_EQ(group->GetSubItemCount(), 0u);

    set_.SelectCreateGroup("B", -1);
    set_.SetItemValue("Gain", "1");
    set_.SetItemValue("Offset", "2");
    set_.SetItemValue("GAIN", "3");  // overwrites Gain
    // Overwriting keeps the item's place and its first spelling, so the name is still "Gain".
    EXPECT_EQ(ItemNames(set_), (Names{"Gain", "Offset"}));
    EXPECT_EQ(set_.FindItem("gain")->GetValue(), "3");
    EXPECT_EQ(set_.GetItemIndex("OFFSET"), 1);
    EXPECT_EQ(set_.GetItem(2), nullptr);
    EXPECT_EQ(set_.GetItem(-1), nullptr);

    // Two names differing only in case: the first one answers for both.
    set_.GetItem(1)->SetName("gAIN");
    // The items are now Gain and gAIN. The deletion takes the first match ignoring case, which
    // leaves the second.
    set_.DeleteItem("gain");
    EXPECT_EQ(ItemNames(set_), (Names{"gAIN"}));

    set_.DeleteAllItems();
    EXPECT_EQ(set_.GetItemCount(), 0u);
    // Removing the items leaves the group itself in the list and selected.
    EXPECT_EQ(set_.GetSelectedGroup()->GetName(), "B");
    EXPECT_EQ(set_.GetGroupCount(), 3u);
}

TEST_F(InfoSetTest, RemoveItemFindsNodesAtAnyDepthAndNeverLeavesADanglingSelection) {
    MakeAbc();
    CInfoSetItem* b = set_.FindGroup("B", false);
    b->AddSubItem(CInfoSetItem::CreateGroupItem("Inner"));
    CInfoSetItem* inner = b->GetSubItem(0);

    // Selects the nested group, so that the selection lies below a top-level node when that node
    // is removed.
    set_.SelectCreateGroup("Inner", -1);
    EXPECT_TRUE(set_.RemoveItem(set_.FindGroup("C", false)));
    // DeleteGroup would have moved the selection to the first group here; RemoveItem leaves it
    // alone.
    EXPECT_EQ(set_.GetSelectedGroup(), inner);  // an unrelated removal keeps it

    // Inner goes away together with its parent, so the selection has to be reset, or it would
    // point to a destroyed node.
    EXPECT_TRUE(set_.RemoveItem(b));  // the selection's ancestor
    EXPECT_EQ(set_.GetSelectedGroup(), nullptr);
    EXPECT_EQ(GroupNames(set_), (Names{"A"}));
    EXPECT_FALSE(set_.RemoveItem(b));

    set_.SelectCreateGroup("A", -1);
    // Clearing has to reset the selection for the same reason, as A was selected.
    set_.Clear();
    EXPECT_EQ(set_.GetGroupCount(), 0u);
    EXPECT_EQ(set_.GetSelectedGroup(), nullptr);
}

TEST_F(InfoSetTest, NodesKeepTheirAddressWhileTheListAroundThemChanges) {
    CInfoSetItem* kept = Append(set_, "Kept");
    // Each insertion at 0 pushes Kept one place back, so it stands at index 100 after the loop.
    // Its address must not change, since callers hold raw pointers to nodes.
    for (int i = 0; i < 100; ++i) set_.InsertGroup(CInfoSetItem::CreateGroupItem("g" + std::to_string(i)), 0);
    EXPECT_TRUE(set_.MoveGroup(100, 0));
    EXPECT_EQ(set_.GetGroups().front().get(), kept);
    EXPECT_EQ(kept->GetName(), "Kept");
}

TEST(LegacyInfoTitleTest, TitlesBeginWithTwoHyphensAndABlank) {
    using namespace kelvora::kvovexalib::dataset;
    // Both hyphens and the blank are required; text after them is optional.
    EXPECT_FALSE(IsLegacyInfoTitle("--x"));
    EXPECT_FALSE(IsLegacyInfoTitle("--"));
    EXPECT_FALSE(IsLegacyInfoTitle(""));
    EXPECT_TRUE(IsLegacyInfoTitle("-- x"));
    EXPECT_TRUE(IsLegacyInfoTitle("-- "));
    EXPECT_EQ(MakeLegacyInfoTitle("Scan"), "-- Scan --");
    EXPECT_EQ(StripLegacyInfoTitle(MakeLegacyInfoTitle("Scan")), "Scan");
    EXPECT_EQ(StripLegacyInfoTitle(MakeLegacyInfoTitle("")), "");
    EXPECT_EQ(StripLegacyInfoTitle("-- ab"), "ab");  // three to five characters
    // Longer titles lose three characters at each end, whether or not a closing " --" is there.
    // "-- Scan" has seven characters, so one is left; "-- Scan --" has ten and gives "Scan".
    EXPECT_EQ(StripLegacyInfoTitle("-- Scan"), "S");
    EXPECT_EQ(StripLegacyInfoTitle("--"), "");
    // Characters, not bytes: "\xC3\x93" is one.
    EXPECT_EQ(StripLegacyInfoTitle("-- Tool \xC3\x93\xC3\x8C"), "Tool");
    EXPECT_EQ(StripLegacyInfoTitle("-- \xC3\xA9t\xC3\xA9 --"), "\xC3\xA9t\xC3\xA9");
    // Five characters but six bytes: counted in bytes, the title would be cut at both ends and
    // nothing would remain.
    EXPECT_EQ(StripLegacyInfoTitle("-- \xC2\xB5m"), "\xC2\xB5m");
}

}  // namespace
