/*
 * Keeps the groups in an ordered map and serves channel, line and sample requests by finding the
 * group or buffer first and then working on it with the set's mutex released. Reads pass a stored
 * line through a line operation and convert the result to raw or physical values; writes convert
 * the caller's values to internal samples before storing them. Groups made by CreateGroup get
 * relays that pass their signals on to the set's own signals through relay_target_. Changes to the
 * map are made under the mutex, while notification and destruction of what was removed follow
 * after it is released.
 */
#include "kvovexalib/dataset/DataSet.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kvovexalib/dataset/LineOperator.h"
#include "kvovexalib/dataset/PhysicalLineAccess.h"
#include "kvovexalib/dataset/SampleConversion.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

// A raw value handed over as a double: clamped to the int range and
// truncated, then brought to internal form. A NaN has no int to become and
// is stored as 0.
int RawValueToInternal(double value) {
    if (std::isnan(value)) return 0;
    // Converting a double outside the int range is undefined, so the clamp has to come before the
    // cast: 3e9 becomes 2147483647, and -7.9 is then cut to -7.
    const double clamped = std::clamp(value, -2147483648.0, 2147483647.0);
    return RawToInternal(static_cast<int>(clamped));
}

}  // namespace

// The deleter does nothing because the pointer does not own the set. It exists so that relays can
// hold a weak reference that expires when the destructor resets it.
CDataSet::CDataSet() : relay_target_(this, [](CDataSet*) {}) {}

CDataSet::~CDataSet() {
    // Groups still held elsewhere must not reach a set that is going away.
    relay_target_.reset();
    info_set_.Clear();
    meta_info_set_.Clear();
    DeleteAllGroups();
}

// The new group becomes visible to other threads only when the mutex is released, and by then its
// relays are connected. Choosing the logical id uses up one counter value even if the group is
// deleted later.
int CDataSet::CreateGroup(const std::string& name, std::uint64_t saveBits) {
    std::uint64_t id = 0;
    {
        // One hold for choosing the id, the logical id and storing: two
        // concurrent calls must not pick the same free id.
        Lock lock(mutex_);
        id = GetFreeGroupIdLocked();
        const std::string group_name = name.empty() ? "Group" + std::to_string(id) : name;
        const int logical_id = NextLogicalGroupIdLocked();
        // The group must be a shared object, since ConnectBufferSignals later calls
        // shared_from_this on it.
        auto group = std::make_shared<CDataGroup>(logical_id, group_name, 0, saveBits);
        groups_[id] = group;
        ConnectGroupSignals(*group);
    }
    // Emitted after the hold ends: the mutex is not recursive, so a slot that calls GetGroupCount,
    // for example, would otherwise block on it.
    OnGroupsChanged.emit(*this);
    return static_cast<int>(id);
}

int CDataSet::CreateGroup(std::uint64_t saveBits) {
    return CreateGroup(std::string(), saveBits);
}

bool CDataSet::DeleteGroup(std::uint64_t groupId) {
    std::shared_ptr<CDataGroup> removed;
    {
        Lock lock(mutex_);
        const auto it = groups_.find(groupId);
        if (it == groups_.end()) return false;
        // Moving the pointer out first leaves an empty one in the map, so the erase under the
        // mutex destroys no group.
        removed = std::move(it->second);
        groups_.erase(it);
    }
    // Destroyed outside the mutex, so that buffer destructors' slots may
    // call back into the set.
    removed.reset();
    OnGroupsChanged.emit(*this);
    return true;
}

void CDataSet::DeleteAllGroups() {
    GroupMap removed;
    {
        Lock lock(mutex_);
        // Emptying the map and resetting the counter share one hold, so a concurrent CreateGroup
        // meets either the old groups with the old counter or an empty map with 256.
        removed.swap(groups_);
        next_logical_group_id_ = kFirstLogicalGroupId;
    }
    removed.clear();
    OnGroupsChanged.emit(*this);
}

std::uint64_t CDataSet::GetGroupCount() const {
    Lock lock(mutex_);
    return groups_.size();
}

std::vector<int> CDataSet::GetAllGroupIds() const {
    Lock lock(mutex_);
    std::vector<int> ids;
    ids.reserve(groups_.size());
    for (const auto& entry : groups_) ids.push_back(static_cast<int>(entry.first));
    return ids;
}

int CDataSet::GetGroupId(const std::string& name) const {
    Lock lock(mutex_);
    // Takes each group's mutex while holding the set's, which fixes the lock order: never call
    // this while holding a group's mutex. The map ascends by id, so of two groups with the same
    // name the smaller id wins.
    for (const auto& [id, group] : groups_) {
        if (group->GetName() == name) return static_cast<int>(id);
    }
    return -1;
}

std::shared_ptr<CDataGroup> CDataSet::GetGroup(std::uint64_t groupId) const {
    Lock lock(mutex_);
    const auto it = groups_.find(groupId);
    return it == groups_.end() ? nullptr : it->second;
}

std::uint64_t CDataSet::GetFreeGroupId() const {
    Lock lock(mutex_);
    return GetFreeGroupIdLocked();
}

int CDataSet::NextLogicalGroupId() {
    Lock lock(mutex_);
    return NextLogicalGroupIdLocked();
}

void CDataSet::StoreGroup(std::uint64_t groupId, std::shared_ptr<CDataGroup> group) {
    {
        Lock lock(mutex_);
        // For a new id the index operator first adds an empty entry, so one swap covers both
        // inserting and replacing. The pointer must not be null, because GetGroupId and
        // TrimChannels dereference every entry.
        group.swap(groups_[groupId]);
    }
    // `group` now holds the replaced one, if any; it dies here, unlocked.
}

std::string CDataSet::GetGroupName(std::uint64_t groupId) const {
    // The local copy keeps the group alive even if another thread deletes it from the set
    // meanwhile. The other forwarding methods rely on the same thing.
    const auto group = GetGroup(groupId);
    return group ? group->GetName() : std::string();
}

void CDataSet::SetGroupName(std::uint64_t groupId, const std::string& name) {
    if (const auto group = GetGroup(groupId)) group->SetName(name);
}

int CDataSet::GetLogicalGroupId(std::uint64_t groupId) const {
    const auto group = GetGroup(groupId);
    return group ? group->GetLogicalId() : -1;
}

std::uint64_t CDataSet::GetChannelCount(std::uint64_t groupId) const {
    const auto group = GetGroup(groupId);
    return group ? group->GetChannelCount() : 0;
}

bool CDataSet::SetChannelCount(std::uint64_t groupId, std::uint64_t count) {
    const auto group = GetGroup(groupId);
    if (!group) return false;
    group->SetChannelCount(count);
    return true;
}

std::shared_ptr<CDataBuffer> CDataSet::GetChannel(std::uint64_t groupId, std::uint64_t channelIndex) const {
    const auto group = GetGroup(groupId);
    return group ? group->GetChannel(channelIndex) : nullptr;
}

void CDataSet::SetLogicalGroupId(std::uint64_t groupId, int logicalId) {
    GetGroupChecked(groupId)->SetLogicalId(logicalId);
}

bool CDataSet::DeleteChannelBuffer(std::uint64_t groupId, std::uint64_t channelIndex) {
    return GetGroupChecked(groupId)->DeleteChannelBuffer(channelIndex);
}

std::shared_ptr<CDataBuffer> CDataSet::SetChannelXYDimension(std::uint64_t groupId, std::uint64_t channelIndex,
                                                             std::uint64_t points, std::uint64_t lines) {
    return GetGroupChecked(groupId)->SetChannelXYDimension(channelIndex, points, lines);
}

bool CDataSet::GetLineRaw(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line, LineOpID op,
                          std::vector<int>& out) const {
    const auto buffer = GetChannel(groupId, channelIndex);
    if (!buffer) return false;
    // Cleared only once the channel is found: a missing buffer leaves the caller's vector as it
    // was, while an empty line returns false with an empty vector.
    out.clear();
    if (op == LineOpID::Raw) {
        // The raw operation passes a line through unchanged: the stored
        // samples are converted where they land, without the copies that
        // the operation's interface makes. Every line of a file is read this
        // way, so this is the hot path of opening one.
        if (buffer->GetLine(line, out)) {
            for (int& value : out) value = InternalToRaw(value);
            return !out.empty();
        }
        // When the direct read fails, the line still reads as zeros of its valid length, matching
        // the path through an operation below.
        out.assign(buffer->GetLinePoints(line), 0);
        return !out.empty();
    }
    const auto operation = CLineOperator::Create(op);
    std::vector<int> processed;
    buffer->GetProcessedLine(*operation, line, processed);
    // A line the operation could not process reads as zeros of the line's
    // length, so that callers always get the length they sized for.
    out.assign(buffer->GetLinePoints(line), 0);
    // The result may be shorter or longer than the valid length. With a valid length of 5, a
    // result of 3 values leaves two zeros at the end, and one of 7 loses its last two.
    const std::size_t n = std::min(processed.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = InternalToRaw(processed[i]);
    return !out.empty();
}

bool CDataSet::GetLineReal(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line, LineOpID op,
                           std::vector<double>& out) const {
    const auto buffer = GetChannel(groupId, channelIndex);
    if (!buffer) return false;
    out.clear();
    const auto operation = CLineOperator::Create(op);
    // No padding happens here, unlike in GetLineRaw: the caller gets exactly as many values as the
    // processed line has.
    out = GetProcessedLineReal(*buffer, line, *operation);
    return !out.empty();
}

bool CDataSet::SetLineData(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t line,
                           const std::vector<double>& values, int valueKind) {
    const auto buffer = GetChannel(groupId, channelIndex);
    if (!buffer) return false;
    std::vector<int> samples;
    samples.reserve(values.size());
    if (valueKind == kPhysicalValues) {
        // Read once for the line, so that its values are all converted with the same span.
        const SignalSpan span = ReadSignalSpan(*buffer);
        for (double value : values) samples.push_back(PhysicalToInternal(value, span));
    } else if (valueKind == kRawValues) {
        for (double value : values) samples.push_back(RawValueToInternal(value));
    } else {
        return false;
    }
    return buffer->SetLine(line, samples);
}

bool CDataSet::GetPixelRaw(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t point, std::uint64_t line,
                           LineOpID op, int& out) const {
    const auto buffer = GetChannel(groupId, channelIndex);
    if (!buffer) return false;
    if (point >= buffer->GetLinePoints(line)) return false;
    const auto operation = CLineOperator::Create(op);
    std::vector<int> processed;
    // The whole line is processed to get one sample. Reading a line point by point therefore
    // repeats that work for each point; GetLineRaw does it once.
    buffer->GetProcessedLine(*operation, line, processed);
    // Where the operation gave no value the line reads as zeros, as in
    // GetLineRaw.
    out = point < processed.size() ? InternalToRaw(processed[point]) : 0;
    return true;
}

bool CDataSet::GetPixelReal(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t point, std::uint64_t line,
                            LineOpID op, double& out) const {
    const auto buffer = GetChannel(groupId, channelIndex);
    if (!buffer) return false;
    const auto operation = CLineOperator::Create(op);
    // True means only that the channel has a buffer; the point is passed on without a check
    // against the line's length.
    out = GetProcessedPixelReal(*buffer, point, line, *operation);
    return true;
}

bool CDataSet::SetPixelData(std::uint64_t groupId, std::uint64_t channelIndex, std::uint64_t point, std::uint64_t line,
                            double value, int valueKind) {
    const auto buffer = GetChannel(groupId, channelIndex);
    if (!buffer) return false;
    // Checked against the buffer's full width, not the line's valid length as in GetPixelRaw, so a
    // point beyond the current end of a line can be written.
    if (point >= buffer->GetPoints()) return false;
    int sample = 0;
    if (valueKind == kPhysicalValues)
        sample = PhysicalToInternal(value, ReadSignalSpan(*buffer));
    else if (valueKind == kRawValues)
        sample = RawValueToInternal(value);
    else
        return false;
    buffer->SetSample(point, line, sample);
    return true;
}

void CDataSet::TrimChannels() {
    GroupMap groups;
    {
        Lock lock(mutex_);
        // Copying the map lets the trimming run without the mutex, and the copied pointers keep
        // the groups alive. A group added after the copy is not trimmed.
        groups = groups_;
    }
    for (const auto& entry : groups) entry.second->TrimChannels();
}

std::uint64_t CDataSet::GetFreeGroupIdLocked() const {
    // The map is ordered: the first gap in 0, 1, 2, ... is the answer.
    std::uint64_t candidate = 0;
    // With ids 0, 1 and 3 the candidate climbs to 2, meets 3 and stops there. Without a gap it
    // ends one past the largest id, and with no groups it stays 0.
    for (const auto& entry : groups_) {
        if (entry.first != candidate) break;
        ++candidate;
    }
    return candidate;
}

int CDataSet::NextLogicalGroupIdLocked() {
    return next_logical_group_id_++;
}

void CDataSet::ConnectGroupSignals(CDataGroup& group) {
    // The relays must capture the weak pointer. A strong copy would survive the reset in the
    // destructor and, as it does not own the set, lead to a destroyed object.
    const std::weak_ptr<CDataSet> target = relay_target_;
    // The group stores its own connections, so they last as long as the group, even after it has
    // left the set.
    group.AddConnection(
        group.OnLineChanged.connect([target](CDataGroup& source, CDataBuffer& buffer, std::uint64_t line) {
            if (const auto set = target.lock()) set->OnLineChanged.emit(*set, source, buffer, line);
        }));
    group.AddConnection(group.OnChannelsChanged.connect([target](CDataGroup& source) {
        if (const auto set = target.lock()) set->OnGroupChanged.emit(*set, source);
    }));
    group.AddConnection(group.OnNameChanged.connect([target](const std::string& name) {
        if (const auto set = target.lock()) set->OnGroupNameChanged.emit(name);
    }));
}

// Unlike GetGroup, a missing id throws here instead of giving an empty pointer, so callers can
// dereference the result directly.
std::shared_ptr<CDataGroup> CDataSet::GetGroupChecked(std::uint64_t groupId) const {
    Lock lock(mutex_);
    return tolvo::crt::map_at(groups_, groupId);
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
