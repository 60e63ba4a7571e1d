#pragma once

// Brings a version family to another version: upgrades one step at a time
// while the held version is older than the target, downgrades while it is
// newer. A target beyond the newest index (a store passes the largest signed
// 64-bit value for "newest") means the newest. A family of one version never
// changes.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "kvostd/config/config_record_traits.h"

namespace kelvora::kvostd::config {

template <class Family>
void convert_to_version(Family& family, std::int64_t target) {
    constexpr std::size_t newest = std::variant_size_v<Family> - 1;
    const std::size_t index = target < 0                                    ? 0
                              : static_cast<std::uint64_t>(target) > newest ? newest
                                                                            : static_cast<std::size_t>(target);
    while (family.index() < index) {
        family = std::visit(
            [](const auto& version) -> Family {
                using V = std::remove_cvref_t<decltype(version)>;
                if constexpr (detail::family_index<V, Family>() < newest)
                    return config_record_traits<V>::upgrade(version);
                else
                    return version;  // not reached: the newest is never below the target
            },
            family);
    }
    while (family.index() > index) {
        family = std::visit(
            [](const auto& version) -> Family {
                using V = std::remove_cvref_t<decltype(version)>;
                if constexpr (detail::family_index<V, Family>() > 0)
                    return config_record_traits<V>::downgrade(version);
                else
                    return version;  // not reached: the oldest is never above the target
            },
            family);
    }
}

}  // namespace kelvora::kvostd::config
