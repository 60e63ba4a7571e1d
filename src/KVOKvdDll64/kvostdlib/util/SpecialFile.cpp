/*
 * Classifies a file by its stat mode and, ahead of a save, turns a special kind into an exception
 * whose reason names that kind.
 */
#include "kvostdlib/util/SpecialFile.h"

#include <sys/stat.h>

#include <boost/throw_exception.hpp>

#include "kvostdlib/util/ErrorInfo.h"
#include "kvostdlib/util/KVOFileException.h"

namespace kelvora::kvostdlib::util {

std::optional<std::string> SpecialFileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    // Regular files and folders both end here, so RequireNoSpecialFileAt lets a folder pass as
    // well.
    return std::nullopt;
}

void RequireNoSpecialFileAt(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return;
    if (const auto kind = SpecialFileKind(status.st_mode)) {
        BOOST_THROW_EXCEPTION(CKVOFileOpenException()
                              << tag_filename(path) << tag_reason("it is " + *kind + ", not a regular file"));
    }
}

}  // namespace kelvora::kvostdlib::util
