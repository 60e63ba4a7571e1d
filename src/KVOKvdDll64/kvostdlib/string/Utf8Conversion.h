#pragma once

// Conversions between the library's two string kinds: wide strings
// (std::u16string, UTF-16; file paths of the header store, decoded header
// text) and UTF-8 std::string (INI content, caller paths, exception records).
//
// Both directions take the source up to its first zero unit and never fail on
// content: each ill-formed piece becomes one U+FFFD (an overlong form, an
// encoded surrogate, a value above U+10FFFF, a cut-off sequence or a stray
// byte in UTF-8; a lone surrogate in UTF-16). A cut-off UTF-8 sequence is
// replaced as one piece, up to the byte that broke it.

#include <string>
#include <string_view>

namespace kelvora {
namespace kvostdlib {
namespace string {

std::string ToUtf8(std::u16string_view text);

std::u16string FromUtf8(std::string_view text);

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
