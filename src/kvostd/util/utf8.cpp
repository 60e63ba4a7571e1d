/*
 * Converts text between wide strings, UTF-8 and filesystem paths, with one wide character per code
 * point. Both main converters are strict: surrogates, values above U+10FFFF and malformed bytes
 * throw std::range_error, so a caller gets a complete result or none. The Windows-1252 variant
 * first replaces characters outside that set and then shares the UTF-8 encoder, while utf8_to_path
 * uses the decoder as a check.
 */
#include "kvostd/util/utf8.h"

#include <cstdint>
#include <stdexcept>

#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::util {

std::string wide_to_utf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wide : text) {
        // wchar_t is signed here: a negative value lands above U+10FFFF.
        const auto cp = static_cast<std::uint32_t>(wide);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw std::range_error(tolvo::crt::bad_conversion_text);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // The lead byte marks the length and holds the top bits, each following byte six more:
            // U+00B5 gives C2 B5.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

namespace {

// What Windows-1252 holds beyond Latin-1: its bytes 0x80 to 0x9F. The five
// bytes it leaves undefined keep their C1 control characters.
bool in_windows_1252(std::uint32_t cp) {
    // The gap 0x80 to 0x9F is left to the switch: U+0080 is refused, since byte 0x80 means U+20AC
    // there.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return true;
    switch (cp) {
    case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D:
    case 0x20AC: case 0x201A: case 0x0192: case 0x201E: case 0x2026: case 0x2020: case 0x2021:
    case 0x02C6: case 0x2030: case 0x0160: case 0x2039: case 0x0152: case 0x017D: case 0x2018:
    case 0x2019: case 0x201C: case 0x201D: case 0x2022: case 0x2013: case 0x2014: case 0x02DC:
    case 0x2122: case 0x0161: case 0x203A: case 0x0153: case 0x017E: case 0x0178:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The result is still UTF-8, limited to characters that Windows-1252 can hold. Surrogates and
// out-of-range values become '?' as well, so the encoder finds nothing to reject.
std::string wide_to_windows_1252(const std::wstring& text) {
    std::wstring kept;
    kept.reserve(text.size());
    for (const wchar_t wide : text) kept.push_back(in_windows_1252(static_cast<std::uint32_t>(wide)) ? wide : L'?');
    return wide_to_utf8(kept);
}

std::wstring utf8_to_wide(const std::string& text) {
    // Sequence length, payload bits of the lead byte and the smallest code
    // point that needs this length (anything below is an overlong form).
    struct sequence {
        std::size_t length;
        std::uint32_t lead_bits;
        std::uint32_t lowest;
    };
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        const sequence form = (lead & 0xE0) == 0xC0   ? sequence{2, lead & 0x1Fu, 0x80}
                              : (lead & 0xF0) == 0xE0 ? sequence{3, lead & 0x0Fu, 0x800}
                              : (lead & 0xF8) == 0xF0 ? sequence{4, lead & 0x07u, 0x10000}
                                                      : sequence{0, 0, 0};
        // Length 0 marks a stray continuation byte or a lead from 0xF8 up. The second test catches
        // a sequence cut off by the end of the text, before the loop reads past it.
        if (form.length == 0 || text.size() - i < form.length) throw std::range_error(tolvo::crt::bad_conversion_text);
        std::uint32_t cp = form.lead_bits;
        for (std::size_t k = 1; k < form.length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) throw std::range_error(tolvo::crt::bad_conversion_text);
            // E2 82 AC runs 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // Needs the complete value: C0 80 decodes to 0, below the 0x80 that two bytes require, and
        // is refused as overlong.
        if (cp < form.lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw std::range_error(tolvo::crt::bad_conversion_text);
        out.push_back(static_cast<wchar_t>(cp));
        i += form.length;
    }
    return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The decoded text is discarded; the call matters for its exception, which stops malformed UTF-8
// before a path is built.
std::filesystem::path utf8_to_path(const std::string& text) {
    // The bytes would pass through unchanged here; Windows refuses them.
    utf8_to_wide(text);
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace kelvora::kvostd::util
