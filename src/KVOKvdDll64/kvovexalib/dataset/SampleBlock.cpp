#include "kvovexalib/dataset/SampleBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

// Below this a block comes from the heap: a mapping of its own would waste
// most of a huge page and cost a system call per line-sized channel.
constexpr std::size_t kMappedFrom = kHugePageBytes;

}  // namespace

HugePageMapping MapHugePages(std::size_t bytes) noexcept {
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePageBytes) return {};
    // One huge page more than needed, so that the memory can start on a huge
    // page boundary; the unaligned ends are returned at once.
    const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const std::size_t reserved = rounded + kHugePageBytes;
    void* map = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return {};
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
    if (aligned != start) ::munmap(map, aligned - start);
    const std::size_t tail = (start + reserved) - (aligned + rounded);
    if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    // Advice only: without huge pages the memory works the same, slower.
    ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
    return {reinterpret_cast<void*>(aligned), rounded};
}

CSampleBlock::CSampleBlock(std::size_t count) {
    if (count == 0) return;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(int) - kHugePageBytes) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(int);
    if (bytes < kMappedFrom) {
        // calloc, not new: the heap hands out large freed runs zeroed by the
        // kernel without touching them.
        data_ = static_cast<int*>(std::calloc(count, sizeof(int)));
        if (data_ == nullptr) throw std::bad_alloc();
        count_ = count;
        return;
    }
    const HugePageMapping mapping = MapHugePages(bytes);
    if (mapping.start == nullptr) throw std::bad_alloc();
    map_ = mapping.start;
    mapped_bytes_ = mapping.bytes;
    data_ = static_cast<int*>(map_);
    count_ = count;
}

CSampleBlock::CSampleBlock(std::shared_ptr<void> region, int* data, std::size_t count)
    : data_(data), count_(count), region_(std::move(region)) {}

CSampleBlock::~CSampleBlock() {
    Release();
}

CSampleBlock::CSampleBlock(CSampleBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      map_(std::exchange(other.map_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
      region_(std::move(other.region_)) {}

CSampleBlock& CSampleBlock::operator=(CSampleBlock&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        map_ = std::exchange(other.map_, nullptr);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
        region_ = std::move(other.region_);
    }
    return *this;
}

void CSampleBlock::Release() noexcept {
    if (region_) {
        // The pages that lie wholly in this block go back to the kernel now,
        // not with the last block of the mapping; nothing else is ever cut
        // from them.
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(data_);
        const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
        const std::uintptr_t end = (begin + count_ * sizeof(int)) & ~(page - 1);
        if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
        region_.reset();
    } else if (map_ != nullptr) {
        ::munmap(map_, mapped_bytes_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    count_ = 0;
    map_ = nullptr;
    mapped_bytes_ = 0;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
