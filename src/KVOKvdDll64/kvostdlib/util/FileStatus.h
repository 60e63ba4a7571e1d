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

// True when the path exists and has no write permission bit for anyone: the
// read-only attribute of the design's platform, which holds for every user.
// Read from the bits, not asked of the system: a root process may write a
// 0444 file, and would replace what the owner marked read-only.
bool IsFileWriteProtected(const std::u16string& path);
bool IsFileWriteProtected(const std::string& path);

}  // namespace util
}  // namespace kvostdlib
}  // namespace kelvora
