#pragma once

// The keys of the coordinate-system core, and the constant keys the whole
// program shares: the stage systems of the two hardware set-ups, the
// cantilever and the place where the experiment picture was taken. Camera
// images have no constant key: each lens's own UUID names its system.

#include <cstddef>
#include <cstdint>

#include "kvostd/core/element_tag_key.h"
#include "kvostd/core/scalar_tag_key.h"
#include "kvostd/core/system_tag_key.h"
#include "kvostd/util/uuid_base.h"

namespace kelvora::kvostd::core {

using system_key = util::uuid_base<system_tag_key>;
using element_key = util::uuid_base<element_tag_key>;
using scalar_key = util::uuid_base<scalar_tag_key>;

namespace detail {

constexpr std::uint8_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    throw "constant key: not a lower-case hexadecimal digit";  // fails the compilation
}

// A key from its 36-character text, at compile time.
template <class Tag>
constexpr util::uuid_base<Tag> constant_key(const char (&text)[37]) {
    typename util::uuid_base<Tag>::bytes_type bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') throw "constant key: dash expected";
            continue;
        }
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] * 16 + hex_value(text[i]));
        ++digit;
    }
    return util::uuid_base<Tag>(bytes);
}

}  // namespace detail

// The motor stage of hardware set-up 0 ("QPX 530 Stage").
inline constexpr system_key stage_setup_system_key =
    detail::constant_key<system_tag_key>("7ac70b04-cc95-480b-9e9a-3a83b37eb21e");
// The stage of hardware set-up 1 ("Inverted Microscope").
inline constexpr system_key inverted_microscope_system_key =
    detail::constant_key<system_tag_key>("487cbb2e-719c-4548-82ec-d1d6504cb287");
// The cantilever, positioned in the stage system.
inline constexpr element_key cantilever_element_key =
    detail::constant_key<element_tag_key>("aa6d7c99-1bac-451d-b54e-e14a2b7ed4c8");
// The stage position at which the experiment picture was taken.
inline constexpr element_key experiment_image_element_key =
    detail::constant_key<element_tag_key>("3538ce5c-193e-4e8d-bbea-ee79bbb5acf8");

}  // namespace kelvora::kvostd::core
