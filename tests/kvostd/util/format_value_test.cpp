/*
 * Checks the text built from a number, a precision, a unit prefix and a unit. One table of cases
 * runs twice, in the normal locale and in one with a decimal comma, and has to give the same text
 * both times. The remaining tests cover the choice among a restricted list of prefixes and the
 * number part on its own.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kvostd/util/format_value.h"
#include "support/decimal_comma_locale.h"

namespace {

namespace up = kelvora::kvostd::util::up;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The largest finite double. The table expects it to be written like an infinity.
constexpr double largest = 1.7976931348623157e308;
// The micro sign as UTF-8 bytes. The escape ends before "m" because that is not a hexadecimal
// digit.
const std::string micro_m = "\xC2\xB5m";

struct format_case {
    double value;
    int precision;
    up::unit_prefix prefix;
    std::string unit;
    std::string text;
};

void expect_format_table() {
    // Precision is the number of decimals after scaling: 1234.56 becomes 1.23456 k and then 1.235.
    // The prefix is chosen before rounding, so 999.9996 gives "1000 m" and not "1 km". An infinity
    // is written as " inf " with its own trailing space, followed by the separating space and the
    // bare unit, hence two spaces before "m". With "%" even a fixed prefix is ignored, and a
    // prefix value outside the known ones counts as none.
    const format_case cases[] = {
        // automatic prefix: a non-zero number between 1 and 1000
        {1234.56, 3, up::automatic, "m", "1.235 km"},
        {0.5, 2, up::automatic, "V", "500 mV"},
        {0.0, 3, up::automatic, "m", "0 m"},
        {2.5e-9, 2, up::automatic, "N", "2.5 nN"},
        {0.0005, 3, up::automatic, "m", "500 " + micro_m},
        {-0.0004, 3, up::automatic, "m", "-400 " + micro_m},
        {0.999, 2, up::automatic, "m", "999 mm"},
        {999.9996, 3, up::automatic, "m", "1000 m"},  // rounding carries into the integer
        {1.5e27, 3, up::automatic, "m", "1500 Ym"},   // beyond yotta the number grows
        {1e-30, 3, up::automatic, "m", "0 ym"},       // below yocto it shrinks
        {nan, 3, up::automatic, "m", "nan ym"},
        {-nan, 3, up::automatic, "m", "-nan ym"},
        // fixed prefix: used as given
        {2.0, 3, up::kilo, "m", "0.002 km"},
        {2.6, 0, up::none, "m", "3 m"},
        {-0.0004, 3, up::none, "m", "0 m"},  // no minus sign on a rounded zero
        {1.05, 3, up::none, "m", "1.05 m"},
        {1.23456, 3, up::none, "m", "1.235 m"},
        {5e-6, 3, up::micro, "m", "5 " + micro_m},
        {5.0, 3, static_cast<up::unit_prefix>(99), "m", "5 m"},
        // infinities and the largest double
        {inf, 3, up::kilo, "m", " inf  m"},
        {-inf, 3, up::automatic, "m", "-inf  m"},
        {largest, 3, up::automatic, "m", " inf  m"},
        {-largest, 3, up::none, "m", "-inf  m"},
        // units without prefix or without space
        {50.0, 1, up::automatic, "%", "50%"},
        {0.05, 1, up::milli, "%", "0.1%"},
        {5000.0, 3, up::automatic, "", "5000"},
        {12.5, 1, up::automatic, "\xC2\xB0", "12.5\xC2\xB0"},
    };
    for (const auto& c : cases) {
        // Both tests share this loop, so the trace tells which row failed.
        SCOPED_TRACE(testing::Message() << c.value << " precision " << c.precision << " prefix " << c.prefix);
        EXPECT_EQ(up::format_value(c.value, c.precision, c.prefix, c.unit), c.text);
    }
}

TEST(FormatValueTest, WritesNumberPrefixAndUnit) {
    expect_format_table();
}

TEST(FormatValueTest, DecimalCommaLocaleChangesNothing) {
    // The number has to keep its point, as in "1.235 km", whatever the locale says.
    OZU_WITH_DECIMAL_COMMA_LOCALE(locale);
    expect_format_table();
}

TEST(FormatValueTest, AllowedListPicksTheNearestPrefixListedFirst) {
    // Distance is counted in powers of ten from the prefix the value would get by itself. 0.005
    // would take milli, so none is 3 away and kilo 6. 5e-9 would take nano, so micro at 3 beats
    // milli at 6. An empty list means no prefix.
    const struct {
        double value;
        std::vector<up::unit_prefix> allowed;
        std::string text;
    } cases[] = {
        {0.005, {up::none, up::kilo}, "0.005 m"},  // milli not allowed, none is nearer
        {5.0, {up::kilo, up::milli}, "0.005 km"},  // both 3 away: the first wins
        {5.0, {up::milli, up::kilo}, "5000 mm"},
        {5e24, {up::yocto}, "5000000000000000452984832 m"},  // 48 away is never taken: no prefix
        {5000.0, {}, "5000 m"},
        {5e-9, {up::micro, up::milli}, "0.005 " + micro_m},
        {5e-9, {up::nano}, "5 nm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(up::format_value(c.value, 3, up::automatic, c.allowed, "m"), c.text);
    }
    // A fixed prefix ignores the list.
    EXPECT_EQ(up::format_value(5.0, 3, up::milli, {up::kilo}, "m"), "5000 mm");
}

TEST(FormatValueTest, NumberTextIsFixedWithoutTrailingZeros) {
    const auto& all = up::standard_prefixes();
    EXPECT_EQ(up::format_number(2.6, 0, up::none, all, "m"), "3");
    // Rounding to three decimals leaves zero, which loses its sign. The next value rounds to
    // -0.001 and keeps it.
    EXPECT_EQ(up::format_number(-0.0004, 3, up::none, all, "m"), "0");
    EXPECT_EQ(up::format_number(-0.0006, 3, up::none, all, "m"), "-0.001");
    EXPECT_EQ(up::format_number(1234.56, 3, up::automatic, all, "m"), "1.235");
    EXPECT_EQ(up::format_number(inf, 3, up::automatic, all, "m"), " inf ");
    // Sixteen decimals of the stored value are still 0.1000000000000000, which trims to "0.1"; a
    // seventeenth would show a 1.
    EXPECT_EQ(up::format_number(0.1, 16, up::none, all, "m"), "0.1");
    EXPECT_EQ(up::format_number(0.01, 3, up::none, all, "m"), "0.01");
    // The carry gives 10.000. Only zeros after the point are dropped, so the one in "10" stays.
    EXPECT_EQ(up::format_number(9.9999, 3, up::none, all, "m"), "10");

    // A precision above 16, or a negative one, counts as 16.
    EXPECT_EQ(up::format_number(1.0 / 3.0, 20, up::none, all, "m"), "0.3333333333333333");
    EXPECT_EQ(up::format_number(1.0 / 3.0, -1, up::none, all, "m"), "0.3333333333333333");

    // The integer part is exact, also far beyond 64 bits.
    EXPECT_EQ(up::format_number(18446744073709551616.0, 3, up::none, all, "m"), "18446744073709551616");
    // The digits are those of the double nearest to 1e300, which is not exactly a 1 with 300
    // zeros.
    EXPECT_EQ(up::format_number(-1e300, 3, up::none, all, "m"),
              "-1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864"
              "043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953"
              "234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160");
}

}  // namespace
