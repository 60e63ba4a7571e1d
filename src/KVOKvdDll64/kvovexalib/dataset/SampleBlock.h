#pragma once

// The samples of one channel in one block of memory, zero when made.
//
// A channel of a force map holds hundreds of megabytes. One allocation per
// channel instead of one per line, memory that the kernel hands out already
// zeroed instead of a fill pass in front of the samples that overwrite it,
// and, for large blocks, memory advised for transparent huge pages: on
// virtual machines a page fault on fresh memory is expensive, and huge pages
// take one fault per 2 MiB instead of one per 4 KiB. Small blocks come from
// the ordinary heap. The channels of a file being read share one mapping
// instead (SampleArena.h); such a block keeps the mapping alive and hands its
// pages back to the kernel when it goes.
//
// Move-only; a moved-from block is empty.

#include <cstddef>
#include <memory>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

// Transparent huge pages are 2 MiB on x86-64; a mapping serves them only
// where it covers whole, aligned 2 MiB pages.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Fresh zero memory of `bytes` rounded up to whole huge pages, starting on a
// huge-page boundary and advised for transparent huge pages. Unmap it with
// munmap(start, bytes).
struct HugePageMapping {
    void* start = nullptr;  // null when the memory cannot be had
    std::size_t bytes = 0;
};
HugePageMapping MapHugePages(std::size_t bytes) noexcept;

class CSampleBlock {
public:
    CSampleBlock() = default;
    // `count` zero samples; throws std::bad_alloc when the memory cannot be
    // had (also for a count whose byte size does not fit a size_t).
    explicit CSampleBlock(std::size_t count);
    // `count` zero samples at `data`, inside a mapping that `region` keeps
    // mapped as long as any block in it lives.
    CSampleBlock(std::shared_ptr<void> region, int* data, std::size_t count);
    ~CSampleBlock();
    CSampleBlock(CSampleBlock&& other) noexcept;
    CSampleBlock& operator=(CSampleBlock&& other) noexcept;
    CSampleBlock(const CSampleBlock&) = delete;
    CSampleBlock& operator=(const CSampleBlock&) = delete;

    int* data() { return data_; }
    const int* data() const { return data_; }
    std::size_t size() const { return count_; }

private:
    void Release() noexcept;

    int* data_ = nullptr;
    std::size_t count_ = 0;
    // Bytes mapped at map_ when the block is a mapping of its own, else 0.
    void* map_ = nullptr;
    std::size_t mapped_bytes_ = 0;
    // The shared mapping the block lies in, if it does.
    std::shared_ptr<void> region_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
