/*
 * Keeps a copy of a file beside it under the first usable name: ".bak", then ".bak1", ".bak2" and
 * so on. The source is read whole into memory, and each taken name is compared with those bytes
 * before a new file is created. An existing backup with the same content is returned instead of
 * adding another, and one with different content is never overwritten.
 */
#include "kvostd/util/keep_backup_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kvostd/util/replace_file.h"

namespace kelvora::kvostd::util {

namespace {

namespace fs = std::filesystem;

std::error_code backup_errno() {
    return {errno, std::generic_category()};
}

std::error_code backup_read_bytes(const fs::path& file, std::string& bytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return backup_errno();
    std::error_code error;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (errno == EINTR) continue;
            error = backup_errno();
            break;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return error;
}

// The type and size from `entry` rule out most candidates without reading them. A backup that
// cannot be read counts as different, so the search moves to the next name.
bool backup_holds(const fs::path& backup, const struct stat& entry, const std::string& bytes) {
    if (!S_ISREG(entry.st_mode) || static_cast<std::size_t>(entry.st_size) != bytes.size()) return false;
    std::string held;
    return !backup_read_bytes(backup, held) && held == bytes;
}

fs::path keep_backup_copy_of(const fs::path& file, std::error_code& error) {
    struct stat source {};
    if (::stat(file.c_str(), &source) != 0) {
        error = backup_errno();
        return {};
    }
    if (!S_ISREG(source.st_mode)) {
        error = std::make_error_code(S_ISDIR(source.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
        return {};
    }
    std::string bytes;
    if ((error = backup_read_bytes(file, bytes))) return {};
    // Masks off the file type bits that st_mode also carries.
    const auto permissions = static_cast<fs::perms>(source.st_mode) & fs::perms::all;

    for (unsigned number = 0;; ++number) {
        fs::path backup = file;
        backup += number == 0 ? std::string(".bak") : ".bak" + std::to_string(number);
        struct stat taken {};
        // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
        if (::lstat(backup.c_str(), &taken) == 0) {
            if (backup_holds(backup, taken, bytes)) return backup;
            continue;
        }
        // Only a missing entry means the name is free; any other error ends the search, which
        // could otherwise go on without end.
        if (errno != ENOENT) {
            error = backup_errno();
            return {};
        }
        error = create_new_file(backup, bytes, permissions);
        if (!error) return backup;
        // Taken since it was looked at: the next name.
        if (error != std::errc::file_exists) return {};
        error.clear();
    }
}

}  // namespace

fs::path keep_backup_copy(const fs::path& file, std::error_code& error) noexcept {
    error.clear();
    try {
        return keep_backup_copy_of(file, error);
    } catch (...) {
        // An exception must not leave this noexcept function, so whatever was thrown is reported
        // as lack of memory.
        error = std::make_error_code(std::errc::not_enough_memory);
        return {};
    }
}

}  // namespace kelvora::kvostd::util
