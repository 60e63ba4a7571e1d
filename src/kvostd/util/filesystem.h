#pragma once

// File operations the session and the instrument widgets need beyond the
// standard library: a logged copy whose failure is reported, the newest file
// of one extension in a folder, and whether a path lies on a local drive
// (the platform-dependent part, reached through `instance()`).

#include <filesystem>
#include <memory>
#include <string>

#include "kvostd/util/platform_factory_base.h"

namespace kelvora::kvostd::util {

class filesystem : public platform_factory_base<filesystem> {
public:
    virtual ~filesystem() = default;

    // True unless the path lies on a local disk; a path whose drive cannot be
    // told counts as not local. Never throws.
    virtual bool drive_is_not_local(const std::filesystem::path& path) = 0;

    // Copies one file and gives the target the source's last-write time,
    // through a new file that takes the target's name only once it is whole
    // (replace_file.h: copy_file_whole). With `overwrite` false an existing
    // target is left alone without complaint. A failure (missing source, a
    // file onto itself, a refused copy, a full disk) logs two critical lines
    // and throws std::filesystem::filesystem_error; the target is then left
    // as it was.
    static void copy_file(const std::filesystem::path& source, const std::filesystem::path& target, bool overwrite);

    // True when `copy` is shorter than `source` and holds the source's first
    // bytes: a copy cut short, as copies made in place were left by a full
    // disk. False when either cannot be read.
    static bool is_cut_short_copy(const std::filesystem::path& copy, const std::filesystem::path& source);

    // The regular file directly in `folder` whose extension equals
    // `extension` (with its dot, case-sensitive) and whose last-write time is
    // latest; of equal times the first listed wins. Empty when there is none
    // or the folder cannot be read; an unreadable time of a matching file
    // throws std::filesystem::filesystem_error.
    static std::filesystem::path latest_file_with_extension(const std::filesystem::path& folder,
                                                            const std::string& extension);

    static bool is_not_local_drive(const std::filesystem::path& path);

    // Defined by the platform's unit.
    static std::unique_ptr<filesystem> create();
};

}  // namespace kelvora::kvostd::util
