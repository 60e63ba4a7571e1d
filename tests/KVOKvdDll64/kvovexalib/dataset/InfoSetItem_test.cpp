/*
 * Checks the tree node CInfoSetItem: creation as a group or value item, insertion by position,
 * group paths, removal and search by name. The adding helpers move a new node into its parent and
 * hand back a raw pointer, which is usable only as long as the tree still owns the node. The tests
 * build small trees from the top down, change them, and compare child names in order or node
 * addresses, because a name may occur more than once in a tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvovexalib/dataset/InfoSetItem.h"

namespace {

using kelvora::kvovexalib::dataset::CInfoSetItem;

// Returning the message lets a test compare its exact text. The marker string stands for a normal
// return, and an exception of another type passes through and fails the test.
std::string RuntimeErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no runtime_error>";
}

std::vector<std::string> ChildNames(const CInfoSetItem& group) {
    std::vector<std::string> names;
    for (const auto& child : group.GetSubItems()) names.push_back(child->GetName());
    return names;
}

// The raw pointer is taken before the move, since `group` is empty afterwards.
CInfoSetItem* AddGroup(CInfoSetItem& parent, const std::string& name) {
    auto group = CInfoSetItem::CreateGroupItem(name);
    CInfoSetItem* raw = group.get();
    parent.AddSubItem(std::move(group));
    return raw;
}

CInfoSetItem* AddValue(CInfoSetItem& parent, const std::string& name, const std::string& value) {
    auto item = CInfoSetItem::CreateValueItem(name, value);
    CInfoSetItem* raw = item.get();
    parent.AddSubItem(std::move(item));
    return raw;
}

TEST(InfoSetItemTest, GroupsReadEightHyphensAndValueItemsTheirValue) {
    const auto group = CInfoSetItem::CreateGroupItem("Scan");
    EXPECT_TRUE(group->IsGroup());
    EXPECT_EQ(group->GetName(), "Scan");
    EXPECT_EQ(group->GetValue(), "--------");
    EXPECT_EQ(group->GetParent(), nullptr);

    const auto empty = CInfoSetItem::CreateValueItem("Mod", "");
    EXPECT_FALSE(empty->IsGroup());
    EXPECT_EQ(empty->GetValue(), "");
    EXPECT_EQ(empty->GetSubItemCount(), 0u);
}

TEST(InfoSetItemTest, InsertSubItemPlacesItemsByPositionAndRefusesOthers) {
    CInfoSetItem group("G");
    // Position -1 appends and 0 up to the count inserts there. The list grows as b; a,b; a,b,c;
    // a,b,c,d.
    EXPECT_TRUE(group.InsertSubItem(CInfoSetItem::CreateValueItem("b", "2"), -1));
    EXPECT_TRUE(group.InsertSubItem(CInfoSetItem::CreateValueItem("a", "1"), 0));
    EXPECT_TRUE(group.InsertSubItem(CInfoSetItem::CreateValueItem("c", "3"), 2));  // at the count
    EXPECT_TRUE(group.InsertSubItem(CInfoSetItem::CreateValueItem("d", "4"), -1));
    EXPECT_FALSE(group.InsertSubItem(CInfoSetItem::CreateValueItem("x", ""), 5));  // count + 1
    EXPECT_FALSE(group.InsertSubItem(CInfoSetItem::CreateValueItem("x", ""), -2));
    EXPECT_EQ(ChildNames(group), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Inserting also sets the parent, which the paths depend on later.
    for (const auto& child : group.GetSubItems()) EXPECT_EQ(child->GetParent(), &group);
    EXPECT_EQ(group.GetSubItem(3)->GetValue(), "4");
    EXPECT_EQ(group.GetSubItem(4), nullptr);
    EXPECT_EQ(group.GetSubItem(-1), nullptr);
}

TEST(InfoSetItemTest, OnlyGroupsTakeSubItemsAndHavePaths) {
    CInfoSetItem item("x", "1");
    EXPECT_EQ(RuntimeErrorText([&] { item.InsertSubItem(CInfoSetItem::CreateGroupItem("g"), -1); }),
              "Only groups can have sub items");
    EXPECT_EQ(RuntimeErrorText([&] { item.AddSubItem(CInfoSetItem::CreateGroupItem("g")); }),
              "Only groups can have sub items");
    // The refusal comes before the list is touched, so the value item is still without children.
    EXPECT_EQ(item.GetSubItemCount(), 0u);
    EXPECT_EQ(RuntimeErrorText([&] { item.GetGroupPath(""); }), "Only groups can have group paths");
}

TEST(InfoSetItemTest, GroupPathJoinsTheNamesFromTheTopDown) {
    CInfoSetItem a("A");
    CInfoSetItem* b = AddGroup(a, "B");
    CInfoSetItem* c = AddGroup(*b, "C");
    EXPECT_EQ(a.GetGroupPath(""), "A");
    // The argument is joined on as one more part; an empty one adds no trailing backslash.
    EXPECT_EQ(b->GetGroupPath(""), "A\\B");
    EXPECT_EQ(b->GetGroupPath("x"), "A\\B\\x");
    EXPECT_EQ(c->GetGroupPath(""), "A\\B\\C");
}

TEST(InfoSetItemTest, RemoveSubItemRemovesTheVeryNodeWhereverItLies) {
    CInfoSetItem root("R");
    CInfoSetItem* a = AddGroup(root, "A");
    CInfoSetItem* b = AddGroup(root, "B");
    CInfoSetItem* grandchild = AddValue(*a, "x", "1");
    AddValue(*a, "y", "2");
    CInfoSetItem* twin = AddValue(*b, "x", "1");  // same name, other node

    // A node in another branch is not below `a`.
    EXPECT_FALSE(a->RemoveSubItem(twin));
    EXPECT_EQ(b->GetSubItemCount(), 1u);

    // Called on the root, the removal reaches a node two levels down. It goes by address: the
    // equally named `twin` under B stays.
    EXPECT_TRUE(root.RemoveSubItem(grandchild));
    EXPECT_EQ(ChildNames(*a), (std::vector<std::string>{"y"}));
    EXPECT_EQ(ChildNames(*b), (std::vector<std::string>{"x"}));

    EXPECT_TRUE(root.RemoveSubItem(a));
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"B"}));
    // A node does not count as lying below itself.
    EXPECT_FALSE(root.RemoveSubItem(&root));

    root.DeleteSubItems();
    EXPECT_EQ(root.GetSubItemCount(), 0u);
    // A group that lost all its children is still a group and keeps its hyphens.
    EXPECT_EQ(root.GetValue(), "--------");
}

TEST(InfoSetItemTest, FindGroupSearchesTheDescendantsDepthFirstForGroupsOnly) {
    // R: A(value "T", B(T)), T, C(T)
    CInfoSetItem root("R");
    CInfoSetItem* a = AddGroup(root, "A");
    AddValue(*a, "T", "value items never match");
    CInfoSetItem* b = AddGroup(*a, "B");
    CInfoSetItem* deep = AddGroup(*b, "T");
    AddGroup(root, "T");
    AddGroup(*AddGroup(root, "C"), "T");

    // A's subtree is exhausted before the root's next child, so the T three levels down wins over
    // the T directly under the root.
    EXPECT_EQ(root.FindGroup("T"), deep);
    // Names are compared with case.
    EXPECT_EQ(root.FindGroup("t"), nullptr);
    EXPECT_EQ(root.FindGroup("R"), nullptr);  // not the node itself
    EXPECT_EQ(b->FindGroup("T"), deep);
    EXPECT_EQ(deep->FindGroup("T"), nullptr);
}

}  // namespace
