#pragma once

// Where a measurement lives: a folder inside the experiment folder, named
// after the measurement (the UTF-8 name decoded into a path).
//
// Measurement names come from the operator and from session files on disk,
// and the folder is created when the measurement is saved. A name that would
// lead out of the experiment folder is therefore refused: empty, "." or
// "..", rooted ("/x", "\x", "C:x"), holding a ".." between separators, or
// holding a NUL. "a/b" stays inside and is a valid name.

#include <filesystem>
#include <string>

namespace kelvora::my_ozu::application {

bool is_valid_measurement_name(const std::string& name);

// "Invalid measurement name '<name>'.": what the operator is told.
std::string invalid_measurement_name_text(const std::string& name);

// The experiment folder joined with the name; creates nothing. Throws
// std::runtime_error "application::prepare_measurement_folder_path() cannot
// prepare path, it must be a folder" (logged at the throw site) when the
// experiment folder is no existing directory, then std::invalid_argument
// with the text above for a name that is not valid, and std::range_error
// "bad conversion" for a name that is not UTF-8.
std::filesystem::path prepare_measurement_folder_path(const std::filesystem::path& experiment_folder,
                                                      const std::string& name);

}  // namespace kelvora::my_ozu::application
