/*
 * Draws 10,000 random keys on four threads and, once all are joined, checks that no two are equal
 * and that each carries the version and variant bits.
 */
#include "kvostd/util/random_uuid.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace util = kelvora::kvostd::util;
struct test_tag {};
using key = util::uuid_base<test_tag>;

TEST(RandomUuidTest, DrawsFromSeveralThreadsAreDistinctVersionFourKeys) {
    constexpr int threads = 4;
    constexpr int per_thread = 2500;
    std::vector<std::vector<key>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < per_thread; ++i) drawn[t].push_back(util::random_uuid<test_tag>());
        });
    for (auto& w : workers) w.join();

    std::set<key> distinct;
    for (const auto& keys : drawn)
        for (const auto& k : keys) {
            // The high half of byte 6 is the version, so 0x4A masks to 0x40.
            EXPECT_EQ(k.bytes()[6] & 0xF0, 0x40);
            EXPECT_EQ(k.bytes()[8] & 0xC0, 0x80);
            // Eight digits, a hyphen, four digits and a hyphen come before index 14.
            EXPECT_EQ(k.to_string()[14], '4');
            distinct.insert(k);
        }
    EXPECT_EQ(distinct.size(), std::size_t{threads * per_thread});
}

}  // namespace
