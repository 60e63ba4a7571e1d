/*
 * Checks the logging macro from both ends: what a record carries when it reaches a sink, and that
 * the process prints nothing by itself. LogCapture stands in for a host's sink and collects
 * records while it exists. ProcessOutputOf swaps the process's output descriptors for a file
 * around one call, so text from any writer in the process is noticed, not just text sent through
 * C++ streams.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KVOKvdDll64/support/LogCapture.h"
#include "kvostdlib/util/Log.h"
#include "support/temp_dir.h"

namespace {

namespace log = kelvora::kvostdlib::util::log;

// A function of its own, so that the record's function attribute has a known name to search for.
void WriteFromNamedFunction() {
    KVO_LOG_RECORD("KvoStdLib", log::warn, "could not round");
}

TEST(LogTest, RecordCarriesChannelSeverityAndWriterFunction) {
    kvokvd_test::LogCapture capture;
    WriteFromNamedFunction();
    KVO_LOG_RECORD("KVOKeyToValueList", log::error, "bad value");

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].channel, "KvoStdLib");
    EXPECT_EQ(records[0].severity, 2);
    ASSERT_TRUE(records[0].function);
    EXPECT_NE(records[0].function->find("WriteFromNamedFunction"), std::string::npos) << *records[0].function;
    EXPECT_EQ(records[0].message, "could not round");
    EXPECT_EQ(records[1].channel, "KVOKeyToValueList");
    EXPECT_EQ(records[1].severity, 3);
    EXPECT_EQ(records[1].message, "bad value");
}

// Channels are set per record on one shared logger; writers on other threads
// must never lend a record their channel.
TEST(LogTest, ConcurrentWritersKeepTheirOwnChannels) {
    kvokvd_test::LogCapture capture;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // The channel doubles as the message, so a record that picked up another writer's
                // channel shows as a mismatch. Each thread changes between three names, which also
                // exposes its own previous channel.
                const std::string channel = "Writer" + std::to_string(t) + "-" + std::to_string(i % 3);
                KVO_LOG_RECORD(channel, log::warn, channel);
            }
        });
    }
    for (auto& w : writers) w.join();

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 800u);
    for (const auto& r : records) ASSERT_EQ(r.channel, r.message);
}

// Standard output and error of the process, read back as written while
// `write` ran.
std::string ProcessOutputOf(void (*write)()) {
    ozu_test::temp_dir dir;
    const std::string path = (dir / "output").string();
    // Flushed before the switch, or text still buffered from earlier would land in the file;
    // flushed again before switching back, or output of `write` would go to the real descriptors
    // and be missed.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(1);
    const int saved_err = ::dup(2);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 1);
    ::dup2(file, 2);
    write();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(file);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host that set up no sink gets no output from the library; one that adds
// a sink still gets every record.
TEST(LogTest, RecordsReachOnlySinksAHostAdded) {
    // Boost.Log prints records to the console by default when no sink is registered, so an empty
    // result here has to be arranged by the library.
    EXPECT_EQ(ProcessOutputOf([] { KVO_LOG_RECORD("KVOKeyToValueList", log::error, "bad value"); }), "");
    kvokvd_test::LogCapture capture;
    EXPECT_EQ(ProcessOutputOf([] { KVO_LOG_RECORD("KvoStdLib", log::warn, "could not round"); }), "");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "could not round");
}

TEST(LogTest, LevelNamesFollowTheLevels) {
    // Names sit one below their level: warn is 2 and its name has index 1. The last entry serves
    // for levels without a name.
    EXPECT_STREQ(log::SeverityLevelNames[log::info - 1], "Info");
    EXPECT_STREQ(log::SeverityLevelNames[log::warn - 1], "Warn");
    EXPECT_STREQ(log::SeverityLevelNames[log::error - 1], "Error");
    EXPECT_STREQ(log::SeverityLevelNames.back(), "Unknown");
}

}  // namespace
