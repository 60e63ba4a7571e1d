#pragma once

// Sets up the controller's stage instance from a stage configuration file
// (".stagex"). The stage's name is taken from the file itself, the "Name"
// attribute of its root element, so that the controller can keep an
// instance of that name instead of building it again; nothing else of the
// file is read here, the rest is the controller's.
//
// A file that cannot be read or parsed, or a root without "Name", gives an
// empty name; the path is handed on all the same and the controller
// decides. Nothing is thrown or reported: the caller asks has_instance()
// afterwards.

#include <filesystem>

#include "kvostd/stage/stage_accessor.h"

namespace kelvora::kvostd::stage {

void setup_stage_instance(stage_accessor& stage, const std::filesystem::path& file);

}  // namespace kelvora::kvostd::stage
