#include "kvostd/util/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/interrupted_save.h"
#include "support/read_file.h"
#include "support/shared_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace util = kelvora::kvostd::util;
using ozu_test::names_in;

TEST(ReplaceFile, WritesAtTheEndOfAChainOfLinksAndCreatesTheFileADanglingLinkNames) {
    ozu_test::temp_dir dir;
    fs::create_directory(dir / "data");
    std::ofstream(dir / "data" / "file") << "old";
    fs::create_symlink("data/file", dir / "inner");
    fs::create_symlink(dir / "inner", dir / "outer");  // an absolute link to a relative one
    fs::create_symlink("data/later", dir / "dangling");

    EXPECT_FALSE(util::replace_file(dir / "outer", "new"));
    EXPECT_FALSE(util::replace_file(dir / "dangling", "made"));
    EXPECT_EQ(ozu_test::read_file(dir / "data" / "file"), "new");
    EXPECT_EQ(ozu_test::read_file(dir / "data" / "later"), "made");
    for (const char* link : {"inner", "outer", "dangling"}) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_EQ(names_in(dir / "data"), (std::set<std::string>{"file", "later"}));

    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    EXPECT_EQ(util::replace_file(dir / "loop_a", "x"), std::errc::too_many_symbolic_link_levels);
}

// What may not or cannot be replaced stays as it is, with the reason the
// system gives, and nothing is left beside it.
TEST(ReplaceFile, RefusedTargetsStayAsTheyWere) {
    ozu_test::temp_dir dir;
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "read_only") << "kept";
    fs::permissions(dir / "read_only", fs::perms::owner_read);
    std::ofstream(dir / "plain") << "plain";

    struct refused {
        fs::path path;
        std::errc error;
    };
    std::vector<refused> cases = {
        {dir / "folder", std::errc::is_a_directory},
        {dir / "missing" / "file", std::errc::no_such_file_or_directory},
        {dir / "plain" / "file", std::errc::not_a_directory},
    };
    if (::geteuid() != 0) cases.push_back({dir / "read_only", std::errc::permission_denied});  // root writes it
    for (const auto& c : cases) EXPECT_EQ(util::replace_file(c.path, "new"), c.error) << c.path;
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(ozu_test::read_file(dir / "read_only"), "kept");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "plain", "read_only"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(ReplaceFile, ANewFileFollowsTheUmaskAndADeviceTakesTheBytesAsItAlwaysDid) {
    ozu_test::temp_dir dir;
    const mode_t previous_mask = ::umask(027);
    const std::error_code created = util::replace_file(dir / "new.csv", "1,2\n");
    ::umask(previous_mask);
    EXPECT_FALSE(created);
    EXPECT_EQ(fs::status(dir / "new.csv").permissions(), fs::perms(0640));
    EXPECT_EQ(ozu_test::read_file(dir / "new.csv"), "1,2\n");

    EXPECT_FALSE(util::replace_file("/dev/null", "discarded"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// The test seam fails only the saves of the file it names, and counts them.
TEST(ReplaceFile, AnInjectedFailureStrikesOnlyTheFileItNames) {
    ozu_test::temp_dir dir;
    std::ofstream(dir / "a.xml") << "a";
    const util::scoped_file_write_failure full_disk(1, "a.xml", EIO);
    EXPECT_EQ(util::replace_file(dir / "a.xml", "longer"), std::errc::io_error);
    EXPECT_FALSE(util::replace_file(dir / "b.xml", "b"));
    EXPECT_EQ(util::replace_file(dir / "a.xml", ""), std::errc::io_error);  // at the sync
    EXPECT_EQ(full_disk.failures(), 2u);
    EXPECT_EQ(ozu_test::read_file(dir / "a.xml"), "a");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.xml", "b.xml"}));
}

// A file of a folder that a group shares keeps its group when it is
// replaced, and its owner where the saver may give it (root), whichever way
// it is saved: the group's other members can still write it.
TEST(ReplaceFile, AReplacedFileKeepsItsGroupAndWhereItMayItsOwner) {
    const std::optional<gid_t> group = ozu_test::second_group();
    if (!group) GTEST_SKIP() << "this user has no second group to give a file, and only root may give another";
    const uid_t owner = ::geteuid() == 0 ? ozu_test::nobody_user : ::geteuid();
    ozu_test::temp_dir dir;
    const fs::path source = dir / "source.kvd";
    std::ofstream(source) << "copied";
    const struct {
        const char* name;
        std::function<std::error_code(const fs::path&)> save;
    } ways[] = {
        {"replaced", [](const fs::path& file) { return util::replace_file(file, "new"); }},
        {"copied over", [&](const fs::path& file) { return util::copy_file_whole(source, file, true); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const fs::path file = dir / "shared.xml";
        std::ofstream(file) << "old";
        ASSERT_EQ(::chown(file.c_str(), owner, *group), 0);
        fs::permissions(file, fs::perms(0664));
        EXPECT_FALSE(way.save(file));
        struct stat saved {};
        ASSERT_EQ(::stat(file.c_str(), &saved), 0);
        EXPECT_EQ(saved.st_gid, *group);
        EXPECT_EQ(saved.st_uid, owner);
        EXPECT_EQ(saved.st_mode & 0777, 0664u);
        EXPECT_NE(ozu_test::read_file(file), "old");
    }
}

// A user who may write a file of a group it is not in cannot give the new
// file that group: the save fails, and the file stays as it was, in its
// group.
TEST(ReplaceFile, AGroupTheSaverCannotGiveFailsTheSave) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of a group that another user is not in";
    const gid_t group = *ozu_test::second_group();
    ozu_test::temp_dir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    const fs::path file = shared / "shared.xml";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chown(file.c_str(), 0, group), 0);
    fs::permissions(file, fs::perms(0666));

    EXPECT_EQ(ozu_test::exit_code_as(ozu_test::nobody_user, ozu_test::nobody_group,
                                     [&] { return util::replace_file(file, "new").value(); }),
              EPERM);
    EXPECT_EQ(ozu_test::read_file(file), "old");
    struct stat kept {};
    ASSERT_EQ(::stat(file.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_gid, group);
    EXPECT_EQ(names_in(shared), std::set<std::string>{"shared.xml"});
}

// The folder is synced after the new file takes the name, so that the save
// survives a power cut; a folder sync that fails fails the save, of a new
// file as of a replaced one, although the name then holds the new bytes.
TEST(ReplaceFile, AFolderSyncThatFailsFailsTheSave) {
    ozu_test::temp_dir dir;
    std::ofstream(dir / "existing.xml") << "old";
    std::ofstream(dir / "source.kvd") << "copied";
    const struct {
        const char* file;
        std::function<std::error_code(const fs::path&)> save;
        const char* content;
    } saves[] = {
        {"existing.xml", [](const fs::path& file) { return util::replace_file(file, "replaced"); }, "replaced"},
        {"new.xml", [](const fs::path& file) { return util::replace_file(file, "made"); }, "made"},
        {"created.bak", [](const fs::path& file) { return util::create_new_file(file, "kept", fs::perms(0600)); },
         "kept"},
        {"copy.kvd", [&](const fs::path& file) { return util::copy_file_whole(dir / "source.kvd", file, false); },
         "copied"},
    };
    const util::scoped_folder_sync_failure broken_folder("", EIO);
    for (const auto& save : saves) {
        SCOPED_TRACE(save.file);
        EXPECT_EQ(save.save(dir / save.file), std::errc::io_error);
        EXPECT_EQ(ozu_test::read_file(dir / save.file), save.content);
    }
    EXPECT_EQ(broken_folder.failures(), std::size(saves));
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"copy.kvd", "created.bak", "existing.xml", "new.xml", "source.kvd"}));
}

}  // namespace
