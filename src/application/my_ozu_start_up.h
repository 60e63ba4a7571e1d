#pragma once

// What the program does before its application object exists: bring the
// per-user configuration files over from the previous product's folder,
// tell the configuration core where the configuration files live, and start
// logging into the per-user log folder.
//
// Folders, below the per-user application-data folder:
//   "kelvora/OZU"        this program's configuration files (the per-user folder)
//   "kelvora/OZU/log"    its log files
//   "Kelvora/Vexa-OZU"   the previous product's files, only ever read here
//
// Without a per-user application-data folder (neither XDG_DATA_HOME nor HOME
// is set) there is no per-user folder: per_user_folder() throws rather than
// let every file land relative to the working directory, and the migration
// does nothing.

#include <filesystem>
#include <string>

#include "kvostd/util/log_configuration.h"

namespace kelvora::kvostd::core {
class core_config;
}

namespace kelvora::my_ozu::application {

// The per-user folder ("kelvora/OZU"), not created; std::runtime_error when
// the platform supplies no application-data folder.
std::filesystem::path per_user_folder();

// Copies "coordinates.xml", "external_z_axis_npoint",
// "camera_lens_configurations.xml", "user_camera_lens_stage_settings.xml"
// and "application.xml" from the previous product's folder into the per-user
// folder, each only where the per-user folder has no entry of that name.
// Never fails and logs nothing (logging does not run yet); a source that is
// not a regular file is skipped.
void migrate_user_configuration_files();

// The configuration URI of a file ("xml-file:" and the path).
std::string configuration_file_uri(const std::filesystem::path& file);

// Opens "application.xml" of the per-user folder as the configuration core's
// main document and maps the section "log_configuration" to "log_config.xml"
// beside it. Creates no file. The overload works on any configuration core
// and folder; the first uses the process-wide core and the per-user folder.
void register_configuration_files();
void register_configuration_files(kvostd::core::core_config& config, const std::filesystem::path& folder);

// The log configuration in force when "log_config.xml" holds none: line
// pattern, level "debug", a rotating file per start, the console and the
// log window's signal.
kvostd::util::log_configuration_v3 default_log_configuration();

// Starts logging with the stored log configuration (or the default one),
// always into the folder "log" of the per-user folder, which is created.
// Throws the file-system error when that folder cannot be created, and what
// loading the record or starting logging throws.
void setup_logging();
void setup_logging(kvostd::core::core_config& config, const std::filesystem::path& folder);

}  // namespace kelvora::my_ozu::application
