#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kvostd/util/utf8.h"

namespace {

using kelvora::kvostd::util::utf8_to_path;
using kelvora::kvostd::util::utf8_to_wide;
using kelvora::kvostd::util::wide_to_utf8;

struct wide_case {
    std::wstring wide;
    std::string utf8;
};

TEST(WideToUtf8Test, EncodesEveryLengthOfSequence) {
    const wide_case cases[] = {
        {L"", ""},
        {L"Messung \u00B5", "Messung \xC2\xB5"},
        {std::wstring(1, L'\0') + L"a", std::string(1, '\0') + "a"},  // embedded NUL is kept
        {L"\u007F\u0080", "\x7F\xC2\x80"},
        {L"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {L"\uD7FF\uE000\uFFFF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {L"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wide_to_utf8(c.wide), c.utf8);
        EXPECT_EQ(utf8_to_wide(c.utf8), c.wide);
    }
}

TEST(WideToUtf8Test, NonScalarValuesAreABadConversion) {
    for (const unsigned long value : {0xD800ul, 0xDBFFul, 0xDC00ul, 0xDFFFul, 0x110000ul, 0xFFFFFFFFul}) {
        const std::wstring text = L"ok" + std::wstring(1, static_cast<wchar_t>(value));
        try {
            wide_to_utf8(text);
            ADD_FAILURE() << "no exception for " << std::hex << value;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
    }
}

TEST(Utf8ToWideTest, MalformedUtf8IsABadConversion) {
    for (const std::string& bytes : {
             std::string("\x80"),                  // continuation byte without lead
             std::string("a\xC3"),                 // sequence cut short at the end
             std::string("\xC3("),                 // lead followed by no continuation
             std::string("\xE2\x82"),              // three-byte sequence cut short
             std::string("\xC0\xAF"),              // overlong "/"
             std::string("\xE0\x80\xAF"),          // overlong "/" in three bytes
             std::string("\xF0\x82\x82\xAC"),      // overlong U+20AC in four bytes
             std::string("\xED\xA0\x80"),          // encoded surrogate half U+D800
             std::string("\xF4\x90\x80\x80"),      // U+110000
             std::string("\xF8\x88\x80\x80\x80"),  // five-byte form
             std::string("\xFF"),
         }) {
        try {
            utf8_to_wide("ok" + bytes);
            ADD_FAILURE() << "no exception for " << testing::PrintToString(bytes);
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
        // A path made from stored text refuses the same bytes.
        try {
            utf8_to_path("ok" + bytes);
            ADD_FAILURE() << "no exception for path " << testing::PrintToString(bytes);
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
    }
}

}  // namespace

TEST(WideToWindows1252Test, KeepsWhatTheCodePageHoldsAndMarksTheRest) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"USB Camera 2.0", "USB Camera 2.0"},
        {L"Kamera \u00e4\u00df\u00ff", "Kamera \u00e4\u00df\u00ff"},  // Latin-1 stays
        {L"\u20ac \u2122 \u0160", "\xe2\x82\xac \xe2\x84\xa2 \xc5\xa0"},                 // 0x80..0x9F stay
        {L"\u0416\u4e2d \U0001F600", "?? ?"},                                             // none of these
        {L"\u0080\u0081", "?\xc2\x81"},  // C1 controls only where the code page leaves a gap
        {L"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvora::kvostd::util::wide_to_windows_1252(c.wide), c.utf8) << c.utf8;
}
