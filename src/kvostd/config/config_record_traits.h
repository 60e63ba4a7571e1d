#pragma once

// How the configuration library learns a record: one specialisation of
// config_record_traits per version type of every configuration record.
//
// The versions of one record form its version family, a std::variant of the
// version types oldest first (V1 at index 0). Every version's traits give:
//
//   using family = std::variant<V1, ..., Vn>;   the same for all versions
//   static constexpr std::string_view section_name;  "my_ozu_configuration"
//   static constexpr std::string_view type_tag;
//       "struct " + the fully qualified name, written as a literal (never a
//       typeid name, which is mangled here): the value of the section's
//       "struct" attribute, compared exactly
//   static void read(const pugi::xml_node& section, V& record);
//       reads this version's keys; called only when the section element has
//       at least one child node; may throw (missing key), the caller's
//       record then stays as it was
//   static void write(pugi::xml_node& section, const V& record);
//       appends this version's keys as child elements, in their order
//   static V_next upgrade(const V&);       all versions but the newest
//   static V_previous downgrade(const V&); all versions but the oldest
//
// The specialisation lives in namespace kelvora::kvostd::config next to the
// unit that instantiates kvo_config_lib's load and store for the record.

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kelvora::kvostd::config {

template <class Record>
struct config_record_traits;

template <class Record>
using config_family_t = typename config_record_traits<Record>::family;

namespace detail {

template <class T, class Family, std::size_t I = 0>
constexpr std::size_t family_index() {
    static_assert(I < std::variant_size_v<Family>, "the record is not a version of this family");
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Family>, T>)
        return I;
    else
        return family_index<T, Family, I + 1>();
}

}  // namespace detail

// Index of the version T in its family (0 for the oldest).
template <class T>
inline constexpr std::size_t family_index_v = detail::family_index<T, config_family_t<T>>();

// "my_ozu_configuration_v1" from "struct kelvora::kvostd::config::my_ozu_configuration_v1".
constexpr std::string_view unqualified_type_name(std::string_view type_tag) {
    const auto separator = type_tag.rfind("::");
    if (separator != std::string_view::npos) return type_tag.substr(separator + 2);
    const auto blank = type_tag.rfind(' ');
    return blank == std::string_view::npos ? type_tag : type_tag.substr(blank + 1);
}

}  // namespace kelvora::kvostd::config
