// The whole-file and last-error exports, called as a host calls them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileManager.h"
#include "KVOKvdDll.h"
#include "KVOKvdDll64/support/ExportCalls.h"
#include "KVOKvdDll64/support/KvdFixture.h"
#include "KVOKvdDll64/support/LogCapture.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvokvddll::GetFileHandleStruct;
using ::testing::HasSubstr;

using kvokvd_test::LastError;
using kvokvd_test::ScopedKvdHandle;

// Creates, opens, renames, saves and closes files through the exports and checks the handle
// numbers given out, the last-error state and the files on disk. The handle table and the last
// error outlive a single call, so a test that expects number 1 relies on earlier tests having
// closed their handles. LastError() returns an empty string when no failure is pending, whereas
// KVOGetLastError() repeats the old text, so success is checked with the former or with
// KVOHasLastError().
class KvdExportTest : public ::testing::Test {
protected:
    // Fetching lowers the pending flag but keeps the text, so a test starts with KVOHasLastError()
    // false even after an earlier failure.
    void SetUp() override { KVOGetLastError(); }
    ozu_test::temp_dir dir_;
};

TEST_F(KvdExportTest, HandlesAreTheSmallestFreeNumbers) {
    const ScopedKvdHandle a(CreateKvdFile("a.kvd"));
    ScopedKvdHandle b(CreateKvdFile("b.kvd"));
    const ScopedKvdHandle c(CreateKvdFile("c.kvd"));
    EXPECT_EQ(a.get(), 1u);
    EXPECT_EQ(b.get(), 2u);
    EXPECT_EQ(c.get(), 3u);
    // Frees the middle one of 1, 2, 3 by number while b is still in scope: d.kvd then fills the
    // gap at 2, and with 1 to 3 taken again e.kvd gets 4.
    CloseKvdFile(2);
    const ScopedKvdHandle reused(CreateKvdFile("d.kvd"));
    const ScopedKvdHandle next(CreateKvdFile("e.kvd"));
    EXPECT_EQ(reused.get(), 2u);
    EXPECT_EQ(next.get(), 4u);
    // The entry under the reused number belongs to the new file and keeps nothing of b.kvd's name.
    EXPECT_EQ(GetFileHandleStruct(2).file_name, "d.kvd");
    EXPECT_FALSE(KVOHasLastError());
}

TEST_F(KvdExportTest, FailedOpenGivesItsNumberBack) {
    // Has to stand before the open, so that the record written by the failure is captured.
    const kvokvd_test::LogCapture log;
    EXPECT_EQ(OpenKvdFile("no/such.kvd"), 0u);
    EXPECT_EQ(LastError(), "Cannot open kvd file \"no/such.kvd\": No such file or directory");
    // The full report, with its records, is in the log.
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, "KVOKvdDll");
    const std::string& report = records[0].message;
    EXPECT_THAT(report, HasSubstr("CKVOFileOpenException"));
    EXPECT_THAT(report, HasSubstr("] = no/such.kvd\n"));
    // 2 is ENOENT, the errno value behind the text.
    EXPECT_THAT(report, HasSubstr("] = 2, \"No such file or directory\"\n"));
    EXPECT_THAT(report, HasSubstr("] = open\n"));
    const ScopedKvdHandle next(CreateKvdFile("a.kvd"));
    EXPECT_EQ(next.get(), 1u);
}

TEST_F(KvdExportTest, ClosingAnUnknownNumberReportsNothing) {
    // 0 is what a failed open or create returns, so closing such a result must stay harmless.
    CloseKvdFile(0);
    CloseKvdFile(12345);
    EXPECT_FALSE(KVOHasLastError());
    // Leaves a failure pending, so that the next close can be seen not to clear or replace it.
    GetKvdVersion(0);
    CloseKvdFile(12345);
    EXPECT_TRUE(KVOHasLastError());
    EXPECT_THAT(std::string(KVOGetLastError()), HasSubstr("fileHandle does not exist"));
}

TEST_F(KvdExportTest, EveryHandleExportRefusesAnUnknownHandle) {
    // The LastError() check in the loop consumes the failure of its own call, so a call that
    // reported nothing would show up as an empty text instead of inheriting its predecessor's.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"SaveKvdFile", [] { SaveKvdFile(0); }},
        {"ChangeKvdFilename", [] { ChangeKvdFilename(0, "x.kvd"); }},
        {"GetKvdVersion", [] { EXPECT_EQ(GetKvdVersion(0), 0u); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        call();
        EXPECT_EQ(LastError(), "fileHandle does not exist");
    }
}

TEST_F(KvdExportTest, LastErrorKeepsTheFailureUntilFetched) {
    const ScopedKvdHandle created(CreateKvdFile("a.kvd"));
    // a.kvd was created but not saved, so it has no active section to take a version from.
    GetKvdVersion(created.get());                      // fails
    const ScopedKvdHandle other(CreateKvdFile("b.kvd"));  // succeeds
    EXPECT_EQ(other.get(), 2u);
    EXPECT_TRUE(KVOHasLastError());
    // A copy of the text: the second fetch must return the same characters even though this one
    // already lowers the flag.
    const std::string text = KVOGetLastError();
    EXPECT_THAT(text, HasSubstr("m_pActiveSection == nullptr"));
    EXPECT_FALSE(KVOHasLastError());
    EXPECT_EQ(std::string(KVOGetLastError()), text);
    EXPECT_FALSE(KVOHasLastError());

    GetKvdVersion(0);  // the next failure replaces the text
    EXPECT_THAT(std::string(KVOGetLastError()), HasSubstr("fileHandle does not exist"));
}

TEST_F(KvdExportTest, NullPathsAreRefused) {
    EXPECT_EQ(OpenKvdFile(nullptr), 0u);
    EXPECT_THAT(LastError(), HasSubstr("Null text argument"));
    EXPECT_EQ(CreateKvdFile(nullptr), 0u);
    EXPECT_THAT(LastError(), HasSubstr("Null text argument"));
    const ScopedKvdHandle handle(CreateKvdFile("a.kvd"));
    EXPECT_EQ(handle.get(), 1u);  // the refused calls took no number
    ChangeKvdFilename(handle.get(), nullptr);
    EXPECT_THAT(LastError(), HasSubstr("Null text argument"));
    // The refused rename leaves the old name in place.
    EXPECT_EQ(GetFileHandleStruct(handle.get()).file_name, "a.kvd");
}

TEST_F(KvdExportTest, CreatedFileHasNoVersionUntilSaved) {
    const std::string path = (dir_ / "new.kvd").string();
    const ScopedKvdHandle handle(CreateKvdFile(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(GetKvdVersion(handle.get()), 0u);
    // Also clears the failure, which the empty result after the save depends on.
    EXPECT_THAT(LastError(), HasSubstr("m_pActiveSection == nullptr"));

    SaveKvdFile(handle.get());
    ASSERT_EQ(LastError(), "");
    const std::string expected = "[DataSet]\r\nVersion=2\r\nGroupCount=0\r\nInfoSetCount=0\r\n\r\n\r\n#!";
    EXPECT_EQ(kvokvd_test::ReadBytes(path), expected);
    EXPECT_EQ(expected.size(), 58u);
    EXPECT_EQ(GetKvdVersion(handle.get()), 2u);

    SaveKvdFile(handle.get());
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(kvokvd_test::ReadBytes(path), expected);
}

TEST_F(KvdExportTest, RenamedFileIsSavedToTheNewPath) {
    const auto old_path = dir_ / "old.kvd";
    const auto new_path = dir_ / "new.kvd";
    const ScopedKvdHandle handle(CreateKvdFile(old_path.c_str()));
    SaveKvdFile(handle.get());
    const std::string before = kvokvd_test::ReadBytes(old_path);
    // Changes the data only in memory after the first save, so the two files can be told apart:
    // old.kvd stays at GroupCount=0 and new.kvd gets 1.
    GetFileHandleStruct(handle.get()).data_set.CreateGroup(16);

    ChangeKvdFilename(handle.get(), new_path.c_str());
    EXPECT_EQ(GetFileHandleStruct(handle.get()).file_name, new_path.string());
    EXPECT_FALSE(std::filesystem::exists(new_path));  // renaming touches no file
    SaveKvdFile(handle.get());
    ASSERT_EQ(LastError(), "");
    EXPECT_EQ(kvokvd_test::ReadBytes(old_path), before);
    EXPECT_THAT(kvokvd_test::ReadBytes(new_path), HasSubstr("GroupCount=1\r\n"));
}

TEST_F(KvdExportTest, VersionOfAnOpenedFile) {
    struct Case {
        const char* data_set_lines;
        std::uint64_t version;
    };
    // Without a Version key, or with one that is not a number, the file counts as version 1. Such
    // a file needs a ChannelCount of at least 1 to open, hence the extra keys; the section C they
    // name need not exist here.
    const Case cases[] = {
        {"[DataSet]\r\nVersion=2\r\nGroupCount=0\r\n", 2},
        {"[DataSet]\r\nChannelCount=1\r\nFrameCount=1\r\nCh0-Fr0=C\r\n", 1},
        {"[DataSet]\r\nVersion=abc\r\nChannelCount=1\r\nFrameCount=1\r\nCh0-Fr0=C\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data_set_lines);
        const auto path = dir_ / "v.kvd";
        // The same path is rewritten in each round; the blank line ends the section and the sample
        // block is empty.
        kvokvd_test::WriteKvdFile(path, std::string(c.data_set_lines) + "\r\n", "");
        const ScopedKvdHandle handle(OpenKvdFile(path.c_str()));
        ASSERT_EQ(LastError(), "");
        EXPECT_EQ(GetKvdVersion(handle.get()), c.version);
        EXPECT_EQ(LastError(), "");
    }
}

// Different handles may be made, used and closed from different threads;
// no two live entries share a number, and the table is empty afterwards.
TEST_F(KvdExportTest, HandlesFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::mutex mutex;
    // Numbers held by a thread at the moment: at most 8 at once, out of the 1600 handed out in
    // all.
    std::set<std::uint64_t> live;
    // Guarded by the mutex and read after the joins, whereas failed is also set outside the lock
    // and so is atomic.
    bool duplicate = false;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = "thread" + std::to_string(t) + ".kvd";
            for (int round = 0; round < kRounds; ++round) {
                // Called without the lock, so that the creates, lookups and closes of different
                // threads can overlap.
                const std::uint64_t handle = CreateKvdFile(path.c_str());
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (handle == 0) failed = true;
                    // insert() gives false in second when another thread still holds the same
                    // number.
                    duplicate |= !live.insert(handle).second;
                }
                if (handle == 0 || GetFileHandleStruct(handle).file_name != path) failed = true;
                GetKvdVersion(handle);  // fails: no header yet
                {
                    // Must come before the close: once the handle is closed another thread may be
                    // given the number, and finding it still in live would look like a duplicate.
                    const std::lock_guard<std::mutex> lock(mutex);
                    live.erase(handle);
                }
                CloseKvdFile(handle);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(failed);
    EXPECT_FALSE(duplicate);
    // The failures happened in the worker threads, yet the main thread reads one: the last error
    // is not kept per thread.
    EXPECT_THAT(LastError(), HasSubstr("m_pActiveSection == nullptr"));
    const ScopedKvdHandle handle(CreateKvdFile("after.kvd"));
    EXPECT_EQ(handle.get(), 1u);
}

}  // namespace
