#pragma once

// Raised by an import of measurement files when none of the chosen files
// holds a spectroscopy map OZU can use. The start job catches it by type and
// keeps it apart from its other failures, so the launcher can tell the
// operator that the files, not the instrument, were the problem.

#include <stdexcept>
#include <string>

namespace kelvora::kvostd::io {

class no_spec_kvd_files_error : public std::runtime_error {
public:
    explicit no_spec_kvd_files_error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kelvora::kvostd::io
