/*
 * Converts between UTF-8 and UTF-16 by way of single code points. Each direction first cuts its
 * source at the first zero unit, then walks it once, decoding one character and handing the code
 * point to the append helper of the other encoding. Ill-formed input is replaced on the spot, so
 * the loops always advance and the helpers receive only valid code points.
 */
#include "kvostdlib/string/Utf8Conversion.h"

#include <cstdint>

namespace kelvora {
namespace kvostdlib {
namespace string {

namespace {

constexpr char16_t replacement_character = 0xFFFD;

template <class View>
View UpToFirstZero(View text) {
    const auto zero = text.find(typename View::value_type(0));
    return zero == View::npos ? text : text.substr(0, zero);
}

void AppendUtf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        // The lead byte holds the high bits and each following byte six more: U+00E9 gives C3
        // (0xC0 | 3) and A9 (0x80 | 0x29).
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, std::uint32_t code_point) {
    if (code_point < 0x10000) {
        out += static_cast<char16_t>(code_point);
    } else {
        // Removing 0x10000 leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, which
        // splits into 0x3D and 0x200 and gives D83D DE00.
        code_point -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code_point >> 10));
        out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    }
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The shape of a well-formed sequence that starts with `lead`: how many
// continuation bytes follow and which values the first of them may take
// (narrower than 80..BF where overlong forms, surrogates or values above
// U+10FFFF would otherwise slip through).
struct SequenceShape {
    int continuation_count;
    unsigned char second_min;
    unsigned char second_max;
};

// The tests for E0 and ED must stay ahead of the E1..EF range, which would otherwise give ED the
// full second-byte range and let encoded surrogates through. Leads 80..C1 and F5..FF start no
// well-formed sequence and return false, leaving the shape unset.
bool ShapeOf(unsigned char lead, SequenceShape& shape) {
    if (lead >= 0xC2 && lead <= 0xDF)
        shape = {1, 0x80, 0xBF};
    else if (lead == 0xE0)
        shape = {2, 0xA0, 0xBF};
    else if (lead == 0xED)
        shape = {2, 0x80, 0x9F};
    else if (lead >= 0xE1 && lead <= 0xEF)
        shape = {2, 0x80, 0xBF};
    else if (lead == 0xF0)
        shape = {3, 0x90, 0xBF};
    else if (lead >= 0xF1 && lead <= 0xF3)
        shape = {3, 0x80, 0xBF};
    else if (lead == 0xF4)
        shape = {3, 0x80, 0x8F};
    else
        return false;
    return true;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    text = UpToFirstZero(text);
    std::string out;
    // Only a starting size: a unit can need up to three bytes, so the string may still grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Reverses the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600. The extra step below keeps the low surrogate from being read again as a
            // lone one.
            AppendUtf8(out, 0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) + (std::uint32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, replacement_character);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    text = UpToFirstZero(text);
    std::u16string out;
    // Enough for the whole result, as no sequence yields more units than it has bytes; four bytes
    // give two units.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        SequenceShape shape;
        if (!ShapeOf(lead, shape)) {
            out += replacement_character;
            ++i;
            continue;
        }
        // Strips the length marker from the lead: the mask is 1F, 0F or 07 for one, two or three
        // continuation bytes.
        std::uint32_t code_point = lead & (0x3F >> shape.continuation_count);
        int taken = 0;
        while (taken < shape.continuation_count) {
            const std::size_t at = i + 1 + taken;
            if (at >= text.size()) break;
            const auto byte = static_cast<unsigned char>(text[at]);
            // Only the first continuation byte has a narrowed range; the later ones may be
            // anything in 80..BF.
            const unsigned char min = taken == 0 ? shape.second_min : 0x80;
            const unsigned char max = taken == 0 ? shape.second_max : 0xBF;
            if (byte < min || byte > max) break;
            code_point = (code_point << 6) | (byte & 0x3F);
            ++taken;
        }
        if (taken == shape.continuation_count) {
            AppendUtf16(out, code_point);
        } else {
            out += replacement_character;
        }
        // The byte that broke a sequence is not counted in taken, so it is read again as a lead:
        // E2 82 41 gives U+FFFD and then "A". ED A0 80 gives three U+FFFD, because A0 is already
        // refused after ED.
        i += 1 + taken;
    }
    return out;
}

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
