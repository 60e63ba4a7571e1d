#pragma once

// The log configuration as a configuration record: the three versions of
// util::log_configuration form one family in the section "log_configuration"
// of "log_config.xml". Loading accepts any of the three and always yields a
// log_configuration_v3 for init_logging; the program never writes the
// section, so only the loads are provided.
//
// XML form below the section element, in reading order:
//   "log_pattern", "default_log_level"  texts
//   "log_directory"                     UTF-8 path; optional, and an empty
//                                       element gives an empty path
//   "queue_size", "flush_interval"      integers
//   "sinks"                             one child per sink entry
//   "channel_filter"                    one child per {"channel_name", "log_level"}
// A section with children requires every key but "log_directory"; the first
// missing one fails with the "Missing key" error and the caller's record
// stays as it was. Every child node of a list is an entry, whatever its name.
//
// A sink entry says its sink type only by its own "struct" attribute (for
// example "struct kelvora::kvostd::util::log_configuration_v1::console_sink"),
// matched against the sink types of the section's version in their variant
// order. An entry without that attribute, or naming a type its version does
// not have, is a default file sink of that version. The fields of the
// recognised type are all required ("enabled" first; a syslog entry's
// "enabled" is not read), but only when the entry has child nodes.
//
// Conversions keep everything but the sinks; file sinks become the other
// version's file sink (upgraded ones with 512 MB and 100 files), and sinks
// the target version cannot hold are left out (msvc and ui sinks below
// version 3, syslog sinks below version 2).

#include <string_view>
#include <variant>

#include <pugixml.hpp>

#include "kvostd/config/config_record_traits.h"
#include "kvostd/config/dummy_eeprom_doc_type.h"
#include "kvostd/config/kvo_config_lib.h"
#include "kvostd/util/log_configuration.h"

namespace kelvora::kvostd::config {

using log_configuration_family =
    std::variant<util::log_configuration_v1, util::log_configuration_v2, util::log_configuration_v3>;

template <>
struct config_record_traits<util::log_configuration_v1> {
    using family = log_configuration_family;
    static constexpr std::string_view section_name = "log_configuration";
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v1";
    static void read(const pugi::xml_node& section, util::log_configuration_v1& record);
    static util::log_configuration_v2 upgrade(const util::log_configuration_v1& record);
};

template <>
struct config_record_traits<util::log_configuration_v2> {
    using family = log_configuration_family;
    static constexpr std::string_view section_name = "log_configuration";
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v2";
    static void read(const pugi::xml_node& section, util::log_configuration_v2& record);
    static util::log_configuration_v3 upgrade(const util::log_configuration_v2& record);
    static util::log_configuration_v1 downgrade(const util::log_configuration_v2& record);
};

template <>
struct config_record_traits<util::log_configuration_v3> {
    using family = log_configuration_family;
    static constexpr std::string_view section_name = "log_configuration";
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::util::log_configuration_v3";
    static void read(const pugi::xml_node& section, util::log_configuration_v3& record);
    static util::log_configuration_v2 downgrade(const util::log_configuration_v3& record);
};

extern template void kvo_config_lib::load(pugi::xml_node&, util::log_configuration_v3&) const;
extern template void kvo_config_lib::load(dummy_eeprom_doc_type&, util::log_configuration_v3&) const;

}  // namespace kelvora::kvostd::config
