// A host may unload libKVOKvdDll.so with files still open and go on running:
// nothing the library left with the process may call into it afterwards, and
// loading it again works. Each case runs a host program in a process of its
// own, so that its exit, where leftovers used to crash, is part of the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/read_file.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

struct HostRun {
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended it
    std::string errors;
};

// Runs `program` with the library, a folder and the number of load cycles.
HostRun RunHost(const std::string& program, const ozu_test::temp_dir& folder, int cycles) {
    const std::string errors = (folder / "stderr").string();
    std::vector<std::string> arguments = {program, KVOKVD_SHARED_LIBRARY, folder.path().string(),
                                          std::to_string(cycles)};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    HostRun run;
    if (spawned != 0) {
        run.errors = "posix_spawn failed";
        return run;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return run;
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    run.errors = ozu_test::read_file(errors);
    return run;
}

struct UnloadCase {
    const char* host;
    std::string program;
    int cycles;
};

TEST(LibraryUnloadTest, HostExitsCleanlyAfterUnloadingWithFilesOpen) {
    const UnloadCase cases[] = {
        {"host without logging", KVD_UNLOAD_HELPER, 1},
        {"host without logging", KVD_UNLOAD_HELPER, 2},
        {"host with Boost.Log and an asynchronous sink", KVD_UNLOAD_LOGGING_HELPER, 1},
        {"host with Boost.Log and an asynchronous sink", KVD_UNLOAD_LOGGING_HELPER, 2},
    };
    for (const UnloadCase& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ", " + std::to_string(c.cycles) + " load cycle(s)");
        ozu_test::temp_dir folder;
        const HostRun run = RunHost(c.program, folder, c.cycles);
        EXPECT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.errors;
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
    }
}

}  // namespace
