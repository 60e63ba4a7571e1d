/*
 * Edits an ordered list of top-level nodes and keeps one raw pointer to the node that the item
 * calls act on. Lists own nodes through unique_ptr, so inserting or reordering shifts only the
 * owning pointers and the selection stays valid; calls that could destroy the selected node reset
 * it themselves. Group lookups scan the top level here or hand over to CInfoSetItem's recursive
 * walk, while item calls go through the selected node's child list.
 */
#include "kvovexalib/dataset/InfoSet.h"

#include <utility>

#include "kvostdlib/string/TextTools.h"
#include "kvostdlib/util/MoveElement.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using kvostdlib::string::EqualsIgnoringCase;

int IndexIgnoringCase(const CInfoSetItem::ItemList& items, const std::string& name) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (EqualsIgnoringCase(items[i]->GetName(), name)) return static_cast<int>(i);
    }
    return -1;
}

// Walks up from the node to its top level, so a node counts as lying within itself. A null node or
// a null subtree gives false, because the loop ends before a null is compared.
bool LiesWithin(const CInfoSetItem* node, const CInfoSetItem* subtree) {
    for (; node; node = node->GetParent()) {
        if (node == subtree) return true;
    }
    return false;
}

}  // namespace

CInfoSet::CInfoSet() = default;

CInfoSet::~CInfoSet() = default;

std::size_t CInfoSet::GetGroupCount() const {
    return groups_.size();
}

const CInfoSetItem::ItemList& CInfoSet::GetGroups() const {
    return groups_;
}

bool CInfoSet::InsertGroup(std::unique_ptr<CInfoSetItem> item, std::int32_t position) {
    if (!item) return false;
    if (position == -1) position = static_cast<std::int32_t>(groups_.size());
    if (position < 0 || static_cast<std::size_t>(position) > groups_.size()) return false;
    // With no parent, the upward walks in LiesWithin and GetGroupPath end at this node.
    item->parent_ = nullptr;
    groups_.insert(groups_.begin() + position, std::move(item));
    return true;
}

void CInfoSet::AppendGroup(std::unique_ptr<CInfoSetItem> item) {
    InsertGroup(std::move(item), static_cast<std::int32_t>(groups_.size()));
}

bool CInfoSet::RemoveItem(const CInfoSetItem* item) {
    // The selection must not outlive its node.
    const bool drops_selection = LiesWithin(selected_group_, item);
    // The check above has to come first: once RemoveFrom has destroyed the subtree, the parent
    // links of a selection inside it can no longer be read.
    if (!CInfoSetItem::RemoveFrom(groups_, item)) return false;
    if (drops_selection) selected_group_ = nullptr;
    return true;
}

void CInfoSet::Clear() {
    selected_group_ = nullptr;
    CInfoSetItem::ItemList doomed;
    doomed.swap(groups_);
}

// With a list of A, which holds a sub-group C, followed by a top-level C, the recursive search
// returns the C below A and the flat one returns the top-level C.
CInfoSetItem* CInfoSet::FindGroup(const std::string& name, bool recursive) const {
    if (recursive) return CInfoSetItem::FindGroupIn(groups_, name);
    for (const auto& group : groups_) {
        if (group->IsGroup() && group->GetName() == name) return group.get();
    }
    return nullptr;
}

int CInfoSet::GetGroupIndex(const std::string& name) const {
    return IndexIgnoringCase(groups_, name);
}

std::string CInfoSet::GetGroupName(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= groups_.size()) return std::string();
    return groups_[static_cast<std::size_t>(index)]->GetName();
}

void CInfoSet::SelectCreateGroup(const std::string& name, std::int32_t position) {
    if (CInfoSetItem* existing = FindGroup(name, true)) {
        selected_group_ = existing;
        return;
    }
    auto group = CInfoSetItem::CreateGroupItem(name);
    CInfoSetItem* created = group.get();
    // The position becomes an index by way of the name found there. With groups Scan and Spec,
    // position 1 gives Spec and index 1, so the new group lands between them; position 2 gives an
    // empty name and index -1.
    const std::string name_at_position = GetGroupName(position);
    const int index = name_at_position.empty() ? -1 : GetGroupIndex(name_at_position);
    InsertGroup(std::move(group), index);  // -1 appends
    selected_group_ = created;
}

bool CInfoSet::DeleteGroup(const std::string& name) {
    CInfoSetItem* group = FindGroup(name, false);
    if (!group) return false;
    CInfoSetItem::RemoveFrom(groups_, group);
    // Set anew in every case, since the old pointer may lead to the destroyed group or to a node
    // below it.
    selected_group_ = groups_.empty() ? nullptr : groups_.front().get();
    return true;
}

bool CInfoSet::MoveGroup(std::int32_t from, std::int32_t to) {
    const auto count = static_cast<std::int64_t>(groups_.size());
    if (from < 0 || from >= count) return false;
    std::int64_t destination = to;
    if (destination == -1 || destination > count) destination = count;
    if (destination < 0 || destination >= count) return false;
    try {
        kvostdlib::util::MoveElement(groups_, static_cast<std::uint64_t>(from),
                                     static_cast<std::uint64_t>(destination));
    } catch (...) {
        return false;
    }
    return true;
}

void CInfoSet::RenameGroup(const std::string& oldName, const std::string& newName) {
    if (FindGroup(newName, true)) return;
    if (CInfoSetItem* group = FindGroup(oldName, true)) group->SetName(newName);
}

bool CInfoSet::SelectGroupAt(std::int32_t index) {
    CInfoSetItem* group = GroupAt(index);
    if (!group) return false;
    selected_group_ = group;
    return true;
}

bool CInfoSet::DeleteGroupAt(std::int32_t index) {
    if (!GroupAt(index)) return false;
    groups_.erase(groups_.begin() + index);
    selected_group_ = groups_.empty() ? nullptr : groups_.front().get();
    return true;
}

bool CInfoSet::RenameGroupAt(std::int32_t index, const std::string& newName) {
    CInfoSetItem* group = GroupAt(index);
    if (!group) return false;
    // A name already taken leaves the group as it is, yet the result is still true: it tells that
    // the index was good, not that the name changed.
    if (!FindGroup(newName, true)) group->SetName(newName);
    return true;
}

CInfoSetItem* CInfoSet::GroupAt(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= groups_.size()) return nullptr;
    return groups_[static_cast<std::size_t>(index)].get();
}

CInfoSetItem* CInfoSet::GetSelectedGroup() const {
    return selected_group_;
}

std::size_t CInfoSet::GetItemCount() const {
    return selected_group_ ? selected_group_->GetSubItemCount() : 0;
}

CInfoSetItem* CInfoSet::GetItem(std::int32_t index) const {
    return selected_group_ ? selected_group_->GetSubItem(index) : nullptr;
}

int CInfoSet::GetItemIndex(const std::string& name) const {
    return selected_group_ ? IndexIgnoringCase(selected_group_->GetSubItems(), name) : -1;
}

CInfoSetItem* CInfoSet::FindItem(const std::string& name) const {
    // Without a selection GetItemIndex gives -1, so the pointer is followed only when it is set.
    const int index = GetItemIndex(name);
    return index < 0 ? nullptr : selected_group_->GetSubItem(index);
}

// A match keeps its place and its spelling: setting GAIN when Gain exists changes only the value
// of Gain.
void CInfoSet::SetItemValue(const std::string& name, const std::string& value) {
    if (!selected_group_) return;
    if (CInfoSetItem* item = FindItem(name))
        item->SetValue(value);
    else
        selected_group_->AddSubItem(CInfoSetItem::CreateValueItem(name, value));
}

void CInfoSet::DeleteItem(const std::string& name) {
    if (CInfoSetItem* item = FindItem(name)) selected_group_->RemoveSubItem(item);
}

void CInfoSet::DeleteAllItems() {
    if (selected_group_) selected_group_->DeleteSubItems();
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
