#pragma once

// One node of a file's descriptive text: either a group, which holds further
// nodes in order, or a name/value item.
//
// The flat info groups and the meta-info tree are both made of these nodes.
// Names and values are byte strings taken over as they are; names need not
// be unique. A group's value reads "--------" from construction (the title
// lines of the file carry it). Each node is owned by exactly one list (its
// parent's children or a CInfoSet's groups) and destroying it destroys its
// subtree. A node never moves in memory while it exists: the meta-info
// exports hand out node addresses as item handles.
//
// No locking: a file is used from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CInfoSetItem {
public:
    using ItemList = std::vector<std::unique_ptr<CInfoSetItem>>;

    // A group: value "--------", no parent, no children.
    explicit CInfoSetItem(const std::string& name);
    // A name/value item.
    CInfoSetItem(const std::string& name, const std::string& value);
    ~CInfoSetItem();

    CInfoSetItem(const CInfoSetItem&) = delete;
    CInfoSetItem& operator=(const CInfoSetItem&) = delete;

    static std::unique_ptr<CInfoSetItem> CreateGroupItem(const std::string& name);
    static std::unique_ptr<CInfoSetItem> CreateValueItem(const std::string& name, const std::string& value);

    std::string GetName() const;
    void SetName(const std::string& name);
    std::string GetValue() const;
    void SetValue(const std::string& value);
    bool IsGroup() const;

    // The group holding this node; null for a node held directly by a set.
    CInfoSetItem* GetParent() const;
    std::size_t GetSubItemCount() const;
    // Null for an index below 0 or not below the count.
    CInfoSetItem* GetSubItem(std::int32_t index) const;
    const ItemList& GetSubItems() const;

    // Position -1 means the end. Throws std::runtime_error "Only groups can
    // have sub items" on a name/value item; a position below 0 or above the
    // count gives false. The item is destroyed whenever it is not inserted.
    bool InsertSubItem(std::unique_ptr<CInfoSetItem> item, std::int32_t position);
    void AddSubItem(std::unique_ptr<CInfoSetItem> item);
    // Removes and destroys the very node passed (by identity) wherever it
    // lies below this one; false when it is not there.
    bool RemoveSubItem(const CInfoSetItem* item);
    void DeleteSubItems();

    // Depth first over the descendants (not this node): the first group whose
    // name equals `name` byte for byte. Name/value items never match.
    CInfoSetItem* FindGroup(const std::string& name) const;

    // Groups only (std::runtime_error "Only groups can have group paths"
    // otherwise): the names from the top-level group down to this one,
    // joined by backslashes, then a backslash and the suffix when it is not
    // empty. The file names the meta-info sections by these paths.
    std::string GetGroupPath(const std::string& suffix) const;

private:
    // The removal walk shared with CInfoSet, which searches its own list the
    // same way.
    friend class CInfoSet;
    static bool RemoveFrom(ItemList& items, const CInfoSetItem* item);
    static CInfoSetItem* FindGroupIn(const ItemList& items, const std::string& name);

    std::string name_;
    std::string value_;
    bool is_group_;
    CInfoSetItem* parent_ = nullptr;
    ItemList children_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
