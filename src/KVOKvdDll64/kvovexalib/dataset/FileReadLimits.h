#pragma once

// What the counts of a kvd header may ask for, measured against the file the
// header came from.
//
// Counts in a header drive loops and allocations. A damaged or hostile file
// of a few bytes could otherwise claim two billion groups or a channel of
// 65536 x 65536 samples and exhaust memory before a single sample is read.
// Every item a count stands for costs at least one byte of the file, so a
// count above the file's size is bad content; and every sample a channel
// section announces must be present in the block after the marker, so the
// channels read so far may not call for more bytes than that block holds.
// Lines take memory of their own (state and point axis) even without
// samples: the lines of all channels together are bounded by the file's
// size, which a save checks before it writes a file.
//
// Channel slots and the meta-info tree are the exceptions: an empty slot or
// a group without a name costs no byte of the file, so they are bounded by
// fixed ceilings instead, far above any instrument. SetChannelCount refuses a
// count that would pass its ceiling, so that every file the library writes
// opens again.
//
// A default-made object sets no limit of the file's size (headers that do
// not come from a file); the slot ceiling holds for every header.
// The readers test a count before they allocate for it and report a breach
// as CKVOFileBadContentException with the header store's file name, the
// section and key concerned and the reason.

#include <cstdint>
#include <string>

#include "kvostdlib/util/KVOConfig.h"
#include "kvostdlib/util/KVOFileException.h"
#include "kvostdlib/util/KVOKeyToValueList.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

// The most channel slots of all groups of one file together.
inline constexpr std::uint64_t kMaxChannelSlots = std::uint64_t{1} << 20;

// The most groups and items a file's meta-info tree may hold. A top-level
// group without a name costs no byte of the file either, and every one of
// them reads the same section again: the tree is bounded by what it holds,
// which a save keeps, not by the file's size, which a save may shrink.
inline constexpr std::uint64_t kMaxMetaInfoItems = std::uint64_t{1} << 20;

class CFileReadLimits {
public:
    // No limit at all.
    CFileReadLimits();
    // `fileSize`: bytes of the whole file; `blockSize`: bytes after the marker.
    CFileReadLimits(std::uint64_t fileSize, std::uint64_t blockSize);

    // Whether a header may ask for `count` groups, slots, lines or entries.
    bool AllowsCount(std::uint64_t count) const;

    // Whether `count` more items of one kind fit beside the `counted` ones
    // already read, the file's size bounding their sum; adds them to
    // `counted` when they do.
    bool AddToCount(std::uint64_t& counted, std::uint64_t count) const;

    // Whether `count` more channel slots fit beside the `counted` ones within
    // kMaxChannelSlots; adds them to `counted` when they do.
    static bool AddChannelSlots(std::uint64_t& counted, std::uint64_t count);

    // Whether a channel of `count` more lines fits beside the lines of the
    // channels read so far, all of them bounded by the file's size; counts
    // them when it does.
    bool AddLines(std::uint64_t count);
    // Why AddLines refused `count`, for a report.
    std::string DescribeLineExcess(std::uint64_t count) const;

    // Takes points x lines samples of `bytesPerSample` bytes from what is left
    // of the block; false, and nothing taken, when they do not fit.
    bool TakeSamples(std::uint64_t points, std::uint64_t lines, std::uint64_t bytesPerSample);

    std::uint64_t GetRemainingBlockBytes() const { return block_remaining_; }

    // Whether the limits are those of a file (not the default of none).
    bool IsFileBounded() const;
    // Whether they are those of a file whose sample block holds bytes. The
    // channels must then state every key that places their samples, and
    // take every byte of the block.
    bool BlockHoldsBytes() const;
    // Where the bytes left of the block begin in the file.
    std::uint64_t GetRemainingBlockOffset() const { return file_size_ - block_remaining_; }

    // Why `count` was refused by AllowsCount or AddToCount, for a report:
    // "5000 is more than a file of 300 bytes can hold".
    std::string DescribeExcess(std::uint64_t count) const;

private:
    std::uint64_t file_size_;
    std::uint64_t block_size_;
    std::uint64_t block_remaining_;
    std::uint64_t lines_ = 0;
};

// Why a key that places samples is refused when it is missing.
inline constexpr char kMissingPlacingKey[] = "the key is missing, and it places the samples of the block";

// The failure the readers raise for content they cannot read: bad content
// carrying the header store's file name in UTF-8, the section and the key
// concerned (either left out when empty) and the reason, a clause for people
// ("-1 is negative"). Throw it with BOOST_THROW_EXCEPTION at the call site.
kvostdlib::util::CKVOFileBadContentException MakeBadContentException(const kvostdlib::util::CKVOConfig& config,
                                                                     const std::string& section, const std::string& key,
                                                                     const std::string& reason);

// The count that key `key` of `section` (whose keys are `keys`) stands for:
// `fallback` when the key is absent. A key given without a value is no
// count and throws bad content ("the value is empty"). A present value must
// be a whole decimal number (an optional sign, digits, nothing else) from 0
// to `max`; one that is not, is negative or is larger throws bad content
// naming the section, the key and why. A count that decides where samples lie must
// never fall back to a default: the channels after it would take their
// neighbours' samples. With `max` the largest 64-bit value, a longer
// number reads as that value, for a caller that bounds the count itself.
std::uint64_t ReadCount(const kvostdlib::util::CKVOConfig& config, const kvostdlib::util::CKVOKeyToValueList& keys,
                        const std::string& section, const std::string& key, std::uint64_t fallback, std::uint64_t max);

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
