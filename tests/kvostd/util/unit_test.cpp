/*
 * Checks that unit_text gives symbols for the codes 0 to 5 and an empty text, not an exception,
 * for others.
 */
#include <gtest/gtest.h>

#include "kvostd/util/unit.h"

namespace {

using kelvora::kvostd::util::unit;
using kelvora::kvostd::util::unit_text;

TEST(UnitTest, NamedKindsHaveTheirSymbols) {
    EXPECT_EQ(unit{}.type_, 0);
    EXPECT_EQ(unit_text(unit{}), "m");
    const char* texts[] = {"m", "N", "V", "V/m", "N/m", "Pa"};
    for (int kind = 0; kind < 6; ++kind) EXPECT_EQ(unit_text(unit{kind}), texts[kind]) << kind;
    EXPECT_EQ(unit_text(unit{unit::newton_per_meter}), "N/m");
}

TEST(UnitTest, OtherCodesAreKeptWithoutText) {
    // 9 lies outside the named codes, so the copy must carry the raw number; falling back to 0
    // would turn it into "m".
    const unit read_from_file{9};
    const unit copy = read_from_file;
    EXPECT_EQ(copy.type_, 9);
    EXPECT_EQ(copy, read_from_file);
    EXPECT_NE(copy, unit{});
    EXPECT_EQ(unit_text(copy), "");
    EXPECT_EQ(unit_text(unit{-1}), "");
    EXPECT_EQ(unit_text(unit{6}), "");
}

}  // namespace
