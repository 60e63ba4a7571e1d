#pragma once

// The application settings that the application object remembers between
// runs: the last session folder, scan-head calibration file and lens
// configuration, and the numeric values of the last user mode and hardware
// set-up. Stored in the section "my_ozu_configuration", one child element per
// field, named after it and in field order. A family of one version.
//
// Reading a section that has children requires every key, in field order;
// the first missing one fails with Missing key "<key>" in XML Object :
// my_ozu_configuration and leaves the caller's record as it was.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <pugixml.hpp>

#include "kvostd/config/config_record_traits.h"
#include "kvostd/config/dummy_eeprom_doc_type.h"
#include "kvostd/config/kvo_config_lib.h"

namespace kelvora::kvostd::config {

struct my_ozu_configuration_v1 {
    std::wstring last_session;
    std::wstring last_hed_file;
    std::string last_lens_config;
    std::int32_t last_user_mode_type = 0;
    std::int32_t last_hardware_setup = 0;

    bool operator==(const my_ozu_configuration_v1&) const = default;
};

template <>
struct config_record_traits<my_ozu_configuration_v1> {
    using family = std::variant<my_ozu_configuration_v1>;
    static constexpr std::string_view section_name = "my_ozu_configuration";
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::config::my_ozu_configuration_v1";
    static void read(const pugi::xml_node& section, my_ozu_configuration_v1& record);
    static void write(pugi::xml_node& section, const my_ozu_configuration_v1& record);
};

extern template void kvo_config_lib::load(pugi::xml_node&, my_ozu_configuration_v1&) const;
extern template void kvo_config_lib::load(dummy_eeprom_doc_type&, my_ozu_configuration_v1&) const;
extern template void kvo_config_lib::store(pugi::xml_node&, const my_ozu_configuration_v1&, std::int64_t) const;
extern template void kvo_config_lib::store(dummy_eeprom_doc_type&, const my_ozu_configuration_v1&, std::int64_t) const;

}  // namespace kelvora::kvostd::config
