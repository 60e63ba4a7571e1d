#pragma once

// The sample blocks of all channels of one file being read, cut from one
// mapping.
//
// Reading a file puts every sample on a fresh page, and on virtual machines a
// page fault on fresh memory costs microseconds. A large channel gets a
// mapping of its own with transparent huge pages, one fault per 2 MiB; the
// channels of a file of a few MB are each smaller than that and came from the
// heap, one fault per 4 KiB, so such files opened at a small fraction of the
// speed of large ones. Cut from one mapping, the channels of a file share its
// huge pages.
//
// The reader makes an arena for the size of the file's sample block, which
// bounds what the channel sections may ask for (FileReadLimits.h: no more
// samples than bytes in the block, four bytes of memory each), takes a block
// for each channel section and finishes the arena before the samples are
// read: the address space no block took goes back, and what they took is kept
// in whole huge pages, at most one huge page more than the blocks need.
// Blocks outlive the arena; the mapping goes with the last of them. A file
// with a small sample block needs no arena: its channels come from the heap,
// which reuses freed memory, and a huge page would be mostly waste.
//
// Used by one reader on one thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/SampleBlock.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CSampleArena : private kvostdlib::util::noncopyable_::noncopyable {
public:
    // Sample blocks from this size up share an arena.
    static constexpr std::uint64_t kFromBlockBytes = std::uint64_t{512} << 10;

    // No arena: Take makes blocks of their own.
    CSampleArena() = default;
    // For a file whose sample block is `blockBytes` long: an arena from
    // kFromBlockBytes up, while the address space can be had.
    explicit CSampleArena(std::uint64_t blockBytes);
    ~CSampleArena();

    // `count` zero samples, cut from the arena while they fit in it and it is
    // not finished, else a block of their own.
    CSampleBlock Take(std::size_t count);

    // Gives back what no block took; later blocks are blocks of their own.
    void Finish() noexcept;

    // Bytes cut from the arena so far.
    std::size_t GetUsedBytes() const { return used_; }

private:
    struct Mapping;

    std::shared_ptr<Mapping> mapping_;
    std::size_t used_ = 0;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
