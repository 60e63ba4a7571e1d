/*
 * Decides from the bytes alone how a header becomes text. AppendAnalyzed first asks IsValidUtf8
 * about the whole range, then looks for byte-order marks of wider encodings, and falls back to the
 * 8-bit code page. The order costs nothing, because the bytes FE and FF fit no UTF-8 pattern and
 * so marks containing them always fail the first test.
 */
#include "kvostdlib/string/HeaderDecoding.h"

#include <stdexcept>
#include <string_view>

#include <boost/throw_exception.hpp>

#include "kvostdlib/string/AnsiCodePage.h"
#include "kvostdlib/string/Utf8Conversion.h"

namespace kelvora {
namespace kvostdlib {
namespace string {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

bool StartsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool IsValidUtf8(const char* bytes, std::int32_t count) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    std::int64_t i = 0;
    while (i < count) {
        // Each multi-byte branch tests this count before it reads ahead, so a sequence cut off by
        // the end of the range returns false without touching bytes past it.
        const std::int64_t left = count - i - 1;  // bytes after the lead
        const unsigned char lead = b[i];
        if (lead < 0x80) {
            i += 1;
        } else if (left >= 1 && (lead & 0xE0) == 0xC0 && IsContinuation(b[i + 1])) {
            i += 2;
        } else if (left >= 2 && (lead & 0xF0) == 0xE0 && IsContinuation(b[i + 1]) && IsContinuation(b[i + 2])) {
            i += 3;
        } else if (left >= 3 && (lead & 0xF8) == 0xF0 && IsContinuation(b[i + 1]) && IsContinuation(b[i + 2]) &&
                   IsContinuation(b[i + 3])) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

void AppendAnalyzed(std::u16string& text, const char* bytes, std::int32_t count) {
    // A negative count must stop here, since the cast to size_t below would make it a huge length.
    if (count <= 0) return;
    std::string_view view(bytes, static_cast<std::size_t>(count));

    if (IsValidUtf8(bytes, count)) {
        // Left in place, the mark would be decoded to U+FEFF at the start of the text.
        if (StartsWith(view, "\xEF\xBB\xBF")) view.remove_prefix(3);
        text += FromUtf8(view);
        return;
    }

    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes: as a plain C string the UTF-32 mark would end at once,
    // and its empty prefix would match every input.
    if (StartsWith(view, "\xFE\xFF"sv) ||          // UTF-16 big-endian
        StartsWith(view, "\xFF\xFE"sv) ||          // UTF-16 little-endian, and UTF-32 little-endian
        StartsWith(view, "\x00\x00\xFE\xFF"sv)) {  // UTF-32 big-endian
        BOOST_THROW_EXCEPTION(std::runtime_error("Not yet handled"));
    }

    text += FromAnsiCodePage(view);
}

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
