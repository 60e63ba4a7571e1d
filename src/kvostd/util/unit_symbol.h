#pragma once

// The symbol of a named unit kind ("m", "N", "V", "V/m", "N/m", "Pa") for
// axis titles and tables. Unlike unit_text, an unnamed kind is an error: it
// throws std::out_of_range "invalid map<K, T> key".

#include <string>

#include "kvostd/util/unit.h"

namespace kelvora::kvostd::util {

const std::string& unit_symbol(unit u);

}  // namespace kelvora::kvostd::util
