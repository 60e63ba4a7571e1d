/*
 * Prepares configuration and logging before the rest of the program runs. Migration fills the
 * per-user folder, registration points the configuration core at the files there, and logging
 * reads its record through that core. The steps build on one another in this order: a migration
 * after registration comes too late for the "application.xml" being opened, and logging before
 * registration asks for a section that is not yet mapped to its file.
 */
#include "application/my_ozu_start_up.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <system_error>

#include "kvostd/app_framework/app_file_path.h"
#include "kvostd/config/log_configuration_family.h"
#include "kvostd/core/core_config.h"
#include "kvostd/util/init_logging.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/utf8.h"

namespace kelvora::my_ozu::application {

namespace fs = std::filesystem;
using kvostd::util::log_configuration_v1;
using kvostd::util::log_configuration_v3;

namespace {

// "log_config.xml" is not among them, so a folder that was only just migrated starts logging with
// default_log_configuration().
constexpr std::array<const char*, 5> start_up_migrated_files = {
    "coordinates.xml", "external_z_axis_npoint", "camera_lens_configurations.xml",
    "user_camera_lens_stage_settings.xml", "application.xml"};

}  // namespace

fs::path per_user_folder() {
    const auto data = kvostd::app_framework::app_file_path::user_data_directory();
    if (data.empty())
        KVO_THROW(std::runtime_error(
            "no per-user application-data folder: neither XDG_DATA_HOME nor HOME names an absolute folder"));
    return data / "kelvora" / "OZU";
}

void migrate_user_configuration_files() {
    const auto data = kvostd::app_framework::app_file_path::user_data_directory();
    if (data.empty()) return;
    const auto old_folder = data / "Kelvora" / "Vexa-OZU";
    const auto new_folder = data / "kelvora" / "OZU";
    // Passing an error code makes the file-system calls below report failure in it instead of
    // throwing. If the folder cannot be created, the copies fail just as quietly.
    std::error_code ignored;
    fs::create_directories(new_folder, ignored);
    for (const char* name : start_up_migrated_files) {
        const auto target = new_folder / name;
        // A dangling link or a folder of that name counts as present: it is
        // never replaced.
        if (fs::exists(fs::symlink_status(target, ignored))) continue;
        const auto source = old_folder / name;
        // Follows links, so a link to a regular file is copied as that file's content; a missing
        // source gives false as well.
        if (!fs::is_regular_file(source, ignored)) continue;
        fs::copy_file(source, target, fs::copy_options::skip_existing, ignored);
    }
}

// For example "/home/op/.local/share/kelvora/OZU/log_config.xml" becomes
// "xml-file:/home/op/.local/share/kelvora/OZU/log_config.xml".
std::string configuration_file_uri(const fs::path& file) {
    return fmt::format("xml-file:{}", kvostd::util::path_to_utf8(file));
}

void register_configuration_files() {
    register_configuration_files(kvostd::core::core_config::instance(), per_user_folder());
}

void register_configuration_files(kvostd::core::core_config& config, const fs::path& folder) {
    const kvostd::util::uri application_uri(configuration_file_uri(folder / "application.xml"));
    const kvostd::util::uri log_config_uri(configuration_file_uri(folder / "log_config.xml"));
    config.setup(application_uri);
    config.set_section_uri<log_configuration_v3>(log_config_uri);
}

log_configuration_v3 default_log_configuration() {
    log_configuration_v3 config;
    config.log_pattern = kvostd::util::default_log_pattern;
    // The workflow's step signatures and refusal reasons are logged at debug; a higher level would
    // lose them.
    config.default_log_level = "debug";
    config.queue_size = 256;
    config.flush_interval = 1000;
    log_configuration_v3::file_sink file;
    file.enabled = true;
    file.file_name_pattern = "%Y%m%d_%H%M%S_%P.log";
    file.max_file_size_mb = 512;
    file.max_file_count = 100;
    config.sinks = {file, log_configuration_v1::console_sink{true, true}, log_configuration_v1::sigslot_sink{true}};
    return config;
}

void setup_logging() {
    setup_logging(kvostd::core::core_config::instance(), per_user_folder());
}

void setup_logging(kvostd::core::core_config& config, const fs::path& folder) {
    auto record = default_log_configuration();
    // A stored record replaces the default one as a whole; the two are not merged.
    if (config.has_section<log_configuration_v3>()) record = config.load<log_configuration_v3>();
    const auto log_folder = folder / "log";
    fs::create_directories(log_folder);
    // Set after the load, so a directory stored in the record has no effect.
    record.log_directory = log_folder;
    kvostd::util::init_logging(record);
}

}  // namespace kelvora::my_ozu::application
