// The session's experiment over a workflow manager on the simulated
// controller: creating, switching, saving and loading it, its pictures and
// its data folder.

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "application/my_ozu_session.h"
#include "application/my_ozu_session_test_access.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/scripted_app.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "simulator/controller.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/raw_picture_codec.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
using kelvora::kvostd::util::log_level;
using app::my_ozu_session;
using app::session_properties;
using info = kelvora::kvostd::spectroscopy::spectroscopy_measurement_info;
using meta_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;

// Sets just the status and leaves the other fields at their defaults. In the tests below a grid
// with status 2 gets its curves loaded, while one with status 0 is passed over.
std::shared_ptr<info> entry_with_status(int status) {
    auto entry = std::make_shared<info>();
    entry->status = status;
    return entry;
}

// A measurement folder holding these entries.
void write_measurement(const fs::path& experiment, const std::string& name, const std::vector<int>& statuses) {
    // Uses the measurement's own writer, so the folder gets the spec_maps and measurement files
    // that loading expects. The experiment folder must already exist, because to_xml does not
    // create it.
    app::my_ozu_measurement measurement(name);
    for (int status : statuses) measurement.measurement_info_list()->push_back(entry_with_status(status));
    measurement.to_xml(experiment);
}

// cv::Mat takes rows before columns, so the frame is 4 high and 6 wide. Tests recognise the
// picture after loading by rows == 4 or cols == 6.
std::shared_ptr<kelvora::kvostd::util::experiment_image> small_picture() {
    return kelvora::kvostd::util::experiment_image::create(cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30)), {},
                                                           {0.0, 0.0}, {1e-3, 1e-3});
}

// Gives each test a simulated instrument, a temporary experiment folder and a recorder for session
// signals. Tests hold their sessions as local variables, so a session is gone before the members
// that its slots and its app reference point to.
class SessionExperimentTest : public ::testing::Test {
protected:
    SessionExperimentTest() {
        // The simulated instrument has to be in place before open_session gives a session its
        // connected manager.
        kelvora::simulator::instrument::install_default_instrument();
        // The members are already initialised when the constructor body runs, so folder_ is usable
        // here. It has to exist because the session creates a measurement's folder but no missing
        // parent above it.
        fs::create_directories(folder_);
    }

    // A session of this type on the folder, with its manager and its
    // signals recorded into events_.
    std::unique_ptr<my_ozu_session> open_session(my_ozu_session::instantiation_type type) {
        auto session = std::make_unique<my_ozu_session>(app_, [](const fs::path&) { return false; });
        // The manager comes first: without one, creating or loading an experiment throws
        // std::logic_error, as the last test shows.
        app::my_ozu_session_test_access::adopt_connected_manager(*session);
        session->setup_properties_.instantiation_type_.set_value(type, true);
        // Creating and loading take the name and the folder from these properties, so both are set
        // before the session is handed to a test.
        session->setup_properties_.experiment_name_.set_value("E", true);
        session->setup_properties_.save_path_.set_value(folder_, true);
        // All three signals append to the same list, so a test can check their order relative to
        // each other as well as their texts.
        connections_.push_back(session->connect_measurements_changed([this] { events_.push_back("changed"); }));
        connections_.push_back(session->connect_current_measurement_changed(
            [this](const std::string& text) { events_.push_back("current: " + text); }));
        connections_.push_back(session->connect_measurement_loaded([this] { events_.push_back("loaded"); }));
        return session;
    }

    static meta_state meta(my_ozu_session& session) {
        return session.workflow_manager()->automated_spectroscopy_setup().meta_state();
    }

    // Reads the directory back from the simulated controller's settings. This shows that the
    // session passed its data folder on, which data_storage_path() alone could not show.
    static fs::path controller_file_location() {
        const QVariant stored = kelvora::simulator::instrument::default_server()->setting(
            QStringLiteral("Application"), QStringLiteral("GalleryHistoryDirectoryPath"));
        return kelvora::kvostd::util::utf8_to_path(stored.toString().toStdString());
    }

    // Pictures the session writes and reads, without the image codecs.
    ozu_test::scoped_raw_picture_codec picture_codec_;
    // folder_ and app_ are built from root_, and members are initialised in order of declaration,
    // so root_ has to stay above them.
    ozu_test::temp_dir root_;
    // A subfolder of the root, so that a test can delete and recreate the experiment without
    // touching the path given to app_.
    const fs::path folder_ = root_ / "X";
    ozu_test::scripted_app app_{root_ / "last", session_properties::user_mode::expert, 0};
    // Signals in order of arrival, as "changed", "loaded" or "current: " followed by the text that
    // was sent.
    std::vector<std::string> events_;
    // Declared after events_ and therefore destroyed before it, since the connected slots write
    // into events_.
    std::vector<tolvo::sigslot_connection> connections_;
};

TEST_F(SessionExperimentTest, ANewExperimentStartsWithAnEmptyDefaultAndSwitchesOnlyToKnownNames) {
    auto session = open_session(my_ozu_session::create_new);
    // Starts from the opposite of the expected state, so the later check for editable shows that
    // creating an experiment resets it.
    session->workflow_manager()->automated_spectroscopy_setup().meta_state(meta_state::read_only);
    session->create_new_experiment();

    // Creating the default measurement sends no "changed"; its selection is announced first and
    // "loaded" follows.
    EXPECT_EQ(events_, (std::vector<std::string>{"current: Measurement 'default' set as current. Measurement is empty.",
                                                 "loaded"}));
    EXPECT_EQ(session->experiment_name(), "E");
    EXPECT_EQ(session->current_measurement_name(), "default");
    EXPECT_FALSE(session->current_measurement_has_data());
    EXPECT_TRUE(fs::is_directory(folder_ / "default"));
    EXPECT_EQ(session->data_storage_path(), folder_ / "default");
    EXPECT_EQ(controller_file_location(), folder_ / "default");
    EXPECT_EQ(meta(*session), meta_state::editable);
    // Saving an experiment without data leaves no trace: no files in the measurement's folder and
    // no session file.
    session->save();
    EXPECT_TRUE(fs::is_empty(folder_ / "default"));
    EXPECT_FALSE(fs::exists(folder_ / "my_ozu_session"));

    // Each row lists the exact events for one name. A taken name and an invalid one send just a
    // message, while a new name sends "changed" and then an empty text.
    const struct {
        std::string name;
        std::vector<std::string> events;
    } creations[] = {
        {"default", {"current: Measurement 'default' already exists."}},
        {"m2", {"changed", "current: "}},
        {"../m", {"current: Measurement name '../m' is not valid."}},
    };
    for (const auto& creation : creations) {
        events_.clear();
        session->create_measurement(creation.name);
        EXPECT_EQ(events_, creation.events) << creation.name;
    }
    // Creating m2 adds it to the list but does not select it, and its folder does not exist yet.
    EXPECT_EQ(session->measurement_names(), (std::vector<std::string>{"default", "m2"}));
    EXPECT_EQ(session->current_measurement_name(), "default");
    EXPECT_FALSE(fs::exists(folder_ / "m2"));

    // Switching to the measurement that is already current is silent, and an unknown name is
    // merely reported. Neither moves the selection or the data folder.
    const struct {
        std::string name;
        std::vector<std::string> events;
    } switches[] = {
        {"default", {}},
        {"x", {"current: Could not find measurement 'x'"}},
    };
    for (const auto& target : switches) {
        events_.clear();
        session->load_measurement(target.name);
        EXPECT_EQ(events_, target.events) << target.name;
        EXPECT_EQ(session->current_measurement_name(), "default");
        EXPECT_EQ(session->data_storage_path(), folder_ / "default");
    }
}

TEST_F(SessionExperimentTest, ASavedExperimentLoadsBackWithItsNameAndLensName) {
    {
        // The enclosing scope destroys this session before the next one opens the folder, so what
        // is loaded later comes from the files.
        auto session = open_session(my_ozu_session::create_new);
        session->create_new_experiment();
        // One entry is enough to make the measurement non-empty; without it the save below would
        // write no files.
        session->workflow_manager()->automated_spec().spec_maps()->push_back(entry_with_status(0));
        EXPECT_TRUE(session->current_measurement_has_data());
        session->save();
    }
    EXPECT_TRUE(fs::exists(folder_ / "default" / "spec_maps"));
    EXPECT_TRUE(fs::exists(folder_ / "default" / "measurement"));
    session_properties stored = session_properties::from_xml(folder_);
    EXPECT_EQ(stored.session_name_, "E");
    // The mode comes from app_, which the fixture builds with expert.
    EXPECT_EQ(stored.user_mode_.type_, session_properties::user_mode::expert);
    EXPECT_EQ(stored.current_measurement_, "default");
    EXPECT_EQ(stored.measurement_names_, std::set<std::string>{"default"});

    // A lens name the controller side wrote must survive the next save.
    stored.overview_lens_config_name_ = "L";
    // Puts the lens name into the file behind the session's back. The session does not set it in
    // this test, so it survives just by being read on loading and written again on saving.
    session_properties::to_xml(folder_, stored);
    auto session = open_session(my_ozu_session::load_existing);
    session->load_existing_session();
    EXPECT_EQ(session->experiment_name(), "E");
    session->save();
    const session_properties saved_again = session_properties::from_xml(folder_);
    EXPECT_EQ(saved_again.session_name_, "E");
    EXPECT_EQ(saved_again.overview_lens_config_name_, std::optional<std::string>("L"));
}

TEST_F(SessionExperimentTest, LoadingWalksTheSortedNamesAndFallsBackToTheFirstThatLoaded) {
    // One row describes the session file, the folders on disk and the expected outcome. current is
    // the name stored in the file, while current_after is the one selected once loading has ended,
    // empty if nothing loaded.
    struct loading_case {
        std::string name;
        std::vector<std::string> listed;  // in the file
        std::vector<std::string> written;  // folders with one entry
        std::string malformed;             // a folder with a broken list
        std::string current;
        std::vector<std::string> errors;
        std::string thrown;
        std::vector<std::string> names;
        std::string current_after;
    };
    // The text thrown_text gives when the call returns normally.
    const std::string none = "(nothing thrown)";
    // In "missing current" the names are tried as A, B, C. C has no folder and is logged, and
    // since it was the stored current one, A takes its place as the first that loaded. Finding
    // nothing to load is not an exception when folders are merely missing, as in "nothing loads",
    // but it is one when a parse error is the cause, as in "only malformed".
    const loading_case cases[] = {
        {"missing current", {"B", "A", "C"}, {"A", "B"}, "", "C",
         {"do_from_file() Can not load measurement: C"}, none, {"A", "B"}, "A"},
        {"current loads", {"B", "A"}, {"A", "B"}, "", "B", {}, none, {"A", "B"}, "B"},
        {"nothing loads", {"A"}, {}, "", "A", {"do_from_file() Can not load measurement: A"}, none, {}, ""},
        // A measurement that does not parse is left out like a missing one
        // while another one loads.
        {"malformed", {"A", "M"}, {"A"}, "M", "M", {}, none, {"A"}, "A"},
        {"only malformed", {"M"}, {}, "M", "M", {}, "my_ozu_session::do_from_file() error loading data", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty folder, so a measurement written for an earlier row cannot
        // be found by a later one.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        session_properties file;
        file.session_name_ = "E";
        // The names go into a std::set, so a row listing B, A, C is stored and walked as A, B, C.
        file.measurement_names_ = {c.listed.begin(), c.listed.end()};
        file.current_measurement_ = c.current;
        session_properties::to_xml(folder_, file);
        for (const auto& name : c.written) write_measurement(folder_, name, {2});
        if (!c.malformed.empty()) {
            // Written properly first and then overwritten, so spec_maps is the one broken file;
            // its text ends in the middle of a tag.
            write_measurement(folder_, c.malformed, {2});
            std::ofstream(folder_ / c.malformed / "spec_maps") << "<spec_maps><element";
        }

        auto session = open_session(my_ozu_session::load_existing);
        std::string thrown;
        // The inner helper turns an exception into text, so the outer one can return its records
        // even when loading throws.
        const auto logged = ozu_test::records_logged_while("my_ozu_session", log_level::error, [&] {
            thrown = ozu_test::thrown_text([&] { session->load_existing_session(); });
        });
        EXPECT_EQ(thrown, c.thrown);
        if (c.malformed.empty()) {
            EXPECT_EQ(ozu_test::messages(logged), c.errors);
        } else {
            // After the prefix comes the parser's own wording, so just the start of the record is
            // compared.
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged.front().message.rfind("do_from_file() Can not load measurement: M reason: ", 0), 0u)
                << logged.front().message;
        }
        EXPECT_EQ(session->measurement_names(), c.names);
        EXPECT_EQ(session->current_measurement_name(), c.current_after);
        // Each folder written here holds one entry, so a selected measurement has data and an
        // empty selection has none.
        EXPECT_EQ(session->current_measurement_has_data(), !c.current_after.empty());
    }

    // The folder itself and the last row's measurement folder remain; without the session file,
    // loading still throws and does not search for measurements.
    fs::remove(folder_ / "my_ozu_session");
    auto session = open_session(my_ozu_session::load_existing);
    std::string thrown;
    const auto logged = ozu_test::records_logged_while("my_ozu_session", log_level::error, [&] {
        thrown = ozu_test::thrown_text([&] { session->load_existing_session(); });
    });
    EXPECT_EQ(thrown, "No session description found at " + kelvora::kvostd::util::path_to_utf8(folder_));
}

// The measurements left out of an opened experiment are named in one
// message for the main window, with the file and the reason, and stay in the
// session file when the experiment is saved; their files stay as they were.
TEST_F(SessionExperimentTest, MeasurementsLeftOutAreNamedOnceAndStayInTheExperiment) {
    // A stays intact. B loses spec_maps, C gets a measurement file that is valid XML but lacks a
    // key, and D is listed without a folder. Each of the three ends up with a different reason in
    // the message.
    write_measurement(folder_, "A", {2});
    write_measurement(folder_, "B", {2});
    fs::remove(folder_ / "B" / "spec_maps");
    write_measurement(folder_, "C", {2});
    std::ofstream(folder_ / "C" / "measurement") << "<measurement><spring_constants_/></measurement>";
    session_properties file;
    file.session_name_ = "E";
    file.measurement_names_ = {"A", "B", "C", "D"};
    // The stored current measurement is one that cannot be read, so the selection has to fall back
    // to A.
    file.current_measurement_ = "C";
    session_properties::to_xml(folder_, file);
    // Returns the raw text of both files, so even a rewrite with equivalent content would show up
    // as a difference.
    const auto read_back = [&](const std::string& name) {
        return std::pair{ozu_test::read_file(folder_ / name / "spec_maps"),
                         ozu_test::read_file(folder_ / name / "measurement")};
    };
    const auto c_files = read_back("C");

    auto session = open_session(my_ozu_session::load_existing);
    const auto logged =
        ozu_test::records_logged_while("my_ozu_session", log_level::error, [&] { session->load_existing_session(); });
    EXPECT_EQ(session->measurement_names(), std::vector<std::string>{"A"});
    EXPECT_EQ(session->current_measurement_name(), "A");
    // The log names the file where the error's text does not.
    EXPECT_EQ(ozu_test::messages(logged),
              (std::vector<std::string>{"do_from_file() Can not load measurement: B",
                                        "do_from_file() Can not load measurement: C reason: Missing key "
                                        "\"spec_kvd_files_\" in XML Object : measurement (" +
                                            (folder_ / "C" / "measurement").string() + ")",
                                        "do_from_file() Can not load measurement: D"}));

    // Listening starts after loading has finished and the text still arrives, so the session holds
    // it back until send_start_up_messages is called.
    std::vector<std::string> sent;
    auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&](const kelvora::kvostd::app_framework::message_base<0>& message) { sent.push_back(message.text_); });
    session->send_start_up_messages();
    // The second call must find nothing left to send; the list below holds one message for both
    // calls.
    session->send_start_up_messages();
    EXPECT_EQ(sent, std::vector<std::string>{
                        "Cannot read measurement \"B\": spec_maps: does not exist\n"
                        "Cannot read measurement \"C\": measurement: Missing key \"spec_kvd_files_\" in XML Object : "
                        "measurement\n"
                        "Cannot read measurement \"D\": its folder does not exist\n"
                        "The experiment was opened without them; their files are left as they are."});

    // Saving has to write the names left out along with the loaded one. Storing just {"A"} would
    // drop B, C and D from the experiment, although their data could still be repaired.
    session->save();
    EXPECT_EQ(session_properties::from_xml(folder_).measurement_names_, (std::set<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(read_back("C"), c_files);
    // Keeping a name does not mean creating its files: B stays without spec_maps and D without a
    // folder.
    EXPECT_FALSE(fs::exists(folder_ / "B" / "spec_maps"));
    EXPECT_FALSE(fs::exists(folder_ / "D"));
}

TEST_F(SessionExperimentTest, TheSetUpIsReadOnlyForOpenedExperimentsAndForCompleteNewMeasurements) {
    // "done" holds nothing but entries of status 2, "mixed" also has one of status 0, and
    // "pictured" is the one with a stored picture.
    write_measurement(folder_, "done", {2, 2});
    write_measurement(folder_, "mixed", {2, 0});
    write_measurement(folder_, "pictured", {2});
    kelvora::kvostd::util::experiment_image::save(small_picture(), folder_ / "pictured");

    std::vector<std::string> errors;
    auto error_connection = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&](const kelvora::kvostd::app_framework::message_base<0>& message) { errors.push_back(message.text_); });

    // In the load_existing rows the set-up is read-only whatever the entries hold, even for
    // "mixed". With create_new the entries decide: {2, 0} stays editable and {2, 2} does not. The
    // missing picture is reported just in the load_existing row, not in the create_new ones.
    const struct {
        my_ozu_session::instantiation_type type;
        std::string name;
        meta_state meta;
        bool picture_error;
    } cases[] = {
        {my_ozu_session::load_existing, "mixed", meta_state::read_only, true},
        {my_ozu_session::load_existing, "pictured", meta_state::read_only, false},
        {my_ozu_session::create_new, "done", meta_state::read_only, false},
        {my_ozu_session::create_new, "mixed", meta_state::editable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " type " + std::to_string(c.type));
        session_properties file;
        file.measurement_names_ = {"done", "mixed", "pictured"};
        file.current_measurement_ = c.name;
        session_properties::to_xml(folder_, file);
        auto session = open_session(c.type);
        // Cleared after the session is open, so the comparison covers the errors sent while
        // loading.
        errors.clear();
        session->setup_properties_.save_path_.set_value(folder_, true);
        // The same call serves both types; the type set in open_session is what makes the outcomes
        // differ.
        session->load_existing_session();
        auto& automated = session->workflow_manager()->automated_spec();
        EXPECT_EQ(session->current_measurement_name(), c.name);
        EXPECT_EQ(meta(*session), c.meta);
        EXPECT_EQ(errors, c.picture_error ? std::vector<std::string>{"Could not load Experiment Image"}
                                          : std::vector<std::string>{});
        EXPECT_EQ(automated.spec_maps()->size(), c.name == "pictured" ? 1u : 2u);
        if (c.name == "pictured") {
            // Stops the test if there is no picture, because the next line dereferences it.
            ASSERT_TRUE(automated.experiment_image());
            EXPECT_EQ(automated.experiment_image()->frame().cols, 6);
        }
    }
}

TEST_F(SessionExperimentTest, PicturesAreWrittenOnlyWithAFrameAndAFolder) {
    auto session = open_session(my_ozu_session::create_new);
    session->create_new_experiment();
    auto& automated = session->workflow_manager()->automated_spec();
    // Runs one save and returns the session's debug texts. An empty result means that the call
    // passed without reporting a written picture.
    const auto writing = [&] {
        return ozu_test::messages(ozu_test::records_logged_while("my_ozu_session", log_level::debug, [&] {
            session->save_experiment_picture_to_file();
        }));
    };
    // The folder exists but no picture has been set yet, so there is no frame to write.
    EXPECT_EQ(writing(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder_ / "default" / "experiment.png"));

    automated.experiment_image(small_picture());
    // Now there is a frame but no folder. The call must skip the write and must not bring the
    // folder back.
    fs::remove_all(folder_ / "default");
    EXPECT_EQ(writing(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder_ / "default"));

    fs::create_directories(folder_ / "default");
    EXPECT_EQ(writing(), std::vector<std::string>{"save_experiment_picture_to_file() Picture written: " +
                                                  kelvora::kvostd::util::path_to_utf8(folder_ / "default")});
    EXPECT_TRUE(fs::exists(folder_ / "default" / "experiment.xml"));
    EXPECT_TRUE(fs::exists(folder_ / "default" / "experiment.png"));
    // The result can be empty, so it is checked before the next line reads the frame through it.
    ASSERT_TRUE(session->load_experiment_picture_from_file());
    EXPECT_EQ(session->load_experiment_picture_from_file()->frame().rows, 4);
}

// A new picture that cannot be stored (a full experiment folder) is told to
// the operator once, naming the file and why, and leaves the stored files as
// they were; the taker then puts its previous picture back, which is what the
// folder holds, and that one is not written again.
TEST_F(SessionExperimentTest, APictureThatCannotBeStoredIsToldOnceAndTheStoredOneStaysShown) {
    namespace util = kelvora::kvostd::util;
    // Crosses the file whose write fails with whether a picture was stored before. In the rows
    // without an earlier picture, neither file may be left behind.
    const struct {
        const char* failing;
        bool stored_before;
    } cases[] = {
        {"experiment.xml", true}, {"experiment.png", true}, {"experiment.xml", false}, {"experiment.png", false}};
    std::vector<std::string> sent;
    auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&](const kelvora::kvostd::app_framework::message_base<0>& message) { sent.push_back(message.text_); });
    // A missing file gives nullopt, so "absent before and after" compares as equal, while an empty
    // file left behind would not.
    const auto bytes_of = [](const fs::path& file) {
        return fs::exists(file) ? std::optional<std::string>(ozu_test::read_file(file)) : std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + (c.stored_before ? ", a picture stored before" : ", none stored"));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        auto session = open_session(my_ozu_session::create_new);
        session->create_new_experiment();
        // From here on, setting a picture on the workflow also stores it, which is why no row
        // calls the save method itself.
        session->connect_workflow_signals();
        auto& automated = session->workflow_manager()->automated_spec();
        const fs::path stored = folder_ / "default";
        std::shared_ptr<util::experiment_image> previous;
        if (c.stored_before) {
            previous = small_picture();
            automated.experiment_image(previous);
        }
        // Confirms the starting point: the first picture reached the disk through the signal, or
        // nothing is there.
        ASSERT_EQ(fs::exists(stored / "experiment.png"), c.stored_before);
        const auto description_before = bytes_of(stored / "experiment.xml");
        const auto picture_before = bytes_of(stored / "experiment.png");
        sent.clear();

        // Differs from small_picture in size, colour and position, so the two cannot be confused
        // in the comparisons below.
        const auto taken = util::experiment_image::create(cv::Mat(5, 7, CV_8UC3, cv::Scalar(40, 50, 60)), {},
                                                          {1e-3, 0.0}, {2e-3, 1e-3});
        {
            // The simulated failure applies to the named file and ends with this scope, so the
            // later reads work on an ordinary disk.
            const util::scoped_file_write_failure full_disk(0, c.failing);
            EXPECT_THROW(automated.experiment_image(taken), std::runtime_error);
            // Does what the taker does after a failure. previous is null in the rows without a
            // stored picture. The count of 1 below shows that putting it back started no second
            // attempt to write.
            automated.experiment_image(previous);
            EXPECT_EQ(full_disk.failures(), 1u);
        }
        // One message, although the picture was set twice in the block above.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find("could not write to " + (stored / c.failing).string() + ": No space left on device"),
                  std::string::npos)
            << sent[0];
        // This matters most when experiment.png is the failing file: the description could have
        // been written on its own, but then it would no longer belong to the stored picture.
        EXPECT_EQ(bytes_of(stored / "experiment.xml"), description_before);
        EXPECT_EQ(bytes_of(stored / "experiment.png"), picture_before);

        // The picture in the workflow and the one on disk have to agree: either both are absent or
        // both are the same.
        const auto shown = automated.experiment_image();
        const auto on_disk = session->load_experiment_picture_from_file();
        ASSERT_EQ(bool(shown), bool(on_disk));
        if (!on_disk) continue;
        // NORM_INF is the largest absolute difference over all pixel values, so 0.0 means
        // identical frames.
        EXPECT_EQ(cv::norm(shown->frame(), on_disk->frame(), cv::NORM_INF), 0.0);
        EXPECT_EQ(shown->origin(), on_disk->origin());
        EXPECT_EQ(shown->end(), on_disk->end());
    }
}

TEST_F(SessionExperimentTest, TheDataFolderIsMadeOneLevelDeepAndAnEmptyPathIsHandedOn) {
    auto session = open_session(my_ozu_session::create_new);
    session->create_new_experiment();
    // An empty path is accepted as it is and also reaches the controller.
    session->data_storage_path(fs::path());
    EXPECT_EQ(session->data_storage_path(), fs::path());
    EXPECT_EQ(controller_file_location(), fs::path());

    // Both "missing" and "m" are absent. Just the last level may be created, so the call throws
    // and leaves no half-made path.
    const fs::path deep = folder_ / "missing" / "m";
    EXPECT_THROW(session->data_storage_path(deep), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
    // The refused path must not be stored either: the empty one set above still stands.
    EXPECT_EQ(session->data_storage_path(), fs::path());
}

// Run under the sanitizer build: workflow threads save while the GUI thread
// creates and switches measurements.
TEST_F(SessionExperimentTest, SavingFromAnotherThreadWhileSwitchingMeasurementsIsClean) {
    auto session = open_session(my_ozu_session::create_new);
    session->create_new_experiment();
    // With an entry in place each save has files to write; an empty experiment would be skipped
    // and the threads would hardly meet.
    session->workflow_manager()->automated_spec().spec_maps()->push_back(entry_with_status(0));
    std::atomic<bool> done{false};
    // The thread uses session and done by reference, so it has to be joined before either goes out
    // of scope.
    std::thread saver([&] {
        while (!done.load()) session->save();
    });
    // Each round adds a name, moves to it and returns to default, so the name list, the selection
    // and the data folder change while the other thread saves.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "m" + std::to_string(i);
        session->create_measurement(name);
        session->load_measurement(name);
        session->load_measurement("default");
    }
    // The flag has to be set before join, or the loop in the thread would never end. The last save
    // then runs alone and stores the final state: 20 new names and "default" make 21.
    done = true;
    saver.join();
    session->save();
    EXPECT_EQ(session_properties::from_xml(folder_).measurement_names_.size(), 21u);
}

// Forward and backward ramps of three lines, deflection and z, with the
// cantilever's spring constant and the deflection input's sensitivity.
void write_grid_file(const fs::path& file) {
    namespace sim = kelvora::simulator::instrument;
    sim::kvd_content content;
    for (int group = 0; group < 2; ++group) {
        sim::kvd_group g{group == 0 ? "Forward" : "Backward", 8, {}};
        for (int channel : {0, 7}) {
            sim::kvd_channel c{channel, channel == 0 ? "Deflection" : "Z", channel == 0 ? "N" : "m", -1.0, 2.0, 4, {}};
            // Three lines per channel, the line count the test below waits for. They differ in the
            // first value, which is 0, 4 and 8.
            for (int line = 0; line < 3; ++line) c.lines.push_back({line * 4, 4, 8, 12});
            g.channels.push_back(c);
        }
        content.groups.push_back(g);
    }
    // The calibration is stored as text: 0.2 in brackets with its unit, and 3.5e-08 as the third
    // comma-separated field. The test below expects these numbers when an entry has none of its
    // own.
    content.meta_info = {{"Cantilever", "", true, {{"Prop0", "[0.2]*[N/m]", false, {}}}},
                         {"Inputs", "", true, {{"In5", "Deflection,V,3.5e-08,m/V", false, {}}}}};
    sim::write_kvd_file(file, content);
}

TEST_F(SessionExperimentTest, ASelectedMeasuredGridLoadsItsCurvesOnTheWorker) {
    auto session = open_session(my_ozu_session::create_new);
    session->create_new_experiment();
    auto& automated = session->workflow_manager()->automated_spec();
    // As the start job's set-up does: it makes the data providers.
    automated.configure({});
    // The file goes into the folder of the current measurement, because the entries name their
    // files relative to it.
    write_grid_file(folder_ / "default" / "grid.kvd");
    const auto add_grid = [&](int status, const std::string& file) {
        auto entry = entry_with_status(status);
        entry->kvd_file = file;
        automated.spec_maps()->push_back(entry);
    };
    // The order fixes the indexes used below: 0 can be loaded, 1 names the same file but has
    // status 0, and 2 names a file outside the measurement's folder.
    add_grid(2, "grid.kvd");
    add_grid(0, "grid.kvd");
    add_grid(2, "../x.kvd");

    // Reports come from the session worker and from the workflow's reading.
    std::mutex texts_mutex;
    std::vector<std::string> progress_texts;
    auto progress_connection = kelvora::kvostd::app_framework::app_progress::instance().connect_text(
        [&](const std::string& text) {
            // Reports arrive on other threads while the test reads the list, so each access takes
            // this lock.
            std::lock_guard lock(texts_mutex);
            progress_texts.push_back(text);
        });
    // Returns a copy, so the caller can search it without holding the lock.
    const auto texts = [&] {
        std::lock_guard lock(texts_mutex);
        return progress_texts;
    };
    const auto clear_texts = [&] {
        std::lock_guard lock(texts_mutex);
        progress_texts.clear();
    };
    // The item was shown and, once every reading has ended, nothing runs.
    const auto item_ran_and_finished = [&] {
        // The workflow may go on reading after the session worker is idle, so this polls. An empty
        // last text marks the end. Looking for the loading text first also keeps back() from being
        // called on an empty list.
        return ozu_test::eventually([&] {
            const auto seen = texts();
            return std::find(seen.begin(), seen.end(), "Loading KVD Reading Access") != seen.end() &&
                   seen.back().empty();
        });
    };
    const auto load = [&](std::uint64_t index) {
        return ozu_test::everything_logged_while([&] {
            // Posting returns before the work is done; waiting inside the captured call lets the
            // worker's records be collected too.
            session->post_load_selected_grid(index);
            app::my_ozu_session_test_access::wait_for_worker(*session);
        });
    };
    const std::string file_text = kelvora::kvostd::util::path_to_utf8(folder_ / "default" / "grid.kvd");

    // None of these loads a curve. The largest index and the entry with status 0 are dropped
    // before any progress is shown. The bad file name is refused once the item runs, so that row
    // shows progress and logs an error.
    const struct {
        std::uint64_t index;
        std::vector<std::string> info;
        std::vector<std::string> errors;
        bool item;
    } quiet_cases[] = {
        {~std::uint64_t{0}, {}, {}, false},
        {1, {}, {}, false},
        {2, {}, {"Refusing spec data file name: ../x.kvd"}, true},
    };
    for (const auto& c : quiet_cases) {
        SCOPED_TRACE(c.index);
        clear_texts();
        const auto logged = load(c.index);
        if (c.item)
            EXPECT_TRUE(item_ran_and_finished());
        else
            EXPECT_EQ(texts(), std::vector<std::string>{});
        EXPECT_EQ(ozu_test::messages(logged, "my_ozu_session", log_level::info), c.info);
        EXPECT_EQ(ozu_test::messages(logged, "my_ozu_session", log_level::error), c.errors);
        // No lines in the data set means that no curve was read for this row.
        EXPECT_EQ(automated.data_set().line_count(), 0u);
    }
    // Index 7 lies past the three entries. Unlike the largest index it is not dropped: the worker
    // catches the exception and logs it under a logger name of its own.
    const auto past_end = ozu_test::messages(load(7), "my_ozu_session::ato", log_level::error);
    ASSERT_EQ(past_end.size(), 1u);
    EXPECT_EQ(past_end.front().rfind("Exception: ", 0), 0u) << past_end.front();

    // The entry stores no calibration: the file's values reach the force
    // conversion; a stored one wins over the file's. The conversion takes
    // the sensitivity in the file's unit, the controller's, ten times the
    // m/V that the entry keeps.
    const struct {
        // Zero means that the entry stores no value. The two values are chosen independently: in
        // the third row the sensitivity comes from the entry, 6e-9 times ten giving 6e-8, while
        // the spring constant is still the file's 0.2.
        double stored_spring_constant;
        double stored_sensitivity;
        double spring_constant;
        double sensitivity;
    } calibrations[] = {
        {0.0, 0.0, 0.2, 3.5e-08},
        {0.7, 0.0, 0.7, 3.5e-08},
        {0.0, 6e-9, 0.2, 6e-8},
    };
    for (const auto& c : calibrations) {
        SCOPED_TRACE(testing::Message() << c.stored_spring_constant << " " << c.stored_sensitivity);
        automated.spec_maps()->at(0)->spring_constant = c.stored_spring_constant;
        automated.spec_maps()->at(0)->deflection_sensitivity = c.stored_sensitivity;
        // No row expects 1.0, so a match below shows that this load set the value and that it is
        // not left over from the row before.
        automated.data_provider_xy().set_spring_constant(1.0);
        automated.data_provider_xy().set_deflection_sensitivity(1.0);
        clear_texts();
        const auto logged = load(0);
        EXPECT_EQ(ozu_test::messages(logged, "my_ozu_session", log_level::info),
                  std::vector<std::string>{"Trying to load spec data from " + file_text});
        EXPECT_EQ(automated.data_provider_xy().spring_constant(), c.spring_constant);
        // The stored sensitivity is multiplied by ten on the way, so the comparison allows for
        // rounding; the spring constant is passed on unchanged.
        EXPECT_DOUBLE_EQ(automated.data_provider_xy().deflection_sensitivity(), c.sensitivity);
        // The curves arrive from the workflow's own reading, which can end after the worker has
        // finished, so the count is polled.
        EXPECT_TRUE(ozu_test::eventually([&] { return automated.data_set().line_count() == 3u; }));
        // Waits for the reading to end, so that it does not overlap the next row or the end of the
        // test.
        EXPECT_TRUE(item_ran_and_finished());
    }
}

// The launcher may reach the session before a start job has built the
// workflow manager: experiment operations refuse with a clear error and
// change nothing, and what only serves a workflow does nothing.
TEST_F(SessionExperimentTest, WithoutAWorkflowManagerOperationsRefuseOrDoNothing) {
    // Everything a load needs is on disk, so a refusal below can be put down to the absent
    // manager.
    session_properties file;
    file.measurement_names_ = {"default"};
    file.current_measurement_ = "default";
    session_properties::to_xml(folder_, file);
    write_measurement(folder_, "default", {2});
    // Built directly, because open_session would give the session a manager.
    my_ozu_session session(app_, [](const fs::path&) { return false; });
    session.setup_properties_.save_path_.set_value(folder_, true);

    // The operation's name is also inserted into the expected message, so it has to match the
    // method that is called.
    const struct {
        std::string operation;
        std::function<void()> call;
    } refused[] = {
        {"create_new_experiment", [&] { session.create_new_experiment(); }},
        {"load_existing_session", [&] { session.load_existing_session(); }},
        {"do_from_file", [&] { session.do_from_file(); }},
        {"load_measurement", [&] { session.load_measurement("default"); }},
        {"data_storage_path", [&] { session.data_storage_path(folder_ / "new"); }},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(ozu_test::thrown_text<std::logic_error>(c.call),
                  "my_ozu_session::" + c.operation + "() needs the workflow manager, which only a start job creates");
    }
    // The refusals come before any change: no names or title were taken from the file, and no data
    // folder was created.
    EXPECT_EQ(session.measurement_names(), std::vector<std::string>{});
    EXPECT_EQ(session.experiment_name(), "");
    EXPECT_FALSE(fs::exists(folder_ / "new"));

    // These calls serve a workflow that does not exist yet, so they return without throwing.
    // Waiting for the worker gives a wrongly posted load the chance to run before the test ends.
    session.save_experiment_picture_to_file();
    session.post_load_selected_grid(0);
    app::my_ozu_session_test_access::wait_for_worker(session);
    EXPECT_FALSE(fs::exists(folder_ / "default" / "experiment.png"));
}

}  // namespace
