/*
 * Checks the conversion between uuid texts and their 16 bytes, with system_tag_key as the tag.
 * Reading takes upper or lower case, with or without braces and dashes, while writing gives one
 * form: lower case, dashed, no braces. Comparison, map order and fmt output are then checked on
 * parsed values.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <stdexcept>
#include <string>

#include "kvostd/core/system_tag_key.h"
#include "kvostd/util/uuid_base.h"

namespace {

using system_key = kelvora::kvostd::util::uuid_base<kelvora::kvostd::core::system_tag_key>;

TEST(UuidBaseTest, AcceptedSpellingsGiveTheCanonicalText) {
    const std::string canonical = "7ac70b04-cc95-480b-9e9a-3a83b37eb21e";
    for (const char* text : {"7ac70b04-cc95-480b-9e9a-3a83b37eb21e", "7AC70B04-CC95-480B-9E9A-3A83B37EB21E",
                             "{7ac70b04-cc95-480b-9e9a-3a83b37eb21e}", "7ac70b04cc95480b9e9a3a83b37eb21e",
                             "{7AC70B04CC95480B9E9A3A83B37EB21E}"}) {
        SCOPED_TRACE(text);
        const system_key k = system_key::from_string(text);
        EXPECT_EQ(k.to_string(), canonical);
        // Text order is byte order: the first pair "7A" is byte 0 and the last pair "1E" is byte
        // 15.
        EXPECT_EQ(k.bytes()[0], 0x7a);
        EXPECT_EQ(k.bytes()[15], 0x1e);
        EXPECT_FALSE(k.is_nil());
    }
}

TEST(UuidBaseTest, MalformedTextsAreRefused) {
    // Dashes are all or nothing and braces come in pairs, so a text with only some of them is
    // refused.
    for (const char* text : {
             "",
             "7ac70b04-cc95-480b-9e9a-3a83b37eb21",    // 35 characters
             "7ac70b04-cc95-480b-9e9a-3a83b37eb21e0",  // trailing character
             "7ac70b04-cc95-480b-9e9a-3a83b37eb21e}",  // closing brace without opening
             "{7ac70b04-cc95-480b-9e9a-3a83b37eb21e",  // opening brace without closing
             "7ac70b04-cc95480b-9e9a-3a83b37eb21e",    // a dash missing
             "7ac70b04cc95-480b-9e9a-3a83b37eb21e",    // dashes only after the first group
             "7ac70b0-4cc95-480b-9e9a-3a83b37eb21e",   // dash inside a group
             "7ac70b04-cc95-480b-9e9a-3a83b37eb21g",   // not a hexadecimal digit
             " 7ac70b04-cc95-480b-9e9a-3a83b37eb21e",  // leading blank
         }) {
        SCOPED_TRACE(text);
        try {
            system_key::from_string(text);
            // Reached only if from_string() returned; the failure is recorded and the loop goes
            // on.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid uuid string");
        }
    }
}

TEST(UuidBaseTest, DefaultIsNilAndPrintsZeros) {
    const system_key nil;
    EXPECT_TRUE(nil.is_nil());
    EXPECT_EQ(nil.to_string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(nil, system_key::from_string("00000000000000000000000000000000"));
    EXPECT_EQ(fmt::format("system: {}", nil), "system: 00000000-0000-0000-0000-000000000000");
}

TEST(UuidBaseTest, OrdersByUnsignedBytesFromTheFirst) {
    // The first bytes 0x80 and 0x7f differ in the sign bit: compared as signed bytes, 0x80 would
    // be -128 and sort below 127.
    const system_key high = system_key::from_string("80000000-0000-0000-0000-000000000000");
    const system_key low = system_key::from_string("7fffffff-ffff-ffff-ffff-ffffffffffff");
    const system_key last_byte = system_key::from_string("00000000-0000-0000-0000-000000000001");
    EXPECT_LT(low, high);
    EXPECT_LT(system_key(), last_byte);
    EXPECT_LT(last_byte, low);
    EXPECT_NE(low, high);

    // Inserted in descending order, so counting up 0, 1, 2 shows that the map sorted by key.
    std::map<system_key, int> by_key{{high, 2}, {low, 1}, {system_key(), 0}};
    int expected = 0;
    for (const auto& [k, v] : by_key) EXPECT_EQ(v, expected++);
}

TEST(UuidBaseTest, FormatsLikeItsTextInLogLines) {
    const system_key k = system_key::from_string("7AC70B04-CC95-480B-9E9A-3A83B37EB21E");
    // The text has 36 characters, so the width of 38 puts two blanks before it.
    EXPECT_EQ(fmt::format("[{:>38}]", k), "[  7ac70b04-cc95-480b-9e9a-3a83b37eb21e]");
}

}  // namespace
