/*
 * Answers both questions with stat, which follows symbolic links, so a link is judged by its
 * target; the wide-path forms convert the path and hand over to the byte-path forms.
 */
#include "kvostdlib/util/FileStatus.h"

#include <sys/stat.h>

#include "kvostdlib/string/Utf8Conversion.h"

namespace kelvora {
namespace kvostdlib {
namespace util {

bool FileExists(const std::u16string& path) {
    return FileExists(string::ToUtf8(path));
}

bool FileExists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

bool IsFileWriteProtected(const std::u16string& path) {
    return IsFileWriteProtected(string::ToUtf8(path));
}

bool IsFileWriteProtected(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    // The mask is 0222: mode 0444 leaves 0 and counts as protected, 0644 leaves 0200 and does not.
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
