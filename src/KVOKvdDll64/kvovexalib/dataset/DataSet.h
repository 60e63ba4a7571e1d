#pragma once

// The in-memory content of one kvd file: its data groups by group id, the
// flat info groups, the meta-info tree, the view set and the processor set.
//
// Two numbers identify a group. The group id is its key here (the exports'
// group "index"): CreateGroup takes the smallest id no group uses, so ids of
// removed groups come back. The logical group id classifies the group and is
// kept in it: CreateGroup hands out 256, 257, ... from a counter that only
// DeleteAllGroups resets; smaller values come from files (0 scan groups,
// 1 spectroscopy).
//
// The set announces changes of its group list and relays the notifications
// of the groups it created itself; groups a file reader stores directly have
// no relays. Slots run on the thread that made the change.
//
// Values of lines and samples come in three forms (see SampleConversion.h):
// the raw getters return internal samples x 4, the real ones physical
// values. A value kind of 1 stores physical values, 2 raw values.
//
// Thread safety: one non-recursive mutex guards the group map and the
// logical-id counter. Operations on a group copy its pointer under the mutex
// and work on it after releasing it; only GetGroupId reads group names, and
// CreateGroup connects the new group, while holding it. No signal is emitted
// and no group or buffer is destroyed while it is held. Lock order: this
// mutex, then a group's mutex, then a buffer's mutex or signal lock.
//
// The set lives in place inside its file handle and is neither copied nor
// moved.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "kvovexalib/dataset/DataGroup.h"
#include "kvovexalib/dataset/InfoSet.h"
#include "kvovexalib/dataset/LineOpID.h"
#include "kvovexalib/dataset/ProcessorBase.h"
#include "kvovexalib/dataset/ViewSet.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CDataSet : private kvostdlib::util::noncopyable_::noncopyable {
public:
    template <class Sig>
    using Signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using ProcessorSet = std::vector<std::unique_ptr<CProcessorBase>>;

    // Value kinds of SetLineData and SetPixelData.
    static constexpr int kPhysicalValues = 1;
    static constexpr int kRawValues = 2;

    Signal<void(CDataSet&)> OnGroupsChanged;              // a group created or removed, or all removed
    Signal<void(const std::string&)> OnGroupNameChanged;  // a group's new name
    Signal<void(CDataSet&, CDataGroup&)> OnGroupChanged;  // a group's channel slots changed
    Signal<void(CDataSet&, CDataGroup&, CDataBuffer&, std::uint64_t)> OnLineChanged;

    CDataSet();
    // Clears both info sets, removes every group (OnGroupsChanged a last
    // time), then destroys the members.
    ~CDataSet();

    // Group list.
    // A new connected group under the smallest free id, named "Group" + id
    // when the name is empty, with the next logical id and no channels; its
    // buffers will take the save bits. Then OnGroupsChanged. Returns the id.
    int CreateGroup(const std::string& name, std::uint64_t saveBits);
    int CreateGroup(std::uint64_t saveBits);
    // False, and no notification, when no group has the id.
    bool DeleteGroup(std::uint64_t groupId);
    // Also resets the logical-id counter to 256; always notifies.
    void DeleteAllGroups();
    std::uint64_t GetGroupCount() const;
    std::vector<int> GetAllGroupIds() const;  // ascending
    // The smallest id of a group named exactly `name`; -1 if none.
    int GetGroupId(const std::string& name) const;
    std::shared_ptr<CDataGroup> GetGroup(std::uint64_t groupId) const;  // empty if none
    std::uint64_t GetFreeGroupId() const;
    // The counter's value, which moves on by one.
    int NextLogicalGroupId();
    // The file reader's way in: stores the group (never empty) under the id,
    // replacing any group there, without relays and without notification.
    void StoreGroup(std::uint64_t groupId, std::shared_ptr<CDataGroup> group);

    // Group attributes and channels; a missing group gives an empty text,
    // -1, 0, false, an empty pointer or nothing.
    std::string GetGroupName(std::uint64_t groupId) const;
    void SetGroupName(std::uint64_t groupId, const std::string& name);
    int GetLogicalGroupId(std::uint64_t groupId) const;
    std::uint64_t GetChannelCount(std::uint64_t groupId) const;
    bool SetChannelCount(std::uint64_t groupId, std::uint64_t count);
    std::shared_ptr<CDataBuffer> GetChannel(std::uint64_t groupId, std::uint64_t channelIndex) const;

    // These three throw std::out_of_range "invalid map<K, T> key" for a
    // missing group; callers check the group first.
    void SetLogicalGroupId(std::uint64_t groupId, int logicalId);
    bool DeleteChannelBuffer(std::uint64_t groupId, std::uint64_t channelIndex);
    std::shared_ptr<CDataBuffer> SetChannelXYDimension(std::uint64_t groupId, std::uint64_t channelIndex,
                                                       std::uint64_t points, std::uint64_t lines);

    // Lines and samples. Each returns false, changing nothing, when the
    // channel has no buffer; a line at or beyond the buffer's lines throws
    // std::out_of_range "invalid vector<T> subscript" where a line length or
    // a sample is looked up (GetLineRaw, the pixel operations).
    //
    // The processed line, raw, as long as the line's valid length; places
    // the operation gave no value for read 0. True unless that is empty.
    bool GetLineRaw(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line, LineOpID op,
                    std::vector<int>& out) const;
    // The processed line, physical; true unless it is empty.
    bool GetLineReal(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line, LineOpID op,
                     std::vector<double>& out) const;
    // Stores the values as the line (notifying); false for another value
    // kind, a line at or beyond the lines or more values than points.
    bool SetLineData(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line,
                     const std::vector<double>& values, int valueKind);
    // False for a point at or beyond the line's valid length; 0 where the
    // operation gave no value.
    bool GetPixelRaw(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t point, std::uint64_t line,
                     LineOpID op, int& out) const;
    bool GetPixelReal(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t point, std::uint64_t line,
                      LineOpID op, double& out) const;
    // False for a point at or beyond the points per line or another value
    // kind.
    bool SetPixelData(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t point, std::uint64_t line,
                      double value, int valueKind);

    // Cuts every buffer of every group to its longest line, before saving.
    void TrimChannels();

    CInfoSet& GetInfoSet() { return info_set_; }
    const CInfoSet& GetInfoSet() const { return info_set_; }
    CInfoSet& GetMetaInfoSet() { return meta_info_set_; }
    const CInfoSet& GetMetaInfoSet() const { return meta_info_set_; }
    CViewSet& GetViewSet() { return view_set_; }
    const CViewSet& GetViewSet() const { return view_set_; }
    ProcessorSet& GetProcessorSet() { return processor_set_; }
    const ProcessorSet& GetProcessorSet() const { return processor_set_; }

private:
    using Lock = std::lock_guard<std::mutex>;
    using GroupMap = std::map<std::uint64_t, std::shared_ptr<CDataGroup>>;

    static constexpr int kFirstLogicalGroupId = 256;

    // Callers hold mutex_.
    std::uint64_t GetFreeGroupIdLocked() const;
    int NextLogicalGroupIdLocked();
    void ConnectGroupSignals(CDataGroup& group);

    std::shared_ptr<CDataGroup> GetGroupChecked(std::uint64_t groupId) const;

    int next_logical_group_id_ = kFirstLogicalGroupId;
    CInfoSet info_set_;
    CInfoSet meta_info_set_;
    CViewSet view_set_;
    ProcessorSet processor_set_;
    GroupMap groups_;
    mutable std::mutex mutex_;
    // What the relays in the groups reach the set through. A group can
    // outlive the set (a caller still holds it); the relays hold this only
    // weakly, and the destructor drops it first.
    std::shared_ptr<CDataSet> relay_target_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
