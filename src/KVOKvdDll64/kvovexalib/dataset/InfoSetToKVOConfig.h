#pragma once

// Moves a data set's info structures between memory and the header: the
// flat info groups and the meta-info tree.
//
// Flat info groups live in one section, named by the data-set section and
// "-Info" and referred to by a key of the data-set section ("SetInfos").
// Each group is a title line "-- <name> --" with the group's value,
// followed by its items as key=value lines. Because keys of one section are
// unique ignoring case, an item whose name another group already used
// replaces that earlier line when saved; the format allows nothing else.
// Old files may have no titles at all: their groups are guessed from marker
// keys ("Image size" starts Scan, "Mod..." starts Spec, ...), and their old
// key names are translated (LegacyInfoKey.h).
//
// The meta-info tree gives every group a section of its own, named by the
// data-set section and the names from the top-level group down, each after a
// backslash ("DataSet\A\B"; "DataSet\A\" for a group without a name). The
// data-set section counts and names the top-level groups ("InfoSetCount",
// "InfoSet0", ...); a group's section counts and names its sub-groups
// ("SubSectionCount", "SubSection0", ...) and holds its name/value items.
//
// A converter is made on the spot around one set for one call.

#include <atomic>
#include <string>
#include <vector>

#include "kvostdlib/util/KVOConfig.h"
#include "kvovexalib/dataset/FileReadLimits.h"
#include "kvovexalib/dataset/InfoSet.h"
#include "kvovexalib/dataset/InfoSetItem.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CInfoSetToKVOConfig {
public:
    // `limits` (may be null: no limit) bounds the group counts read; it must
    // outlive the converter.
    explicit CInfoSetToKVOConfig(CInfoSet& set, const CFileReadLimits* limits = nullptr);

    CInfoSetToKVOConfig(const CInfoSetToKVOConfig&) = delete;
    CInfoSetToKVOConfig& operator=(const CInfoSetToKVOConfig&) = delete;

    // Flat info groups. Nothing at all is written for a set without groups.
    void Save(kvostdlib::util::CKVOConfig& config, const std::string& section, const std::string& key);
    // The meta-info tree; "<prefix>Count" is written also when it is 0.
    // Throws CKVOFileWriteProtectedException, writing nothing, when the
    // header store's file exists and may not be written.
    void Save2(kvostdlib::util::CKVOConfig& config, const std::string& section, const std::string& prefix);

    // Flat info groups of a version-1 header and of a version-2 header; the
    // two differ only in the marker keys that guess groups in an untitled
    // section.
    void LoadVersion1(kvostdlib::util::CKVOConfig& config, const std::string& section, const std::string& key);
    void Load(kvostdlib::util::CKVOConfig& config, const std::string& section, const std::string& key);
    // The meta-info tree. Once `cancel` is set the remaining groups, sub-groups
    // and items are skipped; what was read stays. Throws
    // CKVOFileBadContentException for a tree beyond kMaxMetaInfoItems.
    void Load2(kvostdlib::util::CKVOConfig& config, const std::string& section, const std::string& prefix,
               const std::atomic<bool>& cancel);

private:
    enum class Layout { version1, version2 };

    void LoadFlat(kvostdlib::util::CKVOConfig& config, const std::string& section, const std::string& key,
                  Layout layout);
    // Writes one item into the active section, or a group and its subtree
    // into sections of their own.
    void SaveSubItems(const CInfoSetItem& item, kvostdlib::util::CKVOConfig& config, const std::string& section);
    // Reads a group's section, which is active on entry, and its sub-groups.
    void LoadSubItems(CInfoSetItem& group, const std::atomic<bool>& cancel, kvostdlib::util::CKVOConfig& config,
                      const std::string& section);

    // Counts the groups and items Load2 makes; bad content beyond the
    // ceiling, naming `section`. `count` more are about to be made.
    void CountMetaInfoItems(kvostdlib::util::CKVOConfig& config, const std::string& section, std::uint64_t count);

    CInfoSet& set_;
    const CFileReadLimits* limits_;
    std::uint64_t meta_info_items_ = 0;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
