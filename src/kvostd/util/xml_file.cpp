#include "kvostd/util/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelvora::kvostd::util::detail {

void check_xml_file_parent(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code error;
    const auto status = std::filesystem::status(parent, error);
    if (error || !std::filesystem::exists(status))
        throw std::runtime_error("ERROR parent of path " + path.string() + " does not exist");
    if (!std::filesystem::is_directory(status))
        throw std::runtime_error("ERROR parent of path " + path.string() + " is not a directory");
}

namespace {

// Collects the document's text, so that it reaches the file in one write.
class string_writer : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

bool write_all(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// A new file beside the target, created with the target's permission bits
// (or the default ones for a new target); -1 when none can be made.
int create_temporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target;
        temporary += ".tmp" + std::to_string(seed());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return -1;
        }
        return fd;
    }
    return -1;
}

}  // namespace

// The document goes to a temporary file that replaces the target only once it
// is whole: a save that fails half-way must not destroy the stored file.
void save_xml_file(const pugi::xml_document& document, const std::filesystem::path& path) {
    const std::string failure = "ERROR could not write to " + path.string();
    // A link is written through: its target is replaced, the link stays.
    std::error_code error;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        target = std::filesystem::weakly_canonical(path, error);
        if (error) throw std::runtime_error(failure);
    }
    // Replacing a file needs only the folder's permission; the file's own
    // must still allow writing, as it did when the file was overwritten.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
        const int existing = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (existing < 0) throw std::runtime_error(failure);
        ::close(existing);
    }

    string_writer text;
    document.save(text, "\t", pugi::format_default, pugi::encoding_auto);
    std::filesystem::path temporary;
    const int fd = create_temporary(target, temporary);
    if (fd < 0) throw std::runtime_error(failure);
    const bool written = write_all(fd, text.text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error(failure);
    }
}

pugi::xml_node load_xml_file(pugi::xml_document& document, const std::filesystem::path& path,
                             const std::string& root_name) {
    if (!document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto))
        throw std::runtime_error("from_xml() failed to parse xml " + path.string());
    const pugi::xml_node root = document.child(root_name.c_str());
    if (!root) throw std::runtime_error("failed to parse xml missing tag " + root_name);
    return root;
}

}  // namespace kelvora::kvostd::util::detail
