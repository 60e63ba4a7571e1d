#include "kvostd/util/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/interrupted_save.h"
#include "support/read_file.h"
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

}  // namespace
