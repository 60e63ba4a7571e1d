/*
 * Answers whether a path lies on a local drive by asking statfs about the nearest ancestor that
 * exists, and provides the factory that creates this implementation for the shared interface.
 */
#include "platform/linux/util/filesystem.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <linux/magic.h>
#include <memory>
#include <string>
#include <system_error>

#include "platform/linux/util/file_system_locality.h"

namespace kelvora::kvostd::util {

std::unique_ptr<filesystem> filesystem::create() { return std::make_unique<kvolinux::util::filesystem>(); }

}  // namespace kelvora::kvostd::util

namespace kelvora::kvolinux::util {

namespace {

// Empty when the path cannot be examined or its device is not listed, which makes a FUSE mount
// count as not local.
std::string mount_type_of(const std::filesystem::path& existing) {
    struct stat st {};
    if (::stat(existing.c_str(), &st) != 0) return {};
    std::ifstream mountinfo("/proc/self/mountinfo");
    return mount_type_of_device(mountinfo, major(st.st_dev), minor(st.st_dev));
}

}  // namespace

bool filesystem::drive_is_not_local(const std::filesystem::path& path) {
    std::error_code ec;
    // The path is made absolute so that climbing through its parents ends at the root.
    auto existing = path.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(path, ec);
    if (ec) return true;
    struct statfs info {};
    while (::statfs(existing.c_str(), &info) != 0) {
        // Only a missing part of the path is a reason to climb: "/data/new/run" goes to
        // "/data/new" and then "/data". At the root no relative part is left, so the loop cannot
        // run forever.
        if ((errno != ENOENT && errno != ENOTDIR) || !existing.has_relative_path()) return true;
        existing = existing.parent_path();
    }
    if (static_cast<std::uint32_t>(info.f_type) == FUSE_SUPER_MAGIC)
        return file_system_is_not_local(info.f_type, mount_type_of(existing));
    return file_system_is_not_local(info.f_type);
}

}  // namespace kelvora::kvolinux::util
