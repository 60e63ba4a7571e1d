#pragma once

// Counts are unsigned 64-bit here and 32-bit signed integers at the
// controller: the low 32 bits go out, and what comes back is widened with
// its sign (so -1 reads as the largest count).

#include <cstdint>

namespace kelvora::kvoqt::com {

inline int count_to_controller(std::uint64_t count) {
    return static_cast<int>(static_cast<std::uint32_t>(count));
}

inline std::uint64_t count_from_controller(int value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

}  // namespace kelvora::kvoqt::com
