#include "kvostdlib/util/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <streambuf>
#include <utility>

#include <boost/throw_exception.hpp>

#include "kvostdlib/util/FileStatus.h"
#include "kvostdlib/util/KVOFileException.h"

namespace kelvora::kvostdlib::util {

namespace {

struct SaveFailure {
    std::uint64_t bytes_before_failure;
    int error;
};

struct SaveFailureSeam {
    std::mutex mutex;
    std::optional<SaveFailure> armed;
    std::optional<int> folder_sync_error;
};

SaveFailureSeam& SaveFailures() {
    static SaveFailureSeam seam;
    return seam;
}

std::optional<SaveFailure> ArmedSaveFailure() {
    SaveFailureSeam& seam = SaveFailures();
    const std::lock_guard<std::mutex> lock(seam.mutex);
    return seam.armed;
}

std::optional<int> ArmedFolderSyncFailure() {
    SaveFailureSeam& seam = SaveFailures();
    const std::lock_guard<std::mutex> lock(seam.mutex);
    return seam.folder_sync_error;
}

// Writes through a buffer of its own into a descriptor it does not own, so
// that the test seam can cut a save short after any byte.
class SaveFileBuffer : public std::streambuf {
public:
    SaveFileBuffer(int fd, std::optional<SaveFailure> failure) : fd_(fd), failure_(failure) {
        setp(buffer_, buffer_ + sizeof buffer_);
    }

    // Writes out what is buffered; false (errno set) when the file refuses.
    bool Drain() {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof buffer_);
        return WriteOut(buffer_, size);
    }

    // After the last byte: a failure armed for more bytes than the file has
    // strikes now, as a full disk may only show at the sync.
    bool Finish() {
        if (!Drain()) return false;
        if (!failure_) return true;
        errno = failure_->error;
        return false;
    }

protected:
    int_type overflow(int_type ch) override {
        if (!Drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const std::size_t size = static_cast<std::size_t>(count);
        if (size > static_cast<std::size_t>(epptr() - pptr())) {
            if (!Drain()) return 0;
            // A block as large as the buffer goes straight to the file.
            if (size >= sizeof buffer_) return WriteOut(data, size) ? count : 0;
        }
        std::memcpy(pptr(), data, size);
        pbump(static_cast<int>(size));
        return count;
    }

    int sync() override { return Drain() ? 0 : -1; }

private:
    bool WriteOut(const char* data, std::size_t size) {
        std::size_t allowed = size;
        if (failure_) allowed = std::min<std::uint64_t>(size, failure_->bytes_before_failure - written_);
        for (std::size_t done = 0; done < allowed;) {
            const ssize_t result = ::write(fd_, data + done, allowed - done);
            if (result < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(result);
        }
        written_ += allowed;
        if (allowed == size) return true;
        errno = failure_->error;
        return false;
    }

    int fd_;
    std::optional<SaveFailure> failure_;
    std::uint64_t written_ = 0;
    char buffer_[4096];
};

// The file a save replaces: the path itself, or the end of its chain of
// links (which need not exist yet). Throws the open failure for `path`.
std::string ResolveLinkChain(const std::string& path) {
    // The kernel's own limit for a chain of links.
    constexpr int kMaxLinks = 40;
    std::string target = path;
    for (int links = 0;; ++links) {
        struct stat entry;
        if (::lstat(target.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return target;
        if (links == kMaxLinks) BOOST_THROW_EXCEPTION(MakeFileOpenException(path, ELOOP));
        std::string next(static_cast<std::size_t>(entry.st_size > 0 ? entry.st_size : 256), '\0');
        for (;;) {
            const ssize_t length = ::readlink(target.c_str(), next.data(), next.size());
            if (length < 0) BOOST_THROW_EXCEPTION(MakeFileOpenException(path, errno));
            if (static_cast<std::size_t>(length) < next.size()) {
                next.resize(static_cast<std::size_t>(length));
                break;
            }
            next.resize(next.size() * 2);  // changed meanwhile
        }
        const std::size_t slash = target.find_last_of('/');
        target = next.front() == '/' || slash == std::string::npos ? next : target.substr(0, slash + 1) + next;
    }
}

// The folder a path names its file in, for a new file beside it: a rename
// across file systems would fail.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates a new empty file in `folder` with `mode` less the umask, under a
// name that exists nowhere yet (one that does may be another process's save
// in progress). Throws the open failure for `path`.
std::pair<int, std::string> CreateFileBeside(const std::string& folder, mode_t mode, const std::string& path) {
    static std::atomic<std::uint64_t> counter{0};
    for (;;) {
        std::string name = folder + "/.kvd-save-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) return {fd, std::move(name)};
        const int error = errno;
        if (error == EEXIST) continue;
        BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
    }
}

// A folder shared by a group stays shared: the new file takes the replaced
// one's group, and its owner where this process may give it (root). A group
// that cannot be given back fails the save, unless it was the process's
// own. Throws the failure for `path`.
void TakeOwnerAndGroup(int fd, const struct stat& replaced, const std::string& path) {
    struct stat created;
    if (::fstat(fd, &created) != 0) {
        const int error = errno;
        BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
    }
    if (created.st_uid == replaced.st_uid && created.st_gid == replaced.st_gid) return;
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || created.st_gid == replaced.st_gid) return;
    if (::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0) return;
    const int error = errno;
    if (replaced.st_gid != ::getegid()) BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
}

// The rename lives in the folder: until the folder is synced, a power cut
// can bring back the previous file, or lose a new one, after a save that
// succeeded. Throws the failure for `path`.
void SyncFolder(const std::string& folder, const std::string& path) {
    if (const std::optional<int> error = ArmedFolderSyncFailure())
        BOOST_THROW_EXCEPTION(MakeFileOpenException(path, *error));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
    }
    // A file system that cannot sync a folder says so with EINVAL.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0 && error != EINVAL) BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
}

}  // namespace

void ReplaceFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
    const std::string target = ResolveLinkChain(path);

    // A target marked read-only, or one this process may not write, stays
    // untouched, although the folder would let a new file replace it. The
    // read-only mark holds for root too, with the report a non-root writer
    // gets; otherwise the report carries what opening it for writing says.
    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && IsFileWriteProtected(target)) BOOST_THROW_EXCEPTION(MakeFileOpenException(path, EACCES));
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        const int error = errno;
        if (fd < 0) BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
        ::close(fd);  // writable for this process after all
    }

    const mode_t mode = exists ? existing.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO) : mode_t{0666};
    auto [fd, temporary] = CreateFileBeside(FolderOf(target), mode, path);
    try {
        if (exists) TakeOwnerAndGroup(fd, existing, path);
        SaveFileBuffer buffer(fd, ArmedSaveFailure());
        std::ostream stream(&buffer);
        stream.exceptions(std::ios::failbit | std::ios::badbit);
        write(stream);

        stream.flush();
        // The umask may have taken bits from the new file that the target has.
        if (!buffer.Finish() || (exists && ::fchmod(fd, mode) != 0) || ::fsync(fd) != 0) {
            stream.setstate(std::ios::badbit);
        }
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) stream.setstate(std::ios::failbit);
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            const int error = errno;
            BOOST_THROW_EXCEPTION(MakeFileOpenException(path, error));
        }
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    SyncFolder(FolderOf(target), path);
}

CScopedFileWriteFailure::CScopedFileWriteFailure(std::uint64_t bytes_before_failure, int error) {
    SaveFailureSeam& seam = SaveFailures();
    const std::lock_guard<std::mutex> lock(seam.mutex);
    seam.armed = SaveFailure{bytes_before_failure, error};
}

CScopedFileWriteFailure::~CScopedFileWriteFailure() {
    SaveFailureSeam& seam = SaveFailures();
    const std::lock_guard<std::mutex> lock(seam.mutex);
    seam.armed.reset();
}

CScopedFolderSyncFailure::CScopedFolderSyncFailure(int error) {
    SaveFailureSeam& seam = SaveFailures();
    const std::lock_guard<std::mutex> lock(seam.mutex);
    seam.folder_sync_error = error;
}

CScopedFolderSyncFailure::~CScopedFolderSyncFailure() {
    SaveFailureSeam& seam = SaveFailures();
    const std::lock_guard<std::mutex> lock(seam.mutex);
    seam.folder_sync_error.reset();
}

}  // namespace kelvora::kvostdlib::util
