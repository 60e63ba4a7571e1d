// The video-stream model over a workflow manager on the simulated controller,
// with the four simulated maker cameras drawing the test pattern.

#include "application/video_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/my_ozu_session_test_access.h"
#include "application/my_ozu_workflow.h"
#include "application/scripted_app.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/core_config.h"
#include "kvostd/util/uri.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/identifiers.h"
#include "platform/camera_grabber/simulated_video_capture.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/simulated_controller_host.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace cg = kelvora::platform::camera_grabber;
namespace sim = kelvora::simulator::instrument;
using kelvora::kvostd::util::log_level;
using ozu_test::eventually;

// Records every notification as a line; frames are counted apart, since a
// streaming camera sends many.
class recording_stream : public app::video_stream {
public:
    // Cuts the slots while the mutex, the lines and the overrides still exist. The base destructor
    // runs only after these members are gone, too late for a notification from another thread.
    ~recording_stream() override { release_connections(); }

    // The line goes in before the hook runs, so a hook can already see it. The hook is tested
    // first because calling an empty std::function throws.
    void on_camera_change_started() override {
        add("change started");
        if (during_change) during_change();
    }
    void on_camera_updated() override { add("updated"); }
    void on_frame(const cv::Mat& frame) override {
        // The lens correction's preview stays empty while it has no result;
        // the simulated cameras always draw.
        if (frame.empty())
            ++empty_frames;
        else
            ++frames;
        // Counts empty and drawn frames alike. A frame on the test thread is never held, so the
        // thread driving the model cannot get stuck in its own view.
        if (std::this_thread::get_id() == test_thread_) {
            ++frames_on_test_thread;
        } else if (hold_frames.load()) {
            // Tells the waiting test that another thread is now inside on_frame(). Nothing resets
            // it, so it marks only the first hold of a model.
            frame_held = true;
            while (hold_frames.load()) std::this_thread::yield();
        }
    }
    bool shows_frames() const override { return showing.load(); }
    void on_camera_event(kelvora::kvostd::camera::event_reason) override { add("event"); }
    void on_cameras_changed() override { add("cameras changed"); }
    // std::to_string writes six decimals, so 12.5 is recorded as "exposure 12.500000". A test has
    // to build its expected line the same way.
    void on_exposure_changed(double value) override { add("exposure " + std::to_string(value)); }
    void on_gain_changed(double value) override { add("gain " + std::to_string(value)); }
    void on_laser_changed(bool on) override { add(on ? "laser on" : "laser off"); }
    void on_lenses_changed() override { add("lenses changed"); }

    // Hands out a copy made under the lock, so a caller can walk the lines while a camera thread
    // adds more.
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Compares whole lines, not parts of them: "exposure" alone does not match "exposure
    // 12.500000".
    int count(const std::string& line) const {
        int n = 0;
        for (const auto& l : seen()) n += l == line ? 1 : 0;
        return n;
    }
    // Drops the recorded lines only; the frame counters keep running, so tests compare those
    // against an earlier reading.
    void forget() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Atomic, as are the flags below, because camera threads count here while the test thread
    // reads.
    std::atomic<int> frames{0};
    std::atomic<int> empty_frames{0};
    std::atomic<int> frames_on_test_thread{0};
    std::atomic<bool> showing{true};
    // While set, a frame shown on another thread stays in the view.
    std::atomic<bool> hold_frames{false};
    std::atomic<bool> frame_held{false};
    // Runs in the middle of a camera change, on the thread that reports it. It has no lock of its
    // own, so set it before asking for the change.
    std::function<void()> during_change;

private:
    // Notifications may come from the test thread and from camera threads, so each append takes
    // the lock that seen() and forget() take.
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    // Taken at construction, so the model must be built on the thread that runs the test body; the
    // fixture's member initializer does that.
    const std::thread::id test_thread_ = std::this_thread::get_id();
};

// The process-wide core configuration takes only its first set-up, so its
// folder lives as long as the process.
void video_stream_configuration_once() {
    // Static storage is also what lets the lambda below use the folder without capturing it.
    static ozu_test::temp_dir folder;
    static std::once_flag once;
    std::call_once(once, [] {
        kelvora::kvostd::core::core_config::instance().setup(
            kelvora::kvostd::util::uri("xml-file-no-cache:" + (folder / "application.xml").string()));
    });
}

// The controller host is the first base, so it is constructed before the session and model below
// and destroyed after them. Protected access is enough, since each TEST_F body is a member of a
// derived class.
class VideoStreamTest : protected ozu_test::simulated_controller_host, public ::testing::Test {
protected:
    // The order matters: cameras, capture factory and configuration are in place before the
    // workflow manager is created and connected. The camera view is left uninitialised, so that a
    // test can look at the model before init_all().
    void SetUp() override {
        // puts() reads this call log, so recording has to be on before the first property is
        // written.
        server->calls().enable(true);
        // The device table is shared by the whole process and may still hold cameras from an
        // earlier test.
        kelvora::simulator::cameras::device_table::instance().detach_all();
        // Installing returns the factory it replaces, which TearDown() puts back.
        previous_capture_ = cg::install_video_capture_factory(cg::make_simulated_video_capture);
        attach_cameras();
        video_stream_configuration_once();
        access::adopt_manager(session, std::make_unique<app::my_ozu_workflow_manager>());
        manager().main_workflow().connect_controller();
        progress_text_ =
            kelvora::kvostd::app_framework::app_progress::instance().connect_text([this](const std::string& text) {
                // Reports can come from a camera thread, for instance when a first frame ends a
                // change, while the test reads the list.
                std::lock_guard lock(progress_mutex_);
                progress_texts_.push_back(text);
            });
    }
    void TearDown() override {
        // The slot captures the fixture, so it goes first; nothing torn down below can then report
        // into it.
        progress_text_.disconnect();
        // The model goes before the view whose cameras it shows is stopped. For a test that has
        // already reset it this does nothing.
        model.reset();
        manager().camera_view().stop();
        cg::install_video_capture_factory(previous_capture_);
        kelvora::simulator::cameras::device_table::instance().detach_all();
    }

    // The simulated maker cameras, the overview one with a focus range as a
    // motorised lens reports it, so that the focus controls move something.
    static void attach_cameras() {
        // A local copy of the list, so the loop below can move each description into the table.
        // The call can be repeated after a detach_all() to bring in a fresh set.
        auto descriptions = kelvora::simulator::cameras::default_camera_descriptions();
        // Relies on the overview camera being first in the default list, and on that list not
        // being empty.
        descriptions.front().vcd_elements.push_back(
            {cg::vcd_property_focus(), cg::vcd_element_value(), cg::vcd_interface_kind::range, 0, 1000, 500, 500});
        for (auto& description : descriptions)
            kelvora::simulator::cameras::device_table::instance().attach(std::move(description),
                                                                         std::make_shared<cg::test_pattern_source>());
    }

    // Dereferences without a check, so it is valid only after SetUp() has handed the manager to
    // the session.
    app::my_ozu_workflow_manager& manager() { return *session.workflow_manager(); }
    // Ties the model to the session before the camera view starts, so the model is already
    // attached when the view brings up its cameras. The lens folder lies in this test's own
    // temporary directory, so no lens data carries over between tests.
    void init_all() {
        model->init(session);
        manager().camera_view().init(kelvora::kvostd::util::utf8_to_wide((dir / "lenses").string()));
    }
    std::vector<std::string> progress_texts() {
        std::lock_guard lock(progress_mutex_);
        return progress_texts_;
    }
    // Looks for the text anywhere in a report and in the whole history, not just in the latest
    // one.
    bool progress_seen(const std::string& text) {
        for (const auto& t : progress_texts())
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    // The values the controller was given for one of its properties.
    std::vector<double> puts(const char* object, const char* member) const {
        // Keeps the order of the writes and covers everything since SetUp(). A test can therefore
        // show that nothing was written by comparing against the same list as before.
        std::vector<double> values;
        for (const auto& e : server->calls().entries())
            if (e.object == object && e.member == member && e.kind == sim::call_kind::put)
                values.push_back(e.arguments.value(0).toDouble());
        return values;
    }
    // The switch is read as a number: on arrives as 1.0.
    std::vector<double> laser_puts() const { return puts("ScanHead", "LaserOn"); }
    std::vector<double> illumination_puts() const { return puts("Video", "Illumination"); }

    using access = app::my_ozu_session_test_access;
    // Declared above the application, whose initializer uses it; members are initialised in
    // declaration order.
    ozu_test::temp_dir dir;
    ozu_test::scripted_app application{dir / "none", 0, 0};
    app::my_ozu_session session{application, [](const fs::path&) { return false; }};
    cg::video_capture_factory previous_capture_;
    std::mutex progress_mutex_;
    std::vector<std::string> progress_texts_;
    tolvo::sigslot_connection progress_text_;
    // Declared last, so it would be destroyed before the session and the progress members. It
    // lives on the heap so that a test can end its life early with reset().
    std::unique_ptr<recording_stream> model = std::make_unique<recording_stream>();
};

TEST_F(VideoStreamTest, ShowsOnlyTheFourKindsAndOnlyOnceTheCameraViewRuns) {
    // Before the view is initialised the model must answer these queries, and the two show calls
    // must pass without a single notification.
    EXPECT_FALSE(model->is_camera_view_ready());
    EXPECT_FALSE(model->is_camera_available(5));
    model->show_overview_camera();
    model->show_top_camera();
    EXPECT_TRUE(model->seen().empty());

    init_all();
    ASSERT_TRUE(model->is_camera_view_ready());
    // The head module opens its top or side camera as it is asked to; the
    // overview and microscope cameras are open from the start.
    auto& view = manager().camera_view();
    // Kinds 2 and 3 are compared with what the view itself says of its devices, since their state
    // depends on the head module. Kinds 0, 1, 4 and 7 lie between and around the valid ones and
    // must be refused.
    const struct {
        int kind;
        bool available;
    } kinds[] = {{0, false},
                 {1, false},
                 {2, view.camera_device_category2().is_ready()},
                 {3, view.camera_device_category3().is_ready()},
                 {4, false},
                 {5, true},
                 {6, true},
                 {7, false}};
    for (const auto& k : kinds) EXPECT_EQ(model->is_camera_available(k.kind), k.available) << "kind " << k.kind;
}

TEST_F(VideoStreamTest, ACameraChangeRunsAsAProgressItemThatTheFirstFrameEnds) {
    init_all();
    model->show_overview_camera();
    ASSERT_FALSE(model->seen().empty());
    EXPECT_EQ(model->seen().front(), "change started");
    EXPECT_TRUE(progress_seen("Changing Camera - Connecting to Overview"));
    EXPECT_EQ(model->count("laser on"), 1);
    EXPECT_TRUE(model->is_camera_connected());
    ASSERT_TRUE(eventually([&] { return model->frames.load() > 0; }));
    // The last report of a tracker without a running item is the empty text.
    ASSERT_TRUE(eventually([&] { return !progress_texts().empty() && progress_texts().back().empty(); }));

    // Asking for the camera already shown must not start another change: no notification at all,
    // and no new progress text about one.
    model->forget();
    // Only reports from here on are checked. With 4 reports so far the loop below starts at index
    // 4, past the texts of the first change.
    const auto reports = progress_texts().size();
    model->show_overview_camera();
    EXPECT_TRUE(model->seen().empty());
    const auto after = progress_texts();
    for (auto i = reports; i < after.size(); ++i) EXPECT_EQ(after[i].find("Changing Camera"), std::string::npos);
}

TEST_F(VideoStreamTest, ExposureAndGainChangesSwitchTheAutoModeOffAndReachTheView) {
    init_all();
    model->show_overview_camera();
    const auto camera = model->camera();
    const struct {
        const char* name;
        std::function<void(double)> set;
        kelvora::kvostd::camera::camera_property property;
    } cases[] = {
        {"exposure", [&](double v) { model->set_exposure(v); }, camera.exposure()},
        {"gain", [&](double v) { model->set_gain(v); }, camera.gain()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.property);
        // A value the device takes: the simulated camera refuses others.
        const double value = c.property.get()->max_value();
        // Switched on first, so that finding it off at the end proves the setter did it.
        c.property.auto_mode(true);
        c.set(value);
        EXPECT_DOUBLE_EQ(c.property.value(), value);
        EXPECT_DOUBLE_EQ(c.property.get()->device_value(), value);
        // Exactly one notification, so a value echoed back by the device must not be reported a
        // second time.
        EXPECT_EQ(model->count(std::string(c.name) + " " + std::to_string(value)), 1);
        EXPECT_FALSE(c.property.get()->auto_mode());
    }
}

TEST_F(VideoStreamTest, ClickToCentreFollowsTheOverviewAndMicroscopeOnly) {
    init_all();
    // Switches the camera first and then clicks at (12, 34) while debug records are collected. The
    // click counts as heard if the model's handler logged it.
    const auto clicks_heard = [&](const std::function<void()>& switch_to) {
        switch_to();
        const auto lines =
            ozu_test::records_logged_while("video_stream", log_level::debug, [&] { model->left_click(12.0, 34.0); });
        // rfind() with position 0 matches only at the start of the message, so further text after
        // the coordinates does not matter.
        for (const auto& r : lines)
            if (r.message.rfind("handle_left_click() x:12; y:34", 0) == 0) return true;
        return false;
    };
    // The sequence goes back and forth between cameras with and without click-to-centre, so it
    // checks that the click handling is taken away as well as added, and that it returns.
    EXPECT_TRUE(clicks_heard([&] { model->show_overview_camera(); }));
    EXPECT_TRUE(clicks_heard([&] { model->show_microscope_camera(); }));
    EXPECT_TRUE(model->microscope_view_active());
    EXPECT_FALSE(clicks_heard([&] { model->show_top_camera(); }));
    EXPECT_FALSE(model->microscope_view_active());
    EXPECT_TRUE(clicks_heard([&] { model->show_overview_camera(); }));
    EXPECT_FALSE(clicks_heard([&] { model->show_side_camera(); }));
    EXPECT_TRUE(clicks_heard([&] { model->show_microscope_camera(); }));

    ASSERT_TRUE(eventually([&] { return model->camera().is_live(); }));
    model->release_camera();
    EXPECT_FALSE(model->camera());
    // The empty switch leaves things as they are: after the release a click must find no handler.
    EXPECT_FALSE(clicks_heard([] {}));
    model->restore_camera();
    // The microscope camera was the last one shown before the release, so that is the one to come
    // back.
    EXPECT_EQ(model->camera().category(), kelvora::kvostd::camera::camera_device_category::umv);
}

TEST_F(VideoStreamTest, FramesThatArriveDuringACameraChangeAreDropped) {
    init_all();
    model->show_overview_camera();
    ASSERT_TRUE(eventually([&] { return model->frames.load() > 0; }));
    const auto overview = model->camera();
    // Starts at a value the check below rejects, so the test also fails if the hook never runs.
    int during = -1;
    model->during_change = [&] {
        const int before = model->frames.load();
        // As the overview camera's thread does: none of it may pass.
        std::thread camera_thread([&] { overview.signals().new_frame->emit(); });
        // The emit has returned by now, so a frame that got through would already be counted.
        camera_thread.join();
        during = model->frames.load() - before;
    };
    model->show_microscope_camera();
    EXPECT_EQ(during, 0);

    // Gone before the microscope's first frame: its change must not stay
    // on the status bar.
    model.reset();
    EXPECT_TRUE(eventually([&] { return !progress_texts().empty() && progress_texts().back().empty(); }));
}

// A view that shows no frames does not read them, so the camera converts
// none; once it shows frames again it is handed the newest one at once, on
// the caller's thread, not at the camera's next frame.
TEST_F(VideoStreamTest, AViewThatShowsNoFramesReadsNoneAndGetsTheNewestAtOnceWhenItShowsThemAgain) {
    init_all();
    // Set before the camera is shown, so that not even the first frame is read.
    model->showing = false;
    model->show_overview_camera();
    const auto overview = model->camera();
    std::atomic<int> signalled{0};
    // A second listener on the same signal shows that the camera does deliver, so a frame count of
    // zero comes from the view and not from a silent camera.
    auto counter = overview.signals().new_frame->connect([&] { ++signalled; });
    ASSERT_TRUE(eventually([&] { return signalled.load() >= 2; }));
    // The change still ends with the first frame.
    ASSERT_TRUE(eventually([&] { return !progress_texts().empty() && progress_texts().back().empty(); }));
    EXPECT_EQ(model->frames.load(), 0);

    model->showing = true;
    model->show_current_frame();
    EXPECT_EQ(model->frames_on_test_thread.load(), 1);
    // The first counted frame is the one handed over above; a second one means the camera's own
    // thread delivers again.
    ASSERT_TRUE(eventually([&] { return model->frames.load() > 1; }));

    // A frame on its way on the camera's thread holds the model: the newest
    // frame is handed over once it has passed, not dropped.
    model->hold_frames = true;
    // From here a camera thread is known to be inside on_frame(), which is the state the next call
    // has to cope with.
    ASSERT_TRUE(eventually([&] { return model->frame_held.load(); }));
    // The release must come from another thread, because the test thread is about to wait in
    // show_current_frame(). The pause gives that call time to begin while the frame is still held.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        model->hold_frames = false;
    });
    model->show_current_frame();
    releaser.join();
    // One more than before; had the newest frame been dropped, the count would still be 1.
    EXPECT_EQ(model->frames_on_test_thread.load(), 2);

    // No camera, no frame.
    model->release_camera();
    model->show_current_frame();
    EXPECT_EQ(model->frames_on_test_thread.load(), 2);
}

TEST_F(VideoStreamTest, TheLensCorrectionTakesTheOverviewsFramesWhileItRuns) {
    init_all();
    model->show_overview_camera();
    ASSERT_TRUE(eventually([&] { return model->frames.load() > 0; }));
    using lc_state = kelvora::kvostd::workflow::lens_correction_workflow_common::state;
    // The test emits the workflow's signals itself, so the model is driven through the states
    // without a real correction running.
    auto& correction = manager().lens_correction().signals_pi();
    const auto camera = model->camera();
    // Each row: the correction's state, then one frame from each source.
    const struct {
        lc_state state;
        bool correction_runs;
    } rows[] = {{lc_state::running, true}, {lc_state::running, true}, {lc_state::calculating, false},
                {lc_state::running, true}, {lc_state::idle, false},   {lc_state::calculating, false}};
    // The rows include a repeated running state and go from running to both other states, so
    // taking over and handing back the frames must survive repetition and either way of ending.
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.state));
        correction.on_state_changed.target().emit(row.state);
        EXPECT_EQ(model->camera_event_flag(), row.correction_runs);
        // The camera keeps streaming on its own thread: while the correction
        // runs none of its frames may arrive, else at least the one sent here.
        model->empty_frames = 0;
        // No correction has a result here, so the preview arrives as an empty frame: one while
        // running, none otherwise.
        correction.on_preview.target().emit();
        EXPECT_EQ(model->empty_frames.load(), row.correction_runs ? 1 : 0);
        // Read right before the emit. The check for a free camera asks for more, not for exactly
        // one more, since the streaming thread may add frames of its own.
        const int before = model->frames.load();
        camera.signals().new_frame->emit();
        if (row.correction_runs)
            EXPECT_EQ(model->frames.load(), before);
        else
            EXPECT_GT(model->frames.load(), before);
    }
}

TEST_F(VideoStreamTest, ControlsActThroughTheHeldHandlesAndDoNothingWithoutThem) {
    init_all();
    // Nothing shown: no handles.
    EXPECT_FALSE(model->has_illumination());
    EXPECT_EQ(model->illumination(), 0u);
    EXPECT_FALSE(model->laser_on());
    EXPECT_FALSE(model->has_laser_support());
    // Without handles these calls must neither fail nor reach the controller, which the two empty
    // put lists below confirm.
    model->set_laser(1);
    model->set_illumination(5);
    model->focus_in();
    model->focus_stop();
    EXPECT_FALSE(model->focus_supported());
    EXPECT_TRUE(laser_puts().empty());
    EXPECT_TRUE(illumination_puts().empty());

    model->show_microscope_camera();
    ASSERT_TRUE(model->has_illumination());
    EXPECT_TRUE(model->has_laser_support());
    model->set_laser(1);
    EXPECT_EQ(laser_puts(), std::vector<double>{1.0});
    EXPECT_TRUE(model->laser_on());
    model->set_illumination(30);
    EXPECT_EQ(illumination_puts(), std::vector<double>{30.0});
    EXPECT_EQ(model->illumination(), 30u);

    model->show_overview_camera();
    EXPECT_FALSE(model->has_illumination());
    EXPECT_FALSE(model->has_laser_support());
    EXPECT_EQ(model->illumination(), 0u);
    // The microscope's handles must be gone after the switch: neither 0 nor 70 may join the lists,
    // which still end with 1 and 30.
    model->set_laser(0);
    model->set_illumination(70);
    EXPECT_EQ(laser_puts(), std::vector<double>{1.0});
    EXPECT_EQ(illumination_puts(), std::vector<double>{30.0});
}

TEST_F(VideoStreamTest, FocusMovesTheShownCamerasFocusInOutAndStopsIt) {
    init_all();
    model->show_overview_camera();
    const auto focus = model->camera().focus();
    ASSERT_TRUE(model->focus_supported());
    // Reads the device on each call, so the test sees the lens itself and not a value remembered
    // by the model.
    const auto lens_position = [&] { return focus.get()->device_value(); };
    // Starting halfway leaves room both ways; a range of 0 to 1000 gives 500.
    focus.value((focus.get()->min_value() + focus.get()->max_value()) / 2.0);
    const double middle = lens_position();

    model->focus_in();
    EXPECT_TRUE(eventually([&] { return lens_position() > middle; }));
    model->focus_stop();
    // Taken after the stop, as the reference the outward move has to fall below.
    const double stopped_in = lens_position();
    model->focus_out();
    EXPECT_TRUE(eventually([&] { return lens_position() < stopped_in; }));
    model->focus_stop();
    // Stopping waits for the motor: nothing moves it afterwards, however
    // many frames go by.
    const double stopped_out = lens_position();
    const int frames = model->frames.load();
    // At least four further frames, enough time for a motor still running to show itself.
    ASSERT_TRUE(eventually([&] { return model->frames.load() > frames + 3; }));
    EXPECT_DOUBLE_EQ(lens_position(), stopped_out);
}

TEST_F(VideoStreamTest, DestroyedWhileACameraStreamsAndTheCameraListChangesRunsNoSlotAfterwards) {
    init_all();
    model->show_overview_camera();
    ASSERT_TRUE(eventually([&] { return model->frames.load() > 0; }));
    // The view belongs to the manager, so this reference stays valid after the model is gone.
    auto& view = manager().camera_view();
    model.reset();
    // A slot left behind would reach the freed model here, under the sanitizer.
    kelvora::simulator::cameras::device_table::instance().detach_all();
    attach_cameras();
    // The view must have followed the change of the list and found a camera in the new set, even
    // with no model attached.
    EXPECT_TRUE(view.first_module_camera());
}

TEST_F(VideoStreamTest, ALeftClickMovesTheStageOnlyForACorrelatedLensWithEverythingIdle) {
    init_all();
    model->show_overview_camera();
    const auto lens = model->camera().current_lens().uid();
    ASSERT_FALSE(lens.is_nil());
    auto& correlation = manager().lens_stage_correlation();
    // The correlation works on the shown camera, so its lens is the one the click is judged by.
    correlation.camera(model->camera());
    const struct {
        const char* name;
        kelvora::kvostd::core::system_key stage;
        bool moves;
    } cases[] = {// The lens's own system: the coordinates core relates a system to itself.
                 {"correlated", lens, true},
                 {"not correlated", kelvora::kvostd::core::inverted_microscope_system_key, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        correlation.properties().stage_system_key.set_value(c.stage, true);
        // Put back to the origin for each row, so the check below shows whether this very click
        // was stored.
        correlation.properties().selected_image_position = {0.0, 0.0};
        // Starts as the opposite of what is expected, so the result has to come from the call.
        bool moved = !c.moves;
        const auto records = ozu_test::everything_logged_while([&] { moved = model->handle_left_click(3.0, 4.0); });
        int move_lines = 0;
        int marker_lines = 0;
        for (const auto& r : records) {
            // A click that moves the stage logs both messages, the model's and the workflow's,
            // hence 1 + 1 = 2 below.
            move_lines += r.message == "handle_left_click() lens_stage_correlation().move_to_center({x, y});" ||
                          r.message == "move_to_center()";
            marker_lines += r.message == "set_reference_marker_position(cam_reference_position, cam_key)";
        }
        EXPECT_EQ(moved, c.moves);
        EXPECT_EQ(move_lines, c.moves ? 2 : 0);
        // The reference marker is set once in either case, whether or not the stage moves.
        EXPECT_EQ(marker_lines, 1);
        // A correlated lens keeps the click as its selected point.
        EXPECT_EQ(correlation.properties().selected_image_position,
                  (kelvora::kvostd::math::point_xy_template<double>{c.moves ? 3.0 : 0.0, c.moves ? 4.0 : 0.0}));
    }

    // With the calibration standing at its lens/stage step a correlated
    // click is taken there and moves nothing; on the start page it moves.
    correlation.properties().stage_system_key.set_value(lens, true);
    auto& calibration = manager().camera_stage_calibration();
    using page = kelvora::kvostd::workflow::camera_stage_calibration_workflow_common::state;
    for (const bool at_correlation_step : {true, false}) {
        SCOPED_TRACE(at_correlation_step ? "at the lens/stage step" : "on the start page");
        if (at_correlation_step)
            calibration.goto_lens_stage_correlation();
        else
            calibration.goto_start();
        ASSERT_EQ(calibration.status(), at_correlation_step ? page::idle_lens_stage_correlation : page::idle_start);
        bool taken = false;
        const auto records = ozu_test::everything_logged_while([&] { taken = model->handle_left_click(3.0, 4.0); });
        int move_lines = 0;
        // Only the workflow's own message is counted here, so a move gives 1 and not 2.
        for (const auto& r : records) move_lines += r.message == "move_to_center()";
        // The return value says that the click was used, not that the stage moved: it is true at
        // the lens/stage step too.
        EXPECT_TRUE(taken);
        EXPECT_EQ(move_lines, at_correlation_step ? 0 : 1);
    }

    // A manual correlation waiting for its point: the click is that point
    // and moves nothing; the next confirmation takes it.
    using correlation_state = kelvora::kvostd::workflow::lens_stage_correlation_workflow_common::state;
    // The 1 selects the manual procedure, which stops and waits for a point from the user.
    correlation.init({dir.path().wstring(), 1, false});
    correlation.start_maual();
    ASSERT_TRUE(eventually([&] { return correlation.state() == correlation_state::waiting_for_position; }));
    // Compared after the click, so the check rests on the simulated stage itself as well as on the
    // log.
    const auto stage_before = world.stage_position();
    bool moved = true;
    const auto click_records = ozu_test::everything_logged_while([&] { moved = model->handle_left_click(5.0, 6.0); });
    EXPECT_FALSE(moved);
    EXPECT_EQ(correlation.properties().selected_image_position,
              (kelvora::kvostd::math::point_xy_template<double>{5.0, 6.0}));
    for (const auto& r : click_records) EXPECT_NE(r.message, "move_to_center()");
    EXPECT_EQ(world.stage_position(), stage_before);
    // The wait sits inside the recorded section, so that what the workflow logs after the
    // confirmation is still collected.
    const auto confirm_records = ozu_test::everything_logged_while([&] {
        correlation.confirm_image_position();
        EXPECT_TRUE(eventually([&] { return correlation.state() == correlation_state::waiting_for_position; }));
    });
    int taken = 0;
    for (const auto& r : confirm_records)
        taken += r.message.rfind("sm_manual_next_position_a() stage_position: ", 0) == 0 &&
                 r.message.find("  image: 5, 6") != std::string::npos;
    EXPECT_EQ(taken, 1);
    // Ends the waiting procedure and sees it idle before the fixture is taken down around it.
    correlation.abort();
    EXPECT_TRUE(eventually([&] { return correlation.idle(); }));
}

TEST_F(VideoStreamTest, TheCorrelationPointShowsOnlyInTheCameraStageCalibrationWithAPointAndTheManualProcedure) {
    init_all();
    auto& correlation = manager().lens_stage_correlation();
    // Goes through all four pairs of point and mode. A position of (0, 0) stands for no point, and
    // mode 1 is the manual procedure, so at most one pair, (1, 2) with mode 1, may show the
    // marker.
    const auto table = [&](bool calibrating) {
        for (const bool has_point : {false, true})
            for (const std::int32_t mode : {0, 1}) {
                // The mode is handed over with the set-up, so it is called anew for each pair, and
                // the point is set only afterwards.
                correlation.init({dir.path().wstring(), mode, false});
                correlation.properties().selected_image_position =
                    has_point ? kelvora::kvostd::math::point_xy_template<double>{1.0, 2.0}
                              : kelvora::kvostd::math::point_xy_template<double>{0.0, 0.0};
                EXPECT_EQ(model->correlation_point_visible(), calibrating && has_point && mode == 1)
                    << "calibrating " << calibrating << ", point " << has_point << ", mode " << mode;
            }
    };
    // Outside the calibration all four pairs must stay hidden; the same table is run again once
    // the calibration is under way.
    table(false);
    manager().main_workflow().calibrate_video_stage();
    ASSERT_TRUE(eventually([&] { return manager().main_workflow().is_calibrating_camera_stage(); }));
    table(true);
}

}  // namespace
