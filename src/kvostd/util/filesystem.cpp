#include "kvostd/util/filesystem.h"

#include <optional>
#include <system_error>

namespace kelvora::kvostd::util {

std::filesystem::path filesystem::latest_file_with_extension(const std::filesystem::path& folder,
                                                             const std::string& extension) {
    std::filesystem::path latest;
    std::optional<std::filesystem::file_time_type> latest_time;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->path().extension() != extension) continue;
        const auto time = std::filesystem::last_write_time(it->path());
        if (!latest_time || time > *latest_time) {
            latest = it->path();
            latest_time = time;
        }
    }
    return latest;
}

bool filesystem::is_not_local_drive(const std::filesystem::path& path) { return instance().drive_is_not_local(path); }

}  // namespace kelvora::kvostd::util
