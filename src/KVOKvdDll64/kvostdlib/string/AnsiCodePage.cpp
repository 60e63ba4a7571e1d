/*
 * Widens each byte to one UTF-16 unit, sending only 80..9F through a lookup table, so the output
 * has exactly as many units as the input has bytes.
 */
#include "kvostdlib/string/AnsiCodePage.h"

#include <array>

namespace kelvora {
namespace kvostdlib {
namespace string {

namespace {

constexpr std::array<char16_t, 32> windows_1252_80_to_9f = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

}  // namespace

std::u16string FromAnsiCodePage(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed: without this cast byte 0x80 would be -128, miss the table and
        // widen to 0xFF80.
        const auto byte = static_cast<unsigned char>(c);
        out += (byte >= 0x80 && byte <= 0x9F) ? windows_1252_80_to_9f[byte - 0x80] : static_cast<char16_t>(byte);
    }
    return out;
}

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
