/*
 * Builds and edits a tree of named nodes in which each parent owns its children through unique_ptr
 * and each child points back with a raw pointer. Insertion sets that back pointer, and building a
 * path follows it upwards. Removal and group search are static recursive walks over a list, so
 * CInfoSet can run them on its top-level list just as a node runs them on its children.
 */
#include "kvovexalib/dataset/InfoSetItem.h"

#include <stdexcept>
#include <utility>

#include <boost/throw_exception.hpp>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

// A group's value in memory and on its title line in the file.
const char* const kGroupValue = "--------";

}  // namespace

CInfoSetItem::CInfoSetItem(const std::string& name) : name_(name), value_(kGroupValue), is_group_(true) {}

CInfoSetItem::CInfoSetItem(const std::string& name, const std::string& value)
    : name_(name), value_(value), is_group_(false) {}

CInfoSetItem::~CInfoSetItem() = default;

std::unique_ptr<CInfoSetItem> CInfoSetItem::CreateGroupItem(const std::string& name) {
    return std::make_unique<CInfoSetItem>(name);
}

std::unique_ptr<CInfoSetItem> CInfoSetItem::CreateValueItem(const std::string& name, const std::string& value) {
    return std::make_unique<CInfoSetItem>(name, value);
}

std::string CInfoSetItem::GetName() const {
    return name_;
}

// Duplicate names are not checked here; the rename calls of CInfoSet look for the new name before
// they come to this.
void CInfoSetItem::SetName(const std::string& name) {
    name_ = name;
}

std::string CInfoSetItem::GetValue() const {
    return value_;
}

void CInfoSetItem::SetValue(const std::string& value) {
    value_ = value;
}

bool CInfoSetItem::IsGroup() const {
    return is_group_;
}

CInfoSetItem* CInfoSetItem::GetParent() const {
    return parent_;
}

std::size_t CInfoSetItem::GetSubItemCount() const {
    return children_.size();
}

CInfoSetItem* CInfoSetItem::GetSubItem(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

const CInfoSetItem::ItemList& CInfoSetItem::GetSubItems() const {
    return children_;
}

bool CInfoSetItem::InsertSubItem(std::unique_ptr<CInfoSetItem> item, std::int32_t position) {
    if (!is_group_) BOOST_THROW_EXCEPTION(std::runtime_error("Only groups can have sub items"));
    if (!item) return false;
    if (position == -1) position = static_cast<std::int32_t>(children_.size());
    if (position < 0 || static_cast<std::size_t>(position) > children_.size()) return false;
    // Must precede the move, which leaves item empty.
    item->parent_ = this;
    children_.insert(children_.begin() + position, std::move(item));
    return true;
}

void CInfoSetItem::AddSubItem(std::unique_ptr<CInfoSetItem> item) {
    InsertSubItem(std::move(item), static_cast<std::int32_t>(children_.size()));
}

// A selection held by a CInfoSet is not touched here; CInfoSet::RemoveItem is the call that also
// drops a selection inside the removed subtree.
bool CInfoSetItem::RemoveSubItem(const CInfoSetItem* item) {
    return RemoveFrom(children_, item);
}

void CInfoSetItem::DeleteSubItems() {
    // The swap empties the child list before the first child is destroyed.
    ItemList doomed;
    doomed.swap(children_);
}

CInfoSetItem* CInfoSetItem::FindGroup(const std::string& name) const {
    return FindGroupIn(children_, name);
}

// The path grows from the right as the call climbs. For C below B below A with suffix x it reads
// C\x, then B\C\x, then A\B\C\x. Parents are always groups, as InsertSubItem throws on other
// nodes, so only the node first asked can throw.
std::string CInfoSetItem::GetGroupPath(const std::string& suffix) const {
    if (!is_group_) BOOST_THROW_EXCEPTION(std::runtime_error("Only groups can have group paths"));
    std::string path = suffix.empty() ? name_ : name_ + '\\' + suffix;
    return parent_ ? parent_->GetGroupPath(path) : path;
}

bool CInfoSetItem::RemoveFrom(ItemList& items, const CInfoSetItem* item) {
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->get() == item) {
            // Out of the list first, so that the list is whole while the
            // subtree is destroyed.
            std::unique_ptr<CInfoSetItem> doomed = std::move(*it);
            items.erase(it);
            return true;
        }
        // Each subtree is searched before the next sibling. A hit returns at once all the way up,
        // so no loop goes on with an iterator that the erase has made invalid.
        if (RemoveFrom((*it)->children_, item)) return true;
    }
    return false;
}

CInfoSetItem* CInfoSetItem::FindGroupIn(const ItemList& items, const std::string& name) {
    for (const auto& child : items) {
        if (child->is_group_ && child->name_ == name) return child.get();
        if (CInfoSetItem* found = FindGroupIn(child->children_, name)) return found;
    }
    return nullptr;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
