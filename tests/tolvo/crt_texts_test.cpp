/*
 * Pins down the values, consumed lengths and exact exception messages of the checked access and
 * number parsing functions in tolvo::crt. Failures are compared as text through thrown_text, so a
 * call that wrongly returns shows up as a mismatch with "(nothing thrown)". The stod cases form
 * one table that runs both with and without the decimal comma guard, and both runs must agree.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/decimal_comma_locale.h"
#include "tolvo/crt_texts.h"
#include "support/thrown_text.h"

namespace {

using ozu_test::thrown_text;

TEST(CrtTextsTest, CheckedAccessUsesRuntimeTexts) {
    std::vector<int> v{1, 2};
    std::array<int, 2> a{3, 4};
    std::map<int, int> m{{1, 5}};
    EXPECT_EQ(tolvo::crt::vector_at(v, 1), 2);
    EXPECT_EQ(tolvo::crt::array_at(a, 0), 3);
    EXPECT_EQ(tolvo::crt::map_at(m, 1), 5);
    // Writing through the result must reach the vector itself, so a version returning a copy would
    // fail here.
    tolvo::crt::vector_at(v, 0) = 9;
    EXPECT_EQ(v[0], 9);
    // Index 2 equals the size, the first index out of range.
    EXPECT_EQ(thrown_text([&] { tolvo::crt::vector_at(v, 2); }), "invalid vector<T> subscript");
    EXPECT_EQ(thrown_text([&] { tolvo::crt::array_at(a, 2); }), "invalid array<T, N> subscript");
    EXPECT_EQ(thrown_text([&] { tolvo::crt::map_at(m, 2); }), "invalid map<K, T> key");
}

struct parse_case {
    std::string text;
    double value;
    std::size_t used;
    // When set, `value` and `used` are not compared.
    std::string error;  // empty: no error
};

void check_stod_table() {
    // `used` counts leading blanks too: " 1.5" consumes 4 characters, while "2.5abc" stops after
    // 3.
    const std::vector<parse_case> cases = {
        {" 1.5", 1.5, 4, ""},      {"2.5abc", 2.5, 3, ""},   {"-3e2", -300.0, 4, ""},
        {"+7", 7.0, 2, ""},        {"abc", 0, 0, "invalid stod argument"},
        {"", 0, 0, "invalid stod argument"}, {"1e999", 0, 0, "stod argument out of range"},
    };
    for (const auto& c : cases) {
        std::size_t used = 0;
        if (c.error.empty()) {
            EXPECT_DOUBLE_EQ(tolvo::crt::stod(c.text, &used), c.value) << c.text;
            EXPECT_EQ(used, c.used) << c.text;
        } else {
            EXPECT_EQ(thrown_text([&] { tolvo::crt::stod(c.text); }), c.error) << c.text;
        }
    }
}

TEST(CrtTextsTest, StodTable) { check_stod_table(); }

TEST(CrtTextsTest, StodTableUnderDecimalCommaLocale) {
    // A parser that followed the locale would stop at the point in " 1.5", giving 1 with 2
    // characters used.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    check_stod_table();
}

TEST(CrtTextsTest, StoiTable) {
    EXPECT_EQ(tolvo::crt::stoi(" 42x"), 42);
    // The two limits of a 32-bit int: the smallest value parses, one above the largest throws.
    EXPECT_EQ(tolvo::crt::stoi("-2147483648"), -2147483648LL);
    EXPECT_EQ(thrown_text([] { tolvo::crt::stoi("2147483648"); }), "stoi argument out of range");
    EXPECT_EQ(thrown_text([] { tolvo::crt::stoi("x1"); }), "invalid stoi argument");
}

TEST(CrtTextsTest, StoulReadsHexadecimalAndStopsAtTheFirstOtherCharacter) {
    std::size_t used = 0;
    EXPECT_EQ(tolvo::crt::stoul("1a2B&pid", &used, 16), 0x1A2Bul);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(tolvo::crt::stoul("0x1f", nullptr, 16), 0x1Ful);
    EXPECT_EQ(tolvo::crt::stoul(" 12", nullptr, 10), 12ul);
    EXPECT_EQ(thrown_text([] { tolvo::crt::stoul("", nullptr, 16); }), "invalid stoul argument");
    EXPECT_EQ(thrown_text([] { tolvo::crt::stoul("&pid", nullptr, 16); }), "invalid stoul argument");
    // Sixteen f digits already fill a 64-bit unsigned long.
    EXPECT_EQ(thrown_text([] { tolvo::crt::stoul("fffffffffffffffff", nullptr, 16); }), "stoul argument out of range");
}

TEST(CrtTextsTest, AtoiAndAtofGiveTheLeadingNumberOrZero) {
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    // "1,5" gives 1 because the comma ends the number even under this guard.
    const std::vector<std::pair<std::string, double>> doubles = {
        {"1.5e-6", 1.5e-6}, {" -2.25;x", -2.25}, {"", 0.0}, {"abc", 0.0}, {"1,5", 1.0}};
    for (const auto& [text, value] : doubles) EXPECT_EQ(tolvo::crt::atof(text.c_str()), value) << text;
    // Values out of range clamp to the int limits instead of throwing, unlike stoi.
    const std::vector<std::pair<std::string, int>> ints = {
        {"3", 3}, {" -7 ", -7}, {"2.9", 2}, {"", 0}, {"x1", 0}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const auto& [text, value] : ints) EXPECT_EQ(tolvo::crt::atoi(text.c_str()), value) << text;
}

}  // namespace
