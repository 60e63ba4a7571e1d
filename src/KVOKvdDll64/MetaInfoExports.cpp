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
// through a handle before it has been found.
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
#include "kvovexalib/dataset/InfoSet.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvovexalib::dataset::CInfoSet;
using kelvora::kvovexalib::dataset::CInfoSetItem;

constexpr std::uint64_t kRootHandle = 1;

const std::string kRootName = "Root";
const std::string kNameBufferTooSmall = "Unable to get info item name. Buffer to small. Minimum buffer size: ";
const std::string kValueBufferTooSmall = "Unable to get info item value. Buffer to small. Minimum buffer size: ";
const std::string kNoChildren = "Item isn't a group or has no childs. Handle: ";
const std::string kNoNextItem = "No further items in this node available!";
const std::string kAddToValueItem = "Unable to add info item to non group item.";

[[noreturn]] void Fail(const std::string& text) {
    BOOST_THROW_EXCEPTION(std::runtime_error(text));
}

std::uint64_t HandleOf(const CInfoSetItem* item) {
    return reinterpret_cast<std::uintptr_t>(item);
}

CInfoSet& TreeOf(std::uint64_t fileHandle) {
    return GetFileHandleStruct(fileHandle).data_set.GetMetaInfoSet();
}

// The live node whose address is `itemHandle`, depth first through the
// tree; null when there is none. Only addresses are compared. The walk
// keeps its own stack: a file decides how deep its tree is.
CInfoSetItem* FindItem(const CInfoSet& tree, std::uint64_t itemHandle) {
    std::vector<const CInfoSetItem::ItemList*> pending{&tree.GetGroups()};
    while (!pending.empty()) {
        const CInfoSetItem::ItemList& items = *pending.back();
        pending.pop_back();
        for (const auto& item : items) {
            if (HandleOf(item.get()) == itemHandle) return item.get();
            if (!item->GetSubItems().empty()) pending.push_back(&item->GetSubItems());
        }
    }
    return nullptr;
}

// The node of `itemHandle` (not the root) in `tree`; fails with the
// invalid-handle message for a handle that names no live node of it.
CInfoSetItem& RequireItem(const CInfoSet& tree, std::uint64_t itemHandle) {
    CInfoSetItem* item = FindItem(tree, itemHandle);
    if (!item) Fail("Invalid meta info item handle: " + std::to_string(itemHandle));
    return *item;
}

// The child list that holds `item`: its parent's, or the root's.
const CInfoSetItem::ItemList& SiblingsOf(const CInfoSetItem& item, const CInfoSet& tree) {
    return item.GetParent() ? item.GetParent()->GetSubItems() : tree.GetGroups();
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
        const CInfoSetItem* item = FindItem(TreeOf(fileHandle), itemHandle);
        return item && item->IsGroup();
    } catch (...) {
        return false;
    }
}

std::uint64_t GetMetaInfoItemChildCount(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        if (itemHandle == kRootHandle) return std::uint64_t{TreeOf(fileHandle).GetGroupCount()};
        return std::uint64_t{RequireItem(TreeOf(fileHandle), itemHandle).GetSubItemCount()};
    });
}

void GetMetaInfoItemName(std::uint64_t fileHandle, std::uint64_t itemHandle, char* buffer, std::uint64_t bufferSize) {
    RunGuarded([&] {
        const std::string name =
            itemHandle == kRootHandle ? kRootName : RequireItem(TreeOf(fileHandle), itemHandle).GetName();
        CopyTextToBuffer(name, buffer, bufferSize, kNameBufferTooSmall);
    });
}

void SetMetaInfoItemName(std::uint64_t fileHandle, std::uint64_t itemHandle, const char* name) {
    RunGuarded([&] {
        if (itemHandle == kRootHandle) Fail("Unable to set info item name of ROOT item");
        CInfoSetItem& item = RequireItem(TreeOf(fileHandle), itemHandle);
        // Names may be empty and repeat.
        item.SetName(RequireHeaderText(name, "Unable to set info item name."));
    });
}

void GetMetaInfoItemValue(std::uint64_t fileHandle, std::uint64_t itemHandle, char* buffer, std::uint64_t bufferSize) {
    RunGuarded([&] {
        if (itemHandle == kRootHandle) Fail("Unable to get info item value from ROOT item");
        CopyTextToBuffer(RequireItem(TreeOf(fileHandle), itemHandle).GetValue(), buffer, bufferSize,
                         kValueBufferTooSmall);
    });
}

void SetMetaInfoItemValue(std::uint64_t fileHandle, std::uint64_t itemHandle, const char* value) {
    RunGuarded([&] {
        if (itemHandle == kRootHandle) Fail("Unable to set info item value of ROOT item");
        CInfoSetItem& item = RequireItem(TreeOf(fileHandle), itemHandle);
        if (item.IsGroup()) Fail("Unable to set info item value of group item");
        item.SetValue(RequireHeaderText(value, "Unable to set info item value."));
    });
}

std::uint64_t SelectFirstChildMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        if (itemHandle == kRootHandle) {
            // Asked through the export: a file that is not open counts 0
            // here, and the message below is what remains.
            if (GetMetaInfoItemChildCount(fileHandle, kRootHandle) == 0) Fail(kNoChildren + std::to_string(itemHandle));
            return HandleOf(TreeOf(fileHandle).GetGroups().front().get());
        }
        const CInfoSetItem& item = RequireItem(TreeOf(fileHandle), itemHandle);
        if (item.GetSubItems().empty()) Fail(kNoChildren + std::to_string(itemHandle));
        return HandleOf(item.GetSubItems().front().get());
    });
}

std::uint64_t SelectNextMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        // The root has no siblings.
        if (itemHandle == kRootHandle) Fail(kNoNextItem);
        const CInfoSet& tree = TreeOf(fileHandle);
        const CInfoSetItem& item = RequireItem(tree, itemHandle);
        const CInfoSetItem::ItemList& siblings = SiblingsOf(item, tree);
        for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i].get() == &item) return HandleOf(siblings[i + 1].get());
        }
        Fail(kNoNextItem);
    });
}

std::uint64_t SelectParentMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        if (itemHandle == kRootHandle) Fail("Unable to get parent of ROOT item");
        const CInfoSetItem* parent = RequireItem(TreeOf(fileHandle), itemHandle).GetParent();
        return parent ? HandleOf(parent) : kRootHandle;
    });
}

std::uint64_t AddMetaInfoItem(std::uint64_t fileHandle, std::uint64_t parentHandle, const char* name,
                              const char* value) {
    return RunGuarded(std::uint64_t{0}, [&] {
        if (parentHandle == kRootHandle) {
            Fail("Unable to add non group info item to ROOT item. Only group items are allowed.");
        }
        CInfoSetItem& parent = RequireItem(TreeOf(fileHandle), parentHandle);
        if (!parent.IsGroup()) Fail(kAddToValueItem);
        constexpr std::string_view stem = "Unable to add info item.";
        auto item = CInfoSetItem::CreateValueItem(RequireHeaderText(name, stem), RequireHeaderText(value, stem));
        const CInfoSetItem* added = item.get();
        parent.AddSubItem(std::move(item));
        return HandleOf(added);
    });
}

std::uint64_t AddMetaInfoItemGroup(std::uint64_t fileHandle, std::uint64_t parentHandle, const char* name) {
    return RunGuarded(std::uint64_t{0}, [&] {
        CInfoSet& tree = TreeOf(fileHandle);
        CInfoSetItem* parent = parentHandle == kRootHandle ? nullptr : &RequireItem(tree, parentHandle);
        if (parent && !parent->IsGroup()) Fail(kAddToValueItem);
        auto group = CInfoSetItem::CreateGroupItem(RequireHeaderText(name, "Unable to add info item group."));
        const CInfoSetItem* added = group.get();
        if (parent)
            parent->AddSubItem(std::move(group));
        else
            tree.AppendGroup(std::move(group));
        return HandleOf(added);
    });
}

void DeleteMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle) {
    RunGuarded([&] {
        if (itemHandle == kRootHandle) Fail("Unable to delete ROOT item.");
        CInfoSet& tree = TreeOf(fileHandle);
        CInfoSetItem& item = RequireItem(tree, itemHandle);
        if (CInfoSetItem* parent = item.GetParent())
            parent->RemoveSubItem(&item);
        else
            tree.RemoveItem(&item);
    });
}

void DeleteAllMetaInfoItems(std::uint64_t fileHandle) {
    RunGuarded([&] { TreeOf(fileHandle).Clear(); });
}

}  // extern "C"
