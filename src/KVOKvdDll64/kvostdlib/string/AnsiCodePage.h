#pragma once

// The 8-bit "ANSI code page" of the kvd format: Windows-1252.
//
// Headers written by older programs on Western Windows systems are in this
// code page. Every byte maps to one UTF-16 unit: 00..7F and A0..FF as in
// Latin-1, 80..9F to the Windows-1252 characters, and the five bytes that
// code page leaves unassigned (81, 8D, 8F, 90, 9D) to the C1 controls of the
// same value, as Windows' own conversion does.

#include <string>
#include <string_view>

namespace kelvora {
namespace kvostdlib {
namespace string {

// Converts every byte, a zero byte included.
std::u16string FromAnsiCodePage(std::string_view bytes);

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
