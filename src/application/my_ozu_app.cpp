/*
 * Keeps a working copy of the settings between the configuration core and the accessors. Each
 * accessor holds the mutex for its one read or write and returns texts by value, so no caller
 * keeps a reference into data another thread may replace. Changes reach the core when
 * save_settings or the destructor stores the whole structure.
 */
#include "application/my_ozu_app.h"

#include "application/my_ozu_start_up.h"
#include "kvostd/core/core_config.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::my_ozu::application {

namespace util = kvostd::util;
using kvostd::config::my_ozu_configuration_v1;

namespace {

constexpr const char* my_ozu_app_logger = "my_ozu_app";

}  // namespace

my_ozu_app::my_ozu_app() : my_ozu_app(kvostd::core::core_config::instance()) {}

my_ozu_app::my_ozu_app(kvostd::core::core_config& config) : config_(config) {
    // Without a stored section the structure keeps its default-constructed state.
    if (config_.has_section<my_ozu_configuration_v1>()) configuration_ = config_.load<my_ozu_configuration_v1>();
}

my_ozu_app::~my_ozu_app() {
    try {
        // The lock ends with the try block, before the session is destroyed. Held any longer, it
        // would deadlock with a start job that the session waits for and that calls a setter. The
        // catch below is needed because an exception leaving a destructor ends the program.
        std::lock_guard lock(configuration_mutex_);
        config_.store(configuration_);
    } catch (...) {
        util::log(util::log_level::error, my_ozu_app_logger,
                  "Unable to store the application settings: " + util::exception_report());
    }
    // The session goes while the settings and their mutex still exist: a
    // start job it waits for may still set them.
    session_.reset();
}

std::filesystem::path my_ozu_app::data_folder() {
    auto folder = per_user_folder();
    std::filesystem::create_directories(folder);
    return folder;
}

void my_ozu_app::save_settings() {
    {
        // Held only while the structure is handed to the core, so that setters and getters in
        // other threads need not wait for the file write.
        std::lock_guard lock(configuration_mutex_);
        config_.store(configuration_);
    }
    config_.write_changed_files();
}

void my_ozu_app::set_last_session(const std::wstring& folder) {
    std::lock_guard lock(configuration_mutex_);
    configuration_.last_session = folder;
}

std::wstring my_ozu_app::last_session() {
    std::lock_guard lock(configuration_mutex_);
    return configuration_.last_session;
}

void my_ozu_app::set_last_hed_file(const std::wstring& file) {
    std::lock_guard lock(configuration_mutex_);
    configuration_.last_hed_file = file;
}

std::wstring my_ozu_app::last_hed_file() {
    std::lock_guard lock(configuration_mutex_);
    return configuration_.last_hed_file;
}

void my_ozu_app::set_last_lens_config(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard lock(configuration_mutex_);
    configuration_.last_lens_config = name;
}

std::string my_ozu_app::last_lens_config() {
    std::lock_guard lock(configuration_mutex_);
    return configuration_.last_lens_config;
}

// The session casts this number to its user mode enum when it is built, so renumbering that enum
// would change the meaning of settings already stored. The same holds for the hardware set-up
// below.
std::int32_t my_ozu_app::last_user_mode_type() {
    std::lock_guard lock(configuration_mutex_);
    return configuration_.last_user_mode_type;
}

void my_ozu_app::set_last_user_mode_type(std::int32_t type) {
    std::lock_guard lock(configuration_mutex_);
    configuration_.last_user_mode_type = type;
}

std::int32_t my_ozu_app::last_hardware_setup() {
    std::lock_guard lock(configuration_mutex_);
    return configuration_.last_hardware_setup;
}

void my_ozu_app::set_last_hardware_setup(std::int32_t setup) {
    std::lock_guard lock(configuration_mutex_);
    configuration_.last_hardware_setup = setup;
}

}  // namespace kelvora::my_ozu::application
