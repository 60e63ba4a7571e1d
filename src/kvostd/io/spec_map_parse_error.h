#pragma once

// Raised when a measurement file's meta information describes no
// spectroscopy map OZU can use (kvd_meta_info::parse_spec_map_info).

#include <stdexcept>
#include <string>

namespace kelvora::kvostd::io {

class spec_map_parse_error : public std::runtime_error {
public:
    explicit spec_map_parse_error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kelvora::kvostd::io
