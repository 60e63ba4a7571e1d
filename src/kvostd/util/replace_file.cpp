#include "kvostd/util/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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

struct injected_sync_failure {
    std::string file_name;
    int error = 0;
};

struct write_failure_seam {
    std::mutex mutex;
    std::optional<injected_write_failure> armed;
    std::atomic<std::size_t> failures{0};
    std::optional<injected_sync_failure> sync_armed;
    std::atomic<std::size_t> sync_failures{0};
    std::optional<std::pair<std::string, std::function<void()>>> after_save;
};

write_failure_seam& write_failure() {
    static write_failure_seam instance;
    return instance;
}

bool seam_names(const std::string& file_name, const fs::path& path) {
    return file_name.empty() || file_name == path.filename().string();
}

std::optional<injected_write_failure> write_failure_for(const fs::path& path) {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    if (!s.armed || !seam_names(s.armed->file_name, path)) return {};
    return s.armed;
}

std::optional<injected_sync_failure> sync_failure_for(const fs::path& path) {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    if (!s.sync_armed || !seam_names(s.sync_armed->file_name, path)) return {};
    return s.sync_armed;
}

void run_after_save(const fs::path& path) {
    std::function<void()> after;
    {
        write_failure_seam& s = write_failure();
        const std::lock_guard lock(s.mutex);
        if (!s.after_save || s.after_save->first != path.filename().string()) return;
        after = s.after_save->second;
    }
    after();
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

fs::path folder_of(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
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

// Where a save's content goes: the new file, or a device. With a fault of
// the test seam armed, the bytes past its budget fail as on a full disk.
class save_output {
public:
    save_output(int fd, std::optional<injected_write_failure> failure) : fd_(fd), failure_(std::move(failure)) {}

    std::error_code write(std::string_view bytes) {
        if (!failure_) return write_bytes(fd_, bytes);
        const std::size_t allowed = std::min(bytes.size(), failure_->bytes_before_failure - written_);
        written_ += allowed;
        if (const std::error_code error = write_bytes(fd_, bytes.substr(0, allowed))) return error;
        return allowed < bytes.size() ? injected() : std::error_code{};
    }

    // A content shorter than the budget fails at the sync, as a full disk
    // may only show there.
    std::error_code finish() const { return failure_ ? injected() : std::error_code{}; }

    int fd() const { return fd_; }

private:
    std::error_code injected() const { return {failure_->error, std::generic_category()}; }

    int fd_;
    std::optional<injected_write_failure> failure_;
    std::size_t written_ = 0;
};

// Writes a save's content into the output it is given.
using content_writer = std::function<std::error_code(save_output&)>;

// A device or a pipe holds no file that could be lost: it takes the bytes as
// they come, as it always did.
std::error_code write_into_device(const fs::path& target, const content_writer& content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    save_output output(fd, std::nullopt);
    std::error_code error = content(output);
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

// A folder shared by a group stays shared: the new file takes the replaced
// one's group, and its owner where this process may give it (root). A group
// that cannot be given back fails the save, unless it was the process's
// own: the file would otherwise leave the group, and its members could no
// longer write it.
std::error_code take_owner_and_group(int fd, const struct stat& replaced) {
    struct stat created {};
    if (::fstat(fd, &created) != 0) return errno_code();
    if (created.st_uid == replaced.st_uid && created.st_gid == replaced.st_gid) return {};
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) == 0) return {};
    if (created.st_gid == replaced.st_gid) return {};
    if (::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0) return {};
    const std::error_code error = errno_code();
    return replaced.st_gid == ::getegid() ? std::error_code{} : error;
}

// What a new save file must look like beyond its content.
struct save_file_form {
    mode_t mode;
    // The mode whatever the umask says.
    bool exact_mode;
    // The file it replaces, whose owner and group go over; null for none.
    const struct stat* replaced;
};

// Writes the content into a new save file in `folder`, synced, and names it
// in `temporary`; `path` is what the caller was asked to write, which the
// test seam matches. On failure nothing is left.
std::error_code write_save_file(const fs::path& path, const fs::path& folder, const content_writer& content,
                                const save_file_form& form, fs::path& temporary) {
    const int fd = create_save_file(folder, form.mode, temporary);
    if (fd < 0) return errno_code();

    std::error_code error;
    if (form.replaced) error = take_owner_and_group(fd, *form.replaced);
    const std::optional<injected_write_failure> failure = write_failure_for(path);
    if (failure) ++write_failure().failures;
    save_output output(fd, failure);
    if (!error) error = content(output);
    if (!error) error = output.finish();
    if (!error && form.exact_mode && ::fchmod(fd, form.mode) != 0) error = errno_code();
    if (!error && ::fsync(fd) != 0) error = errno_code();
    if (::close(fd) != 0 && !error) error = errno_code();
    if (error) ::unlink(temporary.c_str());
    return error;
}

// A rename lives in the folder: until the folder is synced, a power cut can
// bring back the previous file, or lose a new one, although the save was
// reported done.
std::error_code sync_folder(const fs::path& path, const fs::path& folder) {
    if (const std::optional<injected_sync_failure> failure = sync_failure_for(path)) {
        ++write_failure().sync_failures;
        return {failure->error, std::generic_category()};
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    std::error_code error;
    // A file system that cannot sync a folder says so with EINVAL: there is
    // nothing more to be had from it.
    if (::fsync(fd) != 0 && errno != EINVAL) error = errno_code();
    ::close(fd);
    return error;
}

std::error_code replace_through_save_file(const fs::path& path, const content_writer& content,
                                          std::optional<mode_t> new_file_mode) {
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
    const mode_t mode = exists ? existing.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO) : new_file_mode.value_or(0666);
    const fs::path folder = folder_of(target);

    fs::path temporary;
    // The umask may have taken bits from the new file that the target has.
    const save_file_form form{mode, exists || new_file_mode.has_value(), exists ? &existing : nullptr};
    if (const std::error_code error = write_save_file(path, folder, content, form, temporary)) return error;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::error_code error = errno_code();
        ::unlink(temporary.c_str());
        return error;
    }
    if (const std::error_code error = sync_folder(path, folder)) return error;
    run_after_save(path);
    return {};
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

std::error_code create_through_save_file(const fs::path& path, const content_writer& content, mode_t mode) {
    fs::path temporary;
    const fs::path folder = folder_of(path);
    if (const std::error_code error = write_save_file(path, folder, content, {mode, true, nullptr}, temporary))
        return error;
    if (const std::error_code error = give_free_name(temporary, path)) return error;
    if (const std::error_code error = sync_folder(path, folder)) return error;
    run_after_save(path);
    return {};
}

content_writer bytes_of(std::string_view content) {
    return [content](save_output& output) { return output.write(content); };
}

// The source's bytes and last-write time; `source` is open for reading.
content_writer copy_of(int source, const struct stat& status) {
    return [source, &status](save_output& output) {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::read(source, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return errno_code();
            }
            if (got == 0) break;
            if (const std::error_code error = output.write({buffer.data(), static_cast<std::size_t>(got)}))
                return error;
        }
        // Sessions pick the newest measurement file by its time: a copy keeps it.
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        return ::futimens(output.fd(), times) == 0 ? std::error_code{} : errno_code();
    };
}

std::error_code copy_through_save_file(const fs::path& source, const fs::path& target, bool replace) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    std::error_code error;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno_code();
    } else if (!S_ISREG(status.st_mode)) {
        error = std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    } else {
        const mode_t mode = status.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
        error = replace ? replace_through_save_file(target, copy_of(fd, status), mode)
                        : create_through_save_file(target, copy_of(fd, status), mode);
    }
    ::close(fd);
    return error;
}

}  // namespace

std::error_code replace_file(const fs::path& path, std::string_view content) noexcept {
    try {
        return replace_through_save_file(path, bytes_of(content), std::nullopt);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code create_new_file(const fs::path& path, std::string_view content, fs::perms permissions) noexcept {
    try {
        return create_through_save_file(path, bytes_of(content), static_cast<mode_t>(permissions & fs::perms::all));
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code copy_file_whole(const fs::path& source, const fs::path& target, bool replace) noexcept {
    try {
        return copy_through_save_file(source, target, replace);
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

scoped_folder_sync_failure::scoped_folder_sync_failure(std::string file_name, int error) {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    s.sync_armed = injected_sync_failure{std::move(file_name), error};
    s.sync_failures = 0;
}

scoped_folder_sync_failure::~scoped_folder_sync_failure() {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    s.sync_armed.reset();
}

std::size_t scoped_folder_sync_failure::failures() const {
    return write_failure().sync_failures;
}

scoped_after_save::scoped_after_save(std::string file_name, std::function<void()> after) {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    s.after_save.emplace(std::move(file_name), std::move(after));
}

scoped_after_save::~scoped_after_save() {
    write_failure_seam& s = write_failure();
    const std::lock_guard lock(s.mutex);
    s.after_save.reset();
}

}  // namespace kelvora::kvostd::util
