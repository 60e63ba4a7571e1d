#pragma once

// A span of values, {min, max}, such as the extent of an axis or the limits
// a value may take.
//
// A plain aggregate compared member by member. It states no order between
// its ends and checks none: whoever fills it decides what a reversed or
// empty span means.

namespace kelvora::kvostd::math {

template <class T>
struct range {
    T min{};
    T max{};

    friend constexpr bool operator==(const range&, const range&) = default;
};

}  // namespace kelvora::kvostd::math
