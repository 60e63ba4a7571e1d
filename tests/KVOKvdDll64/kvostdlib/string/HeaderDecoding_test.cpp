/*
 * Checks how the raw bytes of a header become UTF-16 text. AppendAnalyzed drops a UTF-8 mark,
 * throws on UTF-16 and UTF-32 marks, and otherwise reads the bytes as UTF-8 or, if they fail the
 * pattern test of IsValidUtf8, as Windows-1252. The main table sends the result back through
 * ToUtf8, so it shows the effect of both conversions together; the later tests look at the wide
 * text and at the pattern test alone.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/exception.hpp>

#include "kvostdlib/string/HeaderDecoding.h"
#include "kvostdlib/string/Utf8Conversion.h"

namespace {

using namespace kelvora::kvostdlib::string;

// Builds a string that may hold zero bytes, as UTF-16 and UTF-32 marks need; a plain literal
// turned into a std::string would end at the first zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string utf8;   // what the INI parser sees: ToUtf8 of the decoded text
    std::string error;  // non-empty: the what() expected instead
};

TEST(HeaderDecodingTest, DecodesUtf8OrAnsiAndRejectsOtherUnicodeForms) {
    const std::vector<DecodeCase> cases = {
        {"ascii", "[A]\r\n", "[A]\r\n", ""},
        {"utf-8 mark dropped", "\xEF\xBB\xBF[A]\r\n", "[A]\r\n", ""},
        {"only the mark", "\xEF\xBB\xBF", "", ""},
        {"utf-8 kept", "a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9\xE2\x82\xAC", ""},
        {"utf-16 le", Bytes({0xFF, 0xFE, '[', 0}), "", "Not yet handled"},
        {"utf-16 be", Bytes({0xFE, 0xFF, 0, '['}), "", "Not yet handled"},
        {"utf-32 be", Bytes({0, 0, 0xFE, 0xFF}), "", "Not yet handled"},
        {"utf-32 le", Bytes({0xFF, 0xFE, 0, 0}), "", "Not yet handled"},
        {"micro sign in the code page", "a\xB5", "a\xC2\xB5", ""},
        {"lone lead at the end", "ab\xC3", "ab\xC3\x83", ""},
        {"cut-off mark goes the code-page way", "\xEF\xBB", "\xC3\xAF\xC2\xBB", ""},
        {"code-page 80..9F", "\x80\x9D\x9F", "\xE2\x82\xAC\xC2\x9D\xC5\xB8", ""},
        {"zero cuts utf-8", std::string("a\0b", 3), "a", ""},
        {"zero cuts the code page", std::string("a\0\xB5", 3), "a", ""},
        {"overlong form passes the test, then is replaced", "\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "x" already there shows that decoding appends instead of replacing, and that a throw
        // leaves the text as it was.
        std::u16string text = u"x";
        try {
            AppendAnalyzed(text, c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()));
            // Reached only without a throw, so a case that names an error fails here.
            EXPECT_TRUE(c.error.empty());
            EXPECT_EQ(ToUtf8(text), "x" + c.utf8);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
            // The cast goes sideways from runtime_error to boost::exception, which works only
            // because the exception is caught by reference and keeps its full type.
            EXPECT_NE(dynamic_cast<const boost::exception*>(&e), nullptr) << "thrown without its location";
            EXPECT_EQ(text, u"x") << "text changed by a failed decode";
        }
    }
}

// The zero survives decoding here, so the cut seen in the table's code-page case happens later, in
// ToUtf8.
TEST(HeaderDecodingTest, CodePageKeepsTheZeroInTheWideText) {
    const std::string bytes("a\0\xB5", 3);
    std::u16string text;
    AppendAnalyzed(text, bytes.data(), 3);
    EXPECT_EQ(text, std::u16string(u"a\0\u00B5", 3));
}

TEST(HeaderDecodingTest, EmptyOrNegativeCountAppendsNothing) {
    std::u16string text = u"x";
    AppendAnalyzed(text, "abc", 0);
    AppendAnalyzed(text, "abc", -1);
    EXPECT_EQ(text, u"x");
}

TEST(HeaderDecodingTest, Utf8TestChecksBitPatternsOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // A lead byte sets how many bytes of the form 80..BF must follow: F0 needs three, so F0 9F 98
    // 80 passes and F0 9F 98 does not. Surrogates and values above U+10FFFF have the right pattern
    // and pass.
    const std::vector<Case> cases = {
        {"", true},
        {"abc", true},
        {"\xC3\xA9", true},
        {"\xC3", false},
        {"\xC3\x61", false},  // C3 then "a"
        {"\xE2\x82\xAC", true},
        {"\xE2\x82", false},
        {"\xF0\x9F\x98\x80", true},
        {"\xF0\x9F\x98", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\x80", false},
        {"\xED\xA0\x80", true},      // a surrogate
        {"\xF4\x90\x80\x80", true},  // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.valid)
            << testing::PrintToString(c.bytes);
    // A negative count reads as empty, hence valid, though the same byte with a count of 1 is
    // refused above.
    EXPECT_TRUE(IsValidUtf8("\xC3", -1));
}

}  // namespace
