#include "kvostd/util/filesystem.h"

#include <optional>
#include <system_error>

#include <boost/current_function.hpp>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::util {

void filesystem::copy_file(const std::filesystem::path& source, const std::filesystem::path& target, bool overwrite) {
    // The logger carries the signature the throw site records, so both lines
    // of a failure can be found under one name.
    const std::string logger = BOOST_CURRENT_FUNCTION;
    log(log_level::info, logger, "Copy from: " + source.string() + " to: " + target.string());
    try {
        const auto option = overwrite ? std::filesystem::copy_options::overwrite_existing
                                      : std::filesystem::copy_options::skip_existing;
        // Sessions pick the newest measurement file by its time: a copy keeps it.
        if (std::filesystem::copy_file(source, target, option))
            std::filesystem::last_write_time(target, std::filesystem::last_write_time(source));
    } catch (const std::filesystem::filesystem_error& e) {
        log(log_level::critical, logger, "Could not copy " + source.string() + " to " + target.string());
        log(log_level::critical, logger, e.what());
        KVO_THROW(e);
    }
}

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
