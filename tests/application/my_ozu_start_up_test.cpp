/*
 * Tests the start-up steps against temporary folders: copying configuration files from an old
 * per-user folder to the new one, registering the configuration files, and setting up logging. The
 * migration tests steer the code through XDG_DATA_HOME and HOME, while the others pass a folder in
 * directly. Configuration objects live in inner blocks, because a changed document reaches the
 * disk only when its block ends. The logging test registers the files before it sets up logging,
 * and resets the process-wide logging state before and after each case.
 */
#include "application/my_ozu_start_up.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kvostd/config/log_configuration_family.h"
#include "kvostd/config/my_ozu_configuration_v1.h"
#include "kvostd/core/core_config.h"
#include "kvostd/util/log.h"
#include "kvostd/util/log_test_support.h"
#include "support/case_name.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace start_up = kelvora::my_ozu::application;
using kelvora::kvostd::core::core_config;
using kelvora::kvostd::util::log_configuration_v3;

void write_start_up_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the next line runs. An existing file is replaced, and binary mode keeps the bytes exact for
    // later comparison.
    std::ofstream(file, std::ios::binary) << text;
}

// The per-user data folder of a test: XDG_DATA_HOME and HOME in a temporary
// folder.
struct start_up_home {
    // Must stay the first member: the initializers below build their paths from it, and members
    // are initialized in declaration order.
    ozu_test::temp_dir home;
    ozu_test::scoped_env data_home{"XDG_DATA_HOME", (home / "data").string()};
    ozu_test::scoped_env user_home{"HOME", home.path().string()};
    fs::path old_folder = home / "data" / "Kelvora" / "Vexa-OZU";
    fs::path new_folder = home / "data" / "kelvora" / "OZU";
};

TEST(StartUpTest, MigrationCopiesOnlyWhatThePerUserFolderLacks) {
    start_up_home h;
    write_start_up_file(h.old_folder / "coordinates.xml", "old coordinates");
    write_start_up_file(h.old_folder / "application.xml", "old application");
    fs::create_directories(h.old_folder / "external_z_axis_npoint");  // a folder: never copied
    // Present in both folders with different text, so an overwrite would show up as "old
    // application".
    write_start_up_file(h.new_folder / "application.xml", "current application");

    start_up::migrate_user_configuration_files();

    EXPECT_EQ(ozu_test::read_file(h.new_folder / "coordinates.xml"), "old coordinates");
    EXPECT_EQ(ozu_test::read_file(h.new_folder / "application.xml"), "current application");
    // The first name exists in the old folder only as a directory, the other two not at all; none
    // may appear in the new folder.
    for (const char* missing :
         {"external_z_axis_npoint", "camera_lens_configurations.xml", "user_camera_lens_stage_settings.xml"})
        EXPECT_FALSE(fs::exists(h.new_folder / missing)) << missing;

    // A second start finds everything in place and copies nothing.
    write_start_up_file(h.old_folder / "coordinates.xml", "changed in the old folder");
    // New in the old folder since the first run, so the second run does copy it: each name is
    // decided on its own, not by whether a migration has already taken place.
    write_start_up_file(h.old_folder / "camera_lens_configurations.xml", "lenses");
    fs::remove(h.new_folder / "coordinates.xml");
    fs::create_directory(h.new_folder / "coordinates.xml");  // an entry of that name, even a folder, stays
    start_up::migrate_user_configuration_files();
    EXPECT_TRUE(fs::is_directory(h.new_folder / "coordinates.xml"));
    EXPECT_EQ(ozu_test::read_file(h.new_folder / "camera_lens_configurations.xml"), "lenses");
}

TEST(StartUpTest, WithoutAnApplicationDataFolderNothingIsWrittenBesideTheWorkingDirectory) {
    ozu_test::temp_dir work;
    ozu_test::scoped_env data_home{"XDG_DATA_HOME", std::nullopt};
    ozu_test::scoped_env user_home{"HOME", std::nullopt};
    const auto previous = fs::current_path();
    // A path built from an empty base would be relative and land here, where the emptiness check
    // at the end finds it.
    fs::current_path(work.path());

    start_up::migrate_user_configuration_files();
    // With neither variable set, asking for the folder throws, whereas the migration above has to
    // return without an exception.
    EXPECT_THROW(start_up::per_user_folder(), std::runtime_error);

    // Leaves the temporary folder before it is destroyed, and puts back the process-wide setting
    // for later tests.
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(work.path()));
}

// The program reads the log configuration but never writes it: tests write
// "log_config.xml" as an operator would.
std::string start_up_log_config_xml(const std::string& level, const fs::path& directory) {
    return "<root><log_configuration struct=\"struct kelvora::kvostd::util::log_configuration_v3\">"
           "<log_pattern>[%n] %v</log_pattern><default_log_level>" +
           level + "</default_log_level><log_directory>" + directory.string() +
           "</log_directory><queue_size>256</queue_size><flush_interval>1000</flush_interval>"
           "<sinks><file_sink/></sinks><channel_filter/></log_configuration></root>";
}

TEST(StartUpTest, RegistrationCreatesNoFileAndSendsEachSectionToItsFile) {
    ozu_test::temp_dir folder;
    {
        // The block destroys the configuration before the folder is checked, so a file written on
        // destruction would be noticed too.
        core_config config;
        start_up::register_configuration_files(config, folder.path());
        EXPECT_FALSE(config.has_section<log_configuration_v3>());
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));

    // The log directory is only a stored value here; this test never sets up logging, so nothing
    // opens it.
    const auto log_config = start_up_log_config_xml("warning", "/var/log/elsewhere");
    write_start_up_file(folder / "log_config.xml", log_config);
    {
        core_config config;
        start_up::register_configuration_files(config, folder.path());
        ASSERT_TRUE(config.has_section<log_configuration_v3>());
        EXPECT_EQ(config.load<log_configuration_v3>().default_log_level, "warning");
        kelvora::kvostd::config::my_ozu_configuration_v1 settings;
        settings.last_lens_config = "lens 7";
        config.store(settings);
    }  // the changed document is written here

    const auto application = ozu_test::read_file(folder / "application.xml");
    EXPECT_NE(application.find("<my_ozu_configuration"), std::string::npos) << application;
    EXPECT_NE(application.find("lens 7"), std::string::npos) << application;
    EXPECT_EQ(application.find("log_configuration"), std::string::npos) << application;
    // The text must match exactly: storing another section may not even reformat this file.
    EXPECT_EQ(ozu_test::read_file(folder / "log_config.xml"), log_config);
}

struct start_up_logging_case {
    std::string what;
    bool stored_log_configuration;  // one that names a log folder of its own
};

class StartUpLoggingTest : public ::testing::TestWithParam<start_up_logging_case> {};

TEST_P(StartUpLoggingTest, LogsGoIntoTheLogFolderOfThePerUserFolder) {
    ozu_test::temp_dir folder;
    ozu_test::temp_dir elsewhere;
    if (GetParam().stored_log_configuration)
        write_start_up_file(folder / "log_config.xml", start_up_log_config_xml("debug", elsewhere.path()));
    ozu_test::reset_logging();
    // Logged before any log file exists; the message must turn up in the file created later.
    kelvora::kvostd::util::log(kelvora::kvostd::util::log_level::info, "start_up_test", "held back until set-up");
    {
        core_config config;
        start_up::register_configuration_files(config, folder.path());
        start_up::setup_logging(config, folder.path());
        // Queued messages have to be written out before the file is read below.
        ozu_test::drain_logging();
    }

    const auto log_folder = folder / "log";
    ASSERT_TRUE(fs::is_directory(log_folder));
    const auto files = ozu_test::files_in(log_folder);
    // Fatal on failure, since the checks below index the first entry.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{8}_\d{6}_\d+\.log)"))) << files[0];
    // The leading underscore makes the whole number count: for process 77,
    // "12345678_123456_77.log" matches, but a name ending in "_177.log" does not.
    EXPECT_NE(files[0].filename().string().find("_" + std::to_string(::getpid()) + ".log"), std::string::npos);
    EXPECT_NE(ozu_test::read_file(files[0]).find("held back until set-up"), std::string::npos);
    // Matters in the case whose stored configuration names this folder: the per-user log folder
    // must win over it.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    ozu_test::reset_logging();
}

// The name generator is needed because the descriptions contain spaces, which GoogleTest does not
// accept in parameter names.
INSTANTIATE_TEST_SUITE_P(Cases, StartUpLoggingTest,
                         ::testing::Values(start_up_logging_case{"without log config", false},
                                           start_up_logging_case{"log config naming another folder", true}),
                         ozu_test::case_name_from_what);

}  // namespace
