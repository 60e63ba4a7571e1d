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
// - A path that is a symbolic link is written at the link's target; the link
//   stays a link.
// - An existing target keeps its permission bits. Renaming keeps neither its
//   owner (the new file belongs to the writer) nor its other hard links
//   (they keep the old content).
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
#include <string>
#include <string_view>
#include <system_error>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::util {

[[nodiscard]] std::error_code replace_file(const std::filesystem::path& path, std::string_view content) noexcept;

// A new file at a name that nothing holds, written as replace_file writes
// (a new ".ozu-save-*" file, synced, then given the name): the name holds
// all of `content` or nothing. A name that is taken, by anything, a symbolic
// link that leads nowhere included, is never written, also when it is taken
// while the content is written: the result is then EEXIST. The new file
// gets exactly `permissions`. For copies that must not replace anything,
// such as the backup of an unreadable file.
[[nodiscard]] std::error_code create_new_file(const std::filesystem::path& path, std::string_view content,
                                              std::filesystem::perms permissions) noexcept;

// "could not write to <path>: <reason>": how a failed save is reported, so
// that the operator learns why (a full disk: "No space left on device").
std::string could_not_write_to(const std::filesystem::path& path, const std::error_code& error);

// Test seam: while an object of this class lives, every `replace_file` and
// `create_new_file` whose target's file name equals `file_name` (every one,
// when it is empty) fails as a full disk would: the first
// `bytes_before_failure` bytes reach the new file, then the write fails with
// `error` (a content shorter than that fails at the sync). The previous file
// stays; the caller sees `error`. One fault at a time for the whole process.
class scoped_file_write_failure : non_copyable {
public:
    explicit scoped_file_write_failure(std::size_t bytes_before_failure, std::string file_name = {},
                                       int error = ENOSPC);
    ~scoped_file_write_failure();

    // How many saves have failed through this fault so far.
    std::size_t failures() const;
};

}  // namespace kelvora::kvostd::util
