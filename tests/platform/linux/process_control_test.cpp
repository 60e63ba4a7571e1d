/*
 * Runs process_control against real processes: it counts the test program itself, starts and ends
 * a copied helper, and tries programs that cannot start. Processes are found by executable name,
 * so the helper gets a name unique to the run, which keeps other processes out of the counts.
 * Starting and ending take effect some time after the call, and the tests therefore poll with
 * eventually().
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "kvostd/app_framework/process_control.h"
#include "kvostd/util/init_logging.h"
#include "kvostd/util/log_test_support.h"
#include "platform/linux/app_framework/process_snapshot.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::app_framework::process_control;
using namespace std::chrono_literals;
using ozu_test::eventually;

std::string own_executable_name() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }

// Children of this process that have ended but were never reaped.
int own_zombies() {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "stat");
        std::string line;
        // Entries that are no process have no such file, and a process may end between the listing
        // and the read.
        if (!std::getline(status, line)) continue;
        // The name stands in parentheses and may itself contain spaces or a ")", so only the last
        // one ends it. For "17 (a) b) Z 5" the rest is " Z 5", giving state Z and parent 5.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        std::istringstream rest(line.substr(close + 1));
        if (rest >> state >> parent && state == 'Z' && parent == ::getpid()) ++zombies;
    }
    return zombies;
}

TEST(ProcessControlTest, CountsItsOwnExecutableInAnyCase) {
    const auto name = own_executable_name();
    std::string upper = name, lower = name, mixed = name;
    // The cast to unsigned char matters, because toupper is undefined for negative char values.
    std::transform(name.begin(), name.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::transform(name.begin(), name.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper[i];

    // Other copies of the test program may come and go meanwhile: only the
    // lower bound is stable.
    for (const auto& variant : {name, upper, lower, mixed, name + ".exe", lower + ".EXE"})
        EXPECT_GE(process_control::count_processes(variant), 1u) << variant;
    EXPECT_EQ(process_control::count_processes(""), 0u);
    // One letter short of the real name: the beginning of a name is no match.
    EXPECT_EQ(process_control::count_processes(name.substr(0, name.size() - 1)), 0u);
}

TEST(ProcessControlTest, StartsCountsAndEndsAProcessTreeWithoutAShell) {
    ozu_test::temp_dir tmp;
    // A name a shell would run as two commands.
    const std::string name = "ozu_tree_" + std::to_string(std::random_device{}()) + "; $(touch pwned)";
    const auto program = tmp / name;
    std::filesystem::copy_file(OZU_PROCESS_TREE_HELPER, program);
    // A shell would run touch in the current folder. A file already there would make the check at
    // the end meaningless, hence the check up front.
    const auto pwned_here = std::filesystem::current_path() / "pwned";
    ASSERT_FALSE(std::filesystem::exists(pwned_here));

    // A failed ASSERT leaves the test early, and the helpers would run on. Declared after tmp,
    // this is destroyed first and ends them before their folder is removed.
    struct cleanup {
        std::string name;
        ~cleanup() { process_control::kill_processes(name); }
    } ends_helpers_on_failure{name};

    // Inheritable, as descriptors of libraries often are.
    const int open_file = ::open(program.c_str(), O_RDONLY);
    // Must lie above 0, 1 and 2, which the started program may have open; otherwise the check
    // below could not tell a leaked descriptor.
    ASSERT_GE(open_file, 3);

    EXPECT_EQ(process_control::count_processes(name), 0u);
    process_control::instance().start_process(program.string());
    ::close(open_file);
    // The helper accounts for two processes under this name.
    ASSERT_TRUE(eventually([&] { return process_control::count_processes(name) == 2; }))
        << process_control::count_processes(name);

    for (const auto& p : kelvora::kvolinux::app_framework::take_process_snapshot()) {
        if (p.executable_name != name) continue;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid) + "/fd"))
            EXPECT_TRUE(fd.path().filename() == "0" || fd.path().filename() == "1" || fd.path().filename() == "2")
                << fd.path() << " -> " << std::filesystem::read_symlink(fd.path());
    }

    // Names that do not run change nothing; only whole names match.
    process_control::kill_processes(name + "-other");
    // The beginning of the helper's name; matching by prefix would end both processes here.
    process_control::kill_processes("ozu_tree_");
    process_control::kill_processes("");
    EXPECT_EQ(process_control::count_processes(name), 2u);

    process_control::kill_processes(name);
    EXPECT_TRUE(eventually([&] { return process_control::count_processes(name) == 0; }));
    // An ended child stays in state Z until its parent waits for it. The test never does so
    // itself, so whatever started the process has to.
    EXPECT_TRUE(eventually([] { return own_zombies() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(pwned_here));
    EXPECT_FALSE(std::filesystem::exists(tmp / "pwned"));
}

TEST(ProcessControlTest, AProgramThatCannotStartIsLoggedNotThrown) {
    ozu_test::reset_logging();
    ozu_test::temp_dir tmp;
    const auto not_executable = tmp / "plain file";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    // Two ways to fail: there is no such file, or the file has no execute permission.
    for (const auto& path : {tmp / "missing", not_executable}) {
        kelvora::kvostd::util::log_configuration_v3 config;
        config.sinks = {kelvora::kvostd::util::log_configuration_v1::sigslot_sink{}};
        kelvora::kvostd::util::init_logging(config);
        ozu_test::log_record_collector records;
        // The connection is declared after the collector and so goes first, before the slot's
        // target is gone.
        auto connection = kelvora::kvostd::util::connect_log_records(records.slot());

        EXPECT_NO_THROW(process_control::instance().start_process(path.string()));
        // The records have to arrive before they are counted.
        ozu_test::drain_logging();

        const auto logged = records.records();
        ASSERT_EQ(logged.size(), 1u) << path;
        EXPECT_EQ(logged[0].level, kelvora::kvostd::util::log_level::error);
        EXPECT_EQ(logged[0].logger_name, "process_control");
        // Searching backwards from position 0 tests for a prefix; the reason after the colon is
        // left open.
        EXPECT_EQ(logged[0].message.rfind("start_process() could not start " + path.string() + ": ", 0), 0u)
            << logged[0].message;
    }
    ozu_test::reset_logging();
}

}  // namespace
