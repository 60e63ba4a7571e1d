#pragma once

// An ordered list of info groups: the flat info groups of a file, or the top
// level of its meta-info tree (whose root is no node of its own).
//
// The set keeps one selected group, which the item operations below work on
// and which the info exports leave behind as state of the file. Lookups
// compare names in one of two ways, each operation saying which:
//   exactly         same bytes (FindGroup, SelectCreateGroup, DeleteGroup,
//                   RenameGroup), so names differing in case are different
//                   groups;
//   ignoring case   ASCII letters folded (GetGroupIndex, GetItemIndex,
//                   FindItem), so the exports find a name however it is typed.
// Searches visit items in list order, depth first, and take the first match.
//
// Nodes never move while they exist (see CInfoSetItem), also across
// MoveGroup; the selection follows its group. No locking: a file is used
// from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kvovexalib/dataset/InfoSetItem.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CInfoSet {
public:
    CInfoSet();
    ~CInfoSet();

    CInfoSet(const CInfoSet&) = delete;
    CInfoSet& operator=(const CInfoSet&) = delete;

    // Top-level groups.
    std::size_t GetGroupCount() const;
    const CInfoSetItem::ItemList& GetGroups() const;
    // Position -1 means the end; below 0 or above the count gives false and
    // destroys the item. The selection stays.
    bool InsertGroup(std::unique_ptr<CInfoSetItem> item, std::int32_t position);
    void AppendGroup(std::unique_ptr<CInfoSetItem> item);
    // Removes and destroys the very node passed, at any depth; false when it
    // is not in the set. A selection inside the removed subtree is dropped.
    bool RemoveItem(const CInfoSetItem* item);
    // Destroys every group; nothing is selected afterwards.
    void Clear();
    // The first top-level group named exactly `name`; with `recursive`, each
    // top-level group's subtree is searched right after the group itself.
    CInfoSetItem* FindGroup(const std::string& name, bool recursive) const;
    // Index of the first top-level item named `name` ignoring case; -1 if none.
    int GetGroupIndex(const std::string& name) const;
    // Empty for an index below 0 or not below the count.
    std::string GetGroupName(std::int32_t index) const;
    // Selects the first group named exactly `name` anywhere in the set; when
    // there is none, creates it and selects it. The new group goes to the
    // index of the group at `position` when there is one with a name, else to
    // the end (callers pass -1 or the count).
    void SelectCreateGroup(const std::string& name, std::int32_t position);
    // Destroys the first top-level group named exactly `name`; the first
    // remaining group becomes the selected one, whichever was selected. False
    // when there is no such group.
    bool DeleteGroup(const std::string& name);
    // Takes the group at `from` out and puts it at `to` (0 to count - 1; -1
    // and anything beyond fail); false, and no change, on a bad index.
    bool MoveGroup(std::int32_t from, std::int32_t to);
    // Nothing when a group named exactly `newName` exists anywhere, the one
    // being renamed included; else the first group named `oldName` takes it.
    void RenameGroup(const std::string& oldName, const std::string& newName);

    // The same three by position, for callers that address a group by its
    // index: among groups of equal names the name would always lead to the
    // first of them.
    // Selects the top-level group at `index`; false, with the selection
    // kept, when there is none.
    bool SelectGroupAt(std::int32_t index);
    // Destroys the top-level group at `index`; the first remaining group
    // becomes the selected one. False when there is none.
    bool DeleteGroupAt(std::int32_t index);
    // Nothing when a group named exactly `newName` exists anywhere, the one
    // at `index` included; else the group at `index` takes it. False when
    // there is no group at `index`.
    bool RenameGroupAt(std::int32_t index, const std::string& newName);
    CInfoSetItem* GetSelectedGroup() const;

    // Items of the selected group: with no selection these count 0, find
    // nothing and change nothing.
    std::size_t GetItemCount() const;
    CInfoSetItem* GetItem(std::int32_t index) const;
    int GetItemIndex(const std::string& name) const;        // ignoring case; -1 if none
    CInfoSetItem* FindItem(const std::string& name) const;  // ignoring case
    // Sets the value of the item FindItem finds, or appends a new item.
    void SetItemValue(const std::string& name, const std::string& value);
    void DeleteItem(const std::string& name);
    void DeleteAllItems();

private:
    // Null for an index below 0 or not below the count.
    CInfoSetItem* GroupAt(std::int32_t index) const;

    CInfoSetItem::ItemList groups_;
    CInfoSetItem* selected_group_ = nullptr;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
