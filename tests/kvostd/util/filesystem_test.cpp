/*
 * Checks, on real files in a temporary folder, the search for the newest file with an extension, a
 * copy that logs what it does, and the adding of a default extension to a path. The search tests
 * give each file a chosen last-write time, so the expected winner does not depend on how fast the
 * test runs. The copy tests send log records through a signal sink into a collector and compare
 * them with the files left behind. There, logging has to be running before a copy is made, and the
 * records are read in batches, each batch holding what came after the one before.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/exception/exception.hpp>

#include "kvostd/util/filesystem.h"
#include "kvostd/util/init_logging.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/log_test_support.h"
#include "kvostd/util/path_with_default_extension.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::util::filesystem;
using kelvora::kvostd::util::path_with_default_extension;
using namespace std::chrono_literals;

// The stream is a temporary, so it is closed at the end of the statement. Callers set the
// last-write time right afterwards, and a later flush would overwrite that time.
void write_file(const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
}

using ozu_test::read_file;

class LatestFileTest : public ::testing::Test {
protected:
    // A file of the folder with its last-write time `offset` after a fixed moment.
    void file_at(const std::string& name, std::chrono::seconds offset) {
        // The time has to be set after the write, because writing changes it. The name also serves
        // as the content.
        write_file(tmp_ / name, name);
        std::filesystem::last_write_time(tmp_ / name, t0_ + offset);
    }

    ozu_test::temp_dir tmp_;
    // An hour back, so that the offsets used here, at most 60 seconds, still lie in the past.
    const std::filesystem::file_time_type t0_ = std::filesystem::file_time_type::clock::now() - 1h;
};

TEST_F(LatestFileTest, PicksTheNewestFileWithExactlyThatExtension) {
    file_at("a.kvd", 0s);
    file_at("b.kvd", 10s);
    // Everything from here on is newer than b.kvd, so each entry would win if its rule were
    // missing: here, comparing extensions without regard to case.
    file_at("c.KVD", 20s);
    // The extension is what follows the last dot, here ".bak". The next name, "kvd", has no dot
    // and so no extension at all.
    file_at("d.kvd.bak", 30s);
    file_at("kvd", 40s);
    std::filesystem::create_directory(tmp_ / "e.kvd");
    // A folder can carry a matching name and a newer time, but only files count.
    std::filesystem::last_write_time(tmp_ / "e.kvd", t0_ + 50s);
    std::filesystem::create_directory(tmp_ / "sub");
    // The newest of all, one level down: a recursive search would return it.
    file_at("sub/f.kvd", 60s);

    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_.path(), ".kvd"), tmp_ / "b.kvd");
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_.path(), ".KVD"), tmp_ / "c.KVD");
}

TEST_F(LatestFileTest, OldFilesCountAndEqualTimesKeepTheFirstListed) {
    // Earlier than the file clock's zero (in 2174 with libstdc++): a search
    // that starts from time zero would never take it.
    const auto long_ago = std::filesystem::file_time_type::clock::now() - 24h * 365 * 30;
    // Where the file clock counts from 1970, a moment 30 years back is still above zero and the
    // search below would prove nothing, so the test stops here.
    ASSERT_LT(long_ago, std::filesystem::file_time_type{});
    write_file(tmp_ / "old.kvd", "x");
    std::filesystem::last_write_time(tmp_ / "old.kvd", long_ago);
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_.path(), ".kvd"), tmp_ / "old.kvd");

    // Both are decades newer than old.kvd, so the tie is between these two alone.
    file_at("x.kvd", 5s);
    file_at("y.kvd", 5s);
    std::filesystem::path expected;
    // The order of a directory listing is unspecified, so the expected winner is taken from a
    // listing of the same unchanged folder instead of being written down as x.kvd or y.kvd.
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
    // A regular file in place of the folder gives an empty path too, although its own extension
    // matches.
    EXPECT_EQ(filesystem::latest_file_with_extension(tmp_ / "a.txt", ".txt"), std::filesystem::path());
}

class CopyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ozu_test::reset_logging();
        start_logging();
        // Connected once per test. The connection outlasts the restarts of logging in logged(),
        // which does not connect again.
        connection_ = kelvora::kvostd::util::connect_log_records(records_.slot());
    }
    void TearDown() override { ozu_test::reset_logging(); }

    static void start_logging() {
        kelvora::kvostd::util::log_configuration_v3 config;
        // The lowest threshold, since the tests count records exactly and a filtered one would go
        // unnoticed.
        config.default_log_level = "trace";
        config.sinks = {kelvora::kvostd::util::log_configuration_v1::sigslot_sink{}};
        kelvora::kvostd::util::init_logging(config);
    }

    // The records written since the last call.
    std::vector<ozu_test::log_record> logged() {
        // Records may still be on their way, so they are drained before the collector is read.
        // Logging is then started again for the next copy.
        ozu_test::drain_logging();
        auto all = records_.records();
        // The collector keeps all records of the test, and seen_ marks where the last call
        // stopped. After a first batch of 4, the next call returns the records from index 4 on.
        std::vector<ozu_test::log_record> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        start_logging();
        return fresh;
    }

    static constexpr const char* copy_logger = "kelvora::kvostd::util::filesystem::copy_file";
    ozu_test::temp_dir tmp_;
    // Declared before connection_, so it is destroyed after it.
    ozu_test::log_record_collector records_;
    tolvo::sigslot_connection connection_;
    std::size_t seen_ = 0;
};

TEST_F(CopyFileTest, KeepsOrReplacesAnExistingTargetAndCarriesTheSourceTime) {
    const auto source = tmp_ / "source.kvd", target = tmp_ / "target.kvd", fresh = tmp_ / "fresh.kvd";
    // Source and target get different times, both in the past. A kept time, a carried time and the
    // time of the copy itself can thus be told apart.
    const auto source_time = std::filesystem::file_time_type::clock::now() - 2h;
    const auto target_time = source_time + 1h;
    write_file(source, "source data");
    std::filesystem::last_write_time(source, source_time);
    write_file(target, "target data");
    std::filesystem::last_write_time(target, target_time);

    // An existing target without overwrite is no error: the call returns and leaves content and
    // time alone.
    filesystem::copy_file(source, target, false);
    EXPECT_EQ(read_file(target), "target data");
    EXPECT_EQ(std::filesystem::last_write_time(target), target_time);

    // The source is an hour older than the target and still replaces it, so overwriting does not
    // depend on age.
    filesystem::copy_file(source, target, true);
    EXPECT_EQ(read_file(target), "source data");
    EXPECT_EQ(std::filesystem::last_write_time(target), source_time);

    filesystem::copy_file(source, fresh, false);
    EXPECT_EQ(read_file(fresh), "source data");
    EXPECT_EQ(std::filesystem::last_write_time(fresh), source_time);

    const auto records = logged();
    // Three calls give three records: the first one is logged even though the target was kept.
    ASSERT_EQ(records.size(), 3u);
    // Only the first entry spells out the pair type; the braces after it are converted to that
    // type.
    for (const auto& [record, to] : {std::pair{records[0], target}, {records[1], target}, {records[2], fresh}}) {
        EXPECT_EQ(record.level, kelvora::kvostd::util::log_level::info);
        EXPECT_NE(record.logger_name.find(copy_logger), std::string::npos) << record.logger_name;
        EXPECT_EQ(record.message, "Copy from: " + source.string() + " to: " + to.string());
    }
}

TEST_F(CopyFileTest, AFailureLogsTwoCriticalLinesAndThrowsTheFileSystemError) {
    const auto source = tmp_ / "a.kvd";
    write_file(source, "data");
    // Copying a file onto itself fails with either flag, unlike a different existing target, which
    // is quietly kept. A missing target folder is an error and is not created.
    const struct {
        std::filesystem::path from, to;
        bool overwrite;
    } cases[] = {
        {source, source, false},
        {source, source, true},
        {tmp_ / "missing.kvd", tmp_ / "b.kvd", true},
        {source, tmp_ / "no folder" / "b.kvd", false},
    };
    for (const auto& c : cases) {
        std::string what;
        try {
            filesystem::copy_file(c.from, c.to, c.overwrite);
            ADD_FAILURE() << "no exception copying " << c.from << " to " << c.to;
            continue;
        } catch (const std::filesystem::filesystem_error& e) {
            what = e.what();
            // The thrown object also derives from boost::exception, which lets diagnostic data
            // travel with it.
            EXPECT_NE(dynamic_cast<const boost::exception*>(&e), nullptr);
        }
        const auto records = logged();
        // One line announces the copy, two critical ones describe the failure and the last one
        // comes from the throw. The assertion also guards the indexing below.
        ASSERT_EQ(records.size(), 4u) << c.from << " to " << c.to;
        EXPECT_EQ(records[0].level, kelvora::kvostd::util::log_level::info);
        EXPECT_EQ(records[1].level, kelvora::kvostd::util::log_level::critical);
        EXPECT_NE(records[1].logger_name.find(copy_logger), std::string::npos) << records[1].logger_name;
        EXPECT_EQ(records[1].message, "Could not copy " + c.from.string() + " to " + c.to.string());
        EXPECT_EQ(records[2].level, kelvora::kvostd::util::log_level::critical);
        EXPECT_EQ(records[2].logger_name, records[1].logger_name);
        EXPECT_EQ(records[2].message, what);
        EXPECT_EQ(records[3].level, kelvora::kvostd::util::log_level::error);
        // This record comes from the general logger, not that of copy_file, and it is last: the
        // critical lines are written before the throw.
        EXPECT_EQ(records[3].logger_name, "kvostd");
        EXPECT_EQ(records[3].message.rfind("Exception - ", 0), 0u) << records[3].message;
        // The source survives even the copy onto itself with overwrite.
        EXPECT_EQ(read_file(source), "data");
    }
}

TEST(PathWithDefaultExtensionTest, AddsTheExtensionOnlyWhenThereIsNone) {
    // The dot before the extension is optional. Only the last path component counts, so the dot in
    // the folder "run.1" does not stop "run" from getting one. A bare trailing dot, as in "run.",
    // counts as an extension already.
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
