/*
 * Translates a data set to and from the header sections of a kvd file and the sample block that
 * goes with them. Loading has two steps in a fixed order: LoadHeader clears the set, builds its
 * groups and buffers and remembers the version, then LoadData fills those buffers from the stream.
 * The block carries no labels here, so the order in which channels are visited decides whose
 * samples are whose, and it differs between versions 1 and 2. Saving writes version 2 only, with
 * Save for the header and SaveData for the block.
 */
#include "kvovexalib/dataset/DataSetToKVOConfig.h"

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/TextTools.h"
#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvovexalib/dataset/DataBufferToKVOConfig.h"
#include "kvovexalib/dataset/DataGroup.h"
#include "kvovexalib/dataset/InfoSetToKVOConfig.h"
#include "kvovexalib/dataset/ReadProcessorSet.h"
#include "kvovexalib/dataset/ViewSet.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using kvostdlib::string::EqualsIgnoringCase;
using kvostdlib::util::CKVOConfig;
using kvostdlib::util::CKVOKeyToValueList;

constexpr int kScanLogicalId = 0;
constexpr int kSpectroscopyLogicalId = 1;
// The shape a channel's buffer is created with, before its own section is read into it.
constexpr std::uint64_t kFirstPoints = 2;
constexpr std::uint64_t kFirstLines = 2;
// Counts bounded by the limits after they are read: any longer number is
// beyond them too.
constexpr std::uint64_t kUnboundedCount = std::numeric_limits<std::uint64_t>::max();

const char* const kInfoKey = "SetInfos";
const char* const kMetaInfoPrefix = "InfoSet";
const char* const kViewSetSection = "SetView";

// The logical id a group name stands for when the file stores none.
std::optional<int> LogicalIdOfName(const std::string& name) {
    // Both scan directions share one id, so a logical id does not identify a group. The empty
    // result for other names keeps "no match" apart from id 0.
    if (EqualsIgnoringCase(name, "ForwardScan") || EqualsIgnoringCase(name, "BackwardScan")) return kScanLogicalId;
    if (EqualsIgnoringCase(name, "Spectroscopy")) return kSpectroscopyLogicalId;
    return std::nullopt;
}

// GroupKey(2, "-Name") gives "Gr2-Name".
std::string GroupKey(std::uint64_t group, const char* field) {
    return "Gr" + std::to_string(group) + field;
}

// ChannelKey(1, 0) gives "Gr1-Ch0". The loader looks up the same key that Save writes, so the two
// change together.
std::string ChannelKey(std::uint64_t group, std::uint64_t slot) {
    return "Gr" + std::to_string(group) + "-Ch" + std::to_string(slot);
}

// For a section named "Data", group 1 and slot 0 this gives "Data-1:0". Only saving builds such
// names; loading takes whatever section name the channel's key holds, so files with other names
// still load.
std::string ChannelSection(const std::string& section, std::uint64_t group, std::uint64_t slot) {
    return section + "-" + std::to_string(group) + ":" + std::to_string(slot);
}

// LoadData has no config to hand over and passes null; the exception then carries the version
// alone.
[[noreturn]] void ThrowVersion(std::int32_t version, const CKVOConfig* config, const std::string& section) {
    kvostdlib::util::CKVOFileVersionException e;
    e << kvostdlib::util::tag_fileversion(version);
    if (config != nullptr) {
        e << kvostdlib::util::tag_filename(kvostdlib::string::ToUtf8(config->GetFileName()))
          << kvostdlib::util::tag_section(section) << kvostdlib::util::tag_key("Version")
          << kvostdlib::util::tag_reason("version " + std::to_string(version) +
                                         " is not one this library reads (1 or 2)");
    }
    BOOST_THROW_EXCEPTION(e);
}

// The groups in ascending group id, each with its slots as they are now.
struct GroupSnapshot {
    std::shared_ptr<CDataGroup> group;
    // Empty slots stay in the list as null pointers, so a position here is the slot number.
    std::vector<std::shared_ptr<CDataBuffer>> channels;
};

std::vector<GroupSnapshot> TakeGroups(const CDataSet& dataSet) {
    std::vector<GroupSnapshot> groups;
    for (const int id : dataSet.GetAllGroupIds()) {
        auto group = dataSet.GetGroup(static_cast<std::uint64_t>(id));
        if (!group) continue;
        // A group's position in the result becomes its number in a saved file, which closes gaps:
        // ids 0, 2 and 5 are written as Gr0, Gr1 and Gr2.
        GroupSnapshot snapshot{group, {}};
        const std::uint64_t count = group->GetChannelCount();
        for (std::uint64_t i = 0; i < count; ++i) snapshot.channels.push_back(group->GetChannel(i));
        groups.push_back(std::move(snapshot));
    }
    return groups;
}

}  // namespace

// Gives no sizes, so limits_ and arena_ keep their defaults. Save and SaveData use neither of
// them.
CDataSetToKVOConfig::CDataSetToKVOConfig(CDataSet& dataSet, std::uint64_t defaultSampleWidth)
    : data_set_(dataSet), default_sample_width_(defaultSampleWidth) {}

CDataSetToKVOConfig::CDataSetToKVOConfig(CDataSet& dataSet, std::uint64_t defaultSampleWidth, std::uint64_t fileSize,
                                         std::uint64_t blockSize)
    : data_set_(dataSet), default_sample_width_(defaultSampleWidth), limits_(fileSize, blockSize), arena_(blockSize) {}

void CDataSetToKVOConfig::LoadHeader(CKVOConfig& config, const std::string& section, const std::atomic<bool>& cancel) {
    data_set_.GetInfoSet().Clear();
    data_set_.GetMetaInfoSet().Clear();
    // This also resets the logical-id counter, so loading the same file again hands out the same
    // ids from 256 up.
    data_set_.DeleteAllGroups();

    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    // A header without a version counts as version 1. The value is kept in a member because
    // LoadData must visit the channels in the order that belongs to it.
    version_ = ini.GetActiveSection().GetValueT<std::int32_t>("Version", 1);
    switch (version_) {
        case 1:
            LoadVersion1Header(config, section, cancel);
            break;
        case 2:
            LoadVersion2Header(config, section, cancel);
            break;
        default:
            ThrowVersion(version_, &config, section);
    }
    // Every writer writes exactly the samples its sections declare: bytes
    // left over mean that a section declares too few, and that some channel
    // would read samples that are not its own.
    if (limits_.IsFileBounded() && !cancel && limits_.GetRemainingBlockBytes() != 0) {
        // If the block has 1000 bytes and the channels account for 800, the 200 left over refuse
        // the file. A cancelled load is exempt, since the channels it skipped took nothing.
        BOOST_THROW_EXCEPTION(MakeBadContentException(config, "", "",
                                                      std::to_string(limits_.GetRemainingBlockBytes()) +
                                                          " bytes at the end of the sample block are no channel's "
                                                          "samples")
                              << kvostdlib::util::tag_offset(limits_.GetRemainingBlockOffset()));
    }
}

namespace {

// A channel named by `key` of the data-set section must have its section
// when the block holds samples: read with defaults, the channel would take
// none of them and hand its own to the channels after it.
void RequireChannelSection(const CKVOConfig& config, const CFileReadLimits& limits, const std::string& section,
                           const std::string& key, const std::string& channelSection) {
    // With an empty block a missing section does no harm, as there are no samples that could go to
    // the wrong channel.
    if (limits.BlockHoldsBytes() && config.GetIniContent().FindSection(channelSection) == nullptr) {
        BOOST_THROW_EXCEPTION(MakeBadContentException(
            config, section, key, "it names the section [" + channelSection + "], which the header lacks"));
    }
}

// A count that places samples must be stated when the block holds samples.
void RequirePlacingCount(const CKVOConfig& config, const CFileReadLimits& limits, const CKVOKeyToValueList& keys,
                         const std::string& section, const std::string& key) {
    // A key that is present but blank is treated like a missing one.
    if (limits.BlockHoldsBytes() && keys.GetValue(key, "").empty())
        BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, key, kMissingPlacingKey));
}

}  // namespace

// Turns the grid of channels and frames into groups: each frame becomes a group, and each channel
// a slot in every one of them. The groups start out under the section's name and are renamed at
// the end, when their buffers have been read.
void CDataSetToKVOConfig::LoadVersion1Header(CKVOConfig& config, const std::string& section,
                                             const std::atomic<bool>& cancel) {
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    // Channel sections get selected meanwhile; the grid's keys are here.
    const CKVOKeyToValueList& keys = ini.GetActiveSection();
    // The grid decides which channel takes which part of the block: counts
    // that do not read as counts refuse the file.
    const std::uint64_t channels = ReadCount(config, keys, section, "ChannelCount", 0, kUnboundedCount);
    const std::uint64_t frames = ReadCount(config, keys, section, "FrameCount", 0, kUnboundedCount);
    for (const auto& [key, count] : {std::pair{"ChannelCount", channels}, std::pair{"FrameCount", frames}}) {
        // Zero has to be refused before the slot check below, which divides by the frame count.
        if (count == 0)
            BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, key, "a version-1 file needs at least 1"));
        if (!limits_.AllowsCount(count))
            BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, key, limits_.DescribeExcess(count)));
    }
    // Every slot of the grid needs a key; saved as version 2 they stay slots.
    std::uint64_t slots = 0;
    // The division finds an overflow before the product is formed. With 2^40 channels and 2^30
    // frames the product would wrap to 0 and look harmless, but 2^40 is greater than the quotient
    // 2^34 - 1, so the file is refused.
    if (channels > std::numeric_limits<std::uint64_t>::max() / frames || !limits_.AllowsCount(channels * frames) ||
        !CFileReadLimits::AddChannelSlots(slots, channels * frames)) {
        BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, "",
                                                      "ChannelCount=" + std::to_string(channels) +
                                                          " x FrameCount=" + std::to_string(frames) +
                                                          " channels are more than a file holds (at most " +
                                                          std::to_string(kMaxChannelSlots) + ", each named by a key)"));
    }

    CInfoSetToKVOConfig(data_set_.GetInfoSet(), &limits_).LoadVersion1(config, section, kInfoKey);
    data_set_.GetViewSet().ReadFromFile(config, kViewSetSection, &limits_);

    // All groups must be stored before the channel loop, because SetChannelXYDimension throws for
    // a missing group. The frame number serves as group id and, for now, as logical id.
    for (std::uint64_t f = 0; f < frames; ++f) {
        data_set_.StoreGroup(
            f, std::make_shared<CDataGroup>(static_cast<int>(f), section, channels, default_sample_width_));
    }
    // Channels outside, frames inside: two of each are visited as Ch0-Fr0, Ch0-Fr1, Ch1-Fr0,
    // Ch1-Fr1. Each channel takes its part of the block in this order, and LoadData repeats it, so
    // neither loop can be changed alone.
    for (std::uint64_t c = 0; c < channels; ++c) {
        for (std::uint64_t f = 0; f < frames; ++f) {
            // Cancelling lets the loops run out without work instead of leaving the method; the
            // groups stored so far remain in the set.
            if (cancel) continue;
            const std::string key = "Ch" + std::to_string(c) + "-Fr" + std::to_string(f);
            const std::string channelSection = keys.GetValue(key, "");
            // The version-1 grid has no empty slots, so a missing name is an error here, whereas
            // version 2 simply skips the slot.
            if (channelSection.empty())
                BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, key, "no channel section is named"));
            RequireChannelSection(config, limits_, section, key, channelSection);
            // The slot is still empty, so this creates the buffer, names it after the group and
            // connects its line relay.
            auto buffer = data_set_.SetChannelXYDimension(f, c, kFirstPoints, kFirstLines);
            CDataBufferToKVOConfig(buffer, &limits_, &arena_).LoadHeader(config, channelSection);
        }
    }
    for (std::uint64_t f = 0; f < frames; ++f) {
        std::shared_ptr<CDataBuffer> first;
        // The lowest channel that has a buffer names the whole frame. After a cancel there may be
        // none, and the group keeps the section's name.
        for (std::uint64_t c = 0; c < channels && !first && !cancel; ++c) first = data_set_.GetChannel(f, c);
        if (!first) continue;
        const std::string name = first->GetName();
        // Renaming the group also renames its buffers, so channels of a frame that carried
        // different names end up with the first one's.
        data_set_.SetGroupName(f, name);
        // A known name replaces the frame number as logical id: frame 1 named "BackwardScan"
        // changes from 1 to 0. With any other name the frame number stays.
        if (const auto logical = LogicalIdOfName(name)) data_set_.SetLogicalGroupId(f, *logical);
    }
}

// Works in stages: first every group with its empty slots, then the channels, then infos, views
// and processors. The slot total is thus checked before the first buffer is made.
void CDataSetToKVOConfig::LoadVersion2Header(CKVOConfig& config, const std::string& section,
                                             const std::atomic<bool>& cancel) {
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    // Channel and info sections get selected meanwhile; the group keys are here.
    const CKVOKeyToValueList& keys = ini.GetActiveSection();
    // Group and slot counts decide which channel takes which part of the
    // block: counts that do not read as counts refuse the file.
    const std::uint64_t groupCount = ReadCount(config, keys, section, "GroupCount", 0, kUnboundedCount);
    RequirePlacingCount(config, limits_, keys, section, "GroupCount");
    if (!limits_.AllowsCount(groupCount)) {
        BOOST_THROW_EXCEPTION(
            MakeBadContentException(config, section, "GroupCount", limits_.DescribeExcess(groupCount)));
    }

    // Empty slots cost no byte of the file: all groups' slots together are
    // bounded by the fixed slot ceiling, not by the file's size.
    std::uint64_t slots = 0;
    for (std::uint64_t g = 0; g < groupCount; ++g) {
        if (cancel) continue;
        const std::string name = keys.GetValue(GroupKey(g, "-Name"), "Group" + std::to_string(g));
        // The default is the same value that marks an absent id, so a missing key and a stored
        // marker are handled alike below.
        const std::int32_t storedId = keys.GetValueT<std::int32_t>(GroupKey(g, "-ID"), kNoLogicalGroupId);
        const std::string countKey = GroupKey(g, "-Count");
        const std::uint64_t count = ReadCount(config, keys, section, countKey, 0, kUnboundedCount);
        RequirePlacingCount(config, limits_, keys, section, countKey);
        // The running total in slots spans the groups, so a group with a modest count can still be
        // refused because of those before it.
        if (!CFileReadLimits::AddChannelSlots(slots, count)) {
            BOOST_THROW_EXCEPTION(MakeBadContentException(config, section, countKey,
                                                          std::to_string(count) +
                                                              " slots would take the file's groups beyond " +
                                                              std::to_string(kMaxChannelSlots) + " channel slots"));
        }
        int logicalId = storedId;
        // A stored id wins, then the name, then the counter. Without an id, "Spectroscopy" gets 1,
        // and the first group with an unknown name gets 256. The counter moves on only in that
        // last case.
        if (storedId == kNoLogicalGroupId) {
            const auto byName = LogicalIdOfName(name);
            logicalId = byName ? *byName : data_set_.NextLogicalGroupId();
        }
        data_set_.StoreGroup(g, std::make_shared<CDataGroup>(logicalId, name, count, default_sample_width_));
    }

    // Follows the group number used in the channel keys. The groups were stored under 0, 1, 2 and
    // so on, and the ids come back ascending, so both count alike.
    std::uint64_t n = 0;
    for (const int id : data_set_.GetAllGroupIds()) {
        if (cancel) continue;
        const auto group = data_set_.GetGroup(static_cast<std::uint64_t>(id));
        const std::uint64_t count = group ? group->GetChannelCount() : 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (cancel) continue;
            const std::string channelKey = ChannelKey(n, i);
            const std::string channelSection = keys.GetValue(channelKey, "");
            // No section name means an empty slot, which is how Save records one; it takes nothing
            // from the block.
            if (channelSection.empty()) continue;
            RequireChannelSection(config, limits_, section, channelKey, channelSection);
            auto buffer = std::make_shared<CDataBuffer>(group->GetSaveBits(), kFirstPoints, kFirstLines, 0);
            // Unlike SetChannelXYDimension, this emits no OnChannelsChanged and does not name the
            // buffer after the group. It makes no connection either, so the line relay has to be
            // connected separately.
            group->SetChannelBuffer(i, buffer);
            group->ConnectBufferSignals(*buffer);
            CDataBufferToKVOConfig(buffer, &limits_, &arena_).LoadHeader(config, channelSection);
        }
        ++n;
    }

    if (!cancel) {
        CInfoSetToKVOConfig(data_set_.GetInfoSet(), &limits_).Load(config, section, kInfoKey);
        // Asked again because the cancel may have arrived while the flat infos were loading.
        if (!cancel)
            CInfoSetToKVOConfig(data_set_.GetMetaInfoSet(), &limits_).Load2(config, section, kMetaInfoPrefix, cancel);
    }
    data_set_.GetViewSet().ReadFromFile(config, kViewSetSection, &limits_);
    ReadProcessorSet(data_set_.GetProcessorSet(), config, &limits_);
    // Linking comes last because it works on the whole data set, whose buffers and processors have
    // to be in place by then.
    LinkProcessorSet(data_set_);
}

void CDataSetToKVOConfig::LoadData(std::istream& stream, const std::atomic<bool>& cancel) {
    // Must wait until LoadHeader has handed the arena to the channels, and comes before the first
    // sample is read.
    arena_.Finish();
    const auto groups = TakeGroups(data_set_);
    if (version_ == 1) {
        // Every version-1 frame was given the same number of slots, so the first group stands for
        // the others.
        const std::uint64_t channels = groups.empty() ? 0 : groups.front().channels.size();
        for (std::uint64_t c = 0; c < channels; ++c) {
            for (const auto& snapshot : groups) {
                if (c >= snapshot.channels.size() || !snapshot.channels[c] || cancel) continue;
                // Nothing here repositions the stream: each buffer reads on from where the one
                // before it stopped. A channel visited out of turn would receive another one's
                // samples.
                CDataBufferToKVOConfig(snapshot.channels[c]).LoadData(stream, cancel);
            }
        }
    } else if (version_ == 2) {
        // Version 2 stores the block group by group and slot by slot, the order in which SaveData
        // writes it.
        for (const auto& snapshot : groups) {
            for (const auto& buffer : snapshot.channels) {
                if (!buffer || cancel) continue;
                CDataBufferToKVOConfig(buffer).LoadData(stream, cancel);
            }
        }
    } else {
        ThrowVersion(version_, nullptr, std::string());
    }
}

void CDataSetToKVOConfig::Save(CKVOConfig& config, const std::string& section) {
    const auto groups = TakeGroups(data_set_);
    auto& ini = config.GetIniContent();
    ini.SelectCreateSection(section);
    CKVOKeyToValueList& keys = ini.GetActiveSection();
    // Written whatever version was loaded, so a version-1 grid is saved as ordinary groups, one
    // per frame.
    keys.SetValue("Version", std::uint64_t{2});
    keys.SetValue("GroupCount", static_cast<std::uint64_t>(groups.size()));
    for (std::uint64_t d = 0; d < groups.size(); ++d) {
        const CDataGroup& group = *groups[d].group;
        keys.SetValue(GroupKey(d, "-Name"), group.GetName());
        // Passed as text because the id is signed; as an unsigned count, -1 would turn into a huge
        // number.
        keys.SetValue(GroupKey(d, "-ID"), std::to_string(group.GetLogicalId()));
        // Counts empty slots too, so that the remaining channels keep their slot numbers after
        // loading.
        keys.SetValue(GroupKey(d, "-Count"), static_cast<std::uint64_t>(groups[d].channels.size()));
    }
    for (std::uint64_t d = 0; d < groups.size(); ++d) {
        for (std::uint64_t i = 0; i < groups[d].channels.size(); ++i) {
            if (groups[d].channels[i]) keys.SetValue(ChannelKey(d, i), ChannelSection(section, d, i));
        }
    }
    CInfoSetToKVOConfig(data_set_.GetInfoSet()).Save(config, section, kInfoKey);
    CInfoSetToKVOConfig(data_set_.GetMetaInfoSet()).Save2(config, section, kMetaInfoPrefix);
    for (std::uint64_t d = 0; d < groups.size(); ++d) {
        for (std::uint64_t i = 0; i < groups[d].channels.size(); ++i) {
            // The section name must match the one stored under the channel's key above, or the
            // loader would not find the header.
            if (groups[d].channels[i])
                CDataBufferToKVOConfig(groups[d].channels[i]).SaveHeader(config, ChannelSection(section, d, i));
        }
    }
}

// Checks the set against the limits a reader of the resulting file would apply, without writing
// anything. It throws for the first channel whose lines go beyond them.
void CDataSetToKVOConfig::RequireReadableLines(CKVOConfig& config, const std::string& section,
                                               std::uint64_t headerBytes) {
    const auto groups = TakeGroups(data_set_);
    std::uint64_t block = 0;
    for (const auto& snapshot : groups) {
        for (const auto& buffer : snapshot.channels) {
            if (buffer) block += CDataBufferToKVOConfig(buffer).GetBlockBytes();
        }
    }
    // The file size is the header plus the block: 4000 header bytes and channels of 600 and 400
    // bytes give limits for a file of 5000 bytes with a block of 1000.
    CFileReadLimits limits(headerBytes + block, block);
    for (std::uint64_t d = 0; d < groups.size(); ++d) {
        for (std::uint64_t i = 0; i < groups[d].channels.size(); ++i) {
            const auto& buffer = groups[d].channels[i];
            if (!buffer) continue;
            const std::uint64_t lines = buffer->GetLines();
            // One limits object takes the lines of the channels in turn, which is why it is
            // created outside the loops.
            if (!limits.AddLines(lines)) {
                BOOST_THROW_EXCEPTION(MakeBadContentException(config, ChannelSection(section, d, i), "Lines",
                                                              limits.DescribeLineExcess(lines)));
            }
        }
    }
}

void CDataSetToKVOConfig::SaveData(std::ostream& stream) {
    // Takes a fresh snapshot instead of reusing the one from Save. Groups, slots and buffer shapes
    // must not change between the two calls, or the header would describe a different block from
    // the one written.
    for (const auto& snapshot : TakeGroups(data_set_)) {
        for (const auto& buffer : snapshot.channels) {
            if (buffer) CDataBufferToKVOConfig(buffer).SaveData(stream);
        }
    }
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
