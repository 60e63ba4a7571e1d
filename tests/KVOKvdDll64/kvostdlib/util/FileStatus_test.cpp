/*
 * Checks the existence and write protection queries against real files in a temporary folder, by
 * UTF-16 path and by byte path. Wide paths are made with FromUtf8, so a file name that is not
 * UTF-8 can be found only through its bytes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kvostdlib/string/Utf8Conversion.h"
#include "kvostdlib/util/FileStatus.h"
#include "support/temp_dir.h"

namespace {

using namespace kelvora::kvostdlib::util;
using kelvora::kvostdlib::string::FromUtf8;
namespace fs = std::filesystem;

std::u16string WidePath(const fs::path& path) {
    return FromUtf8(path.string());
}

fs::path MakeFile(const ozu_test::temp_dir& dir, const std::string& name, fs::perms perms) {
    const fs::path path = dir / name;
    // The unnamed stream closes at the end of this statement, so the content is written before the
    // permissions below can take write access away.
    std::ofstream(path) << "x";
    fs::permissions(path, perms);
    return path;
}

TEST(FileStatusTest, MissingPathIsAbsentAndNotProtected) {
    ozu_test::temp_dir dir;
    EXPECT_FALSE(FileExists(WidePath(dir / "missing.kvd")));
    EXPECT_FALSE(IsFileWriteProtected(WidePath(dir / "missing.kvd")));
    EXPECT_FALSE(FileExists(u""));
    // A folder counts as existing too.
    EXPECT_TRUE(FileExists(WidePath(dir.path())));
}

TEST(FileStatusTest, WritableFileIsNotProtected) {
    ozu_test::temp_dir dir;
    const auto path = MakeFile(dir, "\xC2\xB5m.kvd", fs::perms(0644));  // "µm.kvd": found by its UTF-8 name
    EXPECT_TRUE(FileExists(WidePath(path)));
    EXPECT_FALSE(IsFileWriteProtected(WidePath(path)));
}

TEST(FileStatusTest, BytePathIsLookedUpAsGiven) {
    ozu_test::temp_dir dir;
    // Not UTF-8: the wide form of this name would be U+FFFD, another file.
    const auto path = MakeFile(dir, "\xFF.kvd", fs::perms(0644));
    EXPECT_TRUE(FileExists(path.string()));
    EXPECT_FALSE(FileExists(WidePath(path)));
    EXPECT_FALSE(IsFileWriteProtected(path.string()));
    EXPECT_FALSE(FileExists((dir / "missing.kvd").string()));
    EXPECT_FALSE(IsFileWriteProtected((dir / "missing.kvd").string()));
}

TEST(FileStatusTest, ReadOnlyFileIsProtected) {
    ozu_test::temp_dir dir;
    // 0444 gives nobody write access, while the 0644 of the tests above lets the owner write.
    const auto path = MakeFile(dir, "r.kvd", fs::perms(0444));
    EXPECT_TRUE(FileExists(WidePath(path)));
    EXPECT_TRUE(IsFileWriteProtected(WidePath(path)));
    EXPECT_TRUE(IsFileWriteProtected(path.string()));
}

}  // namespace
