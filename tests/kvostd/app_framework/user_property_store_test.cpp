/*
 * Checks that a user_property_store logs one debug record when it is built and one when it goes,
 * both giving the same object's address in hexadecimal.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/app_framework/user_property_store.h"
#include "support/logged_records.h"

namespace {

using namespace kelvora::kvostd::app_framework;
using kelvora::kvostd::util::log_level;

TEST(UserPropertyStoreTest, LogsItsConstructionAndDestructionWithItsAddress) {
    std::uintptr_t address = 0;
    const auto records = ozu_test::records_logged_while("user_property_store", log_level::debug, [&] {
        auto store = std::make_unique<user_property_store>();
        // Read while the store is alive, because the end of the lambda destroys it and logs the
        // second record.
        address = reinterpret_cast<std::uintptr_t>(store.get());
    });
    ASSERT_EQ(records.size(), 2u);
    const std::string hex = fmt::format("{:x}", address);
    EXPECT_EQ(records[0].message, "user_property_store()  this: 0x" + hex);
    EXPECT_EQ(records[1].message, "~user_property_store()  this: 0x" + hex);
}

}  // namespace
