#pragma once

// The application object: starts and stops the session and its first
// window, ends the event loop, and remembers the user's last choices (the
// fields of the application settings record, loaded at construction and
// stored at destruction by the implementation, and written earlier on
// request).
//
// The process entry owns the one object and calls it through these virtual
// operations only. The session exists from `start` until the application
// object is destroyed, and is destroyed with it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kvostd/app_framework/app_session.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::app_framework {

class app : public util::non_copyable {
public:
    virtual ~app() = default;

    // Creates the session and the first window.
    virtual void start() = 0;
    // Stops the session.
    virtual void stop() = 0;
    // Replaces the first window by a new one.
    virtual void restart() = 0;
    // Ends the event loop.
    virtual void quit() = 0;

    // The per-user data folder.
    virtual std::filesystem::path data_folder() = 0;

    // Stores the settings and writes every configuration file that holds
    // changes (the settings and the stored calibrations) now, while a
    // failure can still be shown; throws naming each file that could not be
    // written and why.
    virtual void save_settings() = 0;

    virtual void set_last_session(const std::wstring& folder) = 0;
    virtual std::wstring last_session() = 0;
    // The last scan-head calibration file.
    virtual void set_last_hed_file(const std::wstring& file) = 0;
    virtual std::wstring last_hed_file() = 0;
    virtual void set_last_lens_config(const std::string& name) = 0;
    virtual std::string last_lens_config() = 0;
    virtual std::int32_t last_user_mode_type() = 0;
    virtual void set_last_user_mode_type(std::int32_t type) = 0;
    virtual std::int32_t last_hardware_setup() = 0;
    virtual void set_last_hardware_setup(std::int32_t setup) = 0;

protected:
    std::unique_ptr<app_session> session_;
};

}  // namespace kelvora::kvostd::app_framework
