/*
 * Copies a file with every outcome that matters logged, compares a possibly shortened copy with
 * its source, and finds the newest file of one extension in a folder. The local-drive question is
 * passed on to the platform object behind `instance()`. A failed copy is logged and thrown,
 * whereas the comparison answers false when a file cannot be read.
 */
#include "kvostd/util/filesystem.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/current_function.hpp>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/replace_file.h"

namespace kelvora::kvostd::util {

void filesystem::copy_file(const std::filesystem::path& source, const std::filesystem::path& target, bool overwrite) {
    // The logger carries the signature the throw site records, so both lines
    // of a failure can be found under one name.
    const std::string logger = BOOST_CURRENT_FUNCTION;
    log(log_level::info, logger, "Copy from: " + source.string() + " to: " + target.string());
    try {
        std::error_code error;
        // A file copied onto itself is an error even with `overwrite` false, so it is caught here:
        // further down, file_exists would pass for a target to be left alone. When the target does
        // not exist yet, `error` may be set, but the copy's result replaces it.
        if (std::filesystem::equivalent(source, target, error))
            throw std::filesystem::filesystem_error("cannot copy file", source, target,
                                                    std::make_error_code(std::errc::file_exists));
        // Through a new file that takes the name only once it is whole: a
        // copy cut short (a full disk) never stands in for the file.
        error = copy_file_whole(source, target, overwrite);
        if (error == std::errc::file_exists && !overwrite) return;
        if (error) throw std::filesystem::filesystem_error("cannot copy file", source, target, error);
    } catch (const std::filesystem::filesystem_error& e) {
        log(log_level::critical, logger, "Could not copy " + source.string() + " to " + target.string());
        log(log_level::critical, logger, e.what());
        KVO_THROW(e);
    }
}

bool filesystem::is_cut_short_copy(const std::filesystem::path& copy, const std::filesystem::path& source) {
    std::error_code error;
    const auto copy_size = std::filesystem::file_size(copy, error);
    if (error) return false;
    const auto source_size = std::filesystem::file_size(source, error);
    // Equal sizes give false without reading either file. An empty copy of a non-empty source
    // gives true, since the loop then has nothing to compare.
    if (error || copy_size >= source_size) return false;
    std::ifstream copied(copy, std::ios::binary);
    std::ifstream original(source, std::ios::binary);
    std::vector<char> a(1 << 16), b(1 << 16);
    for (std::uintmax_t left = copy_size; left > 0;) {
        // The last chunk is only what remains: a copy of 100000 bytes is compared as 65536 and
        // then 34464.
        const auto chunk = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, a.size()));
        if (!copied.read(a.data(), chunk) || !original.read(b.data(), chunk)) return false;
        if (!std::equal(a.begin(), a.begin() + chunk, b.begin())) return false;
        left -= static_cast<std::uintmax_t>(chunk);
    }
    return true;
}

std::filesystem::path filesystem::latest_file_with_extension(const std::filesystem::path& folder,
                                                             const std::string& extension) {
    std::filesystem::path latest;
    std::optional<std::filesystem::file_time_type> latest_time;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so an entry whose type cannot be read is skipped without ending
        // the walk.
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
