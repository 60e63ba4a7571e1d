/*
 * Checks which folders app_file_path derives from the environment for user data, machine data and
 * temporary files, and that threads calling instance() together get the same object. The folder
 * tests change the variables between calls on the same class, so the answers must be worked out
 * anew on each call and not remembered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/app_framework/app_file_path.h"
#include "support/temp_dir.h"

namespace {

using kelvora::kvostd::app_framework::app_file_path;
using ozu_test::scoped_env;

TEST(AppFilePathTest, UserDataFolderFollowsXdgDataHomeThenHome) {
    ozu_test::temp_dir tmp;
    const std::string base = tmp.path().string();
    // An absolute XDG_DATA_HOME wins, less its trailing slashes. An empty or relative one counts
    // as unset and HOME with .local/share takes over; if HOME is unusable too, the path is empty.
    const struct {
        std::optional<std::string> data_home, home;
        std::string expected;
    } cases[] = {
        {base + "/xdg/", base + "/h", base + "/xdg"},
        {base + "/xdg//", std::nullopt, base + "/xdg"},
        {base + "/xdg", base + "/h", base + "/xdg"},
        {std::nullopt, base + "/h", base + "/h/.local/share"},
        {std::nullopt, base + "/h/", base + "/h/.local/share"},
        {"", base + "/h", base + "/h/.local/share"},
        {"relative/xdg", base + "/h", base + "/h/.local/share"},
        {std::nullopt, "relative/home", ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        scoped_env data_home("XDG_DATA_HOME", c.data_home);
        scoped_env home("HOME", c.home);
        EXPECT_EQ(app_file_path::user_data_directory().string(), c.expected)
            << c.data_home.value_or("<unset>") << " / " << c.home.value_or("<unset>");
    }
}

TEST(AppFilePathTest, MachineDataFolderIsTheFirstAbsoluteXdgDataDir) {
    // The list is split at colons and entries that are empty or relative are passed over:
    // "::/usr/share/" has two empty ones, then gives /usr/share. With no usable entry the result
    // is /usr/local/share.
    const struct {
        std::optional<std::string> data_dirs;
        std::string expected;
    } cases[] = {
        {"/opt/share/:/usr/share", "/opt/share"},
        {"relative:/usr/share", "/usr/share"},
        {"::/usr/share/", "/usr/share"},
        {"relative", "/usr/local/share"},
        {"", "/usr/local/share"},
        {std::nullopt, "/usr/local/share"},
    };
    for (const auto& c : cases) {
        scoped_env data_dirs("XDG_DATA_DIRS", c.data_dirs);
        EXPECT_EQ(app_file_path::instance().program_data_directory().string(), c.expected)
            << c.data_dirs.value_or("<unset>");
    }
}

TEST(AppFilePathTest, TempFolderIsTheSystemOneAndMustExist) {
    ozu_test::temp_dir tmp;
    {
        scoped_env tmpdir("TMPDIR", tmp.path().string());
        EXPECT_EQ(app_file_path::instance().temp_directory(), tmp.path());
    }
    // A missing folder is an error; there is no falling back to another one.
    scoped_env tmpdir("TMPDIR", (tmp / "missing").string());
    EXPECT_THROW(app_file_path::instance().temp_directory(), std::filesystem::filesystem_error);
}

TEST(AppFilePathTest, ConcurrentFirstCallsSeeOneObject) {
    // Holds the threads back until all eight have been started, so that their calls overlap. Each
    // writes only its own element of a vector that no longer grows, which needs no lock.
    std::atomic<bool> go{false};
    std::vector<app_file_path*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = &app_file_path::instance();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
}

}  // namespace
