// The commit text stamped into the build: against what git says about the
// tree this test program was built from, and the stamp itself run on small
// trees of every kind.

#include "application/build_identification.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

// POSIX provides this variable but leaves its declaration to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct program_result {
    int exit_code = -1;  // -1: not started or not ended normally
    std::string output;
};

// Runs a program (no shell, no PATH search) and returns its exit code and
// standard output. With `home`, HOME points there and no configuration of the
// user's or the system's reaches git.
program_result run_program(const std::vector<std::string>& arguments, const std::optional<fs::path>& home) {
    // Standard output goes to a file instead of a pipe, so the parent can wait first and read
    // afterwards; with a pipe, a child that filled it would block while the parent waited for its
    // end.
    ozu_test::temp_dir out_dir;
    const fs::path out = out_dir / "stdout";
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // rfind with position 0 asks whether the entry starts with the text: "HOME=/root" and
        // "GIT_DIR=/x" are dropped, "MYHOME=/x" stays. Without a home the caller's environment
        // passes unchanged.
        if (!home || (entry.rfind("HOME=", 0) != 0 && entry.rfind("GIT_", 0) != 0)) environment.push_back(entry);
    }
    if (home) {
        environment.push_back("HOME=" + home->string());
        environment.push_back("GIT_CONFIG_NOSYSTEM=1");
    }
    // Both arrays point into the strings of `arguments` and `environment`, so neither vector may
    // change before the spawn. Each ends in a null pointer, as posix_spawn finds the end by it.
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Error text is thrown away so that the output holds standard output alone; callers judge
    // failure by the exit code.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // argv[0] serves as the path of the program too. One that can't be started shows up either as
    // an error here, leaving -1, or as a child that exits with 127; callers see a nonzero code
    // both ways.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    program_result result;
    if (spawned != 0) return result;
    int status = 0;
    // A child ended by a signal has no exit code and leaves the -1 in place.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.output = ozu_test::read_file(out);
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result;
}

const std::string git_program = OZU_GIT;

// What the stamp should say about `tree`, asked of git directly, as the
// build asked it: in the caller's environment.
std::string commit_text_by_git(const fs::path& tree) {
    // CMake's find_program leaves a value ending in NOTFOUND when it finds nothing. The check for
    // .git in the tree itself matters because git searches the parent folders as well and would
    // answer for an enclosing repository. It may be a file instead of a folder, as in a linked
    // worktree.
    if (git_program.empty() || git_program.find("NOTFOUND") != std::string::npos || !fs::exists(tree / ".git"))
        return "unknown";
    const auto hash = run_program({git_program, "-C", tree.string(), "rev-parse", "--short", "HEAD"}, std::nullopt);
    const auto changes =
        run_program({git_program, "-C", tree.string(), "status", "--porcelain", "--untracked-files=no"}, std::nullopt);
    // A repository without a commit yet has no HEAD to resolve, so rev-parse fails and the answer
    // is "unknown".
    if (hash.exit_code != 0 || changes.exit_code != 0) return "unknown";
    // With hash "a1b2c3d" and a status line " M src/a.cpp" this gives "a1b2c3d-dirty"; with an
    // empty status it gives "a1b2c3d".
    return hash.output + (changes.output.empty() ? "" : "-dirty");
}

// The expected text is asked of git when the test runs, the other was fixed at build time. A
// commit or a change to a tracked file after the last build therefore makes the two differ until
// the program is built again.
TEST(BuildIdentificationTest, TheCommitIsThatOfTheTreeTheProgramWasBuiltFrom) {
    const auto expected = commit_text_by_git(OZU_SOURCE_DIR);
    EXPECT_EQ(kelvora::my_ozu::application::git_commit(), expected);
    if (expected != "unknown") {
        // Git shortens a hash to no fewer than four digits.
        EXPECT_GE(expected.size(), 4u);
    }
}

// ------------------------------------------------------------- the stamp

enum class tree_kind { plain_copy, copy_inside_a_clone, clean_clone, changed_clone, untracked_file, no_git_program };

struct stamp_case {
    std::string what;
    tree_kind kind;
    bool hash_expected;
    // Looked at only when a hash is expected; "unknown" never gets the suffix.
    bool dirty;
};

const std::vector<stamp_case> stamp_cases = {
    {"copy_without_git_folder", tree_kind::plain_copy, false, false},
    {"copy_lying_inside_another_clone", tree_kind::copy_inside_a_clone, false, false},
    {"clean_clone", tree_kind::clean_clone, true, false},
    {"tracked_file_changed", tree_kind::changed_clone, true, true},
    {"untracked_file_only", tree_kind::untracked_file, true, false},
    {"no_git_program", tree_kind::no_git_program, false, false},
};

class GitCommitStampBase : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty or missing git path can't be spawned and yields -1, so the tests are skipped,
        // not failed, on a machine without git.
        const auto git = run_program({git_program, "--version"}, home_.path());
        if (git.exit_code != 0) GTEST_SKIP() << "no git program to make trees with";
    }

    void git(const fs::path& tree, std::vector<std::string> arguments) {
        // The temporary home holds no git configuration, and a commit needs an identity, so name
        // and address come with every call. These options must stand before the subcommand, hence
        // the insertion at the front.
        arguments.insert(arguments.begin(), {git_program, "-C", tree.string(), "-c", "user.name=OZU Test", "-c",
                                             "user.email=test@example.invalid", "-c", "init.defaultBranch=main"});
        // A failed ASSERT leaves only this helper; the calling test records the failure and runs
        // on.
        ASSERT_EQ(run_program(arguments, home_.path()).exit_code, 0);
    }

    // A clone with one commit of one tracked file.
    void make_clone(const fs::path& tree) {
        fs::create_directories(tree);
        std::ofstream(tree / "tracked.txt") << "first\n";
        git(tree, {"init", "-q"});
        git(tree, {"add", "tracked.txt"});
        git(tree, {"commit", "-q", "-m", "first"});
    }

    // Runs the stamp on `tree` and returns the text the generated source holds.
    std::string stamp(const fs::path& tree, const std::string& git) {
        // CMake's script mode sees only those -D definitions that come before -P.
        const auto result = run_program({OZU_CMAKE, "-DOZU_SOURCE_DIR=" + tree.string(), "-DOZU_GIT=" + git,
                                         "-DOZU_OUTPUT=" + output_.string(), "-P", OZU_GIT_COMMIT_SCRIPT},
                                        home_.path());
        EXPECT_EQ(result.exit_code, 0);
        const std::string source = ozu_test::read_file(output_);
        const std::string opening = "static const std::string text = \"";
        const auto begin = source.find(opening);
        if (begin == std::string::npos) return "(no text in the generated source)";
        // The text is taken up to the next quotation mark, so it must not contain one itself; a
        // hash, "-dirty" and "unknown" don't.
        const auto end = source.find('"', begin + opening.size());
        return source.substr(begin + opening.size(), end - begin - opening.size());
    }

    ozu_test::temp_dir home_;
    ozu_test::temp_dir trees_;
    // Has to be declared after trees_, whose path its initialiser uses. The file lies beside the
    // clone, not in it, so writing it can't touch the tree being stamped.
    const fs::path output_ = trees_ / "git_commit.cpp";
};

// Only the table test needs a parameter; the alias below gives the plain test the same fixture
// under a suite name of its own.
class GitCommitStampTest : public GitCommitStampBase, public ::testing::WithParamInterface<stamp_case> {};
using GitCommitStampFileTest = GitCommitStampBase;

TEST_P(GitCommitStampTest, NamesTheCheckedOutCommitOfTheTreeItselfOrUnknown) {
    const auto& c = GetParam();
    const fs::path clone = trees_ / "clone";
    // `tree` is what gets stamped, `clone` is where the expected hash comes from; they differ for
    // the two copies.
    fs::path tree = clone;
    std::string git = git_program;
    switch (c.kind) {
        case tree_kind::plain_copy:
            tree = trees_ / "copy";
            fs::create_directories(tree / "src");
            break;
        case tree_kind::copy_inside_a_clone:
            make_clone(clone);
            // Git run in this folder would find the clone's .git above it and report that commit,
            // yet the expected text is "unknown".
            tree = clone / "copy";
            fs::create_directories(tree / "src");
            break;
        case tree_kind::clean_clone:
            make_clone(clone);
            break;
        case tree_kind::changed_clone:
            make_clone(clone);
            std::ofstream(clone / "tracked.txt") << "changed\n";
            break;
        case tree_kind::untracked_file:
            make_clone(clone);
            std::ofstream(clone / "new.txt") << "not added\n";
            break;
        case tree_kind::no_git_program:
            make_clone(clone);
            // The clone itself is complete here, so "unknown" can only come from the missing
            // program.
            git = (trees_ / "no-such-git").string();
            break;
    }
    std::string expected = "unknown";
    if (c.hash_expected) {
        // The hash depends on the commit's time and so differs between runs; it must be asked for,
        // not written down.
        const auto hash =
            run_program({git_program, "-C", clone.string(), "rev-parse", "--short", "HEAD"}, home_.path());
        ASSERT_EQ(hash.exit_code, 0);
        expected = hash.output + (c.dirty ? "-dirty" : "");
    }
    EXPECT_EQ(stamp(tree, git), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GitCommitStampTest, ::testing::ValuesIn(stamp_cases), ozu_test::case_name_from_what);

// A build runs the stamp every time; what includes the generated source must
// not be rebuilt unless the commit changed.
TEST_F(GitCommitStampFileTest, RewritesTheSourceOnlyWhenTheTextChanges) {
    const fs::path clone = trees_ / "clone";
    make_clone(clone);
    const std::string first = stamp(clone, git_program);
    // Setting the file a day back makes a rewrite visible even when both stamps fall within one
    // tick of the file system's clock.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(output_, long_ago);

    EXPECT_EQ(stamp(clone, git_program), first);
    EXPECT_EQ(fs::last_write_time(output_), long_ago);

    std::ofstream(clone / "tracked.txt") << "second\n";
    // Committing matters: the changed file alone would also alter the text, but through "-dirty"
    // and not through a new hash.
    git(clone, {"commit", "-q", "-a", "-m", "second"});
    EXPECT_NE(stamp(clone, git_program), first);
    EXPECT_NE(fs::last_write_time(output_), long_ago);
}

}  // namespace
