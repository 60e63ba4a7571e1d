/*
 * Maps the remembered application settings to child elements and back, and provides the library's
 * load and store for them. The traits' read and write handle the same five keys in the same order,
 * so a field added to one must be added to the other. With a single version in the family, no
 * conversion ever changes the data.
 */
#include "kvostd/config/my_ozu_configuration_v1.h"

#include <utility>

#include "kvostd/config/kvo_config_lib_templates.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::config {

void config_record_traits<my_ozu_configuration_v1>::read(const pugi::xml_node& section,
                                                         my_ozu_configuration_v1& record) {
    // Filled first and moved out last: if the fourth key were missing, the caller would otherwise
    // be left with three new values and two old ones.
    my_ozu_configuration_v1 read;
    util::xml_read_wstring(section, "last_session", read.last_session);
    util::xml_read_wstring(section, "last_hed_file", read.last_hed_file);
    util::xml_read_string(section, "last_lens_config", read.last_lens_config);
    util::xml_read_int(section, "last_user_mode_type", read.last_user_mode_type);
    util::xml_read_int(section, "last_hardware_setup", read.last_hardware_setup);
    record = std::move(read);
}

void config_record_traits<my_ozu_configuration_v1>::write(pugi::xml_node& section,
                                                          const my_ozu_configuration_v1& record) {
    util::xml_write_wstring(section, "last_session", record.last_session);
    util::xml_write_wstring(section, "last_hed_file", record.last_hed_file);
    util::xml_write_string(section, "last_lens_config", record.last_lens_config);
    util::xml_write_int(section, "last_user_mode_type", record.last_user_mode_type);
    util::xml_write_int(section, "last_hardware_setup", record.last_hardware_setup);
}

// The library's templates are instantiated only here for this record; each line answers an extern
// declaration in the header.
template void kvo_config_lib::load(pugi::xml_node&, my_ozu_configuration_v1&) const;
template void kvo_config_lib::load(dummy_eeprom_doc_type&, my_ozu_configuration_v1&) const;
template void kvo_config_lib::store(pugi::xml_node&, const my_ozu_configuration_v1&, std::int64_t) const;
template void kvo_config_lib::store(dummy_eeprom_doc_type&, const my_ozu_configuration_v1&, std::int64_t) const;

}  // namespace kelvora::kvostd::config
