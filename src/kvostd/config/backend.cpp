/*
 * Turns a location's scheme into a storage variant and answers whether such a storage has a given
 * section. The variant index chosen here decides which branch load_record and store_record take
 * later.
 */
#include "kvostd/config/backend.h"

namespace kelvora::kvostd::config {

std::optional<backend> make_backend(const util::uri& location) {
    if (!location.is_valid()) return std::nullopt;
    const std::string scheme = location.scheme();
    if (scheme == "none" || scheme == "file-ini") return backend(std::in_place_index<0>);
    if (scheme == "xml-file" || scheme == "xml-file-no-cache")
        return backend(std::in_place_index<1>, backend_xml_impl::create(location));
    if (scheme == "eeprom-file") return backend(std::in_place_index<2>, location);
    return std::nullopt;
}

bool has_section(backend& storage, const std::string& section_name) {
    // get_if gives null for the other kinds, so they report no section, as does an XML backend
    // without implementation.
    if (const auto* xml = std::get_if<backend_xml>(&storage))
        return xml->impl() && xml->impl()->has_section(section_name);
    return false;
}

namespace detail {

void throw_no_xml_implementation(const char* operation) {
    KVO_THROW(util::kvo_exception<>(std::string(operation) + " backend_xml holds no implementation"));
}

}  // namespace detail

}  // namespace kelvora::kvostd::config
