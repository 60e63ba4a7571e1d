#include "kvostdlib/util/FileStatus.h"

#include <sys/stat.h>
#include <unistd.h>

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
    if (!FileExists(path)) return false;
    return ::access(path.c_str(), W_OK) != 0;
}

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
