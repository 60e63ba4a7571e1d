/*
 * Carries a record between a document and a variant that holds one version of its family at a
 * time. Loading lets the section's tag choose which version is read into that variant, converts it
 * to the caller's version and moves it out. Storing copies the record into such a variant,
 * converts it and writes whichever version it then holds. Both work on local copies, so a failing
 * read or conversion leaves the caller's record alone.
 */
#pragma once

// Definitions of kvo_config_lib's load and store. Included only by the
// units that instantiate them for a record (see kvo_config_lib.h).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <pugixml.hpp>

#include "kvostd/config/config_record_traits.h"
#include "kvostd/config/convert_to_version.h"
#include "kvostd/config/dummy_eeprom_doc_type.h"
#include "kvostd/config/kvo_config_lib.h"
#include "kvostd/util/kvo_throw.h"

namespace kelvora::kvostd::config {

namespace detail {

template <class Doc>
inline constexpr bool is_config_document_v =
    std::is_same_v<Doc, pugi::xml_node> || std::is_same_v<Doc, dummy_eeprom_doc_type>;

// Reads version V into the candidate when the tag names it.
template <class V, class Family>
bool read_if_tagged(const pugi::xml_node& section, std::string_view tag, Family& candidate) {
    if (tag != config_record_traits<V>::type_tag) return false;
    V version{};
    if (section.first_child()) config_record_traits<V>::read(section, version);
    candidate = std::move(version);
    return true;
}

// Tries the versions oldest first; the first whose tag matches is read.
template <class Family, std::size_t... I>
void read_tagged_version(const pugi::xml_node& section, Family& candidate, std::index_sequence<I...>) {
    // pugixml gives an empty string, not null, for an absent attribute, so the view is valid
    // either way and such a section keeps the default candidate.
    const std::string_view tag = section.attribute("struct").value();
    (void)(read_if_tagged<std::variant_alternative_t<I, Family>>(section, tag, candidate) || ...);
}

}  // namespace detail

template <class Doc, class T>
void kvo_config_lib::load(Doc& document, T& record) const {
    static_assert(detail::is_config_document_v<Doc>, "no configuration document of this type");
    using family = config_family_t<T>;
    family candidate;  // the default oldest version
    // The dummy document skips this step, so its result is the oldest version's defaults converted
    // to T, not a freshly constructed T.
    if constexpr (std::is_same_v<Doc, pugi::xml_node>)
        detail::read_tagged_version(document, candidate, std::make_index_sequence<std::variant_size_v<family>>());
    convert_to_version(candidate, static_cast<std::int64_t>(family_index_v<T>));
    record = std::get<T>(std::move(candidate));
}

template <class Doc, class T>
void kvo_config_lib::store(Doc& document, const T& record, std::int64_t version) const {
    static_assert(detail::is_config_document_v<Doc>, "no configuration document of this type");
    if (version < 1) {
        KVO_THROW(std::runtime_error("config::store() " +
                                     std::string(unqualified_type_name(config_record_traits<T>::type_tag)) +
                                     " with version < 1 is not suported"));
    }
    config_family_t<T> held(record);
    // Callers count versions from 1, the variant from 0: version 2 becomes index 1.
    convert_to_version(held, version - 1);
    if constexpr (std::is_same_v<Doc, pugi::xml_node>) {
        // The lambda is compiled for every version of the family, so each one's traits need a
        // write before store can be instantiated for an XML section.
        std::visit(
            [&document](const auto& stored) {
                using V = std::remove_cvref_t<decltype(stored)>;
                document.append_attribute("struct").set_value(std::string(config_record_traits<V>::type_tag).c_str());
                config_record_traits<V>::write(document, stored);
            },
            held);
    }
}

}  // namespace kelvora::kvostd::config
