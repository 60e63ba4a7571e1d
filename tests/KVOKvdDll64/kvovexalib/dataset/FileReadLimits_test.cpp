/*
 * Checks the limits that keep counts and sample blocks read from a file within its size. Sample
 * requests draw down a shared byte budget, while counts are compared with the file size and added
 * up in a variable the caller owns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kvovexalib/dataset/FileReadLimits.h"

namespace kelvora::kvovexalib::dataset {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(FileReadLimitsTest, SamplesAreTakenFromWhatIsLeftWithoutWrapping) {
    CFileReadLimits limits(100, 16);
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and seem to fit. A refused request
    // takes nothing from the budget.
    EXPECT_FALSE(limits.TakeSamples(65536, 65536, 4));
    EXPECT_EQ(limits.GetRemainingBlockBytes(), 16u);
    EXPECT_TRUE(limits.TakeSamples(3, 2, 2));
    EXPECT_TRUE(limits.TakeSamples(0, 1000000, 4));  // no points, no bytes
    EXPECT_FALSE(limits.TakeSamples(5, 1, 1));
    EXPECT_TRUE(limits.TakeSamples(4, 1, 1));
    EXPECT_EQ(limits.GetRemainingBlockBytes(), 0u);

    // Two channels whose bytes together pass 2^64: the second must not fit.
    CFileReadLimits huge(kMax, kMax);
    // This takes 2^64 - 2^34 + 4 bytes, just under the maximum, and leaves too little for a second
    // channel.
    EXPECT_TRUE(huge.TakeSamples(2147483647, 2147483647, 4));
    EXPECT_FALSE(huge.TakeSamples(2147483647, 2147483647, 4));
    // A product beyond 2^64 on its own.
    EXPECT_FALSE(CFileReadLimits(kMax, kMax).TakeSamples(kMax, 2, 1));
}

TEST(FileReadLimitsTest, CountsAreBoundedByTheFileSize) {
    const CFileReadLimits limits(100, 0);
    EXPECT_TRUE(limits.AllowsCount(100));
    EXPECT_FALSE(limits.AllowsCount(101));
    std::uint64_t counted = 0;
    EXPECT_TRUE(limits.AddToCount(counted, 60));
    EXPECT_FALSE(limits.AddToCount(counted, 41));
    // 60 plus the maximum would wrap to 59 and look acceptable. Refused additions leave the tally
    // unchanged.
    EXPECT_FALSE(limits.AddToCount(counted, kMax));
    EXPECT_EQ(counted, 60u);
    EXPECT_TRUE(limits.AddToCount(counted, 40));
    EXPECT_EQ(counted, 100u);

    // Default limits leave counts unbounded.
    const CFileReadLimits none;
    EXPECT_TRUE(none.AllowsCount(kMax));
}

}  // namespace
}  // namespace kelvora::kvovexalib::dataset
