#pragma once

// Decoding the bytes of a kvd header into text.
//
// Headers are UTF-8 (with or without byte-order mark) when written by the
// library, and in the ANSI code page when written by older programs; the text
// reaches the INI parser as UTF-8 via ToUtf8 of the decoded wide text.

#include <cstdint>
#include <string>

namespace kelvora {
namespace kvostdlib {
namespace string {

// True when every byte belongs to a sequence with the bit pattern of a UTF-8
// character of one to four bytes. Only the patterns are tested: overlong
// forms, surrogates and values above U+10FFFF pass (FromUtf8 replaces them).
// An empty range, or a negative count, is UTF-8.
bool IsValidUtf8(const char* bytes, std::int32_t count);

// Appends the decoded `bytes` to `text`:
// - UTF-8 (by IsValidUtf8) through FromUtf8, a leading byte-order mark
//   EF BB BF dropped; the text ends at a zero byte;
// - bytes that start with a UTF-16 or UTF-32 byte-order mark throw
//   std::runtime_error "Not yet handled" (with its throw location) and append
//   nothing;
// - anything else through the ANSI code page, a zero byte kept as a zero unit
//   (ToUtf8 stops there).
// A negative count appends nothing.
void AppendAnalyzed(std::u16string& text, const char* bytes, std::int32_t count);

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
