#pragma once

// The document of the "eeprom-file" backend. No EEPROM storage exists for
// configuration records: the document is always empty, loading from it gives
// the default record and storing into it keeps nothing (the version check of
// a store still runs).

#include <cstdint>
#include <vector>

namespace kelvora::kvostd::config {

struct dummy_eeprom_doc_type {
    std::vector<std::uint8_t> data;
};

}  // namespace kelvora::kvostd::config
