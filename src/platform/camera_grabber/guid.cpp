/*
 * Converts identifiers between their 128-bit form and the braced registry text. The wide and the
 * narrow reader both end in parse, so text that fails its checks raises the same
 * std::invalid_argument whichever way it came in.
 */
#include "platform/camera_grabber/guid.h"

#include <stdexcept>

namespace kelvora::platform::camera_grabber {

namespace {

constexpr std::size_t registry_text_length = 38;  // 32 digits, 4 dashes, 2 braces

[[noreturn]] void invalid() {
    throw std::invalid_argument("invalid class identifier text");
}

guid parse(std::string_view text) {
    // The length test must come first: it keeps the indexing inside the text. Index 9 is the dash
    // after the brace and eight digits.
    if (text.size() != registry_text_length || text.front() != '{' || text.back() != '}' || text[9] != '-') invalid();
    try {
        return guid::from_string(text);
    } catch (const std::runtime_error&) {
        invalid();
    }
}

}  // namespace

std::wstring string_from_clsid(const guid& id) {
    const std::string text = id.to_string();
    std::wstring result;
    result.reserve(registry_text_length);
    result.push_back(L'{');
    for (char c : text) result.push_back(static_cast<wchar_t>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c));
    result.push_back(L'}');
    return result;
}

guid clsid_from_string(std::wstring_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        if (c <= 0 || c > 0x7f) invalid();
        narrow.push_back(static_cast<char>(c));
    }
    return parse(narrow);
}

guid guid_constant(std::string_view registry_text) {
    return parse(registry_text);
}

}  // namespace kelvora::platform::camera_grabber
