#pragma once

// Linux drive test: `statfs` on the path, or on its nearest existing
// ancestor when the path does not exist yet (a folder about to be created),
// classified by file_system_locality.h. A failing `statfs` counts as not
// local.

#include <filesystem>

#include "kvostd/util/filesystem.h"

namespace kelvora::kvolinux::util {

class filesystem final : public kvostd::util::filesystem {
public:
    bool drive_is_not_local(const std::filesystem::path& path) override;
};

}  // namespace kelvora::kvolinux::util
