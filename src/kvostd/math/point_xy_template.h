#pragma once

// A point of the plane, {x, y}: positions in a camera picture (pixels), on
// the stage (metres) and the corners of the experiment picture.
//
// A plain aggregate: copied by value, compared member by member, added and
// subtracted component-wise. In a format string "{}" prints it as "x, y"
// with each number in fmt's default form; any format option inside
// the braces is refused with fmt::format_error "invalid type specifier", so
// that a log line never silently drops a coordinate.
//
// The type lives in math; util names it as well, for code that spells it
// `util::point_xy_template`.

#include <fmt/format.h>

namespace kelvora::kvostd::math {

template <class T>
struct point_xy_template {
    T x{};
    T y{};

    friend constexpr bool operator==(const point_xy_template&, const point_xy_template&) = default;
};

template <class T>
constexpr point_xy_template<T> operator+(const point_xy_template<T>& a, const point_xy_template<T>& b) {
    return {a.x + b.x, a.y + b.y};
}

template <class T>
constexpr point_xy_template<T> operator-(const point_xy_template<T>& a, const point_xy_template<T>& b) {
    return {a.x - b.x, a.y - b.y};
}

}  // namespace kelvora::kvostd::math

namespace kelvora::kvostd::util {
using math::point_xy_template;
}  // namespace kelvora::kvostd::util

template <class T>
struct fmt::formatter<kelvora::kvostd::math::point_xy_template<T>> {
    constexpr auto parse(format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it != '}') ctx.on_error("invalid type specifier");
        return it;
    }

    template <class FormatContext>
    auto format(const kelvora::kvostd::math::point_xy_template<T>& p, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}, {}", p.x, p.y);
    }
};
