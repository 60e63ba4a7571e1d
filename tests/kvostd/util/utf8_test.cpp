#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kvostd/util/utf8.h"

namespace {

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
    for (const auto& c : cases) EXPECT_EQ(wide_to_utf8(c.wide), c.utf8);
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

}  // namespace
