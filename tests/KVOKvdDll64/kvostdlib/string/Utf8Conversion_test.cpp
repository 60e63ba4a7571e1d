/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, above all that ill-formed input
 * turns into U+FFFD. In both directions a zero ends the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvostdlib/string/Utf8Conversion.h"

namespace {

using namespace kelvora::kvostdlib::string;

const std::string replacement = "\xEF\xBF\xBD";

TEST(Utf8ConversionTest, RoundTripsEveryPlane) {
    const std::string utf8 = "a\xC2\xB5\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";  // a µ € U+1F600 U+10FFFF
    // The two characters above U+FFFF take a surrogate pair each, so the wide text has 3 + 4 = 7
    // units.
    const std::u16string wide = FromUtf8(utf8);
    EXPECT_EQ(wide, std::u16string(u"a\u00B5\u20AC\U0001F600\U0010FFFF"));
    EXPECT_EQ(ToUtf8(wide), utf8);
}

TEST(Utf8ConversionTest, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string wide;
    };
    // A sequence that is valid until it breaks off, such as E2 82, gives one U+FFFD; in E0 80 AF
    // the 80 cannot follow E0, so each byte gives its own.
    const std::vector<Case> cases = {
        {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80\x61", u"\uFFFD\uFFFD\uFFFDa"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut off before a letter", "\xE2\x82\x61", u"\uFFFDa"},
        {"cut off at the end", "a\xF0\x9F\x98", u"a\uFFFD"},
        {"stray continuation", "a\x80\x62", u"a\uFFFDb"},
        {"invalid lead", "\xFF", u"\uFFFD"},
        {"stops at zero", std::string("a\0\xC3\xA9", 4), u"a"},
    };
    for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.utf8), c.wide) << c.name;
}

TEST(Utf8ConversionTest, LoneSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(ToUtf8(std::u16string{0xD800, u'a'}), replacement + "a");
    EXPECT_EQ(ToUtf8(std::u16string{u'a', 0xDC00}), "a" + replacement);
    EXPECT_EQ(ToUtf8(std::u16string{0xDC00, 0xD800}), replacement + replacement);
    EXPECT_EQ(ToUtf8(std::u16string{u'a', 0, u'b'}), "a");
}

}  // namespace
