// The camera-view workflow over the camera core with the simulated maker
// cameras and a scripted discovery listener, the illumination and scan-head
// cores over the simulated controller, and lens files in temporary folders.

#include "kvostd/workflow/camera_view_workflow.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvoqt/com/sim_controller.h"
#include "kvostd/camera/camera_discovery_listener.h"
#include "kvostd/camera/device/base.h"
#include "kvostd/camera/device/video_input.h"
#include "kvostd/camera/lens_config_files.h"
#include "kvostd/core/camera_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/illumination_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/illumination/device.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/utf8.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/simulated_video_capture.h"
#include "simulator/cameras.h"
#include "support/logged_records.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"

namespace {

using namespace std::chrono_literals;
namespace cam = kelvora::kvostd::camera;
namespace core = kelvora::kvostd::core;
namespace cg = kelvora::platform::camera_grabber;
namespace mt = kelvora::kvostd::mt;
namespace util = kelvora::kvostd::util;
using cam::camera_device_category;
using kelvora::kvostd::workflow::camera_view_workflow;

// What a test sees of the listener after the camera core has taken it.
struct view_listener_record {
    // Counts attempts, not successes: start() raises it before it can throw, so an init that
    // failed and its repeat together give 2. It is also how the tests see that a second init did
    // not reach the core.
    std::atomic<int> starts{0};
    // The next start fails as a discovery that cannot begin would.
    std::atomic<bool> fail_next_start{false};
};

// Lists the attached simulated cameras and reports the events a test fires
// from a thread of its own, returning once the slots have run.
class view_workflow_listener : public cam::camera_discovery_listener {
public:
    // The camera core takes ownership of the listener, so what a test needs to read or set sits in
    // a record both sides share.
    explicit view_workflow_listener(std::shared_ptr<view_listener_record> record) : record_(std::move(record)) {}

    void start() override {
        record_->starts++;
        // exchange clears the flag as it reads it, so one armed failure hits one start and the
        // start after it goes through.
        if (record_->fail_next_start.exchange(false)) throw std::runtime_error("discovery failed");
    }
    void stop() override {}
    std::vector<cam::camera_info> cameras() override {
        std::vector<cam::camera_info> cameras;
        int index = 0;
        // The device table is read afresh on each call, so a camera attached after init is listed
        // too. The index is the position in the present list, counted from 0, and can shift when a
        // camera is detached.
        for (const auto& moniker : kelvora::simulator::cameras::device_table::instance().monikers())
            cameras.push_back(cam::device::describe_video_input(index++, moniker));
        return cameras;
    }

    void fire(const cam::camera_info& info) {
        // The lambda may hold info by reference because join() keeps it alive until the thread is
        // done. The join also lets a test compare plain, unlocked counters right after fire()
        // returns.
        std::thread discovery([&] { camera_changed_.emit(info); });
        discovery.join();
    }

private:
    const std::shared_ptr<view_listener_record> record_;
};

// A fixed uid of the tests' own, by which a lens read from the files is told from the lenses a
// device builds in.
const auto view_lens_uid = cam::lens_uid::from_string("{31111111-0000-4000-8000-000000000001}");

// The two corrections made with this differ in uid and focal length alone, so a comparison of
// whole corrections still tells them apart.
cam::lens_correction view_correction(const char* uid, double focal_length) {
    cam::lens_correction correction;
    correction.uid = cam::lens_correction_uid::from_string(uid);
    correction.name = "calibrated";
    correction.focal_length_x = correction.focal_length_y = focal_length;
    correction.optical_center_x = correction.optical_center_y = 0.5;
    correction.projection_error = 0.4;
    return correction;
}

// One overview lens with two corrections, the second selected and active.
void write_view_lens_files(const std::filesystem::path& folder, const std::string& lens_name) {
    const cam::camera_lens_config lens{view_lens_uid,
                                       camera_device_category::overview,
                                       lens_name,
                                       {view_correction("{41111111-0000-4000-8000-000000000001}", 2.0),
                                        view_correction("{41111111-0000-4000-8000-000000000002}", 3.0)}};
    // Callers pass subfolders of the temporary folder that do not exist yet, such as "first" or
    // "plain", so the path is made before the files are written.
    std::filesystem::create_directories(folder);
    cam::to_xml(folder / "camera_lens_configurations.xml", std::vector<cam::camera_lens_config>{lens});
    // The selection picks corrections[1], the one with focal length 3.0. A workflow that ignored
    // this file and fell back to the first correction, 2.0, would then be caught.
    cam::to_xml(
        folder / "user_camera_lens_stage_settings.xml",
        cam::cameras_user_config{{{camera_device_category::overview, lens.uid, lens.lens_corrections[1].uid, true}}});
}

// Builds the workflow over real cores: the illumination and scan-head cores share one connection
// to the simulated controller, and the camera core runs on the scripted listener. Each test
// attaches its cameras and calls init itself, since SetUp leaves the workflow uninitialised and
// the device table empty.
class CameraViewWorkflowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The device table is one instance for the whole process, so cameras left by an earlier
        // test would otherwise show up in this one.
        kelvora::simulator::cameras::device_table::instance().detach_all();
        // The simulated capture is installed before the camera core exists, so no device can be
        // made with another factory. The factory that was in place is kept for TearDown to put
        // back.
        previous_capture_ = cg::install_video_capture_factory(cg::make_simulated_video_capture);
        com.connect();
        illumination = std::make_unique<core::illumination_core>(com);
        scan_head = std::make_unique<core::scan_head_core>(com);
        auto listener = std::make_unique<view_workflow_listener>(record_);
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty. It
        // is valid as long as the camera core that owns the listener.
        listener_ = listener.get();
        cameras = std::make_unique<core::camera_core>(std::move(listener));
        workflow = std::make_unique<camera_view_workflow>(*cameras, *illumination, *scan_head);
    }
    void TearDown() override {
        // The workflow goes first because it was built over references to the three cores. The
        // capture factory and the device table are put back after the camera core is gone, so no
        // running device loses them. A test that has already reset the workflow loses nothing
        // here, as a second reset does nothing.
        workflow.reset();
        cameras.reset();
        scan_head.reset();
        illumination.reset();
        cg::install_video_capture_factory(previous_capture_);
        kelvora::simulator::cameras::device_table::instance().detach_all();
    }

    // The number is an index into the default descriptions: in these tests 0 gives the overview
    // camera and 1 the umv camera. at() throws for an index beyond the list.
    static void attach_camera(std::size_t which) {
        kelvora::simulator::cameras::device_table::instance().attach(
            kelvora::simulator::cameras::default_camera_descriptions().at(which),
            std::make_shared<cg::test_pattern_source>());
    }
    std::wstring wide(const std::filesystem::path& path) const { return util::utf8_to_wide(path.string()); }
    // The order matters: the signal test counts emissions by position, so cameras_changed has to
    // stay at index 0 for its expected {1, 0, 0, 0}.
    std::vector<camera_view_workflow::signal_ref> all_signals() {
        const auto s = workflow->signals_pi();
        return {s.cameras_changed, s.unused_second, s.unused_third, s.unused_fourth};
    }
    // The common picture of a workflow with no running cameras: before init, after a failed init,
    // and after a stop or shutdown. A camera handle converts to false when it holds no device.
    void expect_empty_getters() {
        EXPECT_FALSE(workflow->first_module_camera());
        EXPECT_FALSE(workflow->second_module_camera());
        EXPECT_FALSE(workflow->camera_device_category3());
        EXPECT_FALSE(workflow->camera_device_category2());
    }

    std::shared_ptr<mt::scaled_time_source> time_ = std::make_shared<mt::scaled_time_source>(50.0);
    // Declared ahead of the controller and the cores, so the scaled time is in place before they
    // are constructed and is taken away after they are destroyed.
    mt::scoped_time_source scoped_time_{time_};
    ozu_test::sim_controller controller;
    core::com_core com{[](const std::string&) {}};
    ozu_test::temp_dir temp;
    cg::video_capture_factory previous_capture_;
    std::shared_ptr<view_listener_record> record_ = std::make_shared<view_listener_record>();
    // Owned by the camera core, so it dangles once cameras is reset and must not be used after
    // that.
    view_workflow_listener* listener_ = nullptr;
    std::unique_ptr<core::illumination_core> illumination;
    std::unique_ptr<core::scan_head_core> scan_head;
    std::unique_ptr<core::camera_core> cameras;
    std::unique_ptr<camera_view_workflow> workflow;
};

TEST_F(CameraViewWorkflowTest, IsAModuleWithFourSignalsOfWhichTheFirstFollowsTheCameras) {
    EXPECT_STREQ(workflow->module_name(), "camera_view_workflow");
    EXPECT_FALSE(workflow->initialized());
    expect_empty_getters();

    attach_camera(0);
    // The slots are connected after init, so whatever the start itself emits is not in the counts
    // and they begin at zero.
    workflow->init(wide(temp.path()));
    std::vector<int> emitted(4, 0);
    std::vector<tolvo::sigslot_connection> connections;
    auto signals = all_signals();
    for (std::size_t i = 0; i < signals.size(); ++i)
        connections.push_back(signals[i].connect([&emitted, i] { emitted[i]++; }));

    // A camera plugged in, then pulled out: one emission per event.
    attach_camera(1);
    const auto umv_path = kelvora::simulator::cameras::default_camera_descriptions()[1].device_path;
    cam::camera_info umv;
    // The info is taken from the listener's own list, so it carries what a discovery would report.
    // This has to happen while the camera is attached, because the list comes from the device
    // table.
    for (const auto& camera : listener_->cameras())
        if (camera.device_path == umv_path) umv = camera;
    listener_->fire(umv);
    EXPECT_EQ(emitted, (std::vector<int>{1, 0, 0, 0}));
    umv.state = cam::event_reason::disconnected;
    // The camera leaves the table before the event is fired, so that the table and the event agree
    // when the slots run.
    kelvora::simulator::cameras::device_table::instance().detach(umv_path);
    listener_->fire(umv);
    EXPECT_EQ(emitted, (std::vector<int>{2, 0, 0, 0}));

    // Once the workflow is gone, an event runs none of its slots.
    workflow.reset();
    connections.clear();
    attach_camera(1);
    umv.state = cam::event_reason::connected;
    listener_->fire(umv);
    EXPECT_EQ(emitted, (std::vector<int>{2, 0, 0, 0}));
}

// init reads the files of its folder, if any, and starts the core with them.
struct view_init_case {
    const char* what;
    // Relative to the test's temporary folder, and wide because init takes its folder as a wide
    // string.
    const wchar_t* folder;
    bool files;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const view_init_case& c, std::ostream* out) {
    *out << c.what;
}

class CameraViewWorkflowInitTest : public CameraViewWorkflowTest,
                                   public ::testing::WithParamInterface<view_init_case> {};

TEST_P(CameraViewWorkflowInitTest, StartsTheCoreWithTheStoredLensesOrWithoutThem) {
    const auto& c = GetParam();
    attach_camera(0);
    attach_camera(1);
    const auto folder = wide(temp.path()) + L"/" + c.folder;
    // Makes sure that the lens files found by init can only be those written on the next line. In
    // the "no_files" case the folder itself does not exist either, and init has to cope with that.
    ASSERT_TRUE(std::filesystem::is_empty(temp.path()));
    if (c.files) write_view_lens_files(util::utf8_to_path(util::wide_to_utf8(folder)), "25 mm");

    workflow->init(folder);
    EXPECT_TRUE(workflow->initialized());
    EXPECT_EQ(record_->starts, 1);
    const auto overview = workflow->first_module_camera();
    // An assertion rather than an expectation, because the calls below need a camera behind the
    // handle.
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview.category(), camera_device_category::overview);
    EXPECT_TRUE(overview.is_live());
    EXPECT_EQ(workflow->second_module_camera().category(), camera_device_category::umv);

    const auto lenses = overview.lenses();
    ASSERT_FALSE(lenses.empty());
    const auto current = overview.current_lens();
    if (c.files) {
        EXPECT_EQ(current.uid(), view_lens_uid);
        EXPECT_EQ(current.name(), "25 mm");
        ASSERT_EQ(current.corrections().size(), 2u);
        // The stored selection names the second of the two corrections, so index 1 shows that both
        // files were read and joined by uid.
        EXPECT_EQ(current.current_correction(), current.corrections()[1]);
        EXPECT_TRUE(current.correction_enabled());
    } else {
        // The overview device's three built-in lenses, the first in use
        // and corrected, as the device made them.
        EXPECT_EQ(lenses.size(), 3u);
        for (const auto& lens : lenses) EXPECT_NE(lens.uid(), view_lens_uid);
        EXPECT_EQ(current.uid(), lenses.front().uid());
        EXPECT_TRUE(current.correction_enabled());
    }
    workflow->stop();
}

// The third case carries a letter outside ASCII through the conversion from wide string to path,
// both when the files are written and when init looks for them. The names become parts of the test
// names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, CameraViewWorkflowInitTest,
                         ::testing::Values(view_init_case{"no_files", L"plain", false},
                                           view_init_case{"files", L"plain", true},
                                           view_init_case{"non_ascii_folder", L"Pr\u00fcfung", true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(CameraViewWorkflowTest, InitRunsOnceAndStopSavesOnceIntoTheFirstFolder) {
    attach_camera(0);
    const auto first = temp / "first";
    const auto second = temp / "second";
    write_view_lens_files(first, "first lens");
    write_view_lens_files(second, "second lens");
    // The bytes are kept so that the later comparison shows the stop did not write into the folder
    // of the ignored second init.
    const auto second_lenses = ozu_test::read_file(second / "camera_lens_configurations.xml");

    workflow->init(wide(first));
    // An init on an initialised workflow does nothing, even with another folder: the start count
    // stays 1 and the lens is still "first lens".
    workflow->init(wide(second));
    EXPECT_TRUE(workflow->initialized());
    EXPECT_EQ(record_->starts, 1);
    EXPECT_EQ(workflow->first_module_camera().current_lens().name(), "first lens");

    // Taken before the stop, since afterwards the core has no lenses left to compare the files
    // with.
    const auto held = cameras->lens_configuration();
    workflow->stop();
    // Stopping does not make the workflow uninitialised. That is why the init further down returns
    // without starting the discovery again.
    EXPECT_TRUE(workflow->initialized());
    EXPECT_EQ(ozu_test::read_file(second / "camera_lens_configurations.xml"), second_lenses);
    EXPECT_EQ(cam::from_xml<std::vector<cam::camera_lens_config>>(first / "camera_lens_configurations.xml"),
              held.lenses);
    EXPECT_EQ(cam::from_xml<cam::cameras_user_config>(first / "user_camera_lens_stage_settings.xml").config,
              held.user_settings);
    expect_empty_getters();

    // The core holds nothing now: neither a second stop nor a save writes
    // its empty lists over the files, and init does not start it again.
    const auto lenses_before = ozu_test::read_file(first / "camera_lens_configurations.xml");
    const auto selections_before = ozu_test::read_file(first / "user_camera_lens_stage_settings.xml");
    workflow->stop();
    workflow->save();
    workflow->init(wide(first));
    EXPECT_EQ(ozu_test::read_file(first / "camera_lens_configurations.xml"), lenses_before);
    EXPECT_EQ(ozu_test::read_file(first / "user_camera_lens_stage_settings.xml"), selections_before);
    EXPECT_EQ(record_->starts, 1);
    expect_empty_getters();
}

TEST_F(CameraViewWorkflowTest, SaveCreatesMissingFoldersAndWritesWhatTheDevicesHold) {
    // Before init neither stop nor save writes or touches the core.
    workflow->stop();
    workflow->save();
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    EXPECT_EQ(record_->starts, 0);

    attach_camera(0);
    attach_camera(1);
    const auto folder = temp / "a" / "b" / "c";
    workflow->init(wide(folder));
    // init reads a missing folder as one without files and leaves the disk alone. The three nested
    // levels appear with the first save.
    EXPECT_FALSE(std::filesystem::exists(folder));
    workflow->save();

    const auto held = cameras->lens_configuration();
    ASSERT_FALSE(held.lenses.empty());
    ASSERT_FALSE(held.user_settings.empty());
    const auto lens_text = ozu_test::read_file(folder / "camera_lens_configurations.xml");
    const auto selection_text = ozu_test::read_file(folder / "user_camera_lens_stage_settings.xml");
    // The root elements are checked as text because they tell the two files apart: a file with the
    // other one's root counts as unreadable at the next init.
    EXPECT_NE(lens_text.find("<cameras_config"), std::string::npos);
    EXPECT_NE(selection_text.find("<cameras_user_config"), std::string::npos);
    // Reading the file back and comparing it with what the core holds checks the writing and the
    // reading as a pair.
    EXPECT_EQ(cam::from_xml<std::vector<cam::camera_lens_config>>(folder / "camera_lens_configurations.xml"),
              held.lenses);
    EXPECT_EQ(cam::from_xml<cam::cameras_user_config>(folder / "user_camera_lens_stage_settings.xml").config,
              held.user_settings);
    workflow->stop();
}

TEST_F(CameraViewWorkflowTest, AFailedSaveLeavesTheCoreRunningSoThatStopCanBeRepeated) {
    attach_camera(0);
    const auto blocker = temp / "blocker";
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    std::ofstream(blocker) << "a file where a folder belongs";
    // A path below a regular file cannot be created, so saving fails until the blocker is removed.
    const auto folder = blocker / "lenses";
    workflow->init(wide(folder));

    // stop() saves before it stops the cameras, so a failed save leaves them live and their lens
    // settings still in memory. The same call works once the folder can be made. shutdown()
    // differs: it stops the cameras even then.
    EXPECT_THROW(workflow->stop(), std::runtime_error);
    EXPECT_TRUE(workflow->first_module_camera().is_live());

    std::filesystem::remove(blocker);
    workflow->stop();
    EXPECT_TRUE(std::filesystem::exists(folder / "camera_lens_configurations.xml"));
    EXPECT_TRUE(std::filesystem::exists(folder / "user_camera_lens_stage_settings.xml"));
    expect_empty_getters();
}

// At the program's end the cameras stop also when the lens files cannot be
// written (a full disk): the failure follows, naming each file and why, and
// the stored files stay as they were.
TEST_F(CameraViewWorkflowTest, AFailedSaveAtShutdownStillStopsTheCamerasAndIsThrown) {
    attach_camera(0);
    const auto folder = temp / "lenses";
    workflow->init(wide(folder));
    // Puts good files in place first, so that there is something the failing save could damage.
    workflow->save();
    const auto lenses = folder / "camera_lens_configurations.xml";
    const auto selections = folder / "user_camera_lens_stage_settings.xml";
    const auto lenses_before = ozu_test::read_file(lenses);
    const auto selections_before = ozu_test::read_file(selections);

    std::string thrown;
    {
        // The failure lasts for this block, so the reads and the second shutdown below run with
        // writing restored.
        const util::scoped_file_write_failure full_disk(0);
        thrown = ozu_test::thrown_text([&] { workflow->shutdown(); });
    }
    // Both files are named, one line each with the lenses first, so a failure on the first file
    // does not keep the second from being tried.
    EXPECT_EQ(thrown, "ERROR could not write to " + lenses.string() + ": No space left on device\n" +
                          "ERROR could not write to " + selections.string() + ": No space left on device");
    expect_empty_getters();
    EXPECT_EQ(ozu_test::read_file(lenses), lenses_before);
    EXPECT_EQ(ozu_test::read_file(selections), selections_before);
    // The first shutdown emptied the core although it threw, so there is nothing left to save and
    // the repeat is quiet.
    EXPECT_NO_THROW(workflow->shutdown());
}

// A lens file made unreadable in one of the ways a crash, a hand edit or a
// stray copy leaves it. Regular files are kept as a backup and replaced by
// the next save; a folder or a loop of links stays where it is.
enum class bad_form { empty, truncated, garbage, wrong_root, folder, link_loop };

// One file is damaged per case, so each test can also check that the good one is still read and
// saved.
struct unreadable_case {
    std::string name;
    const char* file;  // the one made bad; the other stays good
    const char* other;
    bad_form form;
};

void PrintTo(const unreadable_case& c, std::ostream* out) {
    *out << c.name;
}

// Makes the file bad; returns its bytes when it stays a regular file.
std::optional<std::string> make_bad(const std::filesystem::path& file, const std::filesystem::path& other,
                                    bad_form form) {
    // Read before the switch, as the folder and link cases remove the file.
    const std::string good = ozu_test::read_file(file);
    std::string bytes;
    switch (form) {
        case bad_form::empty:
            break;
        case bad_form::truncated:
            // Half the bytes, rounded down: a file of 401 bytes keeps 200. The text breaks off
            // before the closing root tag.
            bytes = good.substr(0, good.size() / 2);
            break;
        case bad_form::garbage:
            // The length is given because the literal contains zero bytes. Without it the string
            // would end at the first of them, after 8 of the 18 bytes.
            bytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
            break;
        case bad_form::wrong_root:
            // Well-formed XML of the wrong kind, which a check for mere syntax would let through.
            bytes = ozu_test::read_file(other);
            break;
        case bad_form::folder:
            // The regular file has to go first, since a folder cannot be created under a name that
            // is taken.
            std::filesystem::remove(file);
            std::filesystem::create_directory(file);
            return std::nullopt;
        case bad_form::link_loop: {
            std::filesystem::remove(file);
            auto loop = file;
            loop += ".loop";
            // Two links that point at each other: the file to its ".loop" neighbour and that one
            // back. The targets are bare file names, so they resolve within the same folder, and
            // opening either ends in an error instead of a file.
            std::filesystem::create_symlink(loop.filename(), file);
            std::filesystem::create_symlink(file.filename(), loop);
            return std::nullopt;
        }
    }
    // Binary mode keeps the bytes exactly as built, so the backup can be compared with them later.
    // For the empty form, truncating alone leaves a file of zero bytes.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
}

class CameraViewWorkflowUnreadableTest : public CameraViewWorkflowTest,
                                         public ::testing::WithParamInterface<unreadable_case> {};

TEST_P(CameraViewWorkflowUnreadableTest, CamerasStartWithDefaultLensesAndTheFileIsKeptAndNamed) {
    namespace fs = std::filesystem;
    using kelvora::kvostd::util::log_level;
    const auto& c = GetParam();
    attach_camera(0);
    write_view_lens_files(temp.path(), "25 mm");
    const fs::path file = temp / c.file;
    fs::path backup = file;
    backup += ".bak";
    const std::optional<std::string> bad_bytes = make_bad(file, temp / c.other, c.form);
    const bool lens_file_bad = std::string(c.file) == "camera_lens_configurations.xml";

    const auto logged = ozu_test::everything_logged_while([&] { workflow->init(wide(temp.path())); });
    EXPECT_TRUE(workflow->initialized());
    EXPECT_EQ(record_->starts, 1);
    const auto overview = workflow->first_module_camera();
    ASSERT_TRUE(overview);
    EXPECT_TRUE(overview.is_live());
    const auto lenses = overview.lenses();
    const bool stored_lens_offered =
        std::any_of(lenses.begin(), lenses.end(), [](const auto& lens) { return lens.uid() == view_lens_uid; });
    // Without the lens records the device keeps its three built-in lenses;
    // without the selections it keeps its own choice among all of them.
    EXPECT_EQ(stored_lens_offered, !lens_file_bad);
    if (lens_file_bad) {
        EXPECT_EQ(lenses.size(), 3u);
    }
    // Holds for both files by different routes: with bad lens records the stored lens is not
    // offered at all, and with bad selections it is offered but nothing selects it.
    EXPECT_NE(overview.current_lens().uid(), view_lens_uid);

    // One message for the operator and one error line, both naming the file.
    ASSERT_EQ(workflow->lens_file_messages().size(), 1u);
    const std::string message = workflow->lens_file_messages()[0];
    // rfind with position 0 looks at the start alone, so comparing with 0 asks whether the message
    // begins with this text.
    EXPECT_EQ(message.rfind("Could not read the lens file \"" + file.string() + "\"", 0), 0u) << message;
    EXPECT_NE(message.find("The cameras use their default lenses"), std::string::npos) << message;
    const auto errors = ozu_test::messages(logged, "camera_view_workflow", log_level::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("init() lens file " + file.string() + " could not be read: ", 0), 0u) << errors[0];

    const auto held = cameras->lens_configuration();
    const auto saved = ozu_test::everything_logged_while([&] { workflow->stop(); });
    const auto saved_lenses = [&] {
        return cam::from_xml<std::vector<cam::camera_lens_config>>(temp / "camera_lens_configurations.xml");
    };
    const auto saved_selections = [&] {
        return cam::from_xml<cam::cameras_user_config>(temp / "user_camera_lens_stage_settings.xml").config;
    };
    if (bad_bytes) {
        // Compared from the end of the reason onwards, because the reason in brackets depends on
        // how the reading failed. If ". The" were missing, substr would throw and the test would
        // fail.
        EXPECT_EQ(message.substr(message.find(". The")),
                  ". The cameras use their default lenses; the old file is kept beside it as \"" +
                      backup.filename().string() + "\".");
        EXPECT_EQ(ozu_test::read_file(backup), *bad_bytes);
        // The save at the end writes good files at the original names.
        EXPECT_EQ(saved_lenses(), held.lenses);
        EXPECT_EQ(saved_selections(), held.user_settings);
        EXPECT_TRUE(ozu_test::messages(saved, "camera_view_workflow", log_level::error).empty());
    } else {
        // Here the reason is known for each form, so the comparison starts at its opening bracket
        // and covers it too.
        EXPECT_EQ(message.substr(message.find("\" (")),
                  std::string("\" (") +
                      (c.form == bad_form::folder ? "it is a folder" : "Too many levels of symbolic links") +
                      "). The cameras use their default lenses; it is left as it is.");
        // symlink_status looks at the name itself without following links, so even a link moved to
        // the backup name would be noticed. The type check below needs it as well, because
        // following the loop would fail.
        EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
        // Left where it is, and said so; the other file is saved.
        EXPECT_EQ(fs::symlink_status(file).type(),
                  c.form == bad_form::folder ? fs::file_type::directory : fs::file_type::symlink);
        // The save does not throw for the file it skips. It logs exactly this one error and goes
        // on to write the other file.
        EXPECT_EQ(ozu_test::messages(saved, "camera_view_workflow", log_level::error),
                  std::vector<std::string>{"save() lens file " + file.string() +
                                           " not written: what could not be read there at init is left as it is"});
        if (lens_file_bad) {
            EXPECT_EQ(saved_selections(), held.user_settings);
        } else {
            EXPECT_EQ(saved_lenses(), held.lenses);
        }
    }
}

std::vector<unreadable_case> unreadable_cases() {
    const std::pair<const char*, bad_form> forms[] = {
        {"Empty", bad_form::empty},          {"Truncated", bad_form::truncated}, {"Garbage", bad_form::garbage},
        {"WrongRoot", bad_form::wrong_root}, {"Folder", bad_form::folder},       {"LinkLoop", bad_form::link_loop}};
    std::vector<unreadable_case> cases;
    // Each form is applied to each of the two files, which gives 6 x 2 = 12 cases with names such
    // as "LensFileEmpty" and "SelectionFileLinkLoop".
    for (const auto& [what, form] : forms) {
        cases.push_back({std::string("LensFile") + what, "camera_lens_configurations.xml",
                         "user_camera_lens_stage_settings.xml", form});
        cases.push_back({std::string("SelectionFile") + what, "user_camera_lens_stage_settings.xml",
                         "camera_lens_configurations.xml", form});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Forms, CameraViewWorkflowUnreadableTest, ::testing::ValuesIn(unreadable_cases()),
                         [](const auto& info) { return info.param.name; });

// A start that failed (here the discovery) leaves the workflow
// uninitialised, and the next init starts the cameras.
TEST_F(CameraViewWorkflowTest, AnInitThatFailedCanBeRepeated) {
    attach_camera(0);
    record_->fail_next_start = true;
    EXPECT_EQ(ozu_test::thrown_text([&] { workflow->init(wide(temp.path())); }), "discovery failed");
    EXPECT_FALSE(workflow->initialized());
    expect_empty_getters();

    workflow->init(wide(temp.path()));
    EXPECT_TRUE(workflow->initialized());
    // The failed attempt is counted too, so 2 means one failure and one successful start.
    EXPECT_EQ(record_->starts, 2);
    ASSERT_TRUE(workflow->first_module_camera());
    EXPECT_TRUE(workflow->first_module_camera().is_live());
    workflow->stop();
    EXPECT_TRUE(std::filesystem::exists(temp / "camera_lens_configurations.xml"));
}

TEST_F(CameraViewWorkflowTest, WithoutAHeadCameraTheHeadGettersAreTheCameraLessModulesDevices) {
    attach_camera(0);
    workflow->init(wide(temp.path()));
    const auto side = workflow->camera_device_category3();
    const auto top = workflow->camera_device_category2();
    ASSERT_TRUE(side);
    ASSERT_TRUE(top);
    EXPECT_EQ(side.category(), camera_device_category::side_view);
    EXPECT_EQ(top.category(), camera_device_category::top_view);
    // Several capture cycles pass; neither ever opens.
    mt::sleep_for(1s);
    EXPECT_FALSE(side.get()->is_open());
    EXPECT_FALSE(top.get()->is_open());
    EXPECT_FALSE(side.is_live());
    EXPECT_FALSE(top.is_live());
    workflow->stop();
}

TEST_F(CameraViewWorkflowTest, HandsOutNewIlluminationDevicesAndLaserDevicesThatFollowTheLaser) {
    const auto first_light = workflow->illumination();
    const auto second_light = workflow->illumination();
    ASSERT_TRUE(first_light);
    EXPECT_NE(first_light, second_light);

    // The simulated laser starts on; switch it off before any device listens.
    scan_head->laser_on().set_value(false, true);
    ASSERT_FALSE(controller.world.laser().on);
    std::vector<bool> first_seen;
    std::vector<bool> second_seen;
    auto first = workflow->laser_device();
    auto second = workflow->laser_device();
    ASSERT_NE(first, second);
    auto first_connection = first->laser_changed.connect([&](bool on) { first_seen.push_back(on); });
    auto second_connection = second->laser_changed.connect([&](bool on) { second_seen.push_back(on); });

    // Switching through one device goes by way of the scan-head core, so both devices report it
    // once and the core and the controller agree.
    first->set_laser_on(true);
    EXPECT_EQ(first_seen, std::vector<bool>{true});
    EXPECT_EQ(second_seen, std::vector<bool>{true});
    EXPECT_TRUE(scan_head->laser_on().get_value());
    EXPECT_TRUE(controller.world.laser().on);

    // The first device goes while its connection object still exists. Its record stays at one
    // entry, and the second device can still switch the laser and hear of it.
    first.reset();
    second->set_laser_on(false);
    EXPECT_EQ(first_seen, std::vector<bool>{true});
    EXPECT_EQ(second_seen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(scan_head->laser_on().get_value());
}

}  // namespace
