#include "kvovexalib/dataset/DataGroup.h"

#include <utility>

#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

CDataGroup::CDataGroup(int logicalId, const std::string& name, std::uint64_t channelCount, std::uint64_t saveBits)
    : logical_id_(logicalId), name_(name), channels_(channelCount), save_bits_(saveBits) {}

CDataGroup::~CDataGroup() = default;

int CDataGroup::GetLogicalId() const {
    Lock lock(mutex_);
    return logical_id_;
}

void CDataGroup::SetLogicalId(int logicalId) {
    Lock lock(mutex_);
    logical_id_ = logicalId;
}

std::string CDataGroup::GetName() const {
    Lock lock(mutex_);
    return name_;
}

void CDataGroup::SetName(const std::string& name) {
    if (name == GetName()) return;
    std::vector<std::shared_ptr<CDataBuffer>> channels;
    {
        Lock lock(mutex_);
        channels = channels_;
        name_ = name;
    }
    // A buffer's name is the frame name in the file: it follows its group's.
    for (const auto& buffer : channels) {
        if (buffer) buffer->SetName(name);
    }
    OnNameChanged.emit(name);
}

std::uint64_t CDataGroup::GetSaveBits() const {
    return save_bits_;
}

std::uint64_t CDataGroup::GetChannelCount() const {
    Lock lock(mutex_);
    return channels_.size();
}

void CDataGroup::SetChannelCount(std::uint64_t count) {
    if (count == GetChannelCount()) return;
    std::vector<std::shared_ptr<CDataBuffer>> released;
    {
        Lock lock(mutex_);
        released.swap(channels_);
        channels_.resize(count);
    }
    // Buffers nobody else holds die here, outside the mutex: their OnDestroy
    // slots may call back into the group.
    released.clear();
    OnChannelsChanged.emit(*this);
}

std::shared_ptr<CDataBuffer> CDataGroup::GetChannel(std::uint64_t index) const {
    Lock lock(mutex_);
    return index < channels_.size() ? channels_[index] : nullptr;
}

bool CDataGroup::DeleteChannelBuffer(std::uint64_t index) {
    std::shared_ptr<CDataBuffer> released;
    {
        Lock lock(mutex_);
        released = std::move(tolvo::crt::vector_at(channels_, index));
    }
    released.reset();
    OnChannelsChanged.emit(*this);
    return true;
}

std::shared_ptr<CDataBuffer> CDataGroup::SetChannelXYDimension(std::uint64_t index, std::uint64_t points,
                                                               std::uint64_t lines) {
    std::shared_ptr<CDataBuffer> existing;
    std::string name;
    {
        Lock lock(mutex_);
        if (index < channels_.size())
            existing = channels_[index];
        else
            channels_.resize(index + 1);
        name = name_;
    }
    if (existing) {
        existing->Resize(points, lines, 0);
        return existing;
    }

    auto buffer = std::make_shared<CDataBuffer>(save_bits_, points, lines, 0);
    buffer->SetName(name);
    std::shared_ptr<CDataBuffer> replaced;
    {
        Lock lock(mutex_);
        ConnectBufferSignals(*buffer);
        // The slots may have shrunk while the mutex was free.
        if (index >= channels_.size()) channels_.resize(index + 1);
        replaced = std::exchange(channels_[index], buffer);
    }
    replaced.reset();
    OnChannelsChanged.emit(*this);
    return buffer;
}

void CDataGroup::TrimChannels() {
    std::vector<std::shared_ptr<CDataBuffer>> channels;
    {
        Lock lock(mutex_);
        channels = channels_;
    }
    for (const auto& buffer : channels) {
        if (buffer) buffer->TrimToLongestLine();
    }
}

void CDataGroup::ConnectBufferSignals(CDataBuffer& buffer) {
    // Weak: the buffer may outlive the group, and then the relay must not
    // touch it. The relay runs under the buffer's signal lock and takes no
    // mutex of the group.
    std::weak_ptr<CDataGroup> weak_group = shared_from_this();
    buffer.AddConnection(buffer.OnLineChanged.connect([weak_group](CDataBuffer& source, std::uint64_t line) {
        if (const auto group = weak_group.lock()) group->OnLineChanged.emit(*group, source, line);
    }));
}

void CDataGroup::SetChannelBuffer(std::uint64_t index, std::shared_ptr<CDataBuffer> buffer) {
    {
        Lock lock(mutex_);
        buffer.swap(tolvo::crt::vector_at(channels_, index));
    }
    // `buffer` now holds what the slot held before.
}

void CDataGroup::AddConnection(tolvo::sigslot_connection connection) {
    Lock lock(mutex_);
    connections_.push_back(std::move(connection));
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
