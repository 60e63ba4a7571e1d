/*
 * Checks the per-thread counting of co_initialize() and co_uninitialize(): the outermost
 * initialise returns true, a nested one false, and a surplus uninitialise changes no count but
 * logs one warning. The snapshots are taken on the counted thread and read after its join().
 */
#include "platform/automation/apartment.h"

#include <gtest/gtest.h>

#include <thread>

#include "kvostd/config/config_log_capture.h"

namespace {

using namespace kelvora::platform::automation;

TEST(apartment, nests_per_thread_and_ignores_an_unmatched_uninitialise) {
    std::vector<ozu_test::log_record> warnings;
    apartment_counts inner, after, other_thread;
    bool first = false, nested = true;
    // A thread of its own, so that no other test's apartment is counted.
    std::thread([&] {
        first = co_initialize();
        nested = co_initialize();
        // Taken while this thread stands at depth 2, so a count shared between threads would show
        // up here.
        std::thread([&] { other_thread = current_thread_apartment(); }).join();
        inner = current_thread_apartment();
        co_uninitialize();
        co_uninitialize();
        warnings = config_test::records_of_logger("automation", [] { co_uninitialize(); });
        after = current_thread_apartment();
    }).join();

    EXPECT_TRUE(first);
    EXPECT_FALSE(nested);
    EXPECT_EQ(inner.depth, 2);
    EXPECT_EQ(other_thread.depth, 0);
    EXPECT_EQ(other_thread.initialisations, 0);
    EXPECT_EQ(after.depth, 0);
    EXPECT_EQ(after.initialisations, 2);
    // Three calls were made, but the unmatched third one is not counted.
    EXPECT_EQ(after.uninitialisations, 2);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, kelvora::kvostd::util::log_level::warning);
    EXPECT_EQ(warnings[0].message, "co_uninitialize() without co_initialize() on this thread");
}

}  // namespace
