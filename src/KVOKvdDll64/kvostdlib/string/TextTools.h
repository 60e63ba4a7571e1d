#pragma once

// Case folding and splitting of UTF-8 texts.
//
// Case is folded for the ASCII letters only, whatever the process locale: a
// host that sets a Turkish or German locale must not change how section names
// and keys compare. Bytes of other characters are left as they are.

#include <string>
#include <string_view>
#include <vector>

namespace kelvora {
namespace kvostdlib {
namespace string {

// A copy with A..Z turned into a..z.
std::string ToLower(std::string_view text);

// Equal after ToLower of both.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Every occurrence of any character of `separators` ends a token. Adjacent
// separators give empty tokens, as do separators at either end; an empty text
// gives one empty token.
std::vector<std::string> Split(std::string_view text, std::string_view separators);

// The first token of Split (an empty text when there is none).
std::string FirstToken(std::string_view text, std::string_view separators);

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
