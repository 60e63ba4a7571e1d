#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "kvostd/util/filesystem.h"
#include "kvostd/util/path_with_default_extension.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::util::filesystem;
using kelvora::kvostd::util::path_with_default_extension;
using namespace std::chrono_literals;

void write_file(const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LatestFileTest : public ::testing::Test {
protected:
    // A file of the folder with its last-write time `offset` after a fixed moment.
    void file_at(const std::string& name, std::chrono::seconds offset) {
        write_file(tmp_ / name, name);
        std::filesystem::last_write_time(tmp_ / name, t0_ + offset);
    }

    ozu_test::temp_dir tmp_;
    const std::filesystem::file_time_type t0_ = std::filesystem::file_time_type::clock::now() - 1h;
};

TEST_F(LatestFileTest, PicksTheNewestFileWithExactlyThatExtension) {
    file_at("a.kvd", 0s);
    file_at("b.kvd", 10s);
    file_at("c.KVD", 20s);
    file_at("d.kvd.bak", 30s);
    file_at("kvd", 40s);
    std::filesystem::create_directory(tmp_ / "e.kvd");
    std::filesystem::last_write_time(tmp_ / "e.kvd", t0_ + 50s);
    std::filesystem::create_directory(tmp_ / "sub");
    file_at("sub/f.kvd", 60s);

    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_.path(), ".kvd"), tmp_ / "b.kvd");
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_.path(), ".KVD"), tmp_ / "c.KVD");
}

TEST_F(LatestFileTest, OldFilesCountAndEqualTimesKeepTheFirstListed) {
    // Earlier than the file clock's zero (in 2174 with libstdc++): a search
    // that starts from time zero would never take it.
    const auto long_ago = std::filesystem::file_time_type::clock::now() - 24h * 365 * 30;
    ASSERT_LT(long_ago, std::filesystem::file_time_type{});
    write_file(tmp_ / "old.kvd", "x");
    std::filesystem::last_write_time(tmp_ / "old.kvd", long_ago);
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_.path(), ".kvd"), tmp_ / "old.kvd");

    file_at("x.kvd", 5s);
    file_at("y.kvd", 5s);
    std::filesystem::path expected;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
        if (e.path().filename() != "old.kvd") {
            expected = e.path();
            break;
        }
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_.path(), ".kvd"), expected);
}

TEST_F(LatestFileTest, NoMatchOrNoFolderGivesAnEmptyPath) {
    file_at("a.txt", 0s);
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_.path(), ".kvd"), std::filesystem::path());
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_ / "missing", ".kvd"), std::filesystem::path());
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_ / "a.txt", ".txt"), std::filesystem::path());
}

TEST(PathWithDefaultExtensionTest, AddsTheExtensionOnlyWhenThereIsNone) {
    const struct {
        const char* path;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"run", "param", "run.param"},
        {"run.txt", "param", "run.txt"},
        {"experiment", ".param", "experiment.param"},
        {"/data/run.1/run", "param", "/data/run.1/run.param"},
        {"/data/run.", "param", "/data/run."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_with_default_extension(c.path, c.extension).string(), c.expected) << c.path;
}

}  // namespace
