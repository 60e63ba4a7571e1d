#pragma once

// Where the core configuration stores sections other than in its default
// file: a map from section name to the URI of their backend, read from the
// section "core_config_configuration". The program only reads this record
// (it is edited by hand), so there is no store for it. A family of one
// version.
//
// XML form: the element "section_uri_map" holds one child element per entry,
// whatever its name; the entry's attribute "key" is the section name, or
// when there is no such attribute the text of its child element "key" (empty
// when neither is there); the entry's own text is the URI. A later entry for the same section name
// replaces an earlier one. A text that does not parse gives an invalid uri,
// which the core configuration refuses when it creates the backend.

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <pugixml.hpp>

#include "kvostd/config/config_record_traits.h"
#include "kvostd/config/dummy_eeprom_doc_type.h"
#include "kvostd/config/kvo_config_lib.h"
#include "kvostd/util/uri.h"

namespace kelvora::kvostd::core {

struct core_config_configuration_v1 {
    std::map<std::string, util::uri> section_uri_map;

    bool operator==(const core_config_configuration_v1&) const = default;
};

}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::config {

template <>
struct config_record_traits<core::core_config_configuration_v1> {
    using family = std::variant<core::core_config_configuration_v1>;
    static constexpr std::string_view section_name = "core_config_configuration";
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::core::core_config_configuration_v1";
    static void read(const pugi::xml_node& section, core::core_config_configuration_v1& record);
};

extern template void kvo_config_lib::load(pugi::xml_node&, core::core_config_configuration_v1&) const;
extern template void kvo_config_lib::load(dummy_eeprom_doc_type&, core::core_config_configuration_v1&) const;

}  // namespace kelvora::kvostd::config
