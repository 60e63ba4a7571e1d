#pragma once

// A 16-byte key typed by a tag (`uuid_base<core::system_tag_key>` and its
// siblings), so that keys of different kinds cannot be mixed up.
//
// Default-constructed it is the nil key (all bytes zero). Keys compare and
// order by their bytes as unsigned values from the first byte on; ordered
// containers of the coordinate-system core rely on that order.
//
// Text form: 36 lowercase hexadecimal digits in groups 8-4-4-4-12 joined by
// dashes, the form written to XML files and log lines. `from_string` also
// reads uppercase digits, surrounding braces and the 32-digit form without
// dashes; anything else throws std::runtime_error "invalid uuid string".

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kelvora::kvostd::util {

namespace detail {

using uuid_bytes = std::array<std::uint8_t, 16>;

std::string uuid_to_string(const uuid_bytes& bytes);
uuid_bytes uuid_from_string(std::string_view text);

}  // namespace detail

template <class Tag>
class uuid_base {
public:
    using bytes_type = detail::uuid_bytes;

    constexpr uuid_base() = default;
    constexpr explicit uuid_base(const bytes_type& bytes) : bytes_(bytes) {}

    static uuid_base from_string(std::string_view text) { return uuid_base(detail::uuid_from_string(text)); }

    constexpr bool is_nil() const {
        for (std::uint8_t b : bytes_)
            if (b != 0) return false;
        return true;
    }

    constexpr const bytes_type& bytes() const { return bytes_; }

    std::string to_string() const { return detail::uuid_to_string(bytes_); }

    friend constexpr bool operator==(const uuid_base&, const uuid_base&) = default;
    friend constexpr std::strong_ordering operator<=>(const uuid_base&, const uuid_base&) = default;

private:
    bytes_type bytes_{};
};

}  // namespace kelvora::kvostd::util

// Log lines print keys in their text form.
template <class Tag>
struct fmt::formatter<kelvora::kvostd::util::uuid_base<Tag>> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const kelvora::kvostd::util::uuid_base<Tag>& key, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(key.to_string(), ctx);
    }
};
