#pragma once

// The backend of the scheme "eeprom-file": keeps its URI and nothing else.
// Loads run through the configuration library with the empty
// dummy_eeprom_doc_type (default records); stores run its version check and
// keep nothing.

#include <utility>

#include "kvostd/config/backend_base.h"

namespace kelvora::kvostd::config {

class backend_eeprom : public backend_base {
public:
    backend_eeprom() = default;
    explicit backend_eeprom(util::uri location) noexcept : backend_base(std::move(location)) {}
};

}  // namespace kelvora::kvostd::config
