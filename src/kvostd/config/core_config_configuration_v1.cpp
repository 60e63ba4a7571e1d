/*
 * Reads the map from section names to backend URIs into a local record and moves it to the caller
 * once complete; only load is instantiated, as these traits have no write.
 */
#include "kvostd/config/core_config_configuration_v1.h"

#include <utility>

#include "kvostd/config/kvo_config_lib_templates.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::config {

void config_record_traits<core::core_config_configuration_v1>::read(const pugi::xml_node& section,
                                                                    core::core_config_configuration_v1& record) {
    core::core_config_configuration_v1 read;
    for (const pugi::xml_node entry : util::xml_required_child(section, "section_uri_map").children()) {
        // Text between the entries is a child node too and would otherwise add an entry with an
        // empty name.
        if (entry.type() != pugi::node_element) continue;
        // Files name the section either way: the attribute wins over a child.
        const pugi::xml_attribute key_attribute = entry.attribute("key");
        const char* section_name = key_attribute ? key_attribute.value() : entry.child("key").text().get();
        // text() takes the entry's own text, not that of a child element: <e><key>a</key>b</e>
        // maps "a" to the URI text "b".
        read.section_uri_map.insert_or_assign(section_name, util::uri(entry.text().get()));
    }
    record = std::move(read);
}

template void kvo_config_lib::load(pugi::xml_node&, core::core_config_configuration_v1&) const;
template void kvo_config_lib::load(dummy_eeprom_doc_type&, core::core_config_configuration_v1&) const;

}  // namespace kelvora::kvostd::config
