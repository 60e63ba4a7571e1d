/*
 * Feeds texts such as "5 mm" to parse_value_text() along with a unit and a current prefix. Three
 * results are compared: whether a number was read, its value converted to the bare unit, and the
 * prefix that goes with it. Most cases sit in tables walked by one loop, where SCOPED_TRACE names
 * the failing row. One table runs twice, the second time under a decimal comma locale, as the
 * result must not depend on it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kvostd/util/parse_value_text.h"
#include "support/decimal_comma_locale.h"

namespace {

namespace up = kelvora::kvostd::util::up;

// The signs are kept as separate strings because a hex escape takes in every hex digit after it:
// in "\xB0C" the C of degrees Celsius would become part of the escape.
const std::string micro_sign = "\xC2\xB5";
const std::string degree_sign = "\xC2\xB0";

struct parse_case {
    std::string input;
    std::string unit;
    // Applies when the text is a bare number: "5" with micro gives 5e-6.
    up::unit_prefix current;
    bool ok;
    double value;  // ignored when not ok
    // Like the value, not compared when ok is false.
    up::unit_prefix prefix;
};

void expect_parse_table() {
    // A lone "m" with the metre as unit is ambiguous: if the current prefix is milli it is read as
    // milli, giving 0.005, otherwise as the metre, giving 5. A prefix scales the result of an
    // operation, not its last operand: "2+3 k" is (2+3) * 1000 = 5000.
    const parse_case cases[] = {
        {"", "m", up::micro, false, 0, up::micro},
        {"   ", "m", up::micro, false, 0, up::micro},
        {"k", "m", up::micro, false, 0, up::micro},
        {"5", "m", up::micro, true, 5e-6, up::micro},
        {"5 m", "m", up::micro, true, 5, up::none},  // a lone unit letter means the unit
        {"5 m", "m", up::milli, true, 0.005, up::milli},
        {"5 mm", "m", up::micro, true, 0.005, up::milli},
        {"5 um", "m", up::none, true, 5e-6, up::micro},
        {"5 " + micro_sign + "m", "m", up::none, true, 5e-6, up::micro},
        {"5 k", "m", up::none, true, 5000, up::kilo},
        {"5 k m", "m", up::none, true, 5000, up::kilo},
        {"5 cm", "m", up::none, true, 5, up::none},  // c and d have no factor of their own
        {"5 px", "m", up::micro, true, 5, up::none},
        {"2+3 k", "m", up::none, true, 5000, up::kilo},
        {"2^10", "m", up::none, true, 1024, up::none},
        {"10/4 n", "m", up::none, true, 2.5e-9, up::nano},
        {"5 - -3", "m", up::none, true, 8, up::none},
        {"1+2+3", "m", up::none, true, 3, up::none},  // one operation only
        {"-5e-3 k", "m", up::none, true, -5, up::kilo},
        {"1e3", "m", up::none, true, 1000, up::none},
        {"5 m", "m", up::automatic, true, 5, up::none},
        {"5 kPa", "Pa", up::none, true, 5000, up::kilo},
        {"5 Pa", "Pa", up::kilo, true, 5000, up::kilo},  // P is no peta before "a"
        {"5 mN/m", "N/m", up::none, true, 0.005, up::milli},
        {"5 N/m", "N/m", up::milli, true, 5, up::none},
        {"5 m/s", "m/s", up::kilo, true, 5, up::none},  // m before "/" belongs to the unit
        {"5 k", "%", up::none, true, 5, up::none},
        {"20 " + degree_sign + "C", degree_sign + "C", up::none, true, 20, up::none},  // not complete
        {"5 m\xC2\xB2", "m", up::micro, true, 5e-6, up::micro},                        // not complete
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\" unit \"" + c.unit + "\" current " + std::to_string(c.current));
        const up::parse_result r = up::parse_value_text(c.input, c.unit, c.current);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) continue;
        // Scaling by a power of ten may round, so a few units in the last place are allowed here,
        // unlike in NumberForms, where no prefix is involved.
        EXPECT_DOUBLE_EQ(r.value, c.value);
        EXPECT_EQ(r.prefix, c.prefix);
    }
}

TEST(ParseValueTextTest, ReadsValueAndPrefix) {
    expect_parse_table();
}

TEST(ParseValueTextTest, DecimalCommaLocaleChangesNothing) {
    // A locale-dependent reader such as strtod() would stop at the point here and take "2.5" as 2.
    OZU_WITH_DECIMAL_COMMA_LOCALE(locale);
    expect_parse_table();
    EXPECT_DOUBLE_EQ(up::parse_value_text("2.5 n", "N", up::none).value, 2.5e-9);
}

TEST(ParseValueTextTest, NumberForms) {
    // Reading stops at the first character that cannot continue the number, so "5,5" gives 5. The
    // two ends of the range are treated differently: 1e-400 becomes 0 and is accepted, 1e400 is
    // rejected.
    const struct {
        std::string input;
        bool ok;
        double value;
    } cases[] = {
        {"+5", true, 5},       {".5", true, 0.5},
        {"5.", true, 5},       {"\t\n 5.25e+1 ", true, 52.5},
        {"1E-3", true, 0.001}, {".", false, 0},
        {"+", false, 0},       {"+ 5", false, 0},  // the sign belongs to the number
        {"e5", false, 0},      {"5,5", true, 5},   // the comma is no decimal separator
        {"1e-400", true, 0},   {"1e400", false, 0},
        {"0.1", true, 0.1},    {"123456789012345678901234567890", true, 1.2345678901234568e29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        const auto r = up::parse_value_text(c.input, "", up::none);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.value, c.value);
        }
    }
}

TEST(ParseValueTextTest, WordsForNotANumberAndInfinity) {
    // Tested with isnan() because NaN compares unequal even to itself.
    for (const char* text : {"nan", "NaN", "-nan", "nan(123)", "NAN( x )", "+nan"})
        EXPECT_TRUE(std::isnan(up::parse_value_text(text, "m", up::none).value)) << text;
    for (const char* text : {"inf", "INF", "Infinity", "+infinity"})
        EXPECT_EQ(up::parse_value_text(text, "m", up::none).value, std::numeric_limits<double>::infinity()) << text;
    EXPECT_EQ(up::parse_value_text("-inf", "m", up::none).value, -std::numeric_limits<double>::infinity());
    // "nan(" without its closing parenthesis is no number; neither is "in".
    EXPECT_FALSE(up::parse_value_text("nan(12", "m", up::none).ok);
    EXPECT_FALSE(up::parse_value_text("in", "m", up::none).ok);
    // "infin" is "inf" followed by the unit text "in".
    const auto partial = up::parse_value_text("infin", "m", up::none);
    EXPECT_TRUE(partial.ok);
    EXPECT_EQ(partial.value, std::numeric_limits<double>::infinity());
}

TEST(ParseValueTextTest, OperationsFollowFloatingPointArithmetic) {
    // A sign after a first number counts as the operator, so "5 -3" is 2, while "5 3" has no
    // operator and stays 5. A missing operand or exponent leaves the number before it: "5+" and
    // "5e" give 5. Infinity from a calculation such as 10/0 is accepted, although the literal
    // 1e400 is not.
    const struct {
        std::string input;
        double value;
    } cases[] = {
        {"3*4", 12},        {"3 * 4", 12},
        {"8/2", 4},         {"8-2", 6},
        {"2^-1", 0.5},      {"10/0", INFINITY},
        {"0^-1", INFINITY}, {"-1/0", -INFINITY},
        {"5+", 5},          {"5 3", 5},
        {"5 -3", 2},        {"5e", 5},
        {"5e+", 5},         {"2 ^ 0.5", std::sqrt(2.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        const auto r = up::parse_value_text(c.input, "m", up::none);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value, c.value);
    }
    // The operation needs a complete input: the unit text stops at "²".
    const auto incomplete = up::parse_value_text("2*3 m\xC2\xB2", "m", up::none);
    EXPECT_TRUE(incomplete.ok);
    // The operation is dropped and the first operand remains: 2, not 6.
    EXPECT_EQ(incomplete.value, 2);
}

TEST(ParseValueTextTest, PrefixLettersAndUnitTexts) {
    // With "%" or the degree sign as unit neither a typed nor the current prefix counts: "5 mm"
    // with "%" and milli gives 5. "dm" cancels the current prefix too, whereas the unknown "x"
    // leaves it in force: 5 * 0.001 = 0.005.
    const struct {
        std::string input;
        std::string unit;
        up::unit_prefix current;
        double value;
        up::unit_prefix prefix;
    } cases[] = {
        {"5 m /s", "m/s", up::kilo, 5, up::none},  // blanks before "/" do not make m a prefix
        {"5m", "m", up::milli, 0.005, up::milli},
        {"5 m", "m", up::nano, 5, up::none},
        {"5 m", "N", up::none, 0.005, up::milli},  // in a field in newtons m is milli
        {"5 E", "m", up::none, 5e18, up::exa},
        {"5 " + micro_sign, "N", up::none, 5e-6, up::micro},
        {"5 dm", "m", up::kilo, 5, up::none},
        {"5 nN", "N", up::automatic, 5e-9, up::nano},
        {"5", "m", up::automatic, 5, up::automatic},
        {"5 x", "m", up::milli, 0.005, up::milli},  // an unknown unit keeps the current prefix
        {"5 mm", "%", up::milli, 5, up::none},
        {"5 m", degree_sign, up::milli, 5, up::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\" unit \"" + c.unit + "\"");
        const auto r = up::parse_value_text(c.input, c.unit, c.current);
        EXPECT_TRUE(r.ok);
        EXPECT_DOUBLE_EQ(r.value, c.value);
        EXPECT_EQ(r.prefix, c.prefix);
    }
}

}  // namespace
