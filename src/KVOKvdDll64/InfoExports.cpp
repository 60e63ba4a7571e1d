// The info group and info item exports: the flat info groups of an open
// file, each an ordered list of name/value items, addressed by position.
//
// Group and item indexes are taken by their low 32 bits as signed ints (so
// 4294967297 addresses index 1), while messages print the number as the
// caller passed it. A group whose name is empty counts, but no index
// addresses it: it goes only with DeleteAllInfoGroups.
//
// Every export that addresses a group works on the group at the index, also
// when an earlier group bears the same name (a file may repeat a title);
// the item exports select that group first, and the selection stays after
// the call. Checks run in the order file handle, group, selection, item or
// name, buffer size; the first failing one ends the call.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/throw_exception.hpp>

#include "ExportGuard.h"
#include "FileManager.h"
#include "KVOKvdDll.h"
#include "kvovexalib/dataset/InfoSet.h"
#include "kvovexalib/dataset/LegacyInfoKey.h"
#include "kvovexalib/dataset/LegacyInfoTitle.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvovexalib::dataset::CInfoSet;
using kelvora::kvovexalib::dataset::CInfoSetItem;

constexpr std::string_view kNoGroup = " No info with given index available. Index: ";
constexpr std::string_view kNoItem = " No info item with given index available. Index: ";
// The group-name getter shares the item-value getter's wording.
const std::string kValueBufferTooSmall = "Unable to get info item value. Buffer to small. Minimum buffer size: ";
const std::string kNameBufferTooSmall = "Unable to get info item name. Buffer to small. Minimum buffer size: ";

[[noreturn]] void Fail(const std::string& text) {
    BOOST_THROW_EXCEPTION(std::runtime_error(text));
}

std::int32_t LowIndex(std::uint64_t index) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(index));
}

CInfoSet& InfoSetOf(std::uint64_t fileHandle) {
    return GetFileHandleStruct(fileHandle).data_set.GetInfoSet();
}

// The position of the group at the caller's index; fails with `stem` and the
// missing-group message when there is none or its name is empty.
std::int32_t RequireGroup(const CInfoSet& set, std::uint64_t groupIndex, std::string_view stem) {
    const std::int32_t index = LowIndex(groupIndex);
    if (set.GetGroupName(index).empty()) {
        Fail(std::string(stem) + std::string(kNoGroup) + std::to_string(groupIndex));
    }
    return index;
}

// The group check, then the group at the index becomes the selected one.
CInfoSetItem& SelectGroup(CInfoSet& set, std::uint64_t groupIndex, std::string_view stem) {
    set.SelectGroupAt(RequireGroup(set, groupIndex, stem));
    return *set.GetSelectedGroup();
}

// The item at the caller's index in the selected group.
CInfoSetItem& RequireItem(const CInfoSet& set, std::uint64_t itemIndex, std::string_view stem) {
    CInfoSetItem* item = set.GetItem(LowIndex(itemIndex));
    if (!item) Fail(std::string(stem) + std::string(kNoItem) + std::to_string(itemIndex));
    return *item;
}

// An item's name is a key of the file's flat info section, where a key that
// begins "-- " is the title of a group and an old name of an item is read
// as today's name.
const char* RequireInfoItemName(const char* name, std::string_view stem) {
    const std::string checked = RequireHeaderText(name, stem, HeaderTextPlace::key);
    if (kelvora::kvovexalib::dataset::IsLegacyInfoTitle(checked))
        FailHeaderText(stem, "Text begins with \"-- \", which the file's header reads as an info title.", checked);
    const std::string present = kelvora::kvovexalib::dataset::TranslateLegacyInfoKey(checked);
    if (present != checked)
        FailHeaderText(stem, "Text is an old name, which the file's header reads as \"" + present + "\".", checked);
    return name;
}

// Selects the group named exactly `name`, appending it first when there is
// none; its index. The flat info set holds top-level groups only, so the
// group selected is one of them.
std::uint64_t SelectCreateGroup(CInfoSet& set, const std::string& name) {
    set.SelectCreateGroup(name, static_cast<std::int32_t>(set.GetGroupCount()));
    const auto& groups = set.GetGroups();
    const auto selected = std::find_if(groups.begin(), groups.end(),
                                       [&](const auto& group) { return group.get() == set.GetSelectedGroup(); });
    return static_cast<std::uint64_t>(selected - groups.begin());
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ info groups

std::uint64_t GetInfoGroupCount(std::uint64_t fileHandle) {
    return RunGuarded(std::uint64_t{0}, [&] { return std::uint64_t{InfoSetOf(fileHandle).GetGroupCount()}; });
}

std::uint64_t CreateInfoGroup(std::uint64_t fileHandle) {
    return RunGuarded(std::uint64_t{0}, [&] {
        CInfoSet& set = InfoSetOf(fileHandle);
        return SelectCreateGroup(set, "Info" + std::to_string(set.GetGroupCount()));
    });
}

std::uint64_t CreateInfoGroupWithName(std::uint64_t fileHandle, const char* name) {
    return RunGuarded(std::uint64_t{0}, [&] {
        CInfoSet& set = InfoSetOf(fileHandle);
        return SelectCreateGroup(set, RequireHeaderText(name, "Unable to create info.", HeaderTextPlace::title));
    });
}

std::uint64_t GetInfoGroupIndex(std::uint64_t fileHandle, const char* name) {
    return RunGuarded(std::uint64_t{0}, [&] {
        const CInfoSet& set = InfoSetOf(fileHandle);
        const std::string wanted = RequireText(name);
        const int index = set.GetGroupIndex(wanted);
        if (index < 0) Fail("No info with given name found. Name: " + wanted);
        return static_cast<std::uint64_t>(index);
    });
}

void DeleteInfoGroup(std::uint64_t fileHandle, std::uint64_t groupIndex) {
    RunGuarded([&] {
        CInfoSet& set = InfoSetOf(fileHandle);
        set.DeleteGroupAt(RequireGroup(set, groupIndex, "Unable to delete info."));
    });
}

void DeleteAllInfoGroups(std::uint64_t fileHandle) {
    RunGuarded([&] { InfoSetOf(fileHandle).Clear(); });
}

void GetInfoGroupName(std::uint64_t fileHandle, std::uint64_t groupIndex, char* buffer, std::uint64_t bufferSize) {
    RunGuarded([&] {
        const CInfoSet& set = InfoSetOf(fileHandle);
        const std::int32_t index = RequireGroup(set, groupIndex, "Unable to get info name.");
        CopyTextToBuffer(set.GetGroupName(index), buffer, bufferSize, kValueBufferTooSmall);
    });
}

void SetInfoGroupName(std::uint64_t fileHandle, std::uint64_t groupIndex, const char* name) {
    RunGuarded([&] {
        CInfoSet& set = InfoSetOf(fileHandle);
        constexpr std::string_view stem = "Unable to set info name.";
        const std::int32_t index = RequireGroup(set, groupIndex, stem);
        // A name some group bears already is no failure: nothing changes.
        set.RenameGroupAt(index, RequireHeaderText(name, stem, HeaderTextPlace::title));
    });
}

void SetInfoGroupNewIndex(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t newIndex) {
    RunGuarded([&] {
        CInfoSet& set = InfoSetOf(fileHandle);
        const std::int32_t index = RequireGroup(set, groupIndex, "Unable to set new info index.");
        if (!set.MoveGroup(index, LowIndex(newIndex))) Fail("Error while moving info");
    });
}

// ------------------------------------------------------------ info items

std::uint64_t GetInfoItemCount(std::uint64_t fileHandle, std::uint64_t groupIndex) {
    return RunGuarded(std::uint64_t{0}, [&] {
        return std::uint64_t{
            SelectGroup(InfoSetOf(fileHandle), groupIndex, "Unable to get info item count.").GetSubItemCount()};
    });
}

std::uint64_t CreateInfoItem(std::uint64_t fileHandle, std::uint64_t groupIndex, const char* name, const char* value) {
    return RunGuarded(std::uint64_t{0}, [&] {
        constexpr std::string_view stem = "Unable to create info item.";
        CInfoSet& set = InfoSetOf(fileHandle);
        CInfoSetItem& group = SelectGroup(set, groupIndex, stem);
        const std::string item_name = RequireInfoItemName(name, stem);
        const std::string item_value = RequireHeaderText(value, stem);
        if (set.GetItemIndex(item_name) >= 0) {
            Fail(std::string(stem) + " Info item with given name already exists. Name: " + item_name);
        }
        const std::uint64_t index = group.GetSubItemCount();
        group.AddSubItem(CInfoSetItem::CreateValueItem(item_name, item_value));
        return index;
    });
}

void SetInfoItemValue(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex, const char* value) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to set info item value.";
        CInfoSet& set = InfoSetOf(fileHandle);
        SelectGroup(set, groupIndex, stem);
        CInfoSetItem& item = RequireItem(set, itemIndex, stem);
        item.SetValue(RequireHeaderText(value, stem));
    });
}

void GetInfoItemValue(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex, char* buffer,
                      std::uint64_t bufferSize) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to get info item value.";
        CInfoSet& set = InfoSetOf(fileHandle);
        SelectGroup(set, groupIndex, stem);
        CopyTextToBuffer(RequireItem(set, itemIndex, stem).GetValue(), buffer, bufferSize, kValueBufferTooSmall);
    });
}

void SetInfoItemName(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex, const char* name) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to set info item name.";
        CInfoSet& set = InfoSetOf(fileHandle);
        SelectGroup(set, groupIndex, stem);
        CInfoSetItem& item = RequireItem(set, itemIndex, stem);
        // Unchecked: names may repeat, in any case.
        item.SetName(RequireInfoItemName(name, stem));
    });
}

void GetInfoItemName(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex, char* buffer,
                     std::uint64_t bufferSize) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to get info item name.";
        CInfoSet& set = InfoSetOf(fileHandle);
        SelectGroup(set, groupIndex, stem);
        CopyTextToBuffer(RequireItem(set, itemIndex, stem).GetName(), buffer, bufferSize, kNameBufferTooSmall);
    });
}

std::uint64_t GetInfoItemIndex(std::uint64_t fileHandle, std::uint64_t groupIndex, const char* name) {
    return RunGuarded(std::uint64_t{0}, [&] {
        constexpr std::string_view stem = "Unable to get info item index.";
        CInfoSet& set = InfoSetOf(fileHandle);
        SelectGroup(set, groupIndex, stem);
        const std::string wanted = RequireText(name);
        const int index = set.GetItemIndex(wanted);
        if (index < 0) Fail(std::string(stem) + " No info item with given name available. Name: " + wanted);
        return static_cast<std::uint64_t>(index);
    });
}

void DeleteInfoItem(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to delete info item.";
        CInfoSet& set = InfoSetOf(fileHandle);
        CInfoSetItem& group = SelectGroup(set, groupIndex, stem);
        group.RemoveSubItem(&RequireItem(set, itemIndex, stem));
    });
}

void DeleteAllInfoItems(std::uint64_t fileHandle, std::uint64_t groupIndex) {
    RunGuarded([&] {
        CInfoSet& set = InfoSetOf(fileHandle);
        SelectGroup(set, groupIndex, "Unable to delete all info items.");
        set.DeleteAllItems();
    });
}

}  // extern "C"
