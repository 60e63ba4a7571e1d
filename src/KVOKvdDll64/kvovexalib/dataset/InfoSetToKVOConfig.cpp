#include "kvovexalib/dataset/InfoSetToKVOConfig.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/TextTools.h"
#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/FileStatus.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvovexalib/dataset/LegacyInfoKey.h"
#include "kvovexalib/dataset/LegacyInfoTitle.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using kvostdlib::util::CKVOConfig;
using kvostdlib::util::CKVOKeyToValueList;

constexpr std::int32_t kAtTheEnd = -1;

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The group that an entry of an untitled flat section starts, if any.
std::optional<std::string> InferredGroup(const std::string& key, bool firstEntry, bool version1) {
    if (key == "Image size") return "Scan";
    if (StartsWith(key, "Mod")) return "Spec";
    if (version1 ? StartsWith(key, "PointsAbort") : StartsWith(key, "Measurement aborted")) return "Spec";
    if (version1 ? StartsWith(key, "GapVoltage") : key == "Tip voltage") return "Approach";
    if (firstEntry) return "Tool";
    return std::nullopt;
}

// A title is known by its first three characters and gives its name without
// its last three. A group whose title is a key the section already holds
// (another group of that name, ignoring case) gets other last characters,
// so that its title is a key of its own and it reads back as its own group.
std::string FreeLegacyInfoTitle(const CKVOKeyToValueList& keys, const std::string& name) {
    const std::string title = MakeLegacyInfoTitle(name);
    if (keys.GetValue(title, "").empty()) return title;
    // Printable, no '=' (it would end the key), one case (keys ignore it).
    static const std::string kEnds = [] {
        std::string ends;
        for (char c = '!'; c <= '~'; ++c) {
            if (c != '=' && !(c >= 'A' && c <= 'Z')) ends += c;
        }
        return ends;
    }();
    const std::string stem = title.substr(0, title.size() - 3);
    const std::size_t base = kEnds.size();
    for (std::size_t n = 0; n < base * base * base; ++n) {
        const std::string key = stem + kEnds[n / (base * base)] + kEnds[n / base % base] + kEnds[n % base];
        if (keys.GetValue(key, "").empty()) return key;
    }
    return title;
}

// A group's own section: its parent's section (the data-set section for a
// top-level group), a backslash and its name. For named groups that is the
// data-set section and the group path; a group without a name still gets a
// section of its own ("DataSet\A\" below A), where its path is its parent's: in its
// parent's section its count and items would mix with the parent's.
std::string GroupSection(const std::string& section, const CInfoSetItem& group) {
    const CInfoSetItem* parent = group.GetParent();
    return (parent != nullptr ? GroupSection(section, *parent) : section) + "\\" + group.GetName();
}

}  // namespace

CInfoSetToKVOConfig::CInfoSetToKVOConfig(CInfoSet& set, const CFileReadLimits* limits) : set_(set), limits_(limits) {}

void CInfoSetToKVOConfig::Save(CKVOConfig& config, const std::string& section, const std::string& key) {
    if (set_.GetGroupCount() == 0) return;
    auto& ini = config.GetIniContent();
    const std::string infoSection = section + "-Info";
    ini.SelectCreateSection(section);
    ini.GetActiveSection().SetValue(key, infoSection);
    ini.SelectCreateSection(infoSection);
    CKVOKeyToValueList& keys = ini.GetActiveSection();
    for (const auto& group : set_.GetGroups()) {
        keys.SetValue(FreeLegacyInfoTitle(keys, group->GetName()), group->GetValue());
        for (const auto& item : group->GetSubItems()) keys.SetValue(item->GetName(), item->GetValue());
    }
}

void CInfoSetToKVOConfig::Save2(CKVOConfig& config, const std::string& section, const std::string& prefix) {
    if (kvostdlib::util::IsFileWriteProtected(config.GetFileName())) {
        kvostdlib::util::CKVOFileWriteProtectedException e;
        e << kvostdlib::util::tag_filename(kvostdlib::string::ToUtf8(config.GetFileName()));
        BOOST_THROW_EXCEPTION(e);
    }
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    // The group sections get selected meanwhile; the counts and names all
    // belong to the data-set section.
    CKVOKeyToValueList& dataSetKeys = ini.GetActiveSection();
    const auto& groups = set_.GetGroups();
    dataSetKeys.SetValue(prefix + "Count", static_cast<std::uint64_t>(groups.size()));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        dataSetKeys.SetValue(prefix + std::to_string(i), groups[i]->GetName());
        SaveSubItems(*groups[i], config, section);
    }
}

void CInfoSetToKVOConfig::SaveSubItems(const CInfoSetItem& item, CKVOConfig& config, const std::string& section) {
    auto& ini = config.GetIniContent();
    if (!item.IsGroup()) {
        ini.GetActiveSection().SetValue(item.GetName(), item.GetValue());
        return;
    }
    const std::string ownSection = GroupSection(section, item);
    ini.SelectCreateSection(ownSection);
    CKVOKeyToValueList& keys = ini.GetActiveSection();
    const auto& children = item.GetSubItems();
    const auto groupCount = static_cast<std::uint64_t>(
        std::count_if(children.begin(), children.end(), [](const auto& child) { return child->IsGroup(); }));
    keys.SetValue("SubSectionCount", groupCount);
    std::uint64_t number = 0;
    for (const auto& child : children) {
        if (child->IsGroup()) keys.SetValue("SubSection" + std::to_string(number++), child->GetName());
    }
    for (const auto& child : children) {
        // Items go to the group's own section; a sub-group selected another.
        ini.SelectCreateSection(ownSection);
        SaveSubItems(*child, config, section);
    }
}

void CInfoSetToKVOConfig::LoadVersion1(CKVOConfig& config, const std::string& section, const std::string& key) {
    LoadFlat(config, section, key, Layout::version1);
}

void CInfoSetToKVOConfig::Load(CKVOConfig& config, const std::string& section, const std::string& key) {
    LoadFlat(config, section, key, Layout::version2);
}

void CInfoSetToKVOConfig::LoadFlat(CKVOConfig& config, const std::string& section, const std::string& key,
                                   Layout layout) {
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    const std::string infoSection = ini.GetActiveSection().GetValue(key, "");
    if (infoSection.empty()) return;
    ini.SelectCreateSection(infoSection);
    const auto entries = ini.GetActiveSection().GetEntriesInOrder();

    CInfoSetItem* current = nullptr;
    bool untitled = false;
    // The items read so far by their folded names, as the section's keys
    // compare: one look-up per entry keeps a long section linear.
    std::unordered_map<std::string, CInfoSetItem*> items;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string entryKey = TranslateLegacyInfoKey(entries[i].key);
        const bool title = IsLegacyInfoTitle(entryKey);
        if (i == 0 && !title) untitled = true;
        if (untitled) {
            if (const auto name = InferredGroup(entryKey, i == 0, layout == Layout::version1)) {
                set_.SelectCreateGroup(*name, kAtTheEnd);
                current = set_.FindGroup(*name, false);
            }
        }
        if (title) {
            auto group = CInfoSetItem::CreateGroupItem(StripLegacyInfoTitle(entryKey));
            current = group.get();
            set_.AppendGroup(std::move(group));
        } else if (const auto earlier = items.find(kvostdlib::string::ToLower(entryKey)); earlier != items.end()) {
            // An old key and today's name it reads as (or two old keys of
            // one name) are one key of the section, saved once: as with a
            // key given twice, the later value holds.
            earlier->second->SetValue(entries[i].value);
        } else if (current != nullptr) {
            auto item = CInfoSetItem::CreateValueItem(entryKey, entries[i].value);
            items.emplace(kvostdlib::string::ToLower(entryKey), item.get());
            current->AddSubItem(std::move(item));
        }
    }
}

void CInfoSetToKVOConfig::Load2(CKVOConfig& config, const std::string& section, const std::string& prefix,
                                const std::atomic<bool>& cancel) {
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    const CKVOKeyToValueList& dataSetKeys = ini.GetActiveSection();
    const std::uint64_t count = dataSetKeys.GetValueT<std::uint64_t>(prefix + "Count", 0);
    CountMetaInfoItems(config, section, count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (cancel) continue;
        const std::string name = dataSetKeys.GetValue(prefix + std::to_string(i), "");
        ini.SelectCreateSection(section + "\\" + name);
        auto group = CInfoSetItem::CreateGroupItem(name);
        CInfoSetItem& added = *group;
        set_.AppendGroup(std::move(group));
        LoadSubItems(added, cancel, config, section);
    }
}

void CInfoSetToKVOConfig::LoadSubItems(CInfoSetItem& group, const std::atomic<bool>& cancel, CKVOConfig& config,
                                       const std::string& section) {
    auto& ini = config.GetIniContent();
    const std::string ownSection = GroupSection(section, group);
    // The keys that name sub-groups, not items; a set, so that a group of
    // many sub-groups and items is read in linear time.
    std::unordered_set<std::string> skipped = {"SubSectionCount"};
    // Sub-groups select their own sections; the names come from this one.
    const CKVOKeyToValueList& keys = ini.GetActiveSection();
    const std::uint64_t count = keys.GetValueT<std::uint64_t>("SubSectionCount", 0);
    // Sub-groups of one name are one group: only the keys present can add
    // groups, so the count is bounded by the file.
    if (limits_ != nullptr && !limits_->AllowsCount(count)) {
        BOOST_THROW_EXCEPTION(
            MakeBadContentException(config, ownSection, "SubSectionCount", limits_->DescribeExcess(count)));
    }
    std::unordered_set<std::string> subGroupNames;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (cancel) continue;
        const std::string key = "SubSection" + std::to_string(k);
        skipped.insert(key);
        const std::string name = keys.GetValue(key, "");
        ini.SelectCreateSection(ownSection + "\\" + name);
        // A name given twice is one group with one section, read once: read
        // again, its items would repeat, and no save could write them twice.
        // A group of that name further down has a section of its own.
        if (!subGroupNames.insert(name).second) continue;
        CountMetaInfoItems(config, section, 1);
        auto created = CInfoSetItem::CreateGroupItem(name);
        CInfoSetItem* sub = created.get();
        group.AddSubItem(std::move(created));
        // Every level's section is longer than its parent's, so this ends
        // within the sections the file holds.
        LoadSubItems(*sub, cancel, config, section);
    }
    ini.SelectCreateSection(ownSection);
    for (const auto& entry : ini.GetActiveSection().GetEntriesInOrder()) {
        if (cancel) break;
        if (skipped.count(entry.key) != 0) continue;
        CountMetaInfoItems(config, section, 1);
        group.AddSubItem(CInfoSetItem::CreateValueItem(entry.key, entry.value));
    }
}

void CInfoSetToKVOConfig::CountMetaInfoItems(CKVOConfig& config, const std::string& section, std::uint64_t count) {
    if (count > kMaxMetaInfoItems - meta_info_items_) {
        BOOST_THROW_EXCEPTION(MakeBadContentException(
            config, section, "",
            "the meta-info tree would hold more than " + std::to_string(kMaxMetaInfoItems) + " groups and items"));
    }
    meta_info_items_ += count;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
