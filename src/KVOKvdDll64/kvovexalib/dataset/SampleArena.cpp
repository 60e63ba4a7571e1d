/*
 * Cuts the sample blocks of one file out of a single memory mapping. Take moves used_ forward
 * through the mapping, and Finish trims the unused tail and drops the arena's own reference. The
 * blocks share ownership of the mapping, so it is released after both the arena and the last block
 * have let go.
 */
#include "kvovexalib/dataset/SampleArena.h"

#include <sys/mman.h>

#include <limits>
#include <utility>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

// Blocks start on cache lines, so that two channels never share one.
constexpr std::size_t kBlockAlignment = 64;

std::size_t RoundUp(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

}  // namespace

struct CSampleArena::Mapping {
    HugePageMapping memory;
    ~Mapping() {
        if (memory.bytes != 0) ::munmap(memory.start, memory.bytes);
    }
};

CSampleArena::CSampleArena(std::uint64_t blockBytes) {
    constexpr std::uint64_t kMaxReserved = std::numeric_limits<std::size_t>::max() / 8;
    // The bound keeps the multiplication by sizeof(int) below from overflowing.
    if (blockBytes < kFromBlockBytes || blockBytes > kMaxReserved / sizeof(int)) return;
    // Without the address space the channels take blocks of their own.
    const HugePageMapping memory = MapHugePages(static_cast<std::size_t>(blockBytes) * sizeof(int));
    if (memory.start == nullptr) return;
    mapping_ = std::make_shared<Mapping>();
    mapping_->memory = memory;
}

CSampleArena::~CSampleArena() {
    Finish();
}

CSampleBlock CSampleArena::Take(std::size_t count) {
    if (!mapping_ || count == 0 || count > mapping_->memory.bytes / sizeof(int)) return CSampleBlock(count);
    const std::size_t offset = RoundUp(used_, kBlockAlignment);
    const std::size_t bytes = count * sizeof(int);
    // Testing the offset first keeps the subtraction from wrapping.
    if (offset > mapping_->memory.bytes || bytes > mapping_->memory.bytes - offset) return CSampleBlock(count);
    used_ = offset + bytes;
    int* const data = reinterpret_cast<int*>(static_cast<char*>(mapping_->memory.start) + offset);
    // This shared_ptr points at the block but shares the ownership count of mapping_.
    return CSampleBlock(std::shared_ptr<void>(mapping_, data), data, count);
}

void CSampleArena::Finish() noexcept {
    if (!mapping_) return;
    HugePageMapping& memory = mapping_->memory;
    // With nothing taken this is 0: the whole range is unmapped here, and the zero size makes
    // ~Mapping skip its own munmap.
    const std::size_t kept = RoundUp(used_, kHugePageBytes);
    if (kept < memory.bytes) {
        ::munmap(static_cast<char*>(memory.start) + kept, memory.bytes - kept);
        memory.bytes = kept;
    }
    mapping_.reset();
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
