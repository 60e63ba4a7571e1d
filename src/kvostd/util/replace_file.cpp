#include "kvostd/util/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvora::kvostd::util {

namespace {

namespace fs = std::filesystem;

std::error_code errno_code() {
    return {errno, std::generic_category()};
}

struct injected_write_failure {
    std::size_t bytes_before_failure = 0;
    std::string file_name;
    int error = 0;
};

struct write_failure_seam {
    std::mutex mutex;
    std::optional<injected_write_failure> armed;
    std::atomic<std::size_t> failures{0};
};

write_failure_seam& write_failure() {
    static write_failure_seam instance;
    return instance;
}

std::optional<injected_write_failure> write_failure_for(const fs::path& path) {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    if (!s.armed || (!s.armed->file_name.empty() && s.armed->file_name != path.filename().string())) return {};
    return s.armed;
}

// The file a save replaces: the path itself, or the end of its chain of
// links (which need not exist yet).
std::error_code resolve_link_chain(fs::path& target) {
    // The kernel's own limit for a chain of links.
    constexpr int max_links = 40;
    for (int links = 0;; ++links) {
        struct stat entry {};
        if (::lstat(target.c_str(), &entry) != 0) return errno == ENOENT ? std::error_code{} : errno_code();
        if (!S_ISLNK(entry.st_mode)) return {};
        if (links == max_links) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        std::error_code error;
        const fs::path next = fs::read_symlink(target, error);
        if (error) return error;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

std::error_code write_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno_code();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// A device or a pipe holds no file that could be lost: it takes the bytes as
// they come, as it always did.
std::error_code write_into_device(const fs::path& target, std::string_view content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    std::error_code error = write_bytes(fd, content);
    if (::close(fd) != 0 && !error) error = errno_code();
    return error;
}

// A new file in `folder` with the given mode (less the umask); its name is
// one that no loader looks for, and never one that exists already, which may
// be another process's save in progress.
int create_save_file(const fs::path& folder, mode_t mode, fs::path& name) {
    static std::atomic<std::uint64_t> counter{0};
    const std::string prefix = ".ozu-save-" + std::to_string(::getpid()) + "-";
    for (;;) {
        name = folder / (prefix + std::to_string(counter++));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

// Writes `content` into a new save file beside `target`, synced, and names
// it in `temporary`; `path` is what the caller was asked to write, which the
// test seam matches. With `exact_mode` the file gets `mode` whatever the
// umask. On failure nothing is left.
std::error_code write_save_file(const fs::path& path, const fs::path& target, std::string_view content, mode_t mode,
                                bool exact_mode, fs::path& temporary) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int fd = create_save_file(folder, mode, temporary);
    if (fd < 0) return errno_code();

    std::error_code error;
    const std::optional<injected_write_failure> failure = write_failure_for(path);
    if (failure) {
        error = write_bytes(fd, content.substr(0, std::min(content.size(), failure->bytes_before_failure)));
        if (!error) error = {failure->error, std::generic_category()};
        ++write_failure().failures;
    } else {
        error = write_bytes(fd, content);
    }
    if (!error && exact_mode && ::fchmod(fd, mode) != 0) error = errno_code();
    if (!error && ::fsync(fd) != 0) error = errno_code();
    if (::close(fd) != 0 && !error) error = errno_code();
    if (error) ::unlink(temporary.c_str());
    return error;
}

std::error_code replace_through_save_file(const fs::path& path, std::string_view content) {
    fs::path target = path;
    if (const std::error_code error = resolve_link_chain(target)) return error;

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return errno_code();
    if (exists) {
        // Replacing needs only the folder's permission; the file's own must
        // still allow writing, as it did when files were written in place.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno_code();
        ::close(fd);
        if (!S_ISREG(existing.st_mode)) return write_into_device(target, content);
    }
    const mode_t mode = exists ? existing.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO) : 0666;

    fs::path temporary;
    // The umask may have taken bits from the new file that the target has.
    std::error_code error = write_save_file(path, target, content, mode, exists, temporary);
    if (error) return error;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno_code();
        ::unlink(temporary.c_str());
    }
    return error;
}

// The kernel refuses a taken name in the same step that gives the new one,
// so a file that appeared meanwhile is never replaced. The save file is gone
// afterwards either way.
std::error_code give_free_name(const fs::path& temporary, const fs::path& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
    std::error_code error = errno_code();
    // A file system without that kind of rename: a hard link is refused for
    // a taken name as well.
    if (error == std::errc::invalid_argument || error == std::errc::function_not_supported)
        error = ::link(temporary.c_str(), path.c_str()) == 0 ? std::error_code{} : errno_code();
    ::unlink(temporary.c_str());
    return error;
}

std::error_code create_through_save_file(const fs::path& path, std::string_view content, fs::perms permissions) {
    fs::path temporary;
    const mode_t mode = static_cast<mode_t>(permissions & fs::perms::all);
    if (const std::error_code error = write_save_file(path, path, content, mode, true, temporary)) return error;
    return give_free_name(temporary, path);
}

}  // namespace

std::error_code replace_file(const fs::path& path, std::string_view content) noexcept {
    try {
        return replace_through_save_file(path, content);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code create_new_file(const fs::path& path, std::string_view content, fs::perms permissions) noexcept {
    try {
        return create_through_save_file(path, content, permissions);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::string could_not_write_to(const fs::path& path, const std::error_code& error) {
    return "could not write to " + path.string() + ": " + error.message();
}

scoped_file_write_failure::scoped_file_write_failure(std::size_t bytes_before_failure, std::string file_name,
                                                     int error) {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    s.armed = injected_write_failure{bytes_before_failure, std::move(file_name), error};
    s.failures = 0;
}

scoped_file_write_failure::~scoped_file_write_failure() {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    s.armed.reset();
}

std::size_t scoped_file_write_failure::failures() const {
    return write_failure().failures;
}

}  // namespace kelvora::kvostd::util
