#pragma once

// Keeps the bytes of a file that could not be read beside it, so that a
// settings file the program cannot use is never lost when defaults take its
// place or a save replaces it.
//
// The copy goes to the first of "<file name>.bak", "<file name>.bak1",
// "<file name>.bak2", ... that nothing holds, written as create_new_file
// writes (replace_file.h): whole or not at all, never over a name that is
// taken, with the file's permission bits. A backup from an earlier run that
// already holds exactly these bytes is the answer instead of a new copy, so
// a file that stays unreadable from one start to the next is kept once. A
// symbolic link is kept with its target's bytes.
//
// Returns the backup's path, or an empty path with the reason in `error`
// when the file is no regular file (a folder: is_a_directory) or cannot be
// read or copied (a folder that takes no new file, a full disk). Nothing is
// logged here: the caller knows what the file is. Any thread.

#include <filesystem>
#include <system_error>

namespace kelvora::kvostd::util {

[[nodiscard]] std::filesystem::path keep_backup_copy(const std::filesystem::path& file,
                                                     std::error_code& error) noexcept;

}  // namespace kelvora::kvostd::util
