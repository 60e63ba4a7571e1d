/*
 * Pins down how texts become numbers and numbers become texts. ParseNumber must use the whole text
 * or throw bad_lexical_cast, ParseDouble adds a fallback for an empty text and the Windows
 * spellings of infinity and NaN, and FormatDouble writes six significant digits. The fixed
 * expectations sit in plain functions, so that the same checks run both in the default locale and
 * under one with a decimal comma. Two further tests use boost and snprintf as the reference
 * instead.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <boost/lexical_cast/try_lexical_convert.hpp>

#include "kvostdlib/string/NumberText.h"
#include "support/decimal_comma_locale.h"

namespace {

using namespace kelvora::kvostdlib::string;

template <class Number>
struct ParseCase {
    std::string text;
    bool ok;
    // Not looked at when ok is false; the tables put 0 there.
    Number value;
};

template <class Number>
void CheckParseTable(const std::vector<ParseCase<Number>>& cases) {
    for (const auto& c : cases) {
        if (c.ok) {
            // The comparison is exact and NaN never equals itself, so a NaN case cannot go in a
            // table and is checked with isnan instead.
            EXPECT_EQ(ParseNumber<Number>(c.text), c.value) << '"' << c.text << '"';
        } else {
            EXPECT_THROW(ParseNumber<Number>(c.text), boost::bad_lexical_cast) << '"' << c.text << '"';
        }
    }
}

void CheckWholeTextConversions() {
    CheckParseTable<std::int32_t>({
        {"+5", true, 5},
        {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
        {"2147483647", true, std::numeric_limits<std::int32_t>::max()},
        {"2147483648", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"", false, 0},
        {"1.0", false, 0},
        {"abc", false, 0},
    });
    CheckParseTable<std::int64_t>({
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", false, 0},
    });
    // A minus sign is accepted for an unsigned type and wraps: "-1" gives 2^64 - 1, the same value
    // as the largest text that fits. One more, 18446744073709551616, overflows and throws.
    CheckParseTable<std::uint64_t>({
        {"-1", true, 18446744073709551615ull},
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", false, 0},
        {"+7", true, 7},
    });
    CheckParseTable<double>({
        {"1.5", true, 1.5},
        {"-2e3", true, -2000.0},
        {".5", true, 0.5},
        {"1e-300", true, 1e-300},
        {"-Infinity", true, -std::numeric_limits<double>::infinity()},
        {"INF", true, std::numeric_limits<double>::infinity()},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1-", false, 0},
        {"+", false, 0},
        {"1,5", false, 0},
        {" 1", false, 0},
    });
    EXPECT_TRUE(std::isnan(ParseNumber<double>("nan(abc)")));
    EXPECT_TRUE(std::isnan(ParseNumber<double>("-NaN")));
}

TEST(NumberTextTest, WholeTextConversions) {
    CheckWholeTextConversions();
}

TEST(NumberTextTest, WholeTextConversionsUnderADecimalCommaLocale) {
    // "1.5" must still parse and "1,5" must still throw, although the locale in force now writes
    // the comma.
    OZU_WITH_DECIMAL_COMMA_LOCALE(locale);
    CheckWholeTextConversions();
}

// Doubles are read by our own classic-locale reader; in the classic locale it
// must agree with boost::lexical_cast on everything.
TEST(NumberTextTest, DoubleReaderAgreesWithLexicalCast) {
    for (const char* text :
         {"1.5",    "+1.5", "-.5",     "5.",   "1e5",   "1E+05", "2.5e-3",   "00012",    "0x10",    "1e400",
          "-1e400", "nan",  "-NaN(x)", "nan(", "nan()", "nanx",  "infinity", "INFINITY", "infinit", "+inf",
          "-inf",   "++1",  "+-1",     "1..2", "1.2.3", "",      " ",        "1 ",       ".",       "e5",
          "-",      "1e5x", "1,5",     "1e",   "1E-",   "1d",    "\t1"}) {
        double expected = 0;
        // Reports failure by its return value, so a refused text leaves expected at 0 and no
        // exception has to be told apart from the one ParseNumber throws.
        bool expected_ok = boost::conversion::try_lexical_convert(std::string(text), expected);
        double actual = 0;
        bool actual_ok = true;
        try {
            actual = ParseNumber<double>(text);
        } catch (const boost::bad_lexical_cast&) {
            actual_ok = false;
        }
        // Both readers must agree on accepting the text before their values can be compared.
        ASSERT_EQ(actual_ok, expected_ok) << '"' << text << '"';
        if (!actual_ok) continue;
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual)) << text;
            // NaN values cannot be compared with ==, but the sign must match too, as for
            // "-NaN(x)".
            EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << text;
        } else {
            EXPECT_EQ(actual, expected) << text;
        }
    }
}

TEST(NumberTextTest, ParseDoubleFallsBackAndKnowsWindowsSpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    // Only an empty text gives the fallback; a single space is not empty and throws, as the last
    // loop shows.
    EXPECT_EQ(ParseDouble("", 2.5), 2.5);
    EXPECT_EQ(ParseDouble("3.25", 2.5), 3.25);
    EXPECT_EQ(ParseDouble("1.#INF", 0), inf);
    EXPECT_EQ(ParseDouble("-1.#INF", 0), -inf);
    for (const char* text : {"1.#IND", "1.#QNAN"}) {
        const double value = ParseDouble(text, 0);
        EXPECT_TRUE(std::isnan(value) && !std::signbit(value)) << text;
    }
    for (const char* text : {"-1.#IND", "-1.#QNAN"}) {
        const double value = ParseDouble(text, 0);
        EXPECT_TRUE(std::isnan(value) && std::signbit(value)) << text;
    }
    // The special spellings must match exactly: lower case, a trailing space or a plus sign makes
    // them ordinary bad numbers.
    for (const char* text : {"5x", "1.#inf", "1.#INF ", "+1.#INF", " "})
        EXPECT_THROW(ParseDouble(text, 0), boost::bad_lexical_cast) << '"' << text << '"';
}

void CheckFormatDouble() {
    // Six significant digits with trailing zeros dropped. The exponent form starts at 10^6 and
    // below 10^-4, so 100000 stays plain, while 1234567 becomes 1.23457e+06 and 1e-5 becomes
    // 1e-05.
    EXPECT_EQ(FormatDouble(1234567), "1.23457e+06");
    EXPECT_EQ(FormatDouble(0.5), "0.5");
    EXPECT_EQ(FormatDouble(100000), "100000");
    EXPECT_EQ(FormatDouble(123456.7), "123457");
    EXPECT_EQ(FormatDouble(-2.5), "-2.5");
    EXPECT_EQ(FormatDouble(0), "0");
    EXPECT_EQ(FormatDouble(1e-5), "1e-05");
    EXPECT_EQ(FormatDouble(1.23456789e-6), "1.23457e-06");
    EXPECT_EQ(FormatDouble(-std::numeric_limits<double>::max()), "-1.79769e+308");
    EXPECT_EQ(FormatDouble(std::numeric_limits<double>::denorm_min()), "4.94066e-324");
}

TEST(NumberTextTest, FormatDoubleWritesPrintfGeneralForm) {
    CheckFormatDouble();
}

TEST(NumberTextTest, FormatDoubleUnderADecimalCommaLocale) {
    OZU_WITH_DECIMAL_COMMA_LOCALE(locale);
    CheckFormatDouble();
}

// Compared with the C library's "%g" in the "C" locale, over many magnitudes.
TEST(NumberTextTest, FormatDoubleMatchesPrintfG) {
    // A null second argument only asks for the current locale. snprintf follows it, so a decimal
    // comma left set by another test would spoil every expected text.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // The fixed seed makes each run draw the same sequence from the engine, so a failure reported
    // by its index can be repeated.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    // The range goes past both ends of normal doubles: 10^-310 is subnormal, and a mantissa near
    // 10 times 10^308 overflows to infinity, which must be written as printf does.
    std::uniform_int_distribution<int> exponent(-310, 308);
    for (int i = 0; i < 5000; ++i) {
        const double value = mantissa(random) * std::pow(10.0, exponent(random));
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", value);
        ASSERT_EQ(FormatDouble(value), expected) << i;
    }
    // Values at the edges of the format, where rounding to six digits can carry into a new digit
    // and change the form: 999999.5 becomes 1e+06. 0.0001 has the smallest exponent still written
    // without one.
    for (const double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               9.999995, 999999.5, 0.0001, 0.00009999995}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", value);
        EXPECT_EQ(FormatDouble(value), expected) << value;
    }
}

}  // namespace
