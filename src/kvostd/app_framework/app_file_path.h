#pragma once

// The well-known folders of the platform: the temporary folder, the per-user
// application-data folder and the machine-wide data folder.
//
// The start-up and the application object build the per-user folder of OZU
// by appending exactly "kelvora" and then "OZU" to `user_data_directory()`.
// A folder the platform cannot supply comes back as an empty path (nothing is
// logged); only `temp_directory` throws, the standard library's file-system
// error, when the system's temporary path is no existing folder. The data
// folders never end in a separator.

#include <filesystem>
#include <memory>

#include "kvostd/util/platform_factory_base.h"

namespace kelvora::kvostd::app_framework {

class app_file_path : public util::platform_factory_base<app_file_path> {
public:
    virtual ~app_file_path() = default;

    virtual std::filesystem::path temp_directory() = 0;
    virtual std::filesystem::path local_app_data_directory() = 0;
    virtual std::filesystem::path program_data_directory() = 0;

    // The per-user local application-data folder.
    static std::filesystem::path user_data_directory();

    // Defined by the platform's unit.
    static std::unique_ptr<app_file_path> create();
};

}  // namespace kelvora::kvostd::app_framework
