/*
 * Answers folder queries from the environment afresh at each call, caching nothing. Each
 * data-folder candidate passes through absolute_folder(), and a rejected one gives way to the next
 * source.
 */
#include "platform/linux/app_framework/app_file_path.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora::kvostd::app_framework {

std::unique_ptr<app_file_path> app_file_path::create() {
    return std::make_unique<kvolinux::app_framework::app_file_path>();
}

}  // namespace kelvora::kvostd::app_framework

namespace kelvora::kvolinux::app_framework {

namespace {

// An absolute folder without trailing separators; nothing for relative or
// empty texts.
std::optional<std::filesystem::path> absolute_folder(std::string_view text) {
    // The empty test guards front(). Below, the size test spares the root: "/data//" becomes
    // "/data", "///" becomes "/".
    if (text.empty() || text.front() != '/') return std::nullopt;
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return std::filesystem::path(std::string(text));
}

std::optional<std::filesystem::path> absolute_folder_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return absolute_folder(value);
}

}  // namespace

// Unlike the data folders, this one is checked: the standard call throws filesystem_error if it is
// no directory.
std::filesystem::path app_file_path::temp_directory() { return std::filesystem::temp_directory_path(); }

std::filesystem::path app_file_path::local_app_data_directory() {
    if (auto data_home = absolute_folder_from_env("XDG_DATA_HOME")) return *data_home;
    if (auto home = absolute_folder_from_env("HOME")) return *home / ".local" / "share";
    return {};
}

std::filesystem::path app_file_path::program_data_directory() {
    if (const char* dirs = std::getenv("XDG_DATA_DIRS")) {
        std::string_view rest(dirs);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            // With "share::/opt/x/", "share" and the empty entry are skipped and "/opt/x" is
            // returned. Without a colon, substr() takes the whole rest.
            if (auto folder = absolute_folder(rest.substr(0, colon))) return *folder;
            // Without this stop npos + 1 would wrap to 0, remove nothing and loop forever.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return "/usr/local/share";
}

}  // namespace kelvora::kvolinux::app_framework
