// The controller's default files: which ones each hardware set-up loads,
// what a missing or unusable one leaves, and how the controller's own files
// come back when a started session ends, also after the scan-head flow has
// loaded the defaults a second time.

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/session_start_bench.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "support/case_name.h"
#include "support/logged_records.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace sim = kelvora::simulator::instrument;
using app::my_ozu_session;
using kelvora::kvostd::util::log_level;
using start_access = app::my_ozu_session_start_test_access;
using ozu_test::session_start_bench;

// The values index the name table in default_files_case_name, so a new or moved enumerator needs
// the same change there.
enum class default_files { present, missing, unusable_stage_file };

// One set-up number, the state of the default files on disk, and the word the test splices into
// expected names: "umv" stands for my_ozu_default_umv.par and a stage named "umv stage".
struct default_files_case {
    std::int32_t hardware_setup;
    default_files files;
    const char* set_up_files;  // "ovo" or "umv"
};

// Set-up 0 expects the "ovo" files, while 1 and 7 share the "umv" ones. The unusable stage file is
// tried with set-up 0 only, because the test overwrites the fixed name my_ozu_default_ovo.stagex;
// a "umv" case would leave its own stage file intact.
const std::vector<default_files_case> default_files_cases = {
    {0, default_files::present, "ovo"},  {1, default_files::present, "umv"}, {7, default_files::present, "umv"},
    {0, default_files::missing, "ovo"},  {1, default_files::missing, "umv"}, {7, default_files::missing, "umv"},
    {0, default_files::unusable_stage_file, "ovo"},
};

// Builds the readable part of the test name from the parameters: {7, missing} becomes
// "set_up_7_missing" before case_name gets it.
std::string default_files_case_name(const ::testing::TestParamInfo<default_files_case>& info) {
    const char* files[] = {"present", "missing", "unusable_stage_file"};
    return ozu_test::case_name("set_up_" + std::to_string(info.param.hardware_setup) + "_" +
                               files[static_cast<int>(info.param.files)]);
}

// The controller holds its own parameter and chart files P0 and C0 before
// the session; both exist.
struct controller_files {
    // Has to run before anything loads defaults, since the tests compare against these two paths
    // as the state to be recorded and given back.
    explicit controller_files(session_start_bench& bench)
        : parameter(bench.dir / "P0.par"), chart(bench.dir / "C0.chart") {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the controller is told its path.
        std::ofstream(parameter) << "P0\n";
        std::ofstream(chart) << "C0\n";
        bench.server->store(QStringLiteral("Application"), QStringLiteral("CurrentParameterFilename"),
                            QString::fromStdString(parameter.string()));
        bench.server->store(QStringLiteral("Application"), QStringLiteral("CurrentChartArrangementFilename"),
                            QString::fromStdString(chart.string()));
    }
    const fs::path parameter;
    const fs::path chart;
};

class DefaultFilesTest : public ::testing::TestWithParam<default_files_case> {};

// Calls the three loads directly on a session that was never started, then checks three things for
// each case: the controller's settings, the errors logged, and which earlier paths the session
// recorded.
TEST_P(DefaultFilesTest, TheSetUpChoosesTheFilesAndAMissingOneIsLoggedWithNothingRecordedOrLoaded) {
    const default_files_case& c = GetParam();
    session_start_bench bench(ozu_test::instrument::present, c.hardware_setup);
    const controller_files before(bench);
    if (c.files != default_files::missing) bench.write_default_files();
    // Truncating replaces only the stage file just written. The parameter and chart defaults stay
    // usable, which is why this case shares their expectations with the present one.
    if (c.files == default_files::unusable_stage_file)
        std::ofstream(bench.working_directory / "my_ozu_default_ovo.stagex", std::ios::trunc) << "not a stage\n";
    auto& session = bench.make_session(my_ozu_session::create_new);
    // The loads need a workflow manager, and adopting a connected one supplies it without running
    // a start.
    start_access::adopt_connected_manager(session);
    // Read before the loads, so the missing case can show that the stage instance was left as it
    // was.
    const QString stage_before = bench.controller_setting("Stage", "InstanceName").toString();

    // The order of the calls matters: the missing case compares the logged messages as a list,
    // stage first, then parameter, then chart.
    const auto logged = ozu_test::records_logged_while("my_ozu_session", log_level::error, [&] {
        session.load_default_stage_file();
        session.load_default_parameter_file();
        session.load_default_chart_file();
    });

    const std::string set_up = c.set_up_files;
    const auto recorded = start_access::recorded(session);
    // No earlier stage file is recorded in any of the cases, even where the default stage loads.
    EXPECT_TRUE(recorded.stage.empty());
    switch (c.files) {
        case default_files::present:
        case default_files::unusable_stage_file:
            EXPECT_EQ(bench.controller_path("Application", "CurrentParameterFilename"),
                      bench.working_directory / ("my_ozu_default_" + set_up + ".par"));
            EXPECT_EQ(bench.controller_path("Application", "CurrentChartArrangementFilename"),
                      bench.working_directory / "my_ozu_default.chart");
            // What is recorded is the path the default replaced, P0.par, and not the default now
            // in force.
            EXPECT_EQ(recorded.parameter, before.parameter);
            EXPECT_EQ(recorded.chart, before.chart);
            if (c.files == default_files::present) {
                EXPECT_TRUE(logged.empty()) << testing::PrintToString(ozu_test::messages(logged));
                EXPECT_EQ(bench.controller_setting("Stage", "InstanceName").toString(),
                          QString::fromStdString(set_up + " stage"));
                EXPECT_TRUE(session.is_stage_connected());
            } else {
                // Exactly one error: a stage that cannot be created does not keep the parameter
                // and chart files from loading afterwards.
                EXPECT_EQ(ozu_test::messages(logged), std::vector<std::string>{"Could not create a stage instance"});
                EXPECT_FALSE(session.is_stage_connected());
            }
            break;
        case default_files::missing:
            EXPECT_EQ(ozu_test::messages(logged),
                      (std::vector<std::string>{"Could not load stage file: my_ozu_default_" + set_up + ".stagex",
                                                "Could not load parameter file: my_ozu_default_" + set_up + ".par",
                                                "load_default_chart_file() no file: my_ozu_default.chart"}));
            EXPECT_EQ(bench.controller_path("Application", "CurrentParameterFilename"), before.parameter);
            EXPECT_EQ(bench.controller_path("Application", "CurrentChartArrangementFilename"), before.chart);
            EXPECT_EQ(bench.controller_setting("Stage", "InstanceName").toString(), stage_before);
            // Nothing was replaced, so nothing may be recorded for giving back.
            EXPECT_TRUE(recorded.parameter.empty());
            EXPECT_TRUE(recorded.chart.empty());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultFilesTest, ::testing::ValuesIn(default_files_cases), default_files_case_name);

// The scan-head flow loads the defaults again; the files given back at the
// end are still the controller's own, not the defaults.
TEST(DefaultFilesRestoreTest, AStartedSessionGivesTheControllersOwnFilesBackAfterTheScanHeadFlow) {
    session_start_bench bench;
    const controller_files before(bench);
    bench.write_default_files();
    const fs::path hed = bench.dir / "head.hed";
    std::ofstream(hed) << "calibration\n";
    auto& session = bench.make_session(my_ozu_session::create_new);
    ASSERT_TRUE(bench.start());
    ASSERT_TRUE(session.is_started());
    // Establishes that the start already replaced P0. The second load below therefore finds a
    // default as the controller's current file, and recording that one would lose P0.
    ASSERT_EQ(bench.controller_path("Application", "CurrentParameterFilename"),
              bench.working_directory / "my_ozu_default_ovo.par");

    // Clearing before enabling limits the log to the calls of the scan-head flow.
    bench.server->calls().clear();
    bench.server->calls().enable(true);
    const fs::path missing_hed = bench.dir / "missing.hed";
    const auto flow_errors = ozu_test::records_logged_while("my_ozu_session", log_level::error, [&] {
        session.load_hed_calibration(hed);
        session.load_hed_calibration(missing_hed);
        session.set_last_hed_file(hed);
        session.load_default_parameter_file();
        session.load_default_chart_file();
    });
    bench.server->calls().enable(false);
    // The single message belongs to the missing calibration file, so repeating the default loads
    // logs no error.
    EXPECT_EQ(ozu_test::messages(flow_errors),
              std::vector<std::string>{"Could not load hed calibration file: " + missing_hed.string()});
    const auto calls = bench.server->calls().entries();
    const auto calibration = std::find_if(calls.begin(), calls.end(), [](const sim::call_entry& entry) {
        return entry.member == QStringLiteral("LoadCalibration");
    });
    // Guards the dereferences below. The search returns the first LoadCalibration call, which must
    // carry the existing file because that one was loaded first.
    ASSERT_NE(calibration, calls.end());
    EXPECT_EQ(calibration->arguments.value(0).toString().toStdString(), hed.string());
    EXPECT_EQ(bench.app->last_hed_file(), kelvora::kvostd::util::utf8_to_wide(hed.string()));

    // The launcher's reconnect restarts the connection; the files still come
    // back over the new one.
    bench.server->calls().clear();
    bench.server->calls().enable(true);
    session.connect_controller();
    bench.server->calls().enable(false);
    const auto reconnect_calls = bench.server->calls().entries();
    // Creating the Application object anew is the sign that the connection was really rebuilt.
    EXPECT_TRUE(std::any_of(reconnect_calls.begin(), reconnect_calls.end(), [](const sim::call_entry& entry) {
        return entry.kind == sim::call_kind::create && entry.object == QStringLiteral("Application");
    }));
    EXPECT_TRUE(session.is_stage_connected());

    const auto end_errors = ozu_test::records_logged_while("my_ozu_session", log_level::error,
                                                           [&] { bench.session.reset(); });
    // With no stage file recorded, the end of the session logs this one error, yet the parameter
    // and chart files are still given back.
    EXPECT_EQ(ozu_test::messages(end_errors), std::vector<std::string>{"restore_old_stage_file() no file: "});
    EXPECT_EQ(bench.controller_path("Application", "CurrentParameterFilename"), before.parameter);
    EXPECT_EQ(bench.controller_path("Application", "CurrentChartArrangementFilename"), before.chart);
}

// Without a started session nothing is given back, and the default loads
// need the manager that only a start job builds.
TEST(DefaultFilesRestoreTest, ASessionThatNeverStartedLeavesTheControllerAlone) {
    session_start_bench bench;
    const controller_files before(bench);
    bench.write_default_files();
    auto& session = bench.make_session(my_ozu_session::create_new);
    // Loading is refused with an exception here, not just logged as a missing file is.
    EXPECT_THROW(session.load_default_parameter_file(), std::logic_error);
    EXPECT_NO_THROW(session.connect_controller());

    // Cleared after connect_controller, so only calls made while the session is destroyed can
    // appear.
    bench.server->calls().clear();
    bench.server->calls().enable(true);
    const auto end_errors = ozu_test::everything_logged_while([&] { bench.session.reset(); });
    bench.server->calls().enable(false);
    // Stricter than comparing settings: ending the session may not make even a reading call to the
    // controller.
    EXPECT_TRUE(bench.server->calls().entries().empty());
    EXPECT_TRUE(ozu_test::messages(end_errors, "my_ozu_session", log_level::error).empty());
    EXPECT_EQ(bench.controller_path("Application", "CurrentParameterFilename"), before.parameter);
}

}  // namespace
