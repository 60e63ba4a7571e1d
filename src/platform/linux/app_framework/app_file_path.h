#pragma once

// Linux form of the well-known folders, after the XDG base-directory rules:
// - per-user data: $XDG_DATA_HOME when it is an absolute path, else
//   $HOME/.local/share when HOME is absolute, else an empty path;
// - machine-wide data: the first absolute entry of $XDG_DATA_DIRS, else
//   "/usr/local/share";
// - temporary folder: the standard library's temporary-directory query.
// Relative values are ignored, as the XDG rules demand: a relative data
// folder would move with the working directory. Trailing separators are cut.

#include <filesystem>

#include "kvostd/app_framework/app_file_path.h"

namespace kelvora::kvolinux::app_framework {

class app_file_path final : public kvostd::app_framework::app_file_path {
public:
    std::filesystem::path temp_directory() override;
    std::filesystem::path local_app_data_directory() override;
    std::filesystem::path program_data_directory() override;
};

}  // namespace kelvora::kvolinux::app_framework
