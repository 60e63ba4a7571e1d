#pragma once

// File-status queries asked before a file is written. Paths are either the
// header store's wide paths, looked up as their UTF-8 form, or byte paths as
// a caller passed them, looked up by exactly those bytes (a name that is not
// valid UTF-8 would not survive the trip through UTF-16). Neither query
// fails: a path that cannot be examined counts as absent and not protected.

#include <string>

namespace kelvora {
namespace kvostdlib {
namespace util {

// True when the file system has a status for the path.
bool FileExists(const std::u16string& path);
bool FileExists(const std::string& path);

// True when the path exists and this process may not write it. Asked of the
// system (access with W_OK) rather than read from the permission bits: the
// owner's own 0644 file is writable, and a root process may write a 0444 one.
bool IsFileWriteProtected(const std::u16string& path);
bool IsFileWriteProtected(const std::string& path);

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
