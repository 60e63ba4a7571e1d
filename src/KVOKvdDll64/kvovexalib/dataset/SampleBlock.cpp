#include "kvovexalib/dataset/SampleBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

// Transparent huge pages are 2 MiB on x86-64; a mapping serves them only
// where it covers whole, aligned 2 MiB pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a block comes from the heap: a mapping of its own would waste
// most of a huge page and cost a system call per line-sized channel.
constexpr std::size_t kMappedFrom = kHugePage;

}  // namespace

CSampleBlock::CSampleBlock(std::size_t count) {
    if (count == 0) return;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(int) - kHugePage) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(int);
    if (bytes < kMappedFrom) {
        // calloc, not new: the heap hands out large freed runs zeroed by the
        // kernel without touching them.
        data_ = static_cast<int*>(std::calloc(count, sizeof(int)));
        if (data_ == nullptr) throw std::bad_alloc();
        count_ = count;
        return;
    }
    // One huge page more than needed, so that the block can start on a huge
    // page boundary; the unaligned ends are returned at once.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t reserved = rounded + kHugePage;
    void* map = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned != start) ::munmap(map, aligned - start);
    const std::size_t tail = (start + reserved) - (aligned + rounded);
    if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    // Advice only: without huge pages the block works the same, slower.
    ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
    map_ = reinterpret_cast<void*>(aligned);
    mapped_bytes_ = rounded;
    data_ = static_cast<int*>(map_);
    count_ = count;
}

CSampleBlock::~CSampleBlock() {
    Release();
}

CSampleBlock::CSampleBlock(CSampleBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      map_(std::exchange(other.map_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

CSampleBlock& CSampleBlock::operator=(CSampleBlock&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        map_ = std::exchange(other.map_, nullptr);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
    }
    return *this;
}

void CSampleBlock::Release() noexcept {
    if (map_ != nullptr)
        ::munmap(map_, mapped_bytes_);
    else
        std::free(data_);
    data_ = nullptr;
    count_ = 0;
    map_ = nullptr;
    mapped_bytes_ = 0;
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
