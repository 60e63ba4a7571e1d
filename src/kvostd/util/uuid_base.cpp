#include "kvostd/util/uuid_base.h"

#include <stdexcept>

namespace kelvora::kvostd::util::detail {

namespace {

[[noreturn]] void invalid() {
    throw std::runtime_error("invalid uuid string");
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string uuid_to_string(const uuid_bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

// Whether the text uses dashes is decided where the first one belongs (after
// four bytes); from then on dashes must stand at every group boundary or at
// none, so a text with dashes in only some places is refused.
uuid_bytes uuid_from_string(std::string_view text) {
    std::size_t pos = 0;
    auto next = [&]() -> char {
        if (pos >= text.size()) invalid();
        return text[pos++];
    };

    const bool braced = !text.empty() && text.front() == '{';
    if (braced) ++pos;

    uuid_bytes bytes{};
    bool dashed = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4) {
            dashed = pos < text.size() && text[pos] == '-';
            if (dashed) ++pos;
        } else if (dashed && (i == 6 || i == 8 || i == 10)) {
            if (next() != '-') invalid();
        }
        const int high = hex_value(next());
        const int low = hex_value(next());
        if (high < 0 || low < 0) invalid();
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (braced && next() != '}') invalid();
    if (pos != text.size()) invalid();
    return bytes;
}

}  // namespace kelvora::kvostd::util::detail
