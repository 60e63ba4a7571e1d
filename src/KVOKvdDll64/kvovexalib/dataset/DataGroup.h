#pragma once

// One named group of channels of a measurement (a forward scan, a backward
// scan, the spectroscopy curves): an ordered list of channel slots, each
// holding a shared data buffer or nothing.
//
// The channel count is the number of slots. Buffers the group creates carry
// the group's name and its save bits (the sample width they are written
// with), and a renamed group renames all its buffers. The group relays the
// line notifications of its buffers on its own OnLineChanged and announces
// changes of its name and of its slots.
//
// Ownership: groups are always shared objects (std::make_shared); the data
// set holds one reference, callers hold others for the length of a call.
// A buffer may outlive its group (a processor still holds it): the relay in
// the buffer holds the group only weakly and falls silent once the group is
// gone.
//
// Thread safety: one non-recursive mutex guards the logical id, the name, the
// slots and the connection list. No signal is emitted, and no buffer is
// resized, renamed, trimmed or destroyed, while it is held, so slots may call
// back into the group. Lock order: the data set's mutex, then this mutex,
// then a buffer's mutex or signal lock; the buffer relay runs under the
// buffer's signal lock and never takes this mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/DataBuffer.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CDataGroup : public std::enable_shared_from_this<CDataGroup>, private kvostdlib::util::noncopyable_::noncopyable {
    // Observers' connections to this group's own signals (the data set's
    // relays). Declared first so that it is released last, after the signals.
    std::vector<tolvo::sigslot_connection> connections_;

public:
    template <class Sig>
    using Signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    Signal<void(const std::string&)> OnNameChanged;  // the new name
    Signal<void(CDataGroup&)> OnChannelsChanged;     // slot count changed, a buffer released or created
    Signal<void(CDataGroup&, CDataBuffer&, std::uint64_t)> OnLineChanged;  // relayed from a buffer

    // channelCount empty slots, no connections.
    CDataGroup(int logicalId, const std::string& name, std::uint64_t channelCount, std::uint64_t saveBits);
    ~CDataGroup();

    int GetLogicalId() const;
    void SetLogicalId(int logicalId);  // no notification
    std::string GetName() const;
    // A different name goes to every buffer of the group, then OnNameChanged.
    void SetName(const std::string& name);
    std::uint64_t GetSaveBits() const;

    std::uint64_t GetChannelCount() const;
    // The same count changes nothing; any other count leaves count empty
    // slots (no buffer survives, also when growing), then OnChannelsChanged.
    void SetChannelCount(std::uint64_t count);
    // Empty for an index at or beyond the count or an empty slot.
    std::shared_ptr<CDataBuffer> GetChannel(std::uint64_t index) const;
    // Empties the slot and emits OnChannelsChanged; the count stays. An index
    // at or beyond the count throws std::out_of_range "invalid vector<T>
    // subscript" and changes nothing.
    bool DeleteChannelBuffer(std::uint64_t index);
    // The slot's buffer, resized to points x lines (a new shape discards the
    // samples), with no notification; or, for an empty slot, a new buffer
    // named like the group, connected and stored, then OnChannelsChanged.
    // Slots up to the index are added (empty) first. Never empty.
    std::shared_ptr<CDataBuffer> SetChannelXYDimension(std::uint64_t index, std::uint64_t points, std::uint64_t lines);
    // Cuts every buffer to its longest line (before a file is written).
    void TrimChannels();

    // Relays the buffer's OnLineChanged to this group's OnLineChanged. The
    // connection lives in the buffer and ends with it. Throws
    // std::bad_weak_ptr for a group that is not a shared object.
    void ConnectBufferSignals(CDataBuffer& buffer);

    // The file reader's way to fill a slot with a buffer it made: no
    // connection, no notification. An index at or beyond the count throws
    // std::out_of_range "invalid vector<T> subscript".
    void SetChannelBuffer(std::uint64_t index, std::shared_ptr<CDataBuffer> buffer);

    // Keeps a connection to one of this group's signals alive as long as the
    // group (the data set's relays).
    void AddConnection(tolvo::sigslot_connection connection);

private:
    using Lock = std::lock_guard<std::mutex>;

    int logical_id_;
    std::string name_;
    std::vector<std::shared_ptr<CDataBuffer>> channels_;
    const std::uint64_t save_bits_;
    mutable std::mutex mutex_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
