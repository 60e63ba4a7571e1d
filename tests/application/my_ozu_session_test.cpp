// The session before any start: what it takes from the application object,
// the validation of the launcher's inputs, its signals, its worker, stop()
// and destruction.

#include "application/my_ozu_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/build_identification.h"
#include "application/my_ozu_session_test_access.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "simulator/controller.h"
#include "support/case_name.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"
#include "tolvo/sigslot_orderedslots.h"

namespace {

namespace fs = std::filesystem;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::application::git_commit;
using kelvora::my_ozu::application::my_ozu_session;
using kelvora::my_ozu::application::session_properties;
using session_access = kelvora::my_ozu::application::my_ozu_session_test_access;

// Writes the least that makes a folder count as holding an experiment: a file of the expected name
// with an empty root element. Missing parent folders are created on the way.
void write_session_file_into(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "my_ozu_session") << "<my_ozu_properties/>\n";
}

// Gives each test a temporary root with four kinds of folder, an application object that remembers
// the first of them, and a drive classifier that needs no real network drive. A session is not
// made here, so each test can choose its own arguments and watch the construction.
class SessionTest : public ::testing::Test {
protected:
    // The members declared further down are initialised before this body runs, so the folder paths
    // are ready to use although they appear below it.
    SessionTest() {
        write_session_file_into(with_session_);
        fs::create_directories(without_session_);
        write_session_file_into(remote_);
    }

    // The last session holds an experiment; the last user mode is expert and
    // the last set-up the inverted microscope.
    ozu_test::temp_dir root_;
    // This and the following paths are built from root_, and app_ is built from this one. The
    // declaration order is the initialisation order and has to stay as it is.
    const fs::path with_session_ = root_ / "F";
    const fs::path without_session_ = root_ / "E";
    // Not created by the constructor, unlike the other three; a test that needs an invalid path
    // relies on its absence.
    const fs::path missing_ = root_ / "missing";
    // Holds a session file too, so that only the drive decides.
    const fs::path remote_ = root_ / "R";
    ozu_test::scripted_app app_{with_session_, session_properties::user_mode::expert,
                                session_properties::hardware_setup::inverted_microscope};
    // Answers true for remote_ and false for any other path. It owns a copy of that path, so a
    // session may keep the classifier without reaching back into the fixture.
    const my_ozu_session::drive_classifier classifier_ = [remote = remote_](const fs::path& path) {
        return path == remote;
    };
};

// Follows one session from construction to destruction without a start, with the simulated
// controller recording all the while. The last expectations show that neither end of its life
// sends a call.
TEST_F(SessionTest, ANewSessionLogsItsBuildTakesTheLastChoicesAndLeavesTheControllerAloneAtItsEnd) {
    auto server = kelvora::simulator::instrument::default_server();
    // Empties what earlier use of the server may have left in the log, since the test ends by
    // demanding that there are no entries at all.
    server->calls().clear();
    server->calls().enable(true);

    // Held by pointer so that construction and destruction can each take place inside a recording
    // lambda, at a moment the test chooses.
    std::unique_ptr<my_ozu_session> session;
    const auto logged = ozu_test::records_logged_while("my_ozu_session", log_level::info,
                                                       [&] { session = std::make_unique<my_ozu_session>(app_); });
    // Compared as a complete list: an extra info record in the constructor, or another order,
    // fails the test.
    EXPECT_EQ(ozu_test::messages(logged), (std::vector<std::string>{"Starting", "Version: 1.3.3.4", "Git-Branch: HEAD",
                                                                    "Git-Commit: " + git_commit()}));

    const auto& properties = session->setup_properties_;
    // Creating is preselected although the remembered folder already holds an experiment. User
    // mode, hardware setup and folder come from the application object, whereas type and name do
    // not.
    EXPECT_EQ(properties.instantiation_type_.get_value(), my_ozu_session::create_new);
    EXPECT_EQ(properties.experiment_name_.get_value(), "New Experiment");
    EXPECT_EQ(properties.save_path_.get_value(), with_session_);
    EXPECT_TRUE(properties.import_paths_.get_value().empty());
    EXPECT_EQ(properties.user_mode_type_.get_value(), session_properties::user_mode::expert);
    EXPECT_EQ(properties.hardware_setup_type_.get_value(), session_properties::hardware_setup::inverted_microscope);
    // The import check ran last, whatever name and folder say.
    EXPECT_FALSE(properties.inputs_valid_.get_value());
    EXPECT_EQ(properties.validation_message_.get_value(), "Invalid Import Path(s)");
    EXPECT_FALSE(session->is_starting());
    EXPECT_FALSE(session->is_started());
    EXPECT_FALSE(session->start_exception());
    EXPECT_FALSE(session->import_exception());
    // The manager is made by a start, so code that runs before one has to expect a null pointer
    // here.
    EXPECT_EQ(session->workflow_manager(), nullptr);

    // One record is all an unstarted session leaves at its end: there is nothing to give back to
    // the controller, which the empty call log confirms.
    const auto stopping = ozu_test::records_logged_while("my_ozu_session", log_level::info, [&] { session.reset(); });
    EXPECT_EQ(ozu_test::messages(stopping), std::vector<std::string>{"Stopping"});
    EXPECT_TRUE(server->calls().entries().empty());
    // Switched off again so that later users of the server do not record unasked.
    server->calls().enable(false);
}

// ---------------------------------------------------------------- validation

enum class session_folder { with_session, without_session, missing, empty_path, remote };

// One input as the launcher would make it. The member what selects which of the others counts; the
// remaining ones keep their defaults and are ignored by the test.
struct edit {
    enum class field { type, name, path, imports } what;
    my_ozu_session::instantiation_type type = my_ozu_session::create_new;
    std::string name;
    // Named by its kind and not by a path, because the table is built before any fixture has made
    // its temporary folder. folder_path() translates it later.
    session_folder path = session_folder::empty_path;
    int import_files = 0;
};

// This and the three helpers below build an edit that sets a single field. Going through them
// keeps what and the member it refers to in step, which a hand-written aggregate in the table
// could get wrong.
edit edit_type(my_ozu_session::instantiation_type t) {
    edit e{};
    e.what = edit::field::type;
    e.type = t;
    return e;
}
edit edit_name(std::string n) {
    edit e{};
    e.what = edit::field::name;
    e.name = std::move(n);
    return e;
}
edit edit_path(session_folder f) {
    edit e{};
    e.what = edit::field::path;
    e.path = f;
    return e;
}
edit edit_imports(int count) {
    edit e{};
    e.what = edit::field::imports;
    e.import_files = count;
    return e;
}

// A sequence of edits on a fresh session and the state expected after the last one. Verdicts in
// between are not compared, so a case that cares about one has to end there.
struct validation_case {
    std::string what;
    std::vector<edit> edits;
    bool valid;
    std::string message;
    // The name belongs to the expectation because choosing a type rewrites it: "New Experiment"
    // for creating, "New Import" for importing and an empty name for loading.
    std::string name_after;
    // Zero by default, which suits the cases without files as well as the one where a change of
    // type empties a list entered earlier.
    std::size_t imports_after = 0;
};

constexpr auto creating = my_ozu_session::create_new;
constexpr auto loading = my_ozu_session::load_existing;
constexpr auto importing = my_ozu_session::import_measurements;

// Each case begins in the folder with an experiment, set to create. So
// "create_again_over_the_last_experiment" is valid after its first edit, and the change back to
// creating restores the name and finds the existing experiment in the way. Order matters for
// imports too: files entered before the type is chosen are dropped, files entered after it stay.
const std::vector<validation_case> validation_cases = {
    {"load_from_the_last_experiment", {edit_type(loading)}, true, "", ""},
    {"create_again_over_the_last_experiment",
     {edit_type(loading), edit_type(creating)},
     false,
     "Existing Experiment Found",
     "New Experiment"},
    {"create_in_a_folder_without_experiment", {edit_path(session_folder::without_session)}, true, "", "New Experiment"},
    {"create_in_a_missing_folder",
     {edit_path(session_folder::missing)},
     false,
     "Invalid Experiment Path",
     "New Experiment"},
    {"create_without_folder",
     {edit_path(session_folder::empty_path)},
     false,
     "Empty Experiment Path",
     "New Experiment"},
    {"a_valid_name_rechecks_the_folder",
     {edit_path(session_folder::missing), edit_name("Mine")},
     false,
     "Invalid Experiment Path",
     "Mine"},
    {"import_renames_and_empties_the_list",
     {edit_imports(2), edit_type(importing)},
     false,
     "Invalid Import Path(s)",
     "New Import"},
    {"import_with_the_list_empty_already", {edit_type(importing)}, false, "Invalid Import Path(s)", "New Import"},
    {"import_one_file_into_an_empty_folder",
     {edit_type(importing), edit_path(session_folder::without_session), edit_imports(1)},
     true,
     "",
     "New Import",
     1},
    {"import_into_a_good_folder_still_needs_files",
     {edit_type(importing), edit_path(session_folder::without_session)},
     false,
     "Invalid Import Path(s)",
     "New Import"},
    {"import_files_first_then_a_fresh_folder",
     {edit_type(importing), edit_imports(1), edit_path(session_folder::without_session)},
     true,
     "",
     "New Import",
     1},
    {"files_do_not_hide_an_empty_name",
     {edit_type(importing), edit_path(session_folder::without_session), edit_name(""), edit_imports(1)},
     false,
     "Empty Experiment Name",
     "",
     1},
    {"create_on_a_network_drive",
     {edit_path(session_folder::remote)},
     false,
     "Network path is not supported",
     "New Experiment"},
    {"load_from_a_network_drive",
     {edit_type(loading), edit_path(session_folder::remote)},
     false,
     "Network path is not supported",
     ""},
    {"import_to_a_network_drive",
     {edit_type(importing), edit_path(session_folder::remote), edit_imports(1)},
     false,
     "Network path is not supported",
     "New Import",
     1},
    {"create_without_name",
     {edit_path(session_folder::without_session), edit_name("")},
     false,
     "Empty Experiment Name",
     ""},
    {"import_without_name",
     {edit_type(importing), edit_path(session_folder::without_session), edit_imports(1), edit_name("")},
     false,
     "Empty Experiment Name",
     "",
     1},
    {"load_without_name", {edit_type(loading), edit_name("Old"), edit_name("")}, true, "", ""},
    {"load_from_a_folder_without_experiment",
     {edit_type(loading), edit_path(session_folder::without_session)},
     false,
     "No Existing Experiment Found",
     ""},
};

// SessionTest is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// deriving from TestWithParam would bring in a second Test base.
class SessionValidationTest : public SessionTest, public ::testing::WithParamInterface<validation_case> {
protected:
    // Maps the kind named in the table to this fixture's real folder. The empty kind leaves the
    // switch and yields a default path, which the session reports as "Empty Experiment Path".
    fs::path folder_path(session_folder f) const {
        switch (f) {
            case session_folder::with_session:
                return with_session_;
            case session_folder::without_session:
                return without_session_;
            case session_folder::missing:
                return missing_;
            case session_folder::remote:
                return remote_;
            case session_folder::empty_path:
                break;
        }
        return {};
    }

    // Builds names without creating files: a count of 2 gives curve_0.kvd and curve_1.kvd under
    // the root, and 0 gives an empty list. Equal counts give equal lists, which the test relies on
    // when it calls this a second time to compare.
    std::vector<fs::path> import_list(int count) const {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) files.push_back(root_ / ("curve_" + std::to_string(i) + ".kvd"));
        return files;
    }
};

// Applies the edits in order and reads each value back at once, so an entry the check rejects must
// still be stored. The four outputs are compared after the loop.
TEST_P(SessionValidationTest, EditsEndWithTheVerdictOfTheFirstFailingOrLastPassingCheckAndStoreWhatWasEntered) {
    const auto& c = GetParam();
    // Made for each case with the fixture's classifier, so the remote folder counts as a network
    // drive although it lies beside the others.
    my_ozu_session session(app_, classifier_);
    auto& properties = session.setup_properties_;
    for (const auto& e : c.edits) {
        switch (e.what) {
            case edit::field::type:
                properties.instantiation_type_.set_value(e.type, true);
                EXPECT_EQ(properties.instantiation_type_.get_value(), e.type);
                break;
            case edit::field::name:
                properties.experiment_name_.set_value(e.name, true);
                // Read back right here because a later change of type may replace the name; the
                // final value is compared separately with name_after.
                EXPECT_EQ(properties.experiment_name_.get_value(), e.name);
                break;
            case edit::field::path:
                properties.save_path_.set_value(folder_path(e.path), true);
                EXPECT_EQ(properties.save_path_.get_value(), folder_path(e.path));
                break;
            case edit::field::imports:
                // Setting the list runs the check again. With the import type and a good folder
                // and name, a single path turns the verdict to valid even though no such file
                // exists.
                properties.import_paths_.set_value(import_list(e.import_files), true);
                EXPECT_EQ(properties.import_paths_.get_value(), import_list(e.import_files));
                break;
        }
    }
    EXPECT_EQ(properties.inputs_valid_.get_value(), c.valid);
    EXPECT_EQ(properties.validation_message_.get_value(), c.message);
    EXPECT_EQ(properties.experiment_name_.get_value(), c.name_after);
    EXPECT_EQ(properties.import_paths_.get_value().size(), c.imports_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionValidationTest, ::testing::ValuesIn(validation_cases),
                         ozu_test::case_name_from_what);

// Records the output signals and a marker of its own in one list, so their order shows whether a
// signal came during the set or after it.
TEST_F(SessionTest, TheOutputsAreSignalledFromInsideTheSetThatChangedThem) {
    my_ozu_session session(app_, classifier_);
    auto& properties = session.setup_properties_;
    std::vector<std::string> heard;
    // Connected once the session exists, so the verdict reached during construction is not in the
    // list.
    auto valid =
        properties.inputs_valid_.value_changed().connect([&](bool v) { heard.push_back(v ? "valid" : "invalid"); });
    auto message = properties.validation_message_.value_changed().connect(
        [&](const std::string& m) { heard.push_back("message: " + m); });

    // The session begins invalid with "Invalid Import Path(s)". This folder clears both outputs,
    // which gives "valid" and then "message: " with nothing behind it, both ahead of the marker.
    properties.save_path_.set_value(without_session_, true);
    heard.push_back("set returned");
    // The same verdict again changes neither output: nothing is signalled.
    properties.experiment_name_.set_value("Other", true);
    // The way back to invalid: the flag is signalled first and the text second, the same order as
    // before. A listener to the flag can therefore still read the old message.
    properties.save_path_.set_value(missing_, true);
    EXPECT_EQ(heard, (std::vector<std::string>{"valid", "message: ", "set returned", "invalid",
                                               "message: Invalid Experiment Path"}));
}

// Uses the experiment name as a probe. Choosing to load empties the name, so a slot that still
// reads "New Experiment" ran before the session's own handler and one that reads an empty name ran
// after it.
TEST_F(SessionTest, TheTypeHandlerRunsAfterEverySlotOfSmallerKeyAndEverySlotPlacedBeforeIt) {
    my_ozu_session session(app_, classifier_);
    auto& properties = session.setup_properties_;
    std::vector<std::string> seen;
    auto slot = [&](const std::string& who) {
        // who is copied because it is a parameter that ends with this call, while the returned
        // slot lives on. seen and properties belong to the test body and can be held by reference.
        return [&, who](my_ozu_session::instantiation_type) {
            seen.push_back(who + ": " + properties.experiment_name_.get_value());
        };
    };
    auto& changed = properties.instantiation_type_.value_changed();
    // Key 0 is smaller than the default key, so this slot runs ahead of the handler even though it
    // was connected after it.
    auto smaller_key = changed.connect(slot("smaller key"), 0);
    auto placed_before =
        changed.connect(slot("largest key placed before"), tolvo::sigslot_orderedslots::default_order, false);
    // Equal keys placed behind keep connection order: a later default slot
    // follows the handler.
    auto placed_behind = changed.connect(slot("largest key placed behind"));

    // Triggers the three slots and the session's handler in a single emission; seen then holds
    // their order.
    properties.instantiation_type_.set_value(my_ozu_session::load_existing, true);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"smaller key: New Experiment", "largest key placed before: New Experiment",
                                        "largest key placed behind: "}));
}

// --------------------------------------------------------- signals and worker

TEST_F(SessionTest, EachConnectReachesItsOwnSignalAndASlotAddedDuringAnEmissionWaitsForTheNext) {
    my_ozu_session session(app_, classifier_);
    std::vector<std::string> heard;
    auto measurements = session.connect_measurements_changed([&] { heard.push_back("measurements changed"); });
    auto current = session.connect_current_measurement_changed(
        [&](const std::string& text) { heard.push_back("current: " + text); });
    // Declared outside the slot so that the connection made inside it outlives the slot's return
    // and is there for the second emission.
    tolvo::sigslot_connection late;
    bool late_connected = false;
    auto loaded = session.connect_measurement_loaded([&] {
        heard.push_back("loaded");
        // The signal is emitted three times in this test. Without the flag each emission would
        // connect one more slot.
        if (!late_connected) {
            late_connected = true;
            late = session.connect_measurement_loaded([&] { heard.push_back("late"); });
        }
    });

    // Each signal is emitted once, so the list compared below would show a slot that was attached
    // to the wrong signal as an extra or a missing entry.
    session_access::emit_measurements_changed(session);
    session_access::emit_current_measurement_changed(session, "Measurement 'm2' set as current.");
    session_access::emit_measurement_loaded(session);
    EXPECT_EQ(heard, (std::vector<std::string>{"measurements changed", "current: Measurement 'm2' set as current.",
                                               "loaded"}));
    heard.clear();
    // The slot added during the first emission is heard now, after the one that was there before
    // it.
    session_access::emit_measurement_loaded(session);
    EXPECT_EQ(heard, (std::vector<std::string>{"loaded", "late"}));

    // The returned connection is the only hold on the slot.
    late.disconnect();
    measurements.disconnect();
    heard.clear();
    // Both signals are emitted again, but two of the three slots are disconnected, so a single
    // entry remains.
    session_access::emit_measurements_changed(session);
    session_access::emit_measurement_loaded(session);
    EXPECT_EQ(heard, std::vector<std::string>{"loaded"});
}

// An exception in a posted task must neither end the worker nor vanish: it becomes one error
// record, and the queue goes on.
TEST_F(SessionTest, AFailedWorkerTaskIsLoggedAndTheNextTaskRuns) {
    // Atomic because the worker's thread sets it while the test's thread polls it.
    std::atomic<bool> next_ran{false};
    const auto logged = ozu_test::records_logged_while("my_ozu_session::ato", log_level::error, [&] {
        // Lives inside the recording lambda, so the session and its worker are gone before the
        // records are examined.
        my_ozu_session session(app_, classifier_);
        auto& worker = session_access::worker(session);
        worker.post([] { throw std::runtime_error("x: the task gave up"); });
        worker.post([&] { next_ran = true; });
        // Waits while the session is still alive; leaving the scope straight after posting would
        // destroy it with the second task possibly not run yet.
        EXPECT_TRUE(ozu_test::eventually([&] { return next_ran.load(); }));
    });
    ASSERT_EQ(logged.size(), 1u);
    // The record has to begin with this prefix; the text of the thrown error may stand anywhere
    // behind it, which the next line looks for.
    EXPECT_EQ(logged[0].message.rfind("Exception: ", 0), 0u) << logged[0].message;
    EXPECT_NE(logged[0].message.find("x: the task gave up"), std::string::npos) << logged[0].message;
}

// ------------------------------------------------------------------ stopping

TEST_F(SessionTest, StopBeforeAnyStartSavesNothingDropsTheConnectionsAndQuitsOnce) {
    // Remembers a folder that is empty, in place of the fixture's own app object. Any file that
    // stop() might save there would show in the last expectation.
    ozu_test::scripted_app app(without_session_, 0, 0);
    my_ozu_session session(app, classifier_);
    tolvo::sigslot_unorderedslots::signal<void()> workflow_signal;
    int heard = 0;
    // Stands in for a workflow connection, which the session would otherwise hold after a start.
    // stop() has to drop it even though there is no manager.
    session_access::connections(session).add(workflow_signal.connect([&] { ++heard; }));

    session.stop();
    workflow_signal.emit();
    EXPECT_EQ(heard, 0);
    // Counts the requests to quit, so stopping must ask for it exactly once.
    EXPECT_EQ(app.quit_calls.load(), 1);
    EXPECT_TRUE(fs::is_empty(without_session_));
}

TEST_F(SessionTest, StopWithAManagerWritesTheCameraViewsLensFilesBackAndStopsItsCameras) {
    ozu_test::scripted_app app(without_session_, 0, 0);
    my_ozu_session session(app, classifier_);
    // Hands the session a manager directly, which gives stop() a camera view to close without a
    // start having to run.
    session_access::adopt_manager(session, std::make_unique<kelvora::my_ozu::application::my_ozu_workflow_manager>());
    const fs::path lens_folder = root_ / "lenses";
    auto& camera_view = session.workflow_manager()->camera_view();
    // The folder has not been created by the test. The path goes through UTF-8 to a wide string,
    // the form init() takes.
    camera_view.init(kelvora::kvostd::util::utf8_to_wide(kelvora::kvostd::util::path_to_utf8(lens_folder)));
    // Makes sure that init() alone does not write the file; found afterwards, it must be the work
    // of stop().
    ASSERT_FALSE(fs::exists(lens_folder / "camera_lens_configurations.xml"));
    // A camera has to be there beforehand, or its absence after stop() would prove nothing.
    ASSERT_TRUE(camera_view.first_module_camera());

    session.stop();
    EXPECT_TRUE(fs::exists(lens_folder / "camera_lens_configurations.xml"));
    EXPECT_TRUE(fs::exists(lens_folder / "user_camera_lens_stage_settings.xml"));
    EXPECT_FALSE(camera_view.first_module_camera());
    EXPECT_EQ(app.quit_calls.load(), 1);
}

// A full per-user folder: every save at exit that fails is named once, in
// the log and in one message to the operator, and the program still ends
// with its cameras stopped.
TEST_F(SessionTest, StopWithSavesThatFailNamesEachFileOnceAndStillQuits) {
    // The two files that stop() writes for the camera view. The loop at the end goes through both
    // for each case, so a file that did not fail is checked as well.
    const std::vector<std::string> lens_files{"camera_lens_configurations.xml", "user_camera_lens_stage_settings.xml"};
    struct failing_case {
        std::string fault;  // the file that cannot be written; empty: every file
        std::vector<std::string> failing;
    };
    // Either file failing alone, then both together. Each pass has its own folder, application
    // object and session, so quit calls and saved files are counted from nothing.
    for (const failing_case& c : {failing_case{lens_files[0], {lens_files[0]}},
                                  failing_case{lens_files[1], {lens_files[1]}}, failing_case{"", lens_files}}) {
        SCOPED_TRACE("failing: " + c.fault);
        ozu_test::temp_dir folder;
        ozu_test::scripted_app app(without_session_, 0, 0);
        my_ozu_session session(app, classifier_);
        session_access::adopt_manager(session,
                                      std::make_unique<kelvora::my_ozu::application::my_ozu_workflow_manager>());
        auto& camera_view = session.workflow_manager()->camera_view();
        camera_view.init(kelvora::kvostd::util::utf8_to_wide(kelvora::kvostd::util::path_to_utf8(folder.path())));
        ASSERT_TRUE(camera_view.first_module_camera());
        std::vector<std::string> sent;
        // Connected anew in each pass and dropped at its end, so sent holds the messages of this
        // pass alone.
        auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
            [&](const kelvora::kvostd::app_framework::message_base<0>& message) { sent.push_back(message.text_); });

        // Declared outside the inner block, so the records are still available when the simulated
        // write failure has ended.
        std::vector<ozu_test::log_record> logged;
        {
            // In force for the length of the block, which holds nothing but stop(). The
            // preparation before it and the checks after it use the disk normally.
            const kelvora::kvostd::util::scoped_file_write_failure full_disk(0, c.fault);
            logged = ozu_test::records_logged_while("my_ozu_session", log_level::error, [&] { session.stop(); });
        }
        EXPECT_EQ(app.quit_calls.load(), 1);
        // The cameras have to be stopped in spite of the failed saves, and the quit request above
        // must have been made as well.
        EXPECT_FALSE(camera_view.first_module_camera());
        // One message even when both files fail: it then has to name both, which the loop below
        // verifies. The test must stop here on a mismatch, since that loop reads the first
        // element.
        ASSERT_EQ(sent.size(), 1u);
        for (const std::string& file : lens_files) {
            const std::string named =
                "ERROR could not write to " + (folder.path() / file).string() + ": No space left on device";
            // Decides what each of the three expectations below looks for. With the first file
            // failing, that file is logged once, named in the message and missing on disk, while
            // the second is in neither text and does exist.
            const bool fails = std::find(c.failing.begin(), c.failing.end(), file) != c.failing.end();
            const auto in_log = std::count_if(logged.begin(), logged.end(), [&](const auto& record) {
                return record.message.find(named) != std::string::npos;
            });
            EXPECT_EQ(in_log, fails ? 1 : 0) << file;
            EXPECT_EQ(sent[0].find(named) != std::string::npos, fails) << sent[0];
            EXPECT_EQ(fs::exists(folder.path() / file), !fails) << file;
        }
    }
}

// A started session gives the controller back its video, data folder and
// files in separate steps: one that fails must not keep the others from
// running, nor leave the destructor.
TEST_F(SessionTest, AFailingStepOfTheGivingBackIsLoggedAndTheNextStepRuns) {
    // Notes which steps were entered. The first step adds its name before it throws, so the list
    // shows both that it ran and that the second one followed.
    std::vector<std::string> ran;
    const auto logged = ozu_test::records_logged_while("my_ozu_session", log_level::error, [&] {
        // The name given here opens the log record: "start_video()" leads to "start_video()
        // failed: " followed by the error. An exception that got out of this call would skip the
        // second step and leave the recording lambda.
        session_access::run_destructor_step("start_video()", [&] {
            ran.push_back("video");
            throw std::runtime_error("the controller refused");
        });
        session_access::run_destructor_step("data_storage_path()", [&] { ran.push_back("data folder"); });
    });
    EXPECT_EQ(ran, (std::vector<std::string>{"video", "data folder"}));
    // The second step succeeds and must add no record of its own, so the failure of the first is
    // all there is.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message.rfind("start_video() failed: ", 0), 0u) << logged[0].message;
    EXPECT_NE(logged[0].message.find("the controller refused"), std::string::npos) << logged[0].message;
}

}  // namespace
