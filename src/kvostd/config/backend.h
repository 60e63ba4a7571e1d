#pragma once

// A configuration backend of any kind, and the operations the core
// configuration runs on it, chosen by its kind.
//
// The alternatives keep this order; dispatch tables rely on it:
//   0 no_backend_type  "none", "file-ini": finds nothing, loads defaults, drops stores
//   1 backend_xml      "xml-file", "xml-file-no-cache": the XML file of the URI's path
//   2 backend_eeprom   "eeprom-file": loads defaults, stores only check the version
//   3 backend_ini      no scheme; behaves like no_backend_type
// Loads and stores go through kvo_config_dll_wrapper::instance(); stores
// write the newest version of the record's family.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "kvostd/config/backend_eeprom.h"
#include "kvostd/config/backend_ini.h"
#include "kvostd/config/backend_xml.h"
#include "kvostd/config/dummy_eeprom_doc_type.h"
#include "kvostd/config/kvo_config_dll_wrapper.h"
#include "kvostd/config/no_backend_type.h"
#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/uri.h"

namespace kelvora::kvostd::config {

using backend = std::variant<no_backend_type, backend_xml, backend_eeprom, backend_ini>;

// The backend for a location, by its scheme (exact, case-sensitive); nothing
// for an invalid URI or a scheme without backend.
std::optional<backend> make_backend(const util::uri& location);

bool has_section(backend& storage, const std::string& section_name);

// The record T from its section: a default T where nothing is stored.
template <class T>
T load_record(backend& storage);

template <class T>
void store_record(backend& storage, const T& record);

namespace detail {

// An XML backend without implementation would otherwise drop a store silently.
[[noreturn]] void throw_no_xml_implementation(const char* operation);

}  // namespace detail

template <class T>
T load_record(backend& storage) {
    switch (storage.index()) {
        case 1: {
            const auto& impl = std::get<backend_xml>(storage).impl();
            if (!impl) detail::throw_no_xml_implementation("load_record()");
            return impl->template load<T>();
        }
        case 2: {
            dummy_eeprom_doc_type document;
            T record{};
            kvo_config_dll_wrapper::instance()->load(document, record);
            return record;
        }
        default:
            return T{};
    }
}

template <class T>
void store_record(backend& storage, const T& record) {
    switch (storage.index()) {
        case 1: {
            const auto& impl = std::get<backend_xml>(storage).impl();
            if (!impl) detail::throw_no_xml_implementation("store_record()");
            impl->store(record);
            break;
        }
        case 2: {
            dummy_eeprom_doc_type document;
            kvo_config_dll_wrapper::instance()->store(document, record, std::numeric_limits<std::int64_t>::max());
            break;
        }
        default:
            break;
    }
}

}  // namespace kelvora::kvostd::config
