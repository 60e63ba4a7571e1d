/*
 * Checks that a file is copied to the first free backup name beside it, and that nothing already
 * there is replaced. Each case fills a fresh folder, makes the backup and compares names, bytes
 * and permissions with a snapshot taken before the call. Failures, including a simulated full
 * disk, have to return an empty path with a fitting error and leave the folder as it was. The last
 * test covers the function that creates a file only under an unused name.
 */
#include "kvostd/util/keep_backup_copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvostd/util/replace_file.h"
#include "support/interrupted_save.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace util = kelvora::kvostd::util;
using ozu_test::names_in;

// A file that could not be parsed, with a byte no text file holds.
const std::string kept_bytes = std::string("<cameras_config><lenses>\0\xff", 26);

void write_bytes_to(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of each regular file directly in the folder, by name.
std::map<std::string, std::string> regular_files_in(const fs::path& folder) {
    // is_regular_file() follows links, so links are excluded separately. The map is sorted, which
    // makes two snapshots comparable whatever the listing order.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().filename().string()] = ozu_test::read_file(entry.path());
    return files;
}

struct backup_case {
    const char* what;
    // What the folder holds beside "lens.xml" before the backup is made.
    std::function<void(const fs::path& dir)> before;
    // The backup's name, or empty when none can be made.
    std::string backup;
    // The complete listing, "lens.xml" included, so a leftover temporary file fails the case too.
    std::set<std::string> names_after;
};

// Backups never replace what holds a backup name, and a file that is
// unreadable again with the same bytes is kept once.
TEST(KeepBackupCopy, TakesTheFirstFreeBackupNameOrTheBackupThatHoldsTheSameBytes) {
    // Names are tried as .bak, .bak1, .bak2 and so on. In the third case .bak holds other bytes
    // and .bak1 the same ones, so .bak1 is returned and no .bak2 appears.
    const std::vector<backup_case> cases = {
        {"nothing taken", [](const fs::path&) {}, "lens.xml.bak", {"lens.xml", "lens.xml.bak"}},
        {"an older backup of other bytes",
         [](const fs::path& dir) { write_bytes_to(dir / "lens.xml.bak", "older"); },
         "lens.xml.bak1",
         {"lens.xml", "lens.xml.bak", "lens.xml.bak1"}},
        {"a backup of the same bytes from an earlier start",
         [](const fs::path& dir) {
             write_bytes_to(dir / "lens.xml.bak", "older");
             write_bytes_to(dir / "lens.xml.bak1", kept_bytes);
         },
         "lens.xml.bak1",
         {"lens.xml", "lens.xml.bak", "lens.xml.bak1"}},
        {"a link that leads nowhere and a folder",
         [](const fs::path& dir) {
             // fs::exists() follows the link and says no here, so a check through it would take
             // the name for free.
             fs::create_symlink("nowhere", dir / "lens.xml.bak");
             fs::create_directory(dir / "lens.xml.bak1");
         },
         "lens.xml.bak2",
         {"lens.xml", "lens.xml.bak", "lens.xml.bak1", "lens.xml.bak2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ozu_test::temp_dir dir;
        // The content was built with an explicit length of 26, since its zero byte would otherwise
        // end the string early.
        write_bytes_to(dir / "lens.xml", kept_bytes);
        // Narrower than the usual default for new files, so a backup that did not take over the
        // bits would show.
        fs::permissions(dir / "lens.xml", fs::perms(0600));
        c.before(dir.path());
        // Has to be taken before the call, as it tells a reused backup from a new one and shows
        // what must stay untouched.
        const auto held_before = regular_files_in(dir.path());
        std::error_code error;
        const fs::path backup = util::keep_backup_copy(dir / "lens.xml", error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(backup, dir / c.backup);
        EXPECT_EQ(ozu_test::read_file(backup), kept_bytes);
        // A backup made now has the file's permission bits.
        if (held_before.count(c.backup) == 0) {
            EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0600));
        }
        EXPECT_EQ(ozu_test::read_file(dir / "lens.xml"), kept_bytes);
        EXPECT_EQ(names_in(dir.path()), c.names_after);
        auto held_after = regular_files_in(dir.path());
        // The backup is the one permitted difference. It is removed from both snapshots because a
        // reused one is in both and a new one only in the later.
        held_after.erase(c.backup);
        auto untouched = held_before;
        untouched.erase(c.backup);
        EXPECT_EQ(held_after, untouched);
        // The snapshots leave links out, so the link is checked here: it must still be a link with
        // its old target.
        if (fs::is_symlink(dir / "lens.xml.bak")) {
            EXPECT_EQ(fs::read_symlink(dir / "lens.xml.bak"), "nowhere");
        }
    }
}

TEST(KeepBackupCopy, WhatCannotBeKeptLeavesNoBackupAndSaysWhy) {
    ozu_test::temp_dir dir;
    fs::create_directory(dir / "folder.xml");
    write_bytes_to(dir / "lens.xml", kept_bytes);
    // The two links point at each other, so resolving either never ends and the system reports too
    // many levels.
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    // Compared at the end of the test, after all failures, so one stray file from any of them is
    // noticed.
    const std::set<std::string> before = names_in(dir.path());

    struct refused {
        fs::path file;
        std::errc error;
    };
    for (const auto& c : {refused{dir / "folder.xml", std::errc::is_a_directory},
                          refused{dir / "missing.xml", std::errc::no_such_file_or_directory},
                          refused{dir / "loop_a", std::errc::too_many_symbolic_link_levels}}) {
        std::error_code error;
        EXPECT_EQ(util::keep_backup_copy(c.file, error), fs::path()) << c.file;
        EXPECT_EQ(error, c.error) << c.file;
    }
    {
        // A full disk while copying: no part of a backup is left.
        const util::scoped_file_write_failure full_disk(5, "lens.xml.bak");
        std::error_code error;
        EXPECT_EQ(util::keep_backup_copy(dir / "lens.xml", error), fs::path());
        EXPECT_EQ(error, std::errc::no_space_on_device);
        // Shows that the simulated failure was really hit, and only once.
        EXPECT_EQ(full_disk.failures(), 1u);
    }
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(ozu_test::read_file(dir / "lens.xml"), kept_bytes);
}

// The writer under the backups: a new name only, whole or not at all.
TEST(CreateNewFile, WritesOnlyAtAFreeNameWithExactlyThePermissionsAsked) {
    ozu_test::temp_dir dir;
    write_bytes_to(dir / "taken", "old");
    fs::create_symlink("nowhere", dir / "dangling");

    EXPECT_EQ(util::create_new_file(dir / "taken", "new", fs::perms(0644)), std::errc::file_exists);
    // A link counts as taken even when it leads nowhere. The check on "nowhere" below shows that
    // nothing was written through it.
    EXPECT_EQ(util::create_new_file(dir / "dangling", "new", fs::perms(0644)), std::errc::file_exists);
    EXPECT_EQ(ozu_test::read_file(dir / "taken"), "old");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    // Success is an error code that tests false. The mode 0604 is a telling one: a umask of 027
    // applied to it would leave 0600.
    EXPECT_FALSE(util::create_new_file(dir / "fresh", "content", fs::perms(0604)));
    EXPECT_EQ(ozu_test::read_file(dir / "fresh"), "content");
    EXPECT_EQ(fs::status(dir / "fresh").permissions(), fs::perms(0604));
    // A missing parent folder is reported, not created.
    EXPECT_EQ(util::create_new_file(dir / "missing" / "file", "x", fs::perms(0644)),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dangling", "fresh", "taken"}));
}

}  // namespace
