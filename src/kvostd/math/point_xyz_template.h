#pragma once

// A point of space, {x, y, z}: stage positions with height, in the units the
// stage reports (metres).
//
// A plain aggregate: copied by value and compared member by member. In a
// format string "{}" prints it as "x, y, z" with each number in fmt's default
// form; any format option inside the braces is refused with
// fmt::format_error "invalid type specifier".
//
// The type lives in math; util names it as well, for code that spells it
// `util::point_xyz_template`.

#include <fmt/format.h>

namespace kelvora::kvostd::math {

template <class T>
struct point_xyz_template {
    T x{};
    T y{};
    T z{};

    friend constexpr bool operator==(const point_xyz_template&, const point_xyz_template&) = default;
};

}  // namespace kelvora::kvostd::math

namespace kelvora::kvostd::util {
using math::point_xyz_template;
}  // namespace kelvora::kvostd::util

template <class T>
struct fmt::formatter<kelvora::kvostd::math::point_xyz_template<T>> {
    constexpr auto parse(format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it != '}') ctx.on_error("invalid type specifier");
        return it;
    }

    template <class FormatContext>
    auto format(const kelvora::kvostd::math::point_xyz_template<T>& p, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}, {}, {}", p.x, p.y, p.z);
    }
};
