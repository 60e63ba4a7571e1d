/*
 * Exercises the application object in three ways: settings carried from one object to the next
 * through a folder, the data folder chosen by environment variables, and settings read during
 * writes from another thread. For the first, the configuration files are registered before the
 * object is built, and the document appears only once object and core are destroyed, so the first
 * pair must be gone before the second is made. The other two tests use a bare core with no files
 * registered.
 */
#include "application/my_ozu_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "application/my_ozu_start_up.h"
#include "kvostd/core/core_config.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::core::core_config;
using kelvora::my_ozu::application::my_ozu_app;

// An application object over a configuration core whose main document is
// "application.xml" in `folder`; the document is written when the core goes.
struct registered_core {
    explicit registered_core(const fs::path& folder) {
        kelvora::my_ozu::application::register_configuration_files(config, folder);
    }
    core_config config;
};

// Registration sits in a base class because bases are constructed before members: the files are
// known when `application` is built. Destruction runs the other way, so the application goes while
// the core it refers to still exists, and the core last.
struct app_over_folder : registered_core {
    explicit app_over_folder(const fs::path& folder) : registered_core(folder) {}
    my_ozu_app application{config};
};

TEST(MyOzuAppTest, SettingsStartEmptyAndComeBackFromApplicationXml) {
    ozu_test::temp_dir folder;
    {
        app_over_folder first(folder.path());
        my_ozu_app& a = first.application;
        EXPECT_EQ(a.last_session(), L"");
        EXPECT_EQ(a.last_hed_file(), L"");
        EXPECT_EQ(a.last_lens_config(), "");
        EXPECT_EQ(a.last_user_mode_type(), 0);
        EXPECT_EQ(a.last_hardware_setup(), 0);

        a.set_last_session(L"/data/Versuch \u00e4");
        a.set_last_hed_file(L"/cal/head 1.hed");
        a.set_last_lens_config("lens A");
        a.set_last_lens_config("");  // keeps "lens A"
        a.set_last_user_mode_type(1);
        a.set_last_hardware_setup(2);
        EXPECT_EQ(a.last_lens_config(), "lens A");
        // Only the destruction stores.
        EXPECT_FALSE(fs::exists(folder / "application.xml"));
    }
    // The tag is searched for without its closing bracket, so attributes may follow the name.
    EXPECT_NE(ozu_test::read_file(folder / "application.xml").find("<my_ozu_configuration"), std::string::npos);

    app_over_folder second(folder.path());
    my_ozu_app& b = second.application;
    EXPECT_EQ(b.last_session(), L"/data/Versuch \u00e4");
    EXPECT_EQ(b.last_hed_file(), L"/cal/head 1.hed");
    EXPECT_EQ(b.last_lens_config(), "lens A");
    EXPECT_EQ(b.last_user_mode_type(), 1);
    EXPECT_EQ(b.last_hardware_setup(), 2);
    // The other setters take empty values.
    b.set_last_session(L"");
    b.set_last_hed_file(L"");
    EXPECT_EQ(b.last_session(), L"");
    EXPECT_EQ(b.last_hed_file(), L"");
}

TEST(MyOzuAppTest, DataFolderIsCreatedBelowTheApplicationDataFolderOrThrows) {
    ozu_test::temp_dir home;
    core_config config;
    my_ozu_app a(config);
    {
        ozu_test::scoped_env data_home("XDG_DATA_HOME", home.path().string());
        EXPECT_EQ(a.data_folder(), home / "kelvora" / "OZU");
        EXPECT_TRUE(fs::is_directory(home / "kelvora" / "OZU"));
    }
    {
        // A regular file in the middle of the path makes creating folders fail for every user,
        // while missing permissions would not stop root.
        std::ofstream(home / "plain") << "not a folder";
        ozu_test::scoped_env data_home("XDG_DATA_HOME", (home / "plain").string());
        EXPECT_THROW(a.data_folder(), fs::filesystem_error);
    }
    {
        // Both variables have to go, since the XDG rules fall back to a folder below HOME when the
        // first is unset.
        ozu_test::scoped_env data_home("XDG_DATA_HOME", std::nullopt);
        ozu_test::scoped_env user_home("HOME", std::nullopt);
        EXPECT_THROW(a.data_folder(), std::runtime_error);
    }
}

// The session's start job sets the settings on its own thread while the GUI
// thread reads them: every value read is one that was written, whole.
TEST(MyOzuAppTest, SettingsWrittenOnAnotherThreadAreReadWhole) {
    core_config config;
    my_ozu_app a(config);
    // Short and long values alternate so that the strings change length and storage; a mix of two
    // would match no entry. The empty string is listed because it is the value before the first
    // write.
    const std::vector<std::wstring> folders = {L"", L"/a", std::wstring(300, L'x'), L"/data/long folder name \u00e4"};
    const std::vector<std::string> lenses = {"short", std::string(200, 'l')};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            a.set_last_session(folders[i % folders.size()]);
            a.set_last_hed_file(folders[(i + 1) % folders.size()]);
            a.set_last_lens_config(lenses[i % lenses.size()]);
            // Gives 0 to 2 here and 0 to 1 below, which are the bounds the reader checks.
            a.set_last_user_mode_type(i % 3);
            a.set_last_hardware_setup(i % 2);
        }
        done = true;
    });
    int reads = 0;
    int torn = 0;
    auto known = [](const auto& values, const auto& value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    // The floor of 100 reads keeps the test meaningful when the writer finishes before the reader
    // gets going.
    while (!done || reads < 100) {
        const auto lens = a.last_lens_config();
        // The lens setter ignores empty text, so an empty lens can only be the starting value and
        // is accepted apart from the list.
        if (!known(folders, a.last_session()) || !known(folders, a.last_hed_file()) ||
            !(lens.empty() || known(lenses, lens)) || a.last_user_mode_type() >= 3 || a.last_hardware_setup() >= 2)
            ++torn;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
