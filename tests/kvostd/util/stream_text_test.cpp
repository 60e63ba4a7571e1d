/*
 * Checks that text joined from strings and numbers has the default stream format, both before and
 * under a decimal-comma locale.
 */
#include "kvostd/util/stream_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/decimal_comma_locale.h"

namespace {

std::string stream_text_sample() {
    return kelvora::kvostd::util::stream_text("x:", -0.0075, "  y:", 1e-05, " n ", std::size_t{3}, " ", 1234567.0, " ",
                                              1296.5);
}

}  // namespace

TEST(stream_text, WritesEachPartAsADefaultStreamDoesWhateverTheProcessLocale) {
    // Six significant digits shorten 1234567.0 to 1.23457e+06, while 1296.5 fits and is written in
    // full.
    const std::string expected = "x:-0.0075  y:1e-05 n 3 1.23457e+06 1296.5";
    EXPECT_EQ(stream_text_sample(), expected);
    ozu_test::decimal_comma_locale comma;
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale installed";
    EXPECT_EQ(stream_text_sample(), expected);
}
