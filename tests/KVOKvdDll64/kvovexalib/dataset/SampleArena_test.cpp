#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kvovexalib/dataset/SampleArena.h"

namespace kelvora::kvovexalib::dataset {
namespace {

constexpr std::uint64_t kBlockBytes = CSampleArena::kFromBlockBytes;

std::size_t PageSize() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Residency of the whole pages in [begin, begin + bytes), or nothing where
// any of them is not mapped at all.
std::optional<std::vector<bool>> ResidentPages(const void* begin, std::size_t bytes) {
    const std::size_t page = PageSize();
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
    if (end <= first) return std::vector<bool>();
    std::vector<unsigned char> pages((end - first) / page);
    if (::mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0) return std::nullopt;
    std::vector<bool> resident;
    for (const unsigned char p : pages) resident.push_back((p & 1) != 0);
    return resident;
}

bool AllZero(const CSampleBlock& block) {
    return std::all_of(block.data(), block.data() + block.size(), [](int s) { return s == 0; });
}

// Blocks are zero, lie apart on cache lines one after the other, and stay
// usable after the arena is gone; the mapping goes with the last of them.
TEST(SampleArenaTest, BlocksAreZeroDisjointAndOutliveTheArena) {
    std::vector<CSampleBlock> blocks;
    const void* first = nullptr;
    {
        CSampleArena arena(kBlockBytes);
        for (const std::size_t count : {std::size_t{1000}, std::size_t{3}, std::size_t{50000}}) {
            blocks.push_back(arena.Take(count));
            ASSERT_EQ(blocks.back().size(), count);
            EXPECT_TRUE(AllZero(blocks.back()));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.back().data()) % 64, 0u);
        }
        first = blocks.front().data();
        EXPECT_EQ(blocks[1].data(), blocks[0].data() + 1008);  // 4000 bytes, then the next cache line
        EXPECT_EQ(blocks[2].data(), blocks[1].data() + 16);
        EXPECT_EQ(arena.GetUsedBytes(), (1008u + 16u + 50000u) * sizeof(int));
    }
    for (std::size_t b = 0; b < blocks.size(); ++b)
        std::fill_n(blocks[b].data(), blocks[b].size(), static_cast<int>(b + 1));
    EXPECT_EQ(blocks[0].data()[999], 1);
    EXPECT_EQ(blocks[1].data()[0], 2);
    EXPECT_EQ(blocks[2].data()[49999], 3);

    blocks.clear();
    EXPECT_EQ(ResidentPages(first, PageSize() * 4), std::nullopt);
}

// A block given up while others of the file live hands its pages back.
TEST(SampleArenaTest, ReleasedBlockReturnsItsWholePages) {
    CSampleArena arena(kBlockBytes);
    CSampleBlock kept = arena.Take(1000);
    std::optional<CSampleBlock> released = arena.Take(100000);
    arena.Finish();
    std::fill_n(released->data(), released->size(), 7);
    const int* const data = released->data();
    const std::size_t bytes = released->size() * sizeof(int);
    const auto before = ResidentPages(data, bytes);
    ASSERT_TRUE(before);
    EXPECT_TRUE(std::all_of(before->begin(), before->end(), [](bool r) { return r; }));

    released.reset();
    const auto after = ResidentPages(data, bytes);
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::none_of(after->begin(), after->end(), [](bool r) { return r; }));
    EXPECT_TRUE(AllZero(kept));
}

// No arena for small sample blocks, none for what does not fit, none after
// Finish: such samples get blocks of their own.
TEST(SampleArenaTest, SamplesOutsideTheArenaGetBlocksOfTheirOwn) {
    CSampleArena small(kBlockBytes - 1);
    EXPECT_EQ(small.Take(1000).size(), 1000u);
    EXPECT_EQ(small.GetUsedBytes(), 0u);

    CSampleArena arena(kBlockBytes);
    // The arena holds four bytes of memory for every byte of the block.
    const CSampleBlock too_large = arena.Take(kBlockBytes + 1);
    EXPECT_EQ(too_large.size(), kBlockBytes + 1);
    EXPECT_TRUE(AllZero(too_large));
    EXPECT_EQ(arena.GetUsedBytes(), 0u);
    const CSampleBlock all = arena.Take(kBlockBytes);
    EXPECT_EQ(arena.GetUsedBytes(), kBlockBytes * sizeof(int));
    arena.Finish();
    const CSampleBlock later = arena.Take(10);
    EXPECT_EQ(later.size(), 10u);
    EXPECT_EQ(arena.GetUsedBytes(), kBlockBytes * sizeof(int));
}

}  // namespace
}  // namespace kelvora::kvovexalib::dataset
