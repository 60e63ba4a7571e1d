#pragma once

// The one way OZU saves a whole file: the settings, the stored
// calibrations, experiment pictures, measurement information, result files,
// CSV exports and parameter files all go through `replace_file`, so that a
// full disk, a crash or a power cut during a save never costs the file that
// was there before.
//
// The content goes to a new file ".ozu-save-<pid>-<n>" in the target's folder
// (a name no loader looks for), is synced to the disk, and then renamed over
// the target: the target holds either its old bytes or all the new ones.
// The folder is synced after the rename, so that a save reported done (and a
// new file) survives a power cut; a failed folder sync fails the save,
// although the target then already holds the new bytes.
// - A path that is a symbolic link is written at the link's target; the link
//   stays a link.
// - An existing target keeps its permission bits and its group, so that a
//   folder shared by a group stays shared, and its owner where the process
//   may give it (as root). A group the process cannot give the new file
//   fails the save (EPERM, the target untouched), unless it is the process's
//   own. Other hard links of the target keep the old content.
// - An existing target this process may not open for writing is not
//   replaced, although the folder would allow it: the answer is the one
//   opening it for writing gives.
// - An existing target that is no regular file (a device such as /dev/null,
//   a pipe) takes the bytes directly: it holds no file to lose.
// - Missing folders are not created; the folder must allow new files.
// - On any failure the new file is removed again and the target is left as
//   it was. Leftover ".ozu-save-*" files come only from a process that died
//   while saving; the writer never removes a file it did not create, since
//   another process may still be writing it.
//
// The result is the reason of a failure (an errno value of the generic
// category), or an empty error code once the target holds the content.
// Callers turn it into the report their files always had. Any thread.

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::util {

[[nodiscard]] std::error_code replace_file(const std::filesystem::path& path, std::string_view content) noexcept;

// A new file at a name that nothing holds, written as replace_file writes
// (a new ".ozu-save-*" file, synced, then given the name, the folder
// synced): the name holds all of `content` or nothing. A name that is
// taken, by anything, a symbolic link that leads nowhere included, is never
// written, also when it is taken while the content is written: the result
// is then EEXIST. The new file gets exactly `permissions`. For copies that must not replace anything,
// such as the backup of an unreadable file.
[[nodiscard]] std::error_code create_new_file(const std::filesystem::path& path, std::string_view content,
                                              std::filesystem::perms permissions) noexcept;

// A copy of the regular file `source` at `target`, saved as replace_file
// saves (`replace`) or as create_new_file creates (a taken name is never
// written: EEXIST): a copy cut short never takes the name. The copy carries
// the source's last-write time; a new one gets exactly the source's
// permission bits, a replaced one keeps its own.
[[nodiscard]] std::error_code copy_file_whole(const std::filesystem::path& source, const std::filesystem::path& target,
                                              bool replace) noexcept;

// "could not write to <path>: <reason>": how a failed save is reported, so
// that the operator learns why (a full disk: "No space left on device").
std::string could_not_write_to(const std::filesystem::path& path, const std::error_code& error);

// Test seam: while an object of this class lives, every `replace_file`,
// `create_new_file` and `copy_file_whole` whose target's file name equals
// `file_name` (every one, when it is empty) fails as a full disk would: the
// first `bytes_before_failure` bytes reach the new file, then the write fails
// with `error` (a content shorter than that fails at the sync). The previous
// file stays; the caller sees `error`. One fault at a time for the whole process.
class scoped_file_write_failure : non_copyable {
public:
    explicit scoped_file_write_failure(std::size_t bytes_before_failure, std::string file_name = {},
                                       int error = ENOSPC);
    ~scoped_file_write_failure();

    // How many saves have failed through this fault so far.
    std::size_t failures() const;
};

// Test seam: while an object of this class lives, `after` runs on the saving
// thread each time a save of a file named `file_name` has given it its name
// and synced the folder, before the save returns: a test ends the process
// there to see what a crash at that moment leaves. One at a time.
class scoped_after_save : non_copyable {
public:
    scoped_after_save(std::string file_name, std::function<void()> after);
    ~scoped_after_save();
};

// Test seam: while an object of this class lives, the folder sync that ends
// every save whose target's file name equals `file_name` (every one, when it
// is empty) fails with `error`, after the new file has taken the name. One
// fault at a time for the whole process.
class scoped_folder_sync_failure : non_copyable {
public:
    explicit scoped_folder_sync_failure(std::string file_name = {}, int error = EIO);
    ~scoped_folder_sync_failure();

    // How many folder syncs have failed through this fault so far.
    std::size_t failures() const;
};

}  // namespace kelvora::kvostd::util
