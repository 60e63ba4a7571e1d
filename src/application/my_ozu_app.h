#pragma once

// The program's application object without its Qt half: the per-user
// settings (last session folder, scan-head calibration file, lens
// configuration, user mode and hardware set-up) and the per-user data
// folder. The settings are loaded from the section "my_ozu_configuration"
// of the configuration core when the object is built, and stored back when
// it goes (and by save_settings); the setters change only this object.
//
// start, stop, restart and quit do nothing here: the Qt application object
// derived from this one gives them their meaning.
//
// The session's start job sets the settings from a thread of its own while
// the GUI thread reads them, so one mutex guards them.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "kvostd/app_framework/app.h"
#include "kvostd/config/my_ozu_configuration_v1.h"

namespace kelvora::kvostd::core {
class core_config;
}

namespace kelvora::my_ozu::application {

class my_ozu_app : public kvostd::app_framework::app {
public:
    // Over the process-wide configuration core.
    my_ozu_app();
    // Over the given configuration core, which must outlive this object.
    explicit my_ozu_app(kvostd::core::core_config& config);
    // Stores the settings (a failure is logged), then destroys the session.
    ~my_ozu_app() override;

    void start() override {}
    void stop() override {}
    void restart() override {}
    void quit() override {}

    // "kelvora/OZU" in the per-user application-data folder, created when
    // missing; throws when it cannot be created or there is no such folder.
    std::filesystem::path data_folder() override;
    // Stores the settings in the configuration core and has it write every
    // changed file; throws what that write throws.
    void save_settings() override;

    void set_last_session(const std::wstring& folder) override;
    std::wstring last_session() override;
    void set_last_hed_file(const std::wstring& file) override;
    std::wstring last_hed_file() override;
    // An empty name keeps the previous one.
    void set_last_lens_config(const std::string& name) override;
    std::string last_lens_config() override;
    std::int32_t last_user_mode_type() override;
    void set_last_user_mode_type(std::int32_t type) override;
    std::int32_t last_hardware_setup() override;
    void set_last_hardware_setup(std::int32_t setup) override;

private:
    kvostd::core::core_config& config_;
    std::mutex configuration_mutex_;
    kvostd::config::my_ozu_configuration_v1 configuration_;
};

}  // namespace kelvora::my_ozu::application
