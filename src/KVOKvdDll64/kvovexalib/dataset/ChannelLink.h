#pragma once

// One input or output of a processor: the channel it names in the data set
// (group id and channel index, as the file gives them) and, once linked, that
// channel's buffer.
//
// The link holds a shared reference, so a linked buffer lives at least as
// long as the link; a copy shares the buffer. A link to a channel the data
// set does not have stays unlinked (an empty buffer), and users of a link
// test for that before they touch the buffer.

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "kvovexalib/dataset/DataBuffer.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CChannelLink {
public:
    // What a link holds when the file names no group or channel.
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

    CChannelLink() = default;
    CChannelLink(std::uint64_t groupId, std::uint64_t channelIndex, std::shared_ptr<CDataBuffer> buffer = nullptr)
        : group_id_(groupId), channel_index_(channelIndex), buffer_(std::move(buffer)) {}

    std::uint64_t GetGroupId() const { return group_id_; }
    std::uint64_t GetChannelIndex() const { return channel_index_; }

    // Empty while unlinked.
    std::shared_ptr<CDataBuffer> GetLinkedBuffer() const { return buffer_; }
    void SetLinkedBuffer(std::shared_ptr<CDataBuffer> buffer) { buffer_ = std::move(buffer); }

private:
    std::uint64_t group_id_ = kNone;
    std::uint64_t channel_index_ = kNone;
    std::shared_ptr<CDataBuffer> buffer_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
