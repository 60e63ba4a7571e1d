#pragma once

// How the library saves a whole file (a kvd file, an INI store): never in
// place, so that a full disk, a crash or a power cut during a save leaves the
// file that was there before.
//
// `ReplaceFile` hands `write` a stream over a new file ".kvd-save-<pid>-<n>"
// in the target's folder (a name no reader looks for), syncs it to the disk
// once `write` returns, and renames it over the target: the target holds
// either its old bytes or all the new ones. The folder is then synced, so
// that a save that succeeded, and a new file, survive a power cut; a failed
// folder sync fails the save (the target then holds the new bytes).
// - A path that is a symbolic link is saved at the link's target; the link
//   stays a link.
// - An existing target keeps its permission bits and its group, so that a
//   folder shared by a group stays shared, and its owner where the process
//   may give it (as root); other hard links keep the old content. A group
//   the process cannot give the new file fails the save ("Operation not
//   permitted", the target untouched), unless it is the process's own. A
//   target without any write permission bit is read-only for everyone, root
//   included, and one this process may not write is not replaced either,
//   although the folder would allow it.
// - Failures throw what a save always threw: CKVOFileOpenException (the
//   path as given, errno, "open") when the target may not be written, the new
//   file cannot be made or given the target's group, the rename fails, or
//   the folder cannot be synced; std::ios_base::failure when
//   writing, syncing or closing fails (the stream throws on failbit and
//   badbit); and whatever `write` throws. The new file is then removed and
//   the target is untouched. A leftover ".kvd-save-*" file comes only from a
//   process that died while saving; no save removes a file it did not make,
//   since another process may still be writing it.
//
// The stream writes through a 4096-byte buffer; `write` sets its locale.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "kvostdlib/util/noncopyable.h"

namespace kelvora::kvostdlib::util {

void ReplaceFile(const std::string& path, const std::function<void(std::ostream&)>& write);

// Test seam: while an object of this class lives, every save fails as on a
// full disk: the first `bytes_before_failure` bytes reach the new file, then
// the write fails with `error` (a file shorter than that fails at the sync).
class CScopedFileWriteFailure : private noncopyable_::noncopyable {
public:
    explicit CScopedFileWriteFailure(std::uint64_t bytes_before_failure, int error = ENOSPC);
    ~CScopedFileWriteFailure();
};

// Test seam: while an object of this class lives, the folder sync after
// every save fails with `error`, once the new file has taken the name.
class CScopedFolderSyncFailure : private noncopyable_::noncopyable {
public:
    explicit CScopedFolderSyncFailure(int error = EIO);
    ~CScopedFolderSyncFailure();
};

}  // namespace kelvora::kvostdlib::util
