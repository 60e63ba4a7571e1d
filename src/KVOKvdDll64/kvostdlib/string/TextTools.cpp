/*
 * Folds, compares and splits texts byte by byte. Only A..Z are folded, so bytes of multi-byte
 * UTF-8 characters can never be altered or matched by accident.
 */
#include "kvostdlib/string/TextTools.h"

#include <algorithm>

namespace kelvora {
namespace kvostdlib {
namespace string {

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ToLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator form of std::equal also compares lengths, so a text never equals its own
    // prefix.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::vector<std::string> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            tokens.emplace_back(text.substr(start));
            return tokens;
        }
        tokens.emplace_back(text.substr(start, end - start));
        // After a trailing separator start equals the text size, which substr still accepts: "a;"
        // split at ";" gives "a" and an empty token.
        start = end + 1;
    }
}

std::string FirstToken(std::string_view text, std::string_view separators) {
    return std::string(text.substr(0, text.find_first_of(separators)));
}

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
