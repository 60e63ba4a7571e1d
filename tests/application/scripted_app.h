/*
 * Keeps the application's remembered choices in memory: what the constructor or a setter stores,
 * the matching getter hands back, and nothing reaches the disk. Starting, stopping and restarting
 * have no effect, so code under test may ask for them at will. The data folder has no setter and
 * stays as constructed.
 */
#pragma once

// An application object for session tests: the last choices and the per-user
// folder are whatever the test sets, the setters store, and quit() and
// save_settings() are counted.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "kvostd/app_framework/app.h"
#include "kvostd/util/utf8.h"

namespace ozu_test {

class scripted_app final : public kelvora::kvostd::app_framework::app {
public:
    // The path goes through UTF-8 into a wide string because the folder is kept as std::wstring,
    // the form in which set_last_session() stores it too. Without a fourth argument the data
    // folder is an empty path.
    scripted_app(const std::filesystem::path& last_session, std::int32_t user_mode, std::int32_t hardware_setup,
                 std::filesystem::path data_folder = {})
        : data_folder_(std::move(data_folder)),
          last_session_(kelvora::kvostd::util::utf8_to_wide(kelvora::kvostd::util::path_to_utf8(last_session))),
          last_user_mode_type_(user_mode),
          last_hardware_setup_(hardware_setup) {}

    void start() override {}
    void stop() override {}
    void restart() override {}
    void quit() override { ++quit_calls; }
    std::filesystem::path data_folder() override { return data_folder_; }
    void save_settings() override { ++save_settings_calls; }
    void set_last_session(const std::wstring& folder) override { last_session_ = folder; }
    std::wstring last_session() override { return last_session_; }
    void set_last_hed_file(const std::wstring& file) override { last_hed_file_ = file; }
    std::wstring last_hed_file() override { return last_hed_file_; }
    void set_last_lens_config(const std::string& name) override { last_lens_config_ = name; }
    std::string last_lens_config() override { return last_lens_config_; }
    std::int32_t last_user_mode_type() override { return last_user_mode_type_; }
    void set_last_user_mode_type(std::int32_t type) override { last_user_mode_type_ = type; }
    std::int32_t last_hardware_setup() override { return last_hardware_setup_; }
    void set_last_hardware_setup(std::int32_t setup) override { last_hardware_setup_ = setup; }

    // Atomic, so that a session may raise a count on one thread while the test polls it on
    // another. The strings and integers below have no lock: threads that share them must be
    // ordered by other means.
    std::atomic<int> quit_calls{0};
    std::atomic<int> save_settings_calls{0};

private:
    const std::filesystem::path data_folder_;
    std::wstring last_session_;
    std::wstring last_hed_file_;
    std::string last_lens_config_;
    std::int32_t last_user_mode_type_;
    std::int32_t last_hardware_setup_;
};

}  // namespace ozu_test
