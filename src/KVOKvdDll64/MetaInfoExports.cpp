// The meta-info tree exports: walk and edit a file's tree of groups and
// name/value items by item handle.
//
// Handle 1 is the root, which is no node: its children are the top-level
// groups of the file's meta-info set and its name is "Root". Any other
// handle is the address of a node. An address is never trusted: it is first
// looked up among the live nodes of the tree of the file named by the file
// handle, so a handle of a deleted node, of another file's node or an
// arbitrary number fails with "Invalid meta info item handle: " and the
// number (IsMetaInfoItemAGroup answers false instead). Nothing is read
// through a handle before it has been found. The live nodes are kept in the
// file's node index (FileManager.h), so that walking a tree of n nodes costs
// n lookups, not n walks through it.
//
// The root's own failures come first and need no file ("Unable to delete
// ROOT item." also for a file handle that is not open); the lookup makes
// every other handle need an open file.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/throw_exception.hpp>

#include "ExportGuard.h"
#include "FileManager.h"
#include "KVOKvdDll.h"
#include "kvostdlib/string/TextTools.h"
#include "kvovexalib/dataset/InfoSet.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvovexalib::dataset::CInfoSet;
using kelvora::kvovexalib::dataset::CInfoSetItem;

constexpr std::uint64_t kRootHandle = 1;

const std::string kRootName = "Root";
const std::string kMetaNameBufferTooSmall = "Unable to get info item name. Buffer to small. Minimum buffer size: ";
const std::string kMetaValueBufferTooSmall = "Unable to get info item value. Buffer to small. Minimum buffer size: ";
const std::string kNoChildren = "Item isn't a group or has no childs. Handle: ";
const std::string kNoNextItem = "No further items in this node available!";
const std::string kAddToValueItem = "Unable to add info item to non group item.";

[[noreturn]] void FailMetaInfo(const std::string& text) {
    BOOST_THROW_EXCEPTION(std::runtime_error(text));
}

// Whether `name` is one of the keys by which a group's section counts and
// names its sub-groups, as the section's keys compare (ignoring case).
bool IsSubSectionKey(std::string_view name) {
    constexpr std::string_view kCount = "SubSectionCount";
    constexpr std::string_view kNumbered = "SubSection";
    if (kelvora::kvostdlib::string::EqualsIgnoringCase(name, kCount)) return true;
    if (name.size() <= kNumbered.size() ||
        !kelvora::kvostdlib::string::EqualsIgnoringCase(name.substr(0, kNumbered.size()), kNumbered))
        return false;
    const std::string_view number = name.substr(kNumbered.size());
    return number.find_first_not_of("0123456789") == std::string_view::npos && (number == "0" || number[0] != '0');
}

// A name/value item's name is a key of its group's section, beside the keys
// that list the group's sub-groups.
const char* RequireMetaItemName(const char* name, std::string_view stem) {
    RequireHeaderText(name, stem, HeaderTextPlace::key);
    if (IsSubSectionKey(name)) FailHeaderText(stem, "Text is a key by which the file's header lists sub-groups.", name);
    return name;
}

std::uint64_t HandleOf(const CInfoSetItem* item) {
    return reinterpret_cast<std::uintptr_t>(item);
}

using Node = MetaInfoNodeIndex::Node;

CInfoSet& TreeOf(FileHandleStruct& entry) {
    return entry.data_set.GetMetaInfoSet();
}

CInfoSet& TreeOf(std::uint64_t fileHandle) {
    return TreeOf(GetFileHandleStruct(fileHandle));
}

// The file's node index, built when it is missing. The walk keeps its own
// stack: a file decides how deep its tree is.
MetaInfoNodeIndex& IndexOf(FileHandleStruct& entry) {
    MetaInfoNodeIndex& index = entry.meta_info_index;
    if (index.built) return index;
    index.nodes.clear();
    std::vector<const CInfoSetItem::ItemList*> pending{&TreeOf(entry).GetGroups()};
    while (!pending.empty()) {
        const CInfoSetItem::ItemList& items = *pending.back();
        pending.pop_back();
        for (std::size_t i = 0; i < items.size(); ++i) {
            index.nodes.emplace(HandleOf(items[i].get()), Node{items[i].get(), i});
            if (!items[i]->GetSubItems().empty()) pending.push_back(&items[i]->GetSubItems());
        }
    }
    index.built = true;
    return index;
}

// The live node whose address is `itemHandle`; null when there is none.
const Node* FindNode(FileHandleStruct& entry, std::uint64_t itemHandle) {
    const MetaInfoNodeIndex& index = IndexOf(entry);
    const auto found = index.nodes.find(itemHandle);
    return found == index.nodes.end() ? nullptr : &found->second;
}

// The node of `itemHandle` (not the root) in the file's tree; fails with the
// invalid-handle message for a handle that names no live node of it.
const Node& RequireNode(FileHandleStruct& entry, std::uint64_t itemHandle) {
    const Node* node = FindNode(entry, itemHandle);
    if (!node) FailMetaInfo("Invalid meta info item handle: " + std::to_string(itemHandle));
    return *node;
}

CInfoSetItem& RequireItem(FileHandleStruct& entry, std::uint64_t itemHandle) {
    return *RequireNode(entry, itemHandle).item;
}

CInfoSetItem& RequireItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RequireItem(GetFileHandleStruct(fileHandle), itemHandle);
}

// The child list that holds `item`: its parent's, or the root's.
const CInfoSetItem::ItemList& SiblingsOf(const CInfoSetItem& item, const CInfoSet& tree) {
    return item.GetParent() ? item.GetParent()->GetSubItems() : tree.GetGroups();
}

// A removal moves the positions behind it and ends a whole subtree.
void DropIndex(FileHandleStruct& entry) noexcept {
    entry.meta_info_index.built = false;
    entry.meta_info_index.nodes.clear();
}

// Takes a node just appended to its parent's list (or the top-level groups)
// into a built index. The node is in the tree already: an index that cannot
// take it is built anew when next needed.
void IndexAppended(FileHandleStruct& entry, CInfoSetItem* added) noexcept {
    MetaInfoNodeIndex& index = entry.meta_info_index;
    if (!index.built) return;
    try {
        index.nodes.emplace(HandleOf(added), Node{added, SiblingsOf(*added, TreeOf(entry)).size() - 1});
    } catch (...) {
        DropIndex(entry);
    }
}

}  // namespace

extern "C" {

std::uint64_t GetMetaInfoTreeRootHandle(std::uint64_t fileHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        GetFileHandleStruct(fileHandle);
        return kRootHandle;
    });
}

bool IsMetaInfoItemAGroup(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    if (itemHandle == kRootHandle) return true;
    // Reports nothing: a file that is not open or an unknown handle is
    // simply no group.
    try {
        const Node* node = FindNode(GetFileHandleStruct(fileHandle), itemHandle);
        return node && node->item->IsGroup();
    } catch (...) {
        return false;
    }
}

std::uint64_t GetMetaInfoItemChildCount(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        if (itemHandle == kRootHandle) return std::uint64_t{TreeOf(fileHandle).GetGroupCount()};
        return std::uint64_t{RequireItem(fileHandle, itemHandle).GetSubItemCount()};
    });
}

void GetMetaInfoItemName(std::uint64_t fileHandle, std::uint64_t itemHandle, char* buffer, std::uint64_t bufferSize) {
    RunGuarded([&] {
        const std::string name =
            itemHandle == kRootHandle ? kRootName : RequireItem(fileHandle, itemHandle).GetName();
        CopyTextToBuffer(name, buffer, bufferSize, kMetaNameBufferTooSmall);
    });
}

void SetMetaInfoItemName(std::uint64_t fileHandle, std::uint64_t itemHandle, const char* name) {
    RunGuarded([&] {
        if (itemHandle == kRootHandle) FailMetaInfo("Unable to set info item name of ROOT item");
        CInfoSetItem& item = RequireItem(fileHandle, itemHandle);
        // Names may repeat. A group's name is a value of its parent's section
        // (and names its own section), an item's name a key of its group's.
        constexpr std::string_view stem = "Unable to set info item name.";
        item.SetName(item.IsGroup() ? RequireHeaderText(name, stem) : RequireMetaItemName(name, stem));
    });
}

void GetMetaInfoItemValue(std::uint64_t fileHandle, std::uint64_t itemHandle, char* buffer, std::uint64_t bufferSize) {
    RunGuarded([&] {
        if (itemHandle == kRootHandle) FailMetaInfo("Unable to get info item value from ROOT item");
        CopyTextToBuffer(RequireItem(fileHandle, itemHandle).GetValue(), buffer, bufferSize, kMetaValueBufferTooSmall);
    });
}

void SetMetaInfoItemValue(std::uint64_t fileHandle, std::uint64_t itemHandle, const char* value) {
    RunGuarded([&] {
        if (itemHandle == kRootHandle) FailMetaInfo("Unable to set info item value of ROOT item");
        CInfoSetItem& item = RequireItem(fileHandle, itemHandle);
        if (item.IsGroup()) FailMetaInfo("Unable to set info item value of group item");
        item.SetValue(RequireHeaderText(value, "Unable to set info item value."));
    });
}

std::uint64_t SelectFirstChildMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        if (itemHandle == kRootHandle) {
            // Asked through the export: a file that is not open counts 0
            // here, and the message below is what remains.
            if (GetMetaInfoItemChildCount(fileHandle, kRootHandle) == 0)
                FailMetaInfo(kNoChildren + std::to_string(itemHandle));
            return HandleOf(TreeOf(fileHandle).GetGroups().front().get());
        }
        const CInfoSetItem& item = RequireItem(fileHandle, itemHandle);
        if (item.GetSubItems().empty()) FailMetaInfo(kNoChildren + std::to_string(itemHandle));
        return HandleOf(item.GetSubItems().front().get());
    });
}

std::uint64_t SelectNextMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        // The root has no siblings.
        if (itemHandle == kRootHandle) FailMetaInfo(kNoNextItem);
        FileHandleStruct& entry = GetFileHandleStruct(fileHandle);
        const Node& node = RequireNode(entry, itemHandle);
        const CInfoSetItem::ItemList& siblings = SiblingsOf(*node.item, TreeOf(entry));
        if (node.position + 1 >= siblings.size()) FailMetaInfo(kNoNextItem);
        return HandleOf(siblings[node.position + 1].get());
    });
}

std::uint64_t SelectParentMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        if (itemHandle == kRootHandle) FailMetaInfo("Unable to get parent of ROOT item");
        const CInfoSetItem* parent = RequireItem(fileHandle, itemHandle).GetParent();
        return parent ? HandleOf(parent) : kRootHandle;
    });
}

std::uint64_t AddMetaInfoItem(std::uint64_t fileHandle, std::uint64_t parentHandle, const char* name,
                              const char* value) {
    return RunGuarded(std::uint64_t{0}, [&] {
        if (parentHandle == kRootHandle) {
            FailMetaInfo("Unable to add non group info item to ROOT item. Only group items are allowed.");
        }
        FileHandleStruct& entry = GetFileHandleStruct(fileHandle);
        CInfoSetItem& parent = RequireItem(entry, parentHandle);
        if (!parent.IsGroup()) FailMetaInfo(kAddToValueItem);
        constexpr std::string_view stem = "Unable to add info item.";
        auto item = CInfoSetItem::CreateValueItem(RequireMetaItemName(name, stem), RequireHeaderText(value, stem));
        CInfoSetItem* added = item.get();
        parent.AddSubItem(std::move(item));
        IndexAppended(entry, added);
        return HandleOf(added);
    });
}

std::uint64_t AddMetaInfoItemGroup(std::uint64_t fileHandle, std::uint64_t parentHandle, const char* name) {
    return RunGuarded(std::uint64_t{0}, [&] {
        FileHandleStruct& entry = GetFileHandleStruct(fileHandle);
        CInfoSetItem* parent = parentHandle == kRootHandle ? nullptr : &RequireItem(entry, parentHandle);
        if (parent && !parent->IsGroup()) FailMetaInfo(kAddToValueItem);
        auto group = CInfoSetItem::CreateGroupItem(RequireHeaderText(name, "Unable to add info item group."));
        CInfoSetItem* added = group.get();
        if (parent)
            parent->AddSubItem(std::move(group));
        else
            TreeOf(entry).AppendGroup(std::move(group));
        IndexAppended(entry, added);
        return HandleOf(added);
    });
}

void DeleteMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    RunGuarded([&] {
        if (itemHandle == kRootHandle) FailMetaInfo("Unable to delete ROOT item.");
        FileHandleStruct& entry = GetFileHandleStruct(fileHandle);
        CInfoSetItem& item = RequireItem(entry, itemHandle);
        DropIndex(entry);
        if (CInfoSetItem* parent = item.GetParent())
            parent->RemoveSubItem(&item);
        else
            TreeOf(entry).RemoveItem(&item);
    });
}

void DeleteAllMetaInfoItems(std::uint64_t fileHandle) {
    RunGuarded([&] {
        FileHandleStruct& entry = GetFileHandleStruct(fileHandle);
        DropIndex(entry);
        TreeOf(entry).Clear();
    });
}

}  // extern "C"
