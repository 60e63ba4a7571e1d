// The whole-file and last-error exports, called as a host calls them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileManager.h"
#include "KVOKvdDll.h"

namespace {

using kelvora::kvokvddll::GetFileHandleStruct;
using ::testing::HasSubstr;

// Closes the handle at the end of a test, so that the next test finds the
// table empty.
class ScopedHandle {
public:
    explicit ScopedHandle(std::uint64_t handle) : handle_(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { CloseKvdFile(handle_); }
    std::uint64_t get() const { return handle_; }

private:
    std::uint64_t handle_;
};

// The last error of the call just made: empty when the flag is clear.
std::string LastError() {
    return KVOHasLastError() ? std::string(KVOGetLastError()) : std::string();
}

class KvdExportTest : public ::testing::Test {
protected:
    void SetUp() override { KVOGetLastError(); }
};

TEST_F(KvdExportTest, HandlesAreTheSmallestFreeNumbers) {
    const ScopedHandle a(CreateKvdFile("a.kvd"));
    ScopedHandle b(CreateKvdFile("b.kvd"));
    const ScopedHandle c(CreateKvdFile("c.kvd"));
    EXPECT_EQ(a.get(), 1u);
    EXPECT_EQ(b.get(), 2u);
    EXPECT_EQ(c.get(), 3u);
    CloseKvdFile(2);
    const ScopedHandle reused(CreateKvdFile("d.kvd"));
    const ScopedHandle next(CreateKvdFile("e.kvd"));
    EXPECT_EQ(reused.get(), 2u);
    EXPECT_EQ(next.get(), 4u);
    EXPECT_EQ(GetFileHandleStruct(2).file_name, "d.kvd");
    EXPECT_FALSE(KVOHasLastError());
}

TEST_F(KvdExportTest, ClosingAnUnknownNumberReportsNothing) {
    CloseKvdFile(0);
    CloseKvdFile(12345);
    EXPECT_FALSE(KVOHasLastError());
    GetKvdVersion(0);
    CloseKvdFile(12345);
    EXPECT_TRUE(KVOHasLastError());
    EXPECT_THAT(std::string(KVOGetLastError()), HasSubstr("fileHandle does not exist"));
}

TEST_F(KvdExportTest, EveryHandleExportRefusesAnUnknownHandle) {
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"ChangeKvdFilename", [] { ChangeKvdFilename(0, "x.kvd"); }},
        {"GetKvdVersion", [] { EXPECT_EQ(GetKvdVersion(0), 0u); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        call();
        EXPECT_THAT(LastError(), HasSubstr("std::exception::what: fileHandle does not exist\n"));
    }
}

TEST_F(KvdExportTest, LastErrorKeepsTheFailureUntilFetched) {
    const ScopedHandle created(CreateKvdFile("a.kvd"));
    GetKvdVersion(created.get());                      // fails
    const ScopedHandle other(CreateKvdFile("b.kvd"));  // succeeds
    EXPECT_EQ(other.get(), 2u);
    EXPECT_TRUE(KVOHasLastError());
    const std::string text = KVOGetLastError();
    EXPECT_THAT(text, HasSubstr("m_pActiveSection == nullptr"));
    EXPECT_FALSE(KVOHasLastError());
    EXPECT_EQ(std::string(KVOGetLastError()), text);
    EXPECT_FALSE(KVOHasLastError());

    GetKvdVersion(0);  // the next failure replaces the text
    EXPECT_THAT(std::string(KVOGetLastError()), HasSubstr("fileHandle does not exist"));
}

TEST_F(KvdExportTest, NullPathsAreRefused) {
    EXPECT_EQ(CreateKvdFile(nullptr), 0u);
    EXPECT_THAT(LastError(), HasSubstr("Null text argument"));
    const ScopedHandle handle(CreateKvdFile("a.kvd"));
    EXPECT_EQ(handle.get(), 1u);  // the refused calls took no number
    ChangeKvdFilename(handle.get(), nullptr);
    EXPECT_THAT(LastError(), HasSubstr("Null text argument"));
    EXPECT_EQ(GetFileHandleStruct(handle.get()).file_name, "a.kvd");
}

// Different handles may be made, used and closed from different threads;
// no two live entries share a number, and the table is empty afterwards.
TEST_F(KvdExportTest, HandlesFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::mutex mutex;
    std::set<std::uint64_t> live;
    bool duplicate = false;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = "thread" + std::to_string(t) + ".kvd";
            for (int round = 0; round < kRounds; ++round) {
                const std::uint64_t handle = CreateKvdFile(path.c_str());
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (handle == 0) failed = true;
                    duplicate |= !live.insert(handle).second;
                }
                if (handle == 0 || GetFileHandleStruct(handle).file_name != path) failed = true;
                GetKvdVersion(handle);  // fails: no header yet
                {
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
    EXPECT_THAT(LastError(), HasSubstr("m_pActiveSection == nullptr"));
    const ScopedHandle handle(CreateKvdFile("after.kvd"));
    EXPECT_EQ(handle.get(), 1u);
}

}  // namespace
