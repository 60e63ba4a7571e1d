#pragma once

// Paths that name no file to read or to save over: a FIFO, a character or
// block device, a socket.
//
// Reading one would wait for a writer, run on without end or fail with no
// useful word; saving over one would rename a new file over the node and
// remove it (a device node of the system's own, for a process run as root).
// The library reads and saves regular files only; a folder keeps failing as
// the system says ("Is a directory").

#include <optional>
#include <string>

#include <sys/types.h>

namespace kelvora::kvostdlib::util {

// "a FIFO", "a character device", "a block device" or "a socket" for a file
// of that type (by its stat mode), else nothing.
std::optional<std::string> SpecialFileKind(mode_t mode);

// Before a save over `path`: throws CKVOFileOpenException carrying `path`
// and a reason ("it is a FIFO, not a regular file") when the path, its links
// followed, names a special file. A path that does not exist, or cannot be
// examined, passes: the save itself reports what is wrong with it.
void RequireNoSpecialFileAt(const std::string& path);

}  // namespace kelvora::kvostdlib::util
