/*
 * Checks the reading of numbers with an optional unit prefix, such as 250n for 250e-9. A table of
 * texts runs through the parser with a point as separator; further tests cover a comma, the
 * process locale, the UTF-8 helpers and the replaceable system separator.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kvovexalib/dataset/PrefixedNumber.h"
#include "kvovexalib/dataset/SystemDecimalSeparator.h"
#include "support/decimal_comma_locale.h"

namespace kelvora::kvovexalib::dataset {
namespace {

struct PrefixedCase {
    std::string text;
    std::optional<double> value;
};

TEST(PrefixedNumberTest, ReadsNumbersWithAndWithoutPrefix) {
    const double inf = std::numeric_limits<double>::infinity();
    // The letter E is a prefix when no exponent digits follow, so 2.5E is 2.5e18 while 1.5e3k is
    // 1500. Overflow gives infinity and underflow 0, not a failed parse.
    const std::vector<PrefixedCase> cases = {
        {"250", 250.0},        {"250n", 250e-9},    {"-1.5\xC2\xB5", -1.5e-6},
        {"2u", 2e-6},          {"3A", 3e-10},       {"1Y", 1e24},
        {"1y", 1e-24},         {"7M", 7e6},         {"7m", 7e-3},
        {"2.5E", 2.5e18},      {"1.5e3k", 1500.0},                          // exponent form: the rest is ignored
        {"1e-7", 1e-7},        {"  +4 ", 4.0},                              // leading blanks and sign, blank prefix
        {"5.", 5.0},           {".5n", 0.5e-9},     {"12q", std::nullopt},  // q is no prefix
        {"12mm", 12e-3},       // only the first character after the number counts
        {"x5", std::nullopt},  // no number at the start of the numeric part
        {"+-5", std::nullopt}, {".", std::nullopt}, {"", std::nullopt},
        {"abc", std::nullopt}, {"1e999", inf},      {"1e-999", 0.0},
        {"1,5", 1.0},  // a comma is no separator unless the system uses it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const auto value = ParsePrefixedNumber(c.text, '.');
        // Asserting that both are set or both empty comes first, so the test of one value below
        // also covers the dereference of the other.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.value);
        }
    }
}

TEST(PrefixedNumberTest, SystemSeparatorBecomesAPoint) {
    EXPECT_DOUBLE_EQ(ParsePrefixedNumber("1,5k", ',').value(), 1500.0);
    EXPECT_DOUBLE_EQ(ParsePrefixedNumber("1,5E", ',').value(), 1.5e18);
}

TEST(PrefixedNumberTest, ScanIgnoresTheProcessLocale) {
    // A locale-bound scan would stop at the point here and read 2 from 2.5n.
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    const auto value = ParsePrefixedNumber("2.5n", '.');
    ASSERT_TRUE(value);
    EXPECT_DOUBLE_EQ(*value, 2.5e-9);
}

TEST(PrefixedNumberTest, CharactersAreUtf8Characters) {
    // A hex escape takes in each hex digit that follows it, so text placed directly after one must
    // not begin with such a digit; m is fine.
    EXPECT_EQ(FirstUtf8Character("\xC2\xB5m"), "\xC2\xB5");
    EXPECT_EQ(FirstUtf8Character("nm"), "n");
    EXPECT_EQ(FirstUtf8Character(""), "");
    EXPECT_EQ(Utf8CharacterCount("\xC2\xB5m"), 2u);
    EXPECT_EQ(Utf8CharacterCount("\xC2\xB5"), 1u);
    EXPECT_EQ(Utf8CharacterCount("\xE2\x84\xAB"), 1u);  // Angstrom sign
    EXPECT_EQ(UnitPrefixFactor("\xC2\xB5"), 1e-6);
    EXPECT_EQ(UnitPrefixFactor("\xC2"), std::nullopt);
    EXPECT_EQ(UnitPrefixFactor("K"), std::nullopt);
}

TEST(SystemDecimalSeparatorTest, InjectedSeparatorWinsUntilRemoved) {
    const char system = SystemDecimalSeparator();
    EXPECT_NE(system, ' ');
    // The override outlasts the statement that sets it, so it is removed before the test ends;
    // EXPECT macros do not return early, so a mismatch cannot skip that.
    OverrideSystemDecimalSeparatorForTesting(',');
    EXPECT_EQ(SystemDecimalSeparator(), ',');
    OverrideSystemDecimalSeparatorForTesting(std::nullopt);
    EXPECT_EQ(SystemDecimalSeparator(), system);
}

}  // namespace
}  // namespace kelvora::kvovexalib::dataset
