/*
 * Checks the table of SI prefixes and the conversions between a prefix and its symbol, exponent
 * and factor. The rows run downwards from yotta at 0 to yocto at 16, and a symbol or exponent that
 * matches no row gives none. The last two tests cover stepping to the next smaller prefix and
 * choosing one to suit an axis value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kvostd/util/unit_prefix.h"

namespace {

namespace up = kelvora::kvostd::util::up;

TEST(UnitPrefixTest, TableRowsAgreeWithEachOther) {
    const char* symbols[] = {"Y", "Z", "E", "P", "T", "G", "M", "k", "", "m", "\xC2\xB5", "n", "p", "f", "a", "z", "y"};
    for (int i = 0; i <= 16; ++i) {
        const auto prefix = static_cast<up::unit_prefix>(i);
        // Each row lies a factor of 1000 below the one before: row 0 gives 24, row 8 gives 0 and
        // row 16 gives -24.
        const int exponent = 24 - 3 * i;
        SCOPED_TRACE(i);
        EXPECT_EQ(up::prefix_symbol(prefix), symbols[i]);
        EXPECT_EQ(up::prefix_exponent(prefix), exponent);
        EXPECT_DOUBLE_EQ(up::prefix_factor(prefix), std::pow(10.0, exponent));
        EXPECT_EQ(up::prefix_from_exponent(exponent), prefix);
        EXPECT_EQ(up::symbol_from_exponent(exponent), symbols[i]);
        EXPECT_EQ(up::prefix_from_symbol(symbols[i]), prefix);
    }
    EXPECT_EQ(up::standard_prefixes().size(), 17u);
    EXPECT_EQ(up::standard_prefixes().front(), up::yotta);
    EXPECT_EQ(up::standard_prefixes().back(), up::yocto);
}

TEST(UnitPrefixTest, MicroIsTheTwoByteMicroSign) {
    EXPECT_EQ(up::prefix_symbol(up::micro), std::string("\xC2\xB5"));
    EXPECT_EQ(up::prefix_symbol(up::micro).size(), 2u);
    // A plain u is accepted when reading, although the symbol written is the micro sign.
    EXPECT_EQ(up::prefix_from_symbol("u"), up::micro);
    // The Greek letter mu (CE BC) is not the micro sign.
    EXPECT_EQ(up::prefix_from_symbol("\xCE\xBC"), up::none);
}

TEST(UnitPrefixTest, AutomaticAndUnknownValuesActAsNone) {
    for (auto prefix : {up::automatic, static_cast<up::unit_prefix>(18), static_cast<up::unit_prefix>(-1)}) {
        EXPECT_EQ(up::prefix_symbol(prefix), "");
        EXPECT_EQ(up::prefix_factor(prefix), 1.0);
        EXPECT_EQ(up::prefix_exponent(prefix), 0);
    }
    // Exponents are matched exactly and not rounded to a near row: 1 and -2 fall between rows, 27
    // and -27 beyond the ends.
    for (int exponent : {1, -2, 27, -27, 100}) EXPECT_EQ(up::prefix_from_exponent(exponent), up::none) << exponent;
    for (const char* symbol : {"K", "d", "c", "mm", "x"}) EXPECT_EQ(up::prefix_from_symbol(symbol), up::none) << symbol;
}

TEST(UnitPrefixTest, SmallerPrefixStepsDownAndStopsAtTheEnds) {
    const struct {
        up::unit_prefix from, to;
    } cases[] = {
        {up::yotta, up::zetta},         {up::mega, up::kilo},
        {up::kilo, up::none},           {up::none, up::milli},
        {up::zepto, up::yocto},         {up::yocto, up::yocto},
        {up::automatic, up::automatic}, {static_cast<up::unit_prefix>(40), up::none},
    };
    for (const auto& c : cases) EXPECT_EQ(up::smaller_prefix(c.from), c.to) << c.from;
}

// The magnitude decides and the sign is ignored. 5e4 reads as 50 k, but 5e5 would read as 500 k
// and so becomes 0.5 M. Where no row fits, the result is none: 5e26 would be 500 Y and 5e-26 only
// 0.05 y.
TEST(UnitPrefixTest, AutoPrefixKeepsAxisValuesBetweenATenthAndAHundred) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        up::unit_prefix prefix;
    } cases[] = {
        {500, up::kilo},   {5e4, up::kilo},    {5e5, up::mega},   {0.5, up::none},   {0.05, up::milli},
        {5e26, up::none},  {0.0, up::none},    {nan, up::none},   {inf, up::none},   {-inf, up::none},
        {-500, up::kilo},  {5, up::none},      {50, up::none},    {5e-9, up::nano},  {5e-10, up::nano},
        {5e-11, up::pico}, {5e-25, up::yocto}, {5e-26, up::none}, {1e25, up::yotta},
    };
    for (const auto& c : cases) EXPECT_EQ(up::auto_prefix(c.x), c.prefix) << c.x;
}

}  // namespace
