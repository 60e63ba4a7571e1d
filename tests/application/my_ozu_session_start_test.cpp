// The session's start job over the simulated instrument: what each way of
// starting leaves behind (start state, exception slots, controller, cameras
// and workflows), a start that fails and is repeated, and destruction while
// a job is still connecting.

#include <gtest/gtest.h>

#include <QString>
#include <QVariant>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/my_ozu_measurement.h"
#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/session_properties.h"
#include "application/session_start_bench.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "support/case_name.h"
#include "support/kvd_fixture_writer.h"
#include "support/logged_records.h"
#include "support/read_file.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace sim = kelvora::simulator::instrument;
using app::my_ozu_session;
using kelvora::kvostd::util::log_level;
using meta_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;
using start_access = app::my_ozu_session_start_test_access;
using ozu_test::session_start_bench;

// An experiment as a saved session leaves it: one measurement "default"
// with one measured grid, named current in the session file.
void write_saved_experiment(const fs::path& folder) {
    // The name given here has to agree with the two entries set below: current_measurement_ and
    // the one name in measurement_names_. A mismatch would leave the session file pointing at a
    // measurement the folder does not hold.
    app::my_ozu_measurement measurement("default");
    auto entry = std::make_shared<kelvora::kvostd::spectroscopy::spectroscopy_measurement_info>();
    entry->status = 2;
    // The entry goes into the list before to_xml() runs, so the grid is part of what is written to
    // the folder.
    measurement.measurement_info_list()->push_back(entry);
    measurement.to_xml(folder);
    app::session_properties stored;
    stored.session_name_ = "Saved";
    stored.current_measurement_ = "default";
    stored.measurement_names_.insert("default");
    // Written last, next to the measurement. The FolderWithoutSessionFile case shows what a start
    // does without this file: it ends with the error "No session description found at" and the
    // folder.
    app::session_properties::to_xml(folder, stored);
}

// Counts the recorded calls whose object and member both match exactly, whatever kind of call each
// one was. The count covers everything recorded since the log was last cleared, so a caller has to
// clear and enable recording around the stretch it wants to measure.
int calls_to(sim::controller_server& server, const char* object, const char* member) {
    const auto entries = server.calls().entries();
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const sim::call_entry& entry) {
        return entry.object == QString::fromLatin1(object) && entry.member == QString::fromLatin1(member);
    }));
}

// The session follows eleven workflow signals once started.
constexpr std::size_t start_test_workflow_connections = 11;

// One row of the table below. The test builds the bench from instrument and hardware_setup, makes
// the session with type, runs prepare, starts, compares the outcome with the plain fields and runs
// check at the end. The two functions may be empty, and the test tests them before calling.
struct start_case {
    const char* name;
    my_ozu_session::instantiation_type type;
    std::int32_t hardware_setup;
    ozu_test::instrument instrument;
    // Passed on to the start. The table shows its limits: with a skipped import file it takes away
    // the import exception (ImportSkippingAFileAnyway), but it does not get a start past a missing
    // stage instance (NewExperimentWithoutStageInstanceAnyway).
    bool start_anyway;
    // Runs when the session exists but has not been started, so it can still change the simulated
    // instrument, the files on disk and the session's inputs.
    std::function<void(session_start_bench&)> prepare;
    // The test compares is_started() with state == 2, so a 0 is checked as "not started" without
    // telling a failure from hardware that is not ready. The expected start_error makes that
    // difference: it is empty for the latter.
    std::int32_t state;  // 0 failed or not ready, 2 started
    // May hold the markers <cwd> and <experiment>. The real folders are known once a bench exists,
    // so the test puts them in just before comparing.
    std::string start_error;  // empty: no start exception
    // Independent of state: ImportSkippingAFile ends started and still carries an import exception
    // for the file it left out.
    bool import_error;
    // Runs after the common expectations, so it may go as far as destroying the session, which the
    // motor stage check does.
    std::function<void(session_start_bench&)> check;
    // The warning of an import that found no usable file.
    bool no_usable_file_warning = false;
};

// Turns the stored exception into text that can be compared. An empty result stands for no
// exception, matching the convention of start_error.
std::string start_error_text(const my_ozu_session& session) {
    if (!session.start_exception()) return "";
    try {
        // Rethrowing is the way to look inside an exception_ptr. Anything not derived from
        // std::exception falls through the empty handler to the return at the end, so no exception
        // leaves this helper.
        std::rethrow_exception(session.start_exception());
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
    }
    return "(not a std::exception)";
}

// Recorded files to import, written into "sources": a usable one describes
// a grid; "partial" names a grid but not where it lies; "empty" carries no
// spectroscopy information at all.
void start_test_import(session_start_bench& bench, const std::vector<std::string>& names) {
    // Keeps the order of the names given, so the session sees the files in the order the case
    // lists them.
    std::vector<fs::path> paths;
    for (const std::string& name : names) {
        std::vector<ozu_test::kvd_meta_node> items;
        // rfind with position 0 is a prefix test, so "usable" and "usable_2" would both describe a
        // grid. A name with neither prefix, such as "empty", leaves items empty, and its
        // Spectroscopy group is written without entries.
        if (name.rfind("usable", 0) == 0)
            items = {ozu_test::kvd_meta_item("Map0", "2e-5;-1e-5;3e-5;-4e-5;8;4;0;0")};
        else if (name.rfind("partial", 0) == 0)
            items = {ozu_test::kvd_meta_item("SpecMode", "Grid")};
        ozu_test::kvd_fixture fixture;
        // The first two groups are the same for each file, so files differ just in their
        // Spectroscopy group and an import refusal can be traced to that. items is made anew in
        // each pass, so moving it out is harmless.
        fixture.meta = {ozu_test::kvd_meta_group("Cantilever", {ozu_test::kvd_meta_item("Prop0", "[0.2]*[N/m]")}),
                        ozu_test::kvd_meta_group("Inputs", {ozu_test::kvd_meta_item("In5", "Deflection,V,4e-08,m/V")}),
                        ozu_test::kvd_meta_group("Spectroscopy", std::move(items))};
        paths.push_back(bench.dir / "sources" / (name + ".kvd"));
        // Needed for the first file; with the folder already there the call does nothing.
        fs::create_directories(paths.back().parent_path());
        ozu_test::write_kvd_fixture(paths.back(), fixture);
    }
    // Set once, after the last file is on disk, so nothing that reacts to the new list can meet a
    // path without its file. The session's type has to be chosen earlier: switching to an import
    // empties this list.
    bench.session->setup_properties_.import_paths_.set_value(paths, true);
}

// Reduces the paths to bare file names, because the sources folder lies in a bench directory that
// a table row cannot know. The order is the one the session reports, and the cases compare it
// exactly.
std::vector<std::string> failed_import_names(const my_ozu_session& session) {
    std::vector<std::string> names;
    for (const fs::path& path : session.failed_import_files()) names.push_back(path.filename().string());
    return names;
}

void check_imported_in_offline_analysis(session_start_bench& bench) {
    auto& session = *bench.session;
    auto& manager = *session.workflow_manager();
    EXPECT_EQ(manager.main_workflow().state(), app::my_ozu_workflow_common::state::offline_analysis);
    EXPECT_EQ(manager.automated_spectroscopy_setup().meta_state(), meta_state::read_only);
    EXPECT_TRUE(session.current_measurement_has_data());
    EXPECT_TRUE(fs::exists(bench.experiment_folder / "default" / "usable.kvd"));
    EXPECT_EQ(bench.app->last_session(), kelvora::kvostd::util::utf8_to_wide(bench.experiment_folder.string()));
    // An import starts without a controller, yet the session follows the workflows as fully as
    // after a start on the instrument.
    EXPECT_EQ(start_access::connections(session).size(), start_test_workflow_connections);
}

// Takes the stage instance away from the simulated controller. It works as a fault just as long as
// the case does not also call write_default_files(), because the default stage file sets an
// instance up again.
void without_stage_instance(session_start_bench& bench) {
    bench.server->store(QStringLiteral("Stage"), QStringLiteral("HasInstanceSet"), false);
}

// The fullest check of a start on the instrument. It first looks at the running session, then at
// the recorded calls, and finally destroys the session to see what the controller gets back.
void check_new_experiment_on_motor_stage(session_start_bench& bench) {
    auto& session = *bench.session;
    auto& manager = *session.workflow_manager();
    EXPECT_EQ(manager.main_workflow().state(), app::my_ozu_workflow_common::state::welcome);
    // The started session has the video stopped. The last part of this check expects it running
    // again once the session is gone.
    EXPECT_FALSE(bench.controller_setting("Video", "Running").toBool());
    EXPECT_TRUE(manager.camera_view().initialized());
    EXPECT_TRUE(session.is_overview_camera_connected());
    // The counterpart is the inverted microscope case, which expects false here, so the value has
    // to follow the chosen hardware setup.
    EXPECT_TRUE(manager.lens_stage_correlation().properties().stage_has_z_axis.get_value());
    EXPECT_EQ(bench.controller_path("Application", "CurrentParameterFilename"),
              bench.working_directory / "my_ozu_default_ovo.par");
    EXPECT_EQ(bench.controller_path("Application", "CurrentChartArrangementFilename"),
              bench.working_directory / "my_ozu_default.chart");
    EXPECT_EQ(bench.controller_setting("Stage", "InstanceName").toString(), QStringLiteral("ovo stage"));
    // Recording was switched on in the prepare step of this case, so the entries read next cover
    // the whole start.
    bench.server->calls().enable(false);
    const auto calls = bench.server->calls().entries();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const sim::call_entry& entry) {
        // Looks for a write of true; a read of AutoCapture or a write of false does not count.
        // value(0) yields an invalid QVariant for an empty argument list, which toBool() turns
        // into false, so a call without arguments is passed over.
        return entry.member == QStringLiteral("AutoCapture") && entry.kind == sim::call_kind::put &&
               entry.arguments.value(0).toBool();
    }));
    EXPECT_EQ(manager.automated_spectroscopy_setup().meta_state(), meta_state::editable);
    EXPECT_EQ(bench.app->last_session(), kelvora::kvostd::util::utf8_to_wide(bench.experiment_folder.string()));
    EXPECT_EQ(session.current_measurement_name(), "default");
    EXPECT_TRUE(fs::exists(bench.user_folder / "external_z_axis_npoint"));
    EXPECT_TRUE(session.is_controller_connected());
    EXPECT_TRUE(session.is_stage_connected());
    EXPECT_EQ(start_access::connections(session).size(), start_test_workflow_connections);

    // The end of a started session gives the controller its video and its
    // earlier data folder back: empty, as nothing was set before.
    bench.server->calls().clear();
    // The log was emptied first, so the single "Video" "Start" call counted below must come from
    // the destruction and not from the start.
    bench.server->calls().enable(true);
    // From here on the local references session and manager refer to destroyed objects. What
    // follows may go through the bench alone.
    bench.session.reset();
    bench.server->calls().enable(false);
    EXPECT_EQ(calls_to(*bench.server, "Video", "Start"), 1);
    EXPECT_TRUE(bench.controller_setting("Video", "Running").toBool());
    // Qt treats a null and an empty QString as equal, so this holds whether the setting is stored
    // as empty or is not stored at all.
    EXPECT_EQ(bench.controller_setting("Application", "GalleryHistoryDirectoryPath").toString(), QString());
}

// Each row fills start_case in member order; rows that expect no warning about unusable files
// leave the last member at its default. The table has to stand above the INSTANTIATE line, as both
// are set up during static initialisation in the order they appear.
const std::vector<start_case> start_cases = {
    {"NewExperimentOnTheMotorStage", my_ozu_session::create_new, 0, ozu_test::instrument::present, false,
     [](session_start_bench& bench) {
         // Writing the files comes before the log is cleared and enabled, so the recorded entries
         // belong to the start itself.
         bench.write_default_files();
         bench.server->calls().clear();
         bench.server->calls().enable(true);
     },
     2, "", false, check_new_experiment_on_motor_stage},
    {"NewExperimentOnTheInvertedMicroscope", my_ozu_session::create_new, 1, ozu_test::instrument::present, false,
     [](session_start_bench& bench) { bench.write_default_files(); }, 2, "", false,
     [](session_start_bench& bench) {
         // This setup differs from the motor stage in three visible ways: no z axis on the stage,
         // the "umv" parameter file in place of the "ovo" one, and a stage instance of its own
         // name.
         auto& manager = *bench.session->workflow_manager();
         EXPECT_FALSE(manager.lens_stage_correlation().properties().stage_has_z_axis.get_value());
         EXPECT_EQ(bench.controller_path("Application", "CurrentParameterFilename"),
                   bench.working_directory / "my_ozu_default_umv.par");
         EXPECT_EQ(bench.controller_setting("Stage", "InstanceName").toString(), QStringLiteral("umv stage"));
         EXPECT_TRUE(bench.session->is_microscope_camera_connected());
     }},
    // The microscope's camera is the one the inverted microscope needs.
    {"InvertedMicroscopeWithoutItsCamera", my_ozu_session::create_new, 1, ozu_test::instrument::present, false,
     [](session_start_bench& bench) {
         bench.write_default_files();
         // A failing ASSERT leaves this lambda and not the test, so the start would still run; the
         // failure is recorded either way.
         ASSERT_TRUE(kelvora::simulator::cameras::device_table::instance().detach(
             bench.cameras.at(1).device->description().device_path));
     },
     0, "", false,
     [](session_start_bench& bench) {
         // The overview camera and the stage are connected in spite of it, which leaves the
         // detached camera as the reason for the start not completing.
         EXPECT_FALSE(bench.session->is_microscope_camera_connected());
         EXPECT_TRUE(bench.session->is_overview_camera_connected());
         EXPECT_TRUE(bench.session->is_stage_connected());
     }},
    {"NewExperimentWithoutStageInstance", my_ozu_session::create_new, 0, ozu_test::instrument::present, false,
     without_stage_instance, 0, "", false,
     [](session_start_bench& bench) {
         // Camera and controller still connect, so a missing stage instance does not cut the rest
         // of the connecting short. No start exception is expected either: the hardware is simply
         // not ready.
         EXPECT_FALSE(bench.session->is_stage_connected());
         EXPECT_TRUE(bench.session->is_overview_camera_connected());
         EXPECT_TRUE(bench.session->is_controller_connected());
     }},
    {"NewExperimentWithoutStageInstanceAnyway", my_ozu_session::create_new, 0, ozu_test::instrument::present, true,
     without_stage_instance, 0, "", false,
     [](session_start_bench& bench) { EXPECT_FALSE(bench.session->is_stage_connected()); }},
    // The start goes on past a stage file the controller cannot set up; the
    // stage then keeps the start from completing.
    {"NewExperimentWithUnusableStageFile", my_ozu_session::create_new, 0, ozu_test::instrument::present, false,
     [](session_start_bench& bench) {
         bench.write_default_files();
         // The good default files come first and this one is then truncated and overwritten. In
         // the other order the usable stage file would replace the broken one.
         std::ofstream(bench.working_directory / "my_ozu_default_ovo.stagex", std::ios::trunc) << "not a stage\n";
     },
     0, "", false, [](session_start_bench& bench) { EXPECT_FALSE(bench.session->is_stage_connected()); }},
    {"NewExperimentWithoutInstrument", my_ozu_session::create_new, 0, ozu_test::instrument::absent, false, {}, 0, "",
     false, [](session_start_bench& bench) { EXPECT_FALSE(bench.session->is_overview_camera_connected()); }},
    {"ParameterFileRefused", my_ozu_session::create_new, 0, ozu_test::instrument::present, false,
     [](session_start_bench& bench) {
         bench.write_default_files();
         // The parameter file exists by now, so the expected error has to come from the controller
         // answering false and not from a missing file.
         bench.server->faults().script_answers(QStringLiteral("Application"), QStringLiteral("LoadParameter"),
                                               {QVariant(false)});
     },
     0, "Could not load parameter file <cwd>/my_ozu_default_ovo.par", false, {}},
    {"SavedExperiment", my_ozu_session::load_existing, 0, ozu_test::instrument::present, false,
     [](session_start_bench& bench) {
         // The experiment is written before recording begins. The check then demands an empty log,
         // although an instrument is present.
         write_saved_experiment(bench.experiment_folder);
         bench.server->calls().clear();
         bench.server->calls().enable(true);
     },
     2, "", false,
     [](session_start_bench& bench) {
         bench.server->calls().enable(false);
         EXPECT_TRUE(bench.server->calls().entries().empty());
         auto& manager = *bench.session->workflow_manager();
         EXPECT_EQ(manager.main_workflow().state(), app::my_ozu_workflow_common::state::offline_analysis);
         EXPECT_EQ(manager.automated_spectroscopy_setup().meta_state(), meta_state::read_only);
         // Opening a saved experiment goes straight to offline analysis, so the cameras are not
         // set up, in contrast to a new experiment.
         EXPECT_FALSE(manager.camera_view().initialized());
         EXPECT_EQ(bench.session->current_measurement_name(), "default");
         EXPECT_TRUE(bench.session->current_measurement_has_data());
     }},
    {"SavedExperimentWithoutInstrument", my_ozu_session::load_existing, 0, ozu_test::instrument::absent, false,
     [](session_start_bench& bench) { write_saved_experiment(bench.experiment_folder); }, 2, "", false,
     [](session_start_bench& bench) {
         // Same outcome as with an instrument present, which fits the empty call log of the case
         // above.
         EXPECT_EQ(bench.session->workflow_manager()->main_workflow().state(),
                   app::my_ozu_workflow_common::state::offline_analysis);
     }},
    {"FolderWithoutSessionFile", my_ozu_session::load_existing, 0, ozu_test::instrument::present, false, {}, 0,
     "No session description found at <experiment>", false, {}},
    {"ImportWithoutUsableFile", my_ozu_session::import_measurements, 0, ozu_test::instrument::absent, false,
     [](session_start_bench& bench) { start_test_import(bench, {"empty"}); }, 0, "", true,
     [](session_start_bench& bench) {
         // A file without spectroscopy information is listed as failed. As it was the one file to
         // import, the start does not complete and the warning about missing compliant files is
         // expected too.
         EXPECT_EQ(failed_import_names(*bench.session), std::vector<std::string>{"empty.kvd"});
     },
     true},
    // Importing leaves the controller alone, whatever instrument there is.
    {"ImportSkippingAFile", my_ozu_session::import_measurements, 0, ozu_test::instrument::present, false,
     [](session_start_bench& bench) {
         // "usable" is taken and "partial" is refused, because it names a grid without its
         // position. One good file is enough for the start to end started, with the import
         // exception telling of the other.
         start_test_import(bench, {"usable", "partial"});
         bench.server->calls().clear();
         bench.server->calls().enable(true);
     },
     2, "", true,
     [](session_start_bench& bench) {
         bench.server->calls().enable(false);
         EXPECT_TRUE(bench.server->calls().entries().empty());
         // The comparison is exact, so the usable file must not turn up among the failed ones.
         EXPECT_EQ(failed_import_names(*bench.session), std::vector<std::string>{"partial.kvd"});
         check_imported_in_offline_analysis(bench);
     }},
    {"ImportSkippingAFileAnyway", my_ozu_session::import_measurements, 0, ozu_test::instrument::absent, true,
     [](session_start_bench& bench) { start_test_import(bench, {"usable", "partial"}); }, 2, "", false,
     check_imported_in_offline_analysis},
    {"ImportOffline", my_ozu_session::import_measurements, 1, ozu_test::instrument::absent, false,
     [](session_start_bench& bench) { start_test_import(bench, {"usable"}); }, 2, "", false,
     check_imported_in_offline_analysis},
    {"UnknownInstantiationType", static_cast<my_ozu_session::instantiation_type>(7), 0,
     ozu_test::instrument::present, false, {}, 2, "", false,
     [](session_start_bench& bench) {
         // A type outside the enumeration still ends started, but without the work of the known
         // ways: no measurement is made and no parameter file is set. An invalid QVariant is
         // expected for the setting for that reason.
         EXPECT_TRUE(bench.session->measurement_names().empty());
         EXPECT_EQ(bench.session->workflow_manager()->automated_spectroscopy_setup().meta_state(),
                   meta_state::editable);
         EXPECT_EQ(bench.controller_setting("Application", "CurrentParameterFilename"), QVariant());
     }},
};

// Holds nothing itself. The bench needs the instrument and hardware setup of the row, so the test
// body builds it.
class StartTest : public ::testing::TestWithParam<start_case> {};

// Runs one row from bench to check. The common expectations come first and cover start state,
// warning, start exception and import exception; the row's own check then looks at what is
// particular to it.
TEST_P(StartTest, EndsInItsStateWithItsExceptionsAndLeavesTheInstrumentAsExpected) {
    const start_case& c = GetParam();
    session_start_bench bench(c.instrument, c.hardware_setup);
    auto& session = bench.make_session(c.type);
    // The folder is entered before prepare has put anything into it. The saved experiment cases
    // still succeed, so the start reads the folder when it runs and not when the path is set.
    if (c.type == my_ozu_session::load_existing)
        session.setup_properties_.save_path_.set_value(bench.experiment_folder, true);
    if (c.prepare) c.prepare(bench);

    // Carries the result of bench.start() out of the lambda, because the helper around it returns
    // the log records.
    bool ended = false;
    const auto logged = ozu_test::everything_logged_while([&] { ended = bench.start(c.start_anyway); });
    // Stops here if the job has not ended: the expectations below would otherwise read the session
    // while its job is still changing it.
    ASSERT_TRUE(ended);
    EXPECT_EQ(session.is_started(), c.state == 2);
    // Counted in each row, so a warning in a case that does not expect one fails just as a missing
    // one does.
    const auto warnings = ozu_test::messages(logged, "my_ozu_session", log_level::warning);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "No compliant kvd files found"),
              c.no_usable_file_warning ? 1 : 0);
    // A copy, since the parameter is const. With the working directory /tmp/w, for example,
    // "<cwd>/my_ozu_default_ovo.par" becomes "/tmp/w/my_ozu_default_ovo.par". A marker is replaced
    // once, so a text may hold each of them one time.
    std::string expected_error = c.start_error;
    for (const auto& [marker, folder] : {std::pair<std::string, fs::path>{"<cwd>", bench.working_directory},
                                         std::pair<std::string, fs::path>{"<experiment>", bench.experiment_folder}})
        if (const auto at = expected_error.find(marker); at != std::string::npos)
            expected_error.replace(at, marker.size(), folder.string());
    EXPECT_EQ(start_error_text(session), expected_error);
    EXPECT_EQ(static_cast<bool>(session.import_exception()), c.import_error);
    // A start that failed leaves a manager behind as well, and the checks dereference it without
    // asking again.
    ASSERT_NE(session.workflow_manager(), nullptr);
    if (c.check) c.check(bench);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartTest, ::testing::ValuesIn(start_cases), [](const auto& info) { return ozu_test::case_name(info.param.name); });

TEST(StartJobTest, LogsItsSignatureAndTheReadinessQueriesAreFalseBeforeAnyStart) {
    session_start_bench bench;
    auto& session = bench.make_session(my_ozu_session::create_new);
    EXPECT_FALSE(session.is_controller_connected());
    EXPECT_FALSE(session.is_stage_connected());
    EXPECT_FALSE(session.is_overview_camera_connected());
    EXPECT_FALSE(session.is_microscope_camera_connected());
    EXPECT_FALSE(session.is_hardware_ready(true));

    // Makes the start fail on purpose: the signature has to be logged by a start that does not
    // complete, too.
    without_stage_instance(bench);
    const auto logged = ozu_test::records_logged_while("my_ozu_session", log_level::info, [&] { bench.start(); });
    ASSERT_FALSE(logged.empty());
    // Searches within the first info record, so other text may surround the signature, but nothing
    // else may be logged at this level before it.
    EXPECT_NE(logged[0].message.find("kelvora::my_ozu::application::my_ozu_session::start_my_ozu(bool)"),
              std::string::npos)
        << logged[0].message;
}

// A retry builds a new manager: the connections into the first manager's
// workflows are gone before it is, and none of them is kept.
TEST(StartJobTest, ASecondStartAfterAFailedOneReplacesTheManagerAndItsConnections) {
    session_start_bench bench;
    auto& session = bench.make_session(my_ozu_session::create_new);
    without_stage_instance(bench);
    // start() returning true says the job came to its end, not that it succeeded. The failure
    // itself is what the next two lines establish.
    ASSERT_TRUE(bench.start());
    ASSERT_FALSE(session.is_started());
    ASSERT_FALSE(session.is_stage_connected());

    // Held as the session holds its connections to workflow signals: one
    // into the first manager's top-level workflow, one to a signal of the
    // test that outlives every manager.
    int heard = 0;
    tolvo::sigslot_unorderedslots::signal<void()> lasting;
    auto& first_main = session.workflow_manager()->main_workflow();
    // Captures heard by reference, so a slot called at any later point, even while the first
    // manager is being torn down, would spoil the expected count of 0.
    start_access::connections(session).add(first_main.signals_pi().on_state_changed.connect([&](auto) { ++heard; }));
    start_access::connections(session).add(lasting.connect([&] { ++heard; }));
    // Kept for comparing addresses alone. The second start destroys the object, so this pointer
    // must not be dereferenced after it.
    const app::my_ozu_workflow_manager* first = session.workflow_manager();

    // The default stage file sets the stage instance up again.
    bench.write_default_files();
    ASSERT_TRUE(bench.start());
    EXPECT_TRUE(session.is_started());
    EXPECT_FALSE(session.start_exception());
    EXPECT_TRUE(session.is_stage_connected());
    EXPECT_NE(session.workflow_manager(), first);
    // This signal is still alive, so silence proves that the session dropped the connection and
    // not merely that the sender has gone.
    lasting.emit();
    // Acts on the new top-level workflow. The slot had been connected to the one before it and
    // must not hear of this.
    session.workflow_manager()->main_workflow().show_log();
    EXPECT_EQ(heard, 0);

    // A further start holds as many connections as this one: none is kept.
    const std::size_t held = start_access::connections(session).size();
    // This start follows a successful one, so repeating is allowed from the started state as well
    // as after a failure.
    ASSERT_TRUE(bench.start());
    EXPECT_TRUE(session.is_started());
    EXPECT_EQ(start_access::connections(session).size(), held);
}

// No window listens while a start runs: what a start has to tell the
// operator waits for the main window, which has it sent once on the error
// channel, however often the start was repeated.
TEST(StartJobTest, AnUnreadableLensFileIsToldOnceWhenTheMainWindowListens) {
    session_start_bench bench;
    auto& session = bench.make_session(my_ozu_session::create_new);
    const fs::path lens_file = bench.user_folder / "camera_lens_configurations.xml";
    // The XML breaks off with its elements open, so it cannot be parsed. The temporary stream
    // closes at the end of the statement, which puts the whole text on disk before the first
    // start.
    std::ofstream(lens_file) << "<cameras_config><lenses><element>";
    std::vector<std::string> sent;
    // The slot writes into sent by reference. listening is declared after sent and therefore
    // destroyed first, so the process-wide channel cannot call into a vector that is gone.
    auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&](const kelvora::kvostd::app_framework::message_base<0>& message) { sent.push_back(message.text_); });

    // Forces the first start to fail, so that the lens file is met by a session that has to start
    // twice.
    without_stage_instance(bench);
    ASSERT_TRUE(bench.start());
    ASSERT_FALSE(session.is_started());
    // The default stage file sets the stage instance up again.
    bench.write_default_files();
    ASSERT_TRUE(bench.start());
    ASSERT_TRUE(session.is_started());
    EXPECT_TRUE(session.workflow_manager()->camera_view().initialized());
    // The listener has been connected through both starts, so an empty list shows that the message
    // was held back and not just missed.
    EXPECT_TRUE(sent.empty());

    // Called twice on purpose: the first call hands the waiting message over and the second must
    // find nothing left to send.
    session.send_start_up_messages();
    session.send_start_up_messages();
    // Has to stop the test on a mismatch, as the next line reads the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "Could not read the lens file \"" + lens_file.string() +
                           "\". The cameras use their default lenses; the old file is kept beside it as "
                           "\"camera_lens_configurations.xml.bak\".");
    // The backup must hold the operator's broken file unchanged. The absent .bak1 shows that the
    // repeated start did not make a second backup.
    EXPECT_EQ(ozu_test::read_file(lens_file.string() + ".bak"), "<cameras_config><lenses><element>");
    EXPECT_FALSE(fs::exists(lens_file.string() + ".bak1"));
}

// The session waits for a job that is still connecting before it goes, and
// a job that then ends started has the controller's state given back.
TEST(StartJobTest, DestroyingTheSessionWaitsForARunningJob) {
    session_start_bench bench;
    bench.write_default_files();
    bench.make_session(my_ozu_session::create_new);
    // Set before the start, so the job is held up inside its call to the controller while the test
    // goes on to destroy the session.
    bench.server->faults().delay(QStringLiteral("Application"), QStringLiteral("Approach"), 20.0);
    // Starts the job directly and returns while it runs; bench.start() would come back after the
    // job had ended, too late for this test.
    bench.session->start_my_ozu(false);
    // Guards the premise: if the job had ended already, the rest would pass without any waiting
    // having taken place.
    ASSERT_TRUE(bench.session->is_starting());
    bench.server->calls().enable(true);
    bench.session.reset();
    bench.server->calls().enable(false);
    // Remembering the experiment as the last session belongs to a start that completes, so this
    // shows that the job was run to its end and not abandoned. The app object belongs to the bench
    // and outlives the session.
    EXPECT_EQ(bench.app->last_session(), kelvora::kvostd::util::utf8_to_wide(bench.experiment_folder.string()));
    EXPECT_EQ(calls_to(*bench.server, "Video", "Start"), 1);
}

}  // namespace
