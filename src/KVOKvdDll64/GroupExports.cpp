// The group and channel exports: list, create, rename and delete the groups
// of an open file, read and set their logical ids and channel counts, and
// size the channels.
//
// Logical ids are 32-bit signed inside the library and 64-bit at the
// interface: cut to the low 32 bits on the way in, sign-extended on the way
// out. A value whose low 32 bits are -1 is refused: a file stores -1 for a
// group without logical id, and such a group reopens with one derived from
// its name. Group ids are handed out as ints by the data set and widened the
// same way.

#include <cstdint>
#include <string>
#include <vector>

#include "ChannelLookup.h"
#include "ExportGuard.h"
#include "KVOKvdDll.h"
#include "kvovexalib/dataset/DataSetToKVOConfig.h"
#include "kvovexalib/dataset/FileReadLimits.h"

namespace {

using namespace kelvora::kvokvddll;
using kelvora::kvovexalib::dataset::CFileReadLimits;
using kelvora::kvovexalib::dataset::kMaxChannelSlots;
using kelvora::kvovexalib::dataset::kNoLogicalGroupId;

// The most points per line or lines that SetChannelData_Points and
// SetChannelData_Lines accept.
constexpr std::uint64_t kMaxChannelExtent = 65536;

// Widens an id so that its sign survives: 5 stays 5, and -2 becomes 18446744073709551614. Cutting
// that back to 32 bits gives -2 again, so a caller can hand a returned id straight back.
std::uint64_t SignExtended(int value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

// The range check of the two single-extent setters, which runs before the
// handle is looked up.
void RequireExtent(std::uint64_t value, std::string_view stem) {
    // The limit itself is accepted: 65536 passes and 65537 fails. 0 passes too, since a channel
    // may have no points or lines.
    if (value > kMaxChannelExtent) {
        FailExport(stem, " Value out of range. Min 0, Max " + std::to_string(kMaxChannelExtent));
    }
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ groups

std::uint64_t GetGroupCount(std::uint64_t fileHandle) {
    // The first argument of RunGuarded is what the caller receives on failure. A file without
    // groups also gives 0, so only KVOHasLastError tells the two apart.
    return RunGuarded(std::uint64_t{0}, [&] { return DataSetOf(fileHandle).GetGroupCount(); });
}

// The interface passes no array length, so the caller must size ids from GetGroupCount and add no
// group between the two calls.
void GetAllGroupIds(std::uint64_t fileHandle, std::uint64_t* ids) {
    RunGuarded([&] {
        const std::vector<int> group_ids = DataSetOf(fileHandle).GetAllGroupIds();
        // The ids are fetched before this check because their number decides whether a null array
        // matters: with no groups there is nothing to write.
        RequireArray(ids, group_ids.size());
        for (std::size_t i = 0; i < group_ids.size(); ++i) ids[i] = SignExtended(group_ids[i]);
    });
}

// The width is widened with its sign and handed on without a check here, so -8 reaches the data
// set as 18446744073709551608 and not as a small number.
std::uint64_t CreateGroup(std::uint64_t fileHandle, std::int32_t saveBits) {
    return RunGuarded(std::uint64_t{0}, [&] {
        auto& data_set = DataSetOf(fileHandle);
        return SignExtended(data_set.CreateGroup(static_cast<std::uint64_t>(static_cast<std::int64_t>(saveBits))));
    });
}

// The file handle is looked up before the name is checked, so a call with both wrong reports the
// handle.
std::uint64_t GetGroupId(std::uint64_t fileHandle, const char* name) {
    return RunGuarded(std::uint64_t{0}, [&] {
        const auto& data_set = DataSetOf(fileHandle);
        const std::string wanted = RequireText(name);
        const int id = data_set.GetGroupId(wanted);
        // Only negative results mean "not found"; 0 is a valid group id. A returned 0 is therefore
        // ambiguous to the caller until the last error is checked.
        if (id < 0) FailExport("Unable to get group index.", " No group with given name available. Index: " + wanted);
        return SignExtended(id);
    });
}

void DeleteGroup(std::uint64_t fileHandle, std::uint64_t groupId) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to delete group.";
        auto& data_set = DataSetOf(fileHandle);
        // Not held on to: the group dies inside DeleteGroup, before the set
        // announces its removal.
        RequireGroup(data_set, groupId, stem);
        // The group was found just above, so a refusal here has no known cause to report and gets
        // the general failure text.
        if (!data_set.DeleteGroup(groupId)) FailUnknown(stem);
    });
}

void DeleteAllGroups(std::uint64_t fileHandle) {
    RunGuarded([&] { DataSetOf(fileHandle).DeleteAllGroups(); });
}

// The result can be passed to SetLogicalGroupId unchanged: a stored -2 comes out as
// 18446744073709551614, whose low 32 bits are -2 again.
std::uint64_t GetLogicalGroupId(std::uint64_t fileHandle, std::uint64_t groupId) {
    return RunGuarded(std::uint64_t{0}, [&] {
        const auto group = RequireGroup(DataSetOf(fileHandle), groupId, "Unable to get logical group id.");
        return SignExtended(group->GetLogicalId());
    });
}

void SetLogicalGroupId(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t logicalId) {
    RunGuarded([&] {
        auto& data_set = DataSetOf(fileHandle);
        constexpr std::string_view stem = "Unable to set logical group id.";
        RequireGroup(data_set, groupId, stem);
        // The cut comes before the comparison, so the value tested is the one that would be
        // stored. 4294967301 becomes 5, while 4294967295 and 8589934591 both become -1 and are
        // refused.
        const auto stored = static_cast<std::int32_t>(static_cast<std::uint32_t>(logicalId));
        if (stored == kNoLogicalGroupId) {
            // The message prints the number as the caller passed it, not the -1 it was cut to.
            FailExport(stem, " Value out of range. A file cannot keep the id -1. Value: " + std::to_string(logicalId));
        }
        data_set.SetLogicalGroupId(groupId, stored);
    });
}

void GetGroupName(std::uint64_t fileHandle, std::uint64_t groupId, char* buffer, std::uint64_t bufferSize) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to get group name.";
        const auto group = RequireGroup(DataSetOf(fileHandle), groupId, stem);
        // The required size is appended to the text built here, so the text must end just before
        // the number. A name of 5 bytes needs a buffer of at least 6, for the terminating zero.
        CopyTextToBuffer(group->GetName(), buffer, bufferSize,
                         std::string(stem) + " Buffer to small. Minimum buffer size: ");
    });
}

void SetGroupName(std::uint64_t fileHandle, std::uint64_t groupId, const char* name) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to set group name.";
        const auto group = RequireGroup(DataSetOf(fileHandle), groupId, stem);
        // The name is checked before SetName runs, so a refused text leaves the old name in place.
        // No check for another group of the same name is made here.
        group->SetName(RequireHeaderText(name, stem));
    });
}

// ------------------------------------------------------------ channels

void SetChannelCount(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t count) {
    // The limit applies to the whole file, so the new count is judged together with the slots of
    // the other groups, and the group is changed only after that check.
    RunGuarded([&] {
        const auto& data_set = DataSetOf(fileHandle);
        // Worded like the getter's: callers match these texts.
        const auto group = RequireGroup(data_set, groupId, "Unable to get channel count.");
        // A file of more slots would not open again.
        std::uint64_t slots = 0;
        // Sums the slots of the other groups. The group being changed is left out because its
        // present count is about to be replaced: with others of 10 and 20 and a requested count of
        // 5, the total tested is 35.
        for (const int id : data_set.GetAllGroupIds()) {
            const auto other = data_set.GetGroup(static_cast<std::uint64_t>(id));
            // If the other groups alone pass the limit, the sum is set to one above it, whatever
            // the failed addition left in it, so that it cannot be taken for a total within
            // bounds.
            if (other && other != group && !CFileReadLimits::AddChannelSlots(slots, other->GetChannelCount()))
                slots = kMaxChannelSlots + 1;
        }
        // The requested count goes through the same addition as the others, so a huge value is
        // judged by the same rule. The sum is not used after this.
        if (!CFileReadLimits::AddChannelSlots(slots, count)) {
            FailExport("Unable to set channel count.", " Value out of range. Count: " + std::to_string(count) +
                                                           ", Max channels in a file: " +
                                                           std::to_string(kMaxChannelSlots));
        }
        group->SetChannelCount(count);
    });
}

std::uint64_t GetChannelCount(std::uint64_t fileHandle, std::uint64_t groupId) {
    return RunGuarded(std::uint64_t{0}, [&] {
        return RequireGroup(DataSetOf(fileHandle), groupId, "Unable to get channel count.")->GetChannelCount();
    });
}

// A slot may exist without a buffer. An empty slot gives false with no error, while an unknown
// group or an index without a slot gives false and sets the last error.
bool HasChannelBuffer(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex) {
    return RunGuarded(false, [&] {
        constexpr std::string_view stem = "Unable to evaluate channel.";
        const auto group = RequireGroup(DataSetOf(fileHandle), groupId, stem);
        RequireSlot(*group, channelIndex, stem);
        return group->GetChannel(channelIndex) != nullptr;
    });
}

void DeleteChannelBuffer(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to delete channel.";
        auto& data_set = DataSetOf(fileHandle);
        // The group returned by RequireGroup is a temporary that lives to the end of this
        // statement, long enough for the slot check. Only the slot is required, not a buffer in
        // it.
        RequireSlot(*RequireGroup(data_set, groupId, stem), channelIndex, stem);
        data_set.DeleteChannelBuffer(groupId, channelIndex);
    });
}

// Needs only the slot, unlike the two single-extent setters, which need a buffer because they keep
// its other extent. Both extents go to the data set as given.
void SetChannelXYDimension(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                           std::uint64_t points, std::uint64_t lines) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to set channel xy dimension.";
        auto& data_set = DataSetOf(fileHandle);
        RequireSlot(*RequireGroup(data_set, groupId, stem), channelIndex, stem);
        data_set.SetChannelXYDimension(groupId, channelIndex, points, lines);
    });
}

void SetChannelData_Points(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                           std::uint64_t points) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to set channel points.";
        RequireExtent(points, stem);
        const auto buffer = RequireBuffer(DataSetOf(fileHandle), groupId, channelIndex, stem);
        // The line count is read back from the buffer so that only the points change: a buffer of
        // 256 points and 100 lines set to 512 points is resized to 512 by 100.
        buffer->Resize(points, buffer->GetLines(), 0);
    });
}

// Gives the points per line of the channel as a whole, the size the line setters' arrays need. A
// slot without a buffer is a failure here, not a size of 0.
std::uint64_t GetChannelData_Points(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex) {
    return RunGuarded(std::uint64_t{0}, [&] {
        return RequireBuffer(DataSetOf(fileHandle), groupId, channelIndex, "Unable to get channel points.")
            ->GetPoints();
    });
}

// One line may hold fewer valid points than the channel has per line, so arrays for the line
// getters are sized from this. Its failure text begins like that of GetChannelData_Points, so the
// text alone does not tell which call failed.
std::uint64_t GetChannelData_PointsPerLine(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                           std::uint64_t line) {
    return RunGuarded(std::uint64_t{0}, [&] {
        return RequireBuffer(DataSetOf(fileHandle), groupId, channelIndex, "Unable to get channel points.")
            ->GetLinePoints(line);
    });
}

void SetChannelData_Lines(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                          std::uint64_t lines) {
    RunGuarded([&] {
        constexpr std::string_view stem = "Unable to set channel lines.";
        // Runs before the buffer is looked up, so an oversized value is reported even when the
        // handle, group or channel is wrong as well.
        RequireExtent(lines, stem);
        const auto buffer = RequireBuffer(DataSetOf(fileHandle), groupId, channelIndex, stem);
        // The counterpart of the points setter: the points per line are kept and only the line
        // count changes.
        buffer->Resize(buffer->GetPoints(), lines, 0);
    });
}

// A 0 may be a real line count or a failure, for instance a slot that holds no buffer; the
// last-error flag tells which.
std::uint64_t GetChannelData_Lines(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex) {
    return RunGuarded(std::uint64_t{0}, [&] {
        return RequireBuffer(DataSetOf(fileHandle), groupId, channelIndex, "Unable to get channel lines.")->GetLines();
    });
}

}  // extern "C"
