/*
 * Runs the logging facade from messages held before initialisation to those still queued at
 * process exit. Most tests take the same path: init_logging() with a configuration, log() calls,
 * drain_logging() to wait for the background thread, then a comparison with the file, the captured
 * stream or the collected signal records. Logger table, held messages and signal are shared by the
 * whole process, which is why tests that log start from a reset. Since draining shuts logging
 * down, the table is looked at before it.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/common.h>

#include "kvostd/util/init_logging.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_level_mapping.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/log_sinks.h"
#include "kvostd/util/log_test_support.h"
#include "kvostd/util/logger_table.h"
#include "support/temp_dir.h"

namespace {

using namespace kelvora::kvostd::util;
using ozu_test::crlf_lines;
using ozu_test::drain_logging;
using ozu_test::files_in;
using ozu_test::read_file;

log_configuration_v3 file_config(const std::filesystem::path& folder, std::string default_level = "debug") {
    log_configuration_v3 config;
    config.default_log_level = std::move(default_level);
    config.log_directory = folder;
    config.sinks.push_back(log_configuration_v3::file_sink{});
    return config;
}

// The lines of the one log file in `folder`.
std::vector<std::string> log_lines(const std::filesystem::path& folder) {
    // A non-fatal check, as ASSERT_EQ cannot be used in a function that returns a value. With no
    // file it records the failure and hands back no lines instead of calling front() on an empty
    // vector.
    const auto files = files_in(folder);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::vector<std::string>{} : crlf_lines(read_file(files.front()));
}

// "[I] [name] - text" of a line in the default pattern.
std::string tail(const std::string& line) {
    // In "[time] [12] [I] [early] - text" the first "] [" closes the time and the second the
    // number, so second + 2 lands on "[I]". If the first search fails, npos + 1 wraps to 0, the
    // second fails as well and the line comes back whole.
    const auto level = line.find("] [");
    const auto second = line.find("] [", level + 1);
    return second == std::string::npos ? line : line.substr(second + 2);
}

std::vector<std::string> tails(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(tail(l));
    return out;
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { ozu_test::reset_logging(); }
    void TearDown() override { ozu_test::reset_logging(); }

    // A member outlives TearDown(), so logging has been shut down before the folder object is
    // destroyed.
    ozu_test::temp_dir dir_;
};

TEST_F(LoggingTest, MessagesBeforeInitAreWrittenAfterItInArrivalOrder) {
    ozu_test::utc_time_zone utc;
    log(log_level::info, "early", "text");
    log(log_level::warning, "second", "two");
    log(log_level::debug, "early", "three");
    log(static_cast<log_level>(7), "odd", "seven");
    log(static_cast<log_level>(-1), "odd", "minus one");
    log(log_level::error, "odd", "four");

    init_logging(file_config(dir_.path()));
    log(log_level::trace, "late", "dropped by the default level");
    log(log_level::info, "late", "after");
    drain_logging();

    const auto text = read_file(files_in(dir_.path()).at(0));
    // Checks what tails() cuts away: the date with milliseconds and the number in brackets. The ^
    // and the final CR LF pin the match to the complete first line.
    const std::regex first(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\d+\] \[I\] \[early\] - text\r\n)");
    EXPECT_TRUE(std::regex_search(text, first)) << text;
    EXPECT_EQ(tails(crlf_lines(text)),
              (std::vector<std::string>{"[I] [early] - text", "[W] [second] - two", "[D] [early] - three",
                                        "[C] [odd] - seven", "[C] [odd] - minus one", "[E] [odd] - four",
                                        "[I] [late] - after"}));
}

TEST(LogLevelTest, NamesAndSpdlogLevels) {
    struct row {
        int level;
        const char* name;
        spdlog::level::level_enum spdlog_level;
    };
    // 0 to 6 mean the same in both enumerations. The other numbers become critical, not off, so a
    // wrongly cast level is still shown.
    const row rows[] = {
        {0, "trace", spdlog::level::trace},
        {1, "debug", spdlog::level::debug},
        {2, "info", spdlog::level::info},
        {3, "warning", spdlog::level::warn},
        {4, "error", spdlog::level::err},
        {5, "critical", spdlog::level::critical},
        {6, "off", spdlog::level::off},
        {7, "critical", spdlog::level::critical},
        {-1, "critical", spdlog::level::critical},
        {1000, "critical", spdlog::level::critical},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level);
        EXPECT_EQ(log_level_name(static_cast<log_level>(r.level)), r.name);
        EXPECT_EQ(to_spdlog_level(static_cast<log_level>(r.level)), r.spdlog_level);
        EXPECT_EQ(static_cast<int>(from_spdlog_level(static_cast<spdlog::level::level_enum>(r.level))),
                  static_cast<int>(r.spdlog_level));
    }
}

TEST(LogLevelTest, LevelTexts) {
    struct row {
        const char* text;
        spdlog::level::level_enum level;
    };
    // Matching is exact: "Debug" and "info " with its blank are not recognised. An unknown text
    // gives off, the same as "off" itself, so a misspelt level silences output.
    const row rows[] = {
        {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug},       {"info", spdlog::level::info},
        {"warning", spdlog::level::warn}, {"warn", spdlog::level::warn},         {"error", spdlog::level::err},
        {"err", spdlog::level::err},      {"critical", spdlog::level::critical}, {"off", spdlog::level::off},
        {"Debug", spdlog::level::off},    {"verbose", spdlog::level::off},       {"", spdlog::level::off},
        {"info ", spdlog::level::off},
    };
    for (const auto& r : rows) EXPECT_EQ(level_from_text(r.text), r.level) << '"' << r.text << '"';
}

TEST_F(LoggingTest, DefaultLevelAndChannelFiltersDecideWhatIsWritten) {
    struct message {
        log_level level;
        const char* name;
    };
    struct row {
        const char* title;
        const char* default_level;
        std::vector<log_channel_filter> filters;
        std::vector<message> messages;
        std::vector<std::string> written;
    };
    // A message has to pass both the default level and the first filter with its name, so the
    // stricter one counts. In the third row the trace filter accepts m0, but the debug default
    // still drops it. An unknown level text becomes off: in a filter it silences that logger, as
    // the default the whole output.
    const std::vector<row> rows = {
        {"a filter raises one logger's level",
         "debug",
         {{"StateMachine", "info"}},
         {{log_level::debug, "StateMachine"}, {log_level::debug, "other"}, {log_level::info, "StateMachine"}},
         {"[D] [other] - m1", "[I] [StateMachine] - m2"}},
        {"the first filter for a name decides",
         "debug",
         {{"A", "error"}, {"A", "trace"}},
         {{log_level::warning, "A"}, {log_level::error, "A"}},
         {"[E] [A] - m1"}},
        {"a filter below the default level shows nothing more",
         "debug",
         {{"A", "trace"}},
         {{log_level::trace, "A"}, {log_level::debug, "A"}},
         {"[D] [A] - m1"}},
        {"a filter level that is not accepted silences the logger",
         "trace",
         {{"A", "Info"}},
         {{log_level::critical, "A"}, {log_level::trace, "B"}},
         {"[T] [B] - m1"}},
        {"a capitalised default level means off", "Debug", {}, {{log_level::critical, "A"}}, {}},
        {"an unknown default level means off", "verbose", {}, {{log_level::critical, "A"}}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        ozu_test::temp_dir folder;
        auto config = file_config(folder.path(), r.default_level);
        config.channel_filter = r.filters;
        init_logging(config);
        for (std::size_t i = 0; i < r.messages.size(); ++i)
            log(r.messages[i].level, r.messages[i].name, "m" + std::to_string(i));
        drain_logging();
        // The rows that write nothing also rely on log_lines() finding one file, so the sink must
        // create it even if no message passes.
        EXPECT_EQ(tails(log_lines(folder.path())), r.written);
    }
}

TEST(LogFileNameTest, PatternExpandsToDateTimeAndProcessId) {
    const std::regex expected(R"(^\d{8}_\d{6}_)" + std::to_string(::getpid()) + R"(\.log$)");
    EXPECT_TRUE(std::regex_match(expand_file_name_pattern("%Y%m%d_%H%M%S_%P.log"), expected));
    // No message exists when a file name is built, so %n, %v and %l are filled with fixed words:
    // "channel", "msg" and "trace".
    EXPECT_EQ(expand_file_name_pattern("%n-%v-%l.log"), "channel-msg-trace.log");
    EXPECT_EQ(expand_file_name_pattern("plain.log"), "plain.log");
}

TEST_F(LoggingTest, FileSinkWithoutFolderWritesToWorkingDirectoryEvenWhenDisabled) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    log_configuration_v3 config;
    // The leading false disables the sink, yet it must be created and written to. No log_directory
    // is set, so the relative name resolves against the working directory.
    config.sinks.push_back(log_configuration_v3::file_sink{false, "here_%P.log", 512, 100});
    init_logging(config);
    log(log_level::info, "cwd", "in the working directory");
    drain_logging();
    // The working directory belongs to the process. It is put back before ASSERT_TRUE, whose early
    // return would otherwise leave later tests in this folder.
    std::filesystem::current_path(previous);

    const auto file = dir_ / ("here_" + std::to_string(::getpid()) + ".log");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(tails(crlf_lines(read_file(file))), (std::vector<std::string>{"[I] [cwd] - in the working directory"}));
}

TEST_F(LoggingTest, ConsoleAndDebuggerStandInWriteTheFormattedLine) {
    struct row {
        const char* title;
        log_configuration_v3::sink_entry sink;
        bool to_stderr;
    };
    const std::vector<row> rows = {
        {"console", log_configuration_v1::console_sink{}, false},
        {"console without colour", log_configuration_v1::console_sink{true, false}, false},
        {"debugger output", log_configuration_v3::msvc_sink{}, true},
        {"disabled debugger output", log_configuration_v3::msvc_sink{false}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        log_configuration_v3 config;
        config.sinks.push_back(r.sink);
        // Capturing starts before the sinks exist and ends after the drain; reading earlier could
        // miss the line, which the background thread writes.
        if (r.to_stderr)
            ::testing::internal::CaptureStderr();
        else
            ::testing::internal::CaptureStdout();
        init_logging(config);
        log(log_level::warning, "stream", "hello");
        drain_logging();
        const std::string captured =
            r.to_stderr ? ::testing::internal::GetCapturedStderr() : ::testing::internal::GetCapturedStdout();
        // Not a terminal: no colour codes.
        EXPECT_TRUE(std::regex_match(captured, std::regex(R"(^\[[^\]]+\] \[\d+\] \[W\] \[stream\] - hello\r\n$)")))
            << captured;
    }
}

TEST(LogSinkFactoryTest, SyslogCreatesNoSinkAndSignalSinksAreOurs) {
    log_configuration_v3 config;
    EXPECT_EQ(make_sink(config, log_configuration_v2::syslog_sink{}), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<log_sink_sigslot>(make_sink(config, log_configuration_v1::sigslot_sink{})),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<log_sink_sigslot>(make_sink(config, log_configuration_v3::ui_sink{})), nullptr);
}

TEST_F(LoggingTest, SinkThatCannotBeCreatedLeavesLoggingUninitialisedAndKeepsMessages) {
    // A plain file where the folder should be, so the log file inside it cannot be opened.
    const auto blocker = dir_ / "not_a_folder";
    { std::ofstream(blocker) << "x"; }
    log(log_level::info, "early", "kept");
    EXPECT_THROW(init_logging(file_config(blocker)), spdlog::spdlog_ex);
    // Sent after the failed init, so it has to join the held messages behind "early"; the next
    // successful init writes both in that order.
    log(log_level::info, "meanwhile", "also kept");

    const auto good = dir_ / "good";
    std::filesystem::create_directory(good);
    init_logging(file_config(good));
    drain_logging();
    EXPECT_EQ(tails(log_lines(good)), (std::vector<std::string>{"[I] [early] - kept", "[I] [meanwhile] - also kept"}));
}

TEST_F(LoggingTest, SecondInitDiscardsLoggersAndSinks) {
    const auto first = dir_ / "first";
    const auto second = dir_ / "second";
    std::filesystem::create_directory(first);
    std::filesystem::create_directory(second);

    init_logging(file_config(first));
    log(log_level::info, "same", "one");
    // Loggers are made on first use: one after the first message, none right after an init.
    EXPECT_EQ(logger_table::instance().count(), 1u);
    init_logging(file_config(second));
    EXPECT_EQ(logger_table::instance().count(), 0u);
    // The same name must get a new logger here. One left from the first init would write "two"
    // into the old file.
    log(log_level::info, "same", "two");
    drain_logging();

    EXPECT_EQ(tails(log_lines(first)), (std::vector<std::string>{"[I] [same] - one"}));
    EXPECT_EQ(tails(log_lines(second)), (std::vector<std::string>{"[I] [same] - two"}));
}

TEST_F(LoggingTest, TableHoldsHundredLoggersAndSendsTheRestThroughTheFallback) {
    ozu_test::log_record_collector collector;
    log_configuration_v3 config;
    config.sinks.push_back(log_configuration_v1::sigslot_sink{});
    init_logging(config);
    // name0 to name99 fill the table. name100 and name101 find it full and go to the shared
    // fallback logger, which puts the name into the text, as in "[name100] m100". The repeated
    // name0 is still found in the full table and keeps its own name.
    for (int i = 0; i < 102; ++i) log(log_level::info, "name" + std::to_string(i), "m" + std::to_string(i));
    log(log_level::info, "name0", "again");
    EXPECT_EQ(logger_table::instance().count(), logger_table::capacity);
    EXPECT_EQ(logger_table::instance().name_at(99), "name99");
    drain_logging();

    auto connection = connect_log_records(collector.slot());
    const auto records = collector.records();
    // 102 names plus the repeated name0 make 103 records, all from the backlog, since the
    // collector connects after the drain.
    ASSERT_EQ(records.size(), 103u);
    EXPECT_EQ(records[99].logger_name, "name99");
    EXPECT_EQ(records[99].message, "m99");
    EXPECT_EQ(records[100].logger_name, "logger_table_overflow");
    EXPECT_EQ(records[100].message, "[name100] m100");
    EXPECT_EQ(records[101].logger_name, "logger_table_overflow");
    EXPECT_EQ(records[101].message, "[name101] m101");
    EXPECT_EQ(records[102].logger_name, "name0");
}

TEST_F(LoggingTest, ThreadsUsingOneNewNameShareOneLogger) {
    ozu_test::log_record_collector collector;
    auto connection = connect_log_records(collector.slot());
    log_configuration_v3 config;
    config.sinks.push_back(log_configuration_v1::sigslot_sink{});
    init_logging(config);
    log(log_level::info, "before", "x");
    const auto before = logger_table::instance().count();

    constexpr int threads = 8;
    constexpr int per_thread = 50;
    // Holds the workers back until all have been started, so that their first uses of the new name
    // are likely to collide.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&go] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < per_thread; ++i) log(log_level::info, "brand_new", "m");
        });
    }
    go = true;
    for (auto& w : workers) w.join();

    // A race between lookup and insertion could add the name more than once. Nothing may get lost
    // either: 8 threads with 50 messages each must yield 400 records.
    EXPECT_EQ(logger_table::instance().count(), before + 1);
    drain_logging();
    int written = 0;
    for (const auto& r : collector.records()) written += r.logger_name == "brand_new";
    EXPECT_EQ(written, threads * per_thread);
}

TEST_F(LoggingTest, MessagesLoggedWhileInitIsRunningKeepTheirTurn) {
    // More replayed messages than the queue holds: the replay waits for the
    // background thread, whose slot logs meanwhile. Held under the logging
    // mutex, this would never finish.
    ozu_test::log_record_collector collector;
    // Logs once, on the first replayed record; its own record is named "echo" and does not set it
    // off again.
    auto echo = connect_log_records([](const std::string&, log_level, std::string name, const std::string& message) {
        if (name == "early" && message == "0") log(log_level::info, "echo", "from the slot");
    });
    auto connection = connect_log_records(collector.slot());
    for (int i = 0; i < 300; ++i) log(log_level::info, "early", std::to_string(i));

    log_configuration_v3 config;
    config.sinks.push_back(log_configuration_v1::sigslot_sink{});
    init_logging(config);
    log(log_level::info, "after", "last");
    drain_logging();

    const auto messages = collector.messages();
    // 300 replayed, one from the slot and one after init. The slot logs while the replay is
    // running, so its message is held until the replay is done and lands at index 300, ahead of
    // "last" at 301.
    ASSERT_EQ(messages.size(), 302u);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(messages[i], std::to_string(i));
    EXPECT_EQ(messages[300], "from the slot");
    EXPECT_EQ(messages[301], "last");
}

}  // namespace

namespace {

TEST(LoggingDeathTest, ExitWritesWhatIsQueuedAndLateCallsAreHarmless) {
    ozu_test::reset_logging();
    ozu_test::temp_dir dir;
    // The statement runs in a child process, so its exit leaves this one alive to read the file.
    // Exit code 0 shows that the thread still logging during teardown did not bring it down.
    EXPECT_EXIT(
        {
            init_logging(file_config(dir.path()));
            // Still logging while the statics are torn down.
            std::thread([] {
                for (;;) log(log_level::info, "late", "late");
            }).detach();
            for (int i = 0; i < 1000; ++i) log(log_level::info, "exit", std::to_string(i));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto lines = tails(log_lines(dir.path()));
    // Lines of the "late" thread are mixed in and their number varies, so just those starting with
    // "[I] [exit]" are counted. All 1000, up to 999, must be there without a drain before
    // std::exit().
    std::vector<std::string> exit_lines;
    for (const auto& l : lines)
        if (l.rfind("[I] [exit]", 0) == 0) exit_lines.push_back(l);
    ASSERT_EQ(exit_lines.size(), 1000u);
    EXPECT_EQ(exit_lines.back(), "[I] [exit] - 999");
}

}  // namespace
