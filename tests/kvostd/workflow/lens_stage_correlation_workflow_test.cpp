// The lens/stage correlation over the instrument cores, the simulated
// controller and the simulated overview camera: the frame handler and the
// jogs, the manual and the automatic procedure with their failures, the
// transformations and the move to the centre.

#include "kvostd/workflow/lens_stage_correlation_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "correlation_rig.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/camera/object_tracker.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/stream_text.h"
#include "kvostd/workflow/lens_stage_correlation_workflow_impl.h"
#include "support/log_watch.h"
#include "support/logged_records.h"
#include "support/program_pace.h"
#include "support/recorded_texts.h"
#include "support/ticked_loop.h"

namespace lens_correlation_test {

namespace wf = kelvora::kvostd::workflow;
using namespace correlation_test;
using kelvora::kvostd::util::log_level;
using lens_state = wf::lens_stage_correlation_workflow_common::state;
using ozu_test::eventually;

const char* const impl_logger = "lens_stage_correlation_workflow_impl";
// Runs that track the disc wait for frames within 5 s of program time, and
// each frame of the full-size overview, searched for the disc as it comes,
// costs real time: at the wall clock's pace a loaded machine (the sanitizer
// build among other tests) used up the wait now and then.
constexpr double tracking_time_factor = ozu_test::frame_wait_factor;
// A whole automatic run at that pace, with room for a loaded machine.
constexpr std::chrono::seconds run_limit{150};
const core::system_key stage_key = core::stage_setup_system_key;

// What the workflow reports, from whichever thread it reports on.
class lens_events {
public:
    explicit lens_events(wf::lens_stage_correlation_workflow& workflow) {
        auto& block = workflow.signals_pi();
        connections_.add(block.on_state_changed.connect([this](lens_state s) {
            std::lock_guard lock(mutex_);
            states_.push_back(s);
        }));
        connections_.add(block.on_next_position.connect([this](std::uint64_t index) {
            std::lock_guard lock(mutex_);
            next_.push_back(index);
        }));
        connections_.add(block.on_done.connect([this] { ++done; }));
        connections_.add(block.on_failed.connect([this] { ++failed; }));
    }

    std::vector<lens_state> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<std::uint64_t> next_positions() const {
        std::lock_guard lock(mutex_);
        return next_;
    }

    std::atomic<int> done{0};
    std::atomic<int> failed{0};

private:
    mutable std::mutex mutex_;
    std::vector<lens_state> states_;
    std::vector<std::uint64_t> next_;
    tolvo::sigslot_scoped_connections connections_;
};

// The module, initialised for the motor stage and given the camera.
struct lens_fixture {
    explicit lens_fixture(sim::sample specimen = one_disc_sample(), std::int32_t mode = 0, double time_factor = 10.0)
        : rig(std::move(specimen), time_factor), workflow(rig.coordinates, rig.stage, rig.positioning) {
        workflow.init({rig.dir.path().wstring(), mode, false});
        workflow.properties().stage_system_key.set_value(stage_key, true);
    }

    void use_camera(const wc::camera_optics& optics) {
        camera = rig.overview_camera(optics);
        workflow.camera(camera);
    }

    core::system_key lens() const { return camera.current_lens().uid(); }

    // Waits until the run has told as many outcomes as expected and is idle,
    // then compares: a run that ends the other way fails at once. `log`, when
    // given, adds the warnings and errors logged meanwhile to a failure: why
    // a run failed is logged, not signalled.
    ::testing::AssertionResult ends_idle(lens_events& events, int done, int failed,
                                         const ozu_test::log_watch* log = nullptr) {
        eventually(
            [&] {
                return events.done.load() + events.failed.load() >= done + failed &&
                       workflow.state() == lens_state::idle;
            },
            run_limit);
        if (events.done.load() == done && events.failed.load() == failed && workflow.state() == lens_state::idle)
            return ::testing::AssertionSuccess();
        auto result = ::testing::AssertionFailure();
        result << "done " << events.done.load() << ", failed " << events.failed.load() << ", state "
               << static_cast<int>(workflow.state()) << ", states";
        for (const auto s : events.states()) result << " " << static_cast<int>(s);
        if (log)
            for (const auto& r : log->drain())
                if (r.level >= log_level::warning) result << "\n  " << r.logger_name << ": " << r.message;
        return result;
    }

    correlation_rig rig;
    wf::lens_stage_correlation_workflow workflow;
    cam::camera_device camera;
};

// The numbers of a text such as "move 1.000, -2.500, 0.000".
std::vector<double> numbers_in(const std::string& text) {
    std::vector<double> numbers;
    std::istringstream words(text);
    words.imbue(std::locale::classic());
    std::string word;
    while (words >> word) {
        std::istringstream number(word);
        number.imbue(std::locale::classic());
        double value = 0.0;
        if (number >> value) numbers.push_back(value);
    }
    return numbers;
}

cam::camera_device unopened_overview() {
    return cam::camera_device(std::make_shared<cam::device::vexa_vizo_overview>(
        cam::camera_info{cam::event_reason::connected, 7, "Vizo camera", "\\\\?\\usb#vid_199e&pid_9012#other",
                         cam::camera_device_category::overview}));
}

// The frame handler's objects, read on the frame thread right after the
// handler ran for that frame. The slot holds the device by a plain pointer:
// a handle in it would keep the device alive until a frame thread drops it.
class detection_probe {
public:
    detection_probe(wf::lens_stage_correlation_workflow& workflow, const cam::camera_device& camera)
        : connection_(camera.signals().new_frame->connect([this, &workflow, device = camera.get().get()] {
              const auto expected = cam::object_tracker::detect(device->last_frame());
              const auto seen = workflow.detected_objects();
              std::lock_guard lock(mutex_);
              ++frames_;
              last_matched_ = seen == expected;
              last_seen_ = seen.size();
          })) {}

    // Waits for two more frames; the first may have begun before a switch.
    bool two_more_frames() {
        const int start = frames();
        return eventually([&] { return frames() >= start + 2; });
    }
    int frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool last_matched() const {
        std::lock_guard lock(mutex_);
        return last_matched_;
    }
    std::size_t last_seen() const {
        std::lock_guard lock(mutex_);
        return last_seen_;
    }

private:
    mutable std::mutex mutex_;
    int frames_ = 0;
    bool last_matched_ = false;
    std::size_t last_seen_ = 0;
    tolvo::sigslot_connection connection_;
};

TEST(LensStageCorrelation, FrameHandlerDetectionAndJogsWhileIdleAndWhatARunIgnores) {
    lens_fixture f(one_disc_sample(), 1);
    auto& workflow = f.workflow;
    EXPECT_EQ(workflow.state(), lens_state::idle_without_lens);

    f.camera = f.rig.overview_camera(wide_overview_optics());
    auto& new_frame = *f.camera.signals().new_frame;
    const auto listeners = new_frame.connected_slot_count();
    workflow.camera(f.camera);
    workflow.camera(f.camera);
    EXPECT_EQ(workflow.state(), lens_state::idle);
    EXPECT_EQ(new_frame.connected_slot_count(), listeners + 1) << "a second camera() replaces the connection";
    const auto other = unopened_overview();
    workflow.camera(other);
    EXPECT_EQ(new_frame.connected_slot_count(), listeners);
    EXPECT_EQ(other.signals().new_frame->connected_slot_count(), 1u);
    workflow.camera(f.camera);
    EXPECT_EQ(other.signals().new_frame->connected_slot_count(), 0u);

    detection_probe probe(workflow, f.camera);
    workflow.enable_object_detection(true);
    ASSERT_TRUE(probe.two_more_frames());
    EXPECT_TRUE(probe.last_matched());
    EXPECT_EQ(probe.last_seen(), 1u) << "the disc";
    workflow.enable_object_detection(false);
    ASSERT_TRUE(probe.two_more_frames());
    EXPECT_EQ(probe.last_seen(), 0u);

    // Jogs while idle; the stage answers without moving.
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        f.rig.server->faults().ignore_calls("Stage", member);
    const struct {
        int direction;
        std::vector<std::pair<int, double>> jogs;
    } jog_cases[] = {{0, {{0, 1.0}}}, {1, {{0, -1.0}}}, {2, {{1, 1.0}}}, {3, {{1, -1.0}}},
                     {4, {{2, 1.0}}}, {5, {{2, -1.0}}}, {6, {}},         {-1, {}}};
    for (const auto& c : jog_cases)
        EXPECT_EQ(f.rig.jogs_while([&] { workflow.stage_move(c.direction); }), c.jogs) << "direction " << c.direction;
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        f.rig.server->faults().ignore_calls("Stage", member, false);

    // Waiting for the operator's point: the camera, the detection and the
    // jogs are ignored, the stop is not.
    lens_events events(workflow);
    workflow.start_maual();
    ASSERT_TRUE(eventually([&] { return workflow.state() == lens_state::waiting_for_position; }));
    workflow.camera(other);
    EXPECT_EQ(new_frame.connected_slot_count(), listeners + 2) << "the workflow's handler and the probe";
    EXPECT_EQ(other.signals().new_frame->connected_slot_count(), 0u);
    workflow.enable_object_detection(true);
    ASSERT_TRUE(probe.two_more_frames());
    EXPECT_EQ(probe.last_seen(), 0u);
    EXPECT_TRUE(f.rig.jogs_while([&] { workflow.stage_move(1); }).empty());
    EXPECT_EQ(f.rig.stage_calls_while("Stop", [&] { workflow.stage_stop(); }), 1);

    // A manual abort returns to idle without a failure.
    workflow.abort();
    EXPECT_TRUE(f.ends_idle(events, 0, 0));
    // The change is reported after the state is set: wait for its report.
    EXPECT_TRUE(eventually([&] { return events.states().back() == lens_state::idle; }));
}

TEST(LensStageCorrelation, ManualProcedureStepsTheStageAndStoresTheMapsOfTheClickedPoints) {
    lens_fixture f(one_disc_sample(), 1);
    auto& workflow = f.workflow;
    f.use_camera(wide_overview_optics());
    auto& properties = workflow.properties();
    properties.stage_speed.set_value(60u, true);
    const double d = 0.001;
    properties.move_distance.set_value(d, true);
    lens_events events(workflow);
    ozu_test::log_watch log;

    workflow.start_maual();
    ASSERT_TRUE(eventually([&] { return events.next_positions().size() == 1; }));
    EXPECT_EQ(events.states(), (std::vector<lens_state>{lens_state::correlating, lens_state::waiting_for_position}));
    EXPECT_EQ(workflow.state(), lens_state::waiting_for_position);
    EXPECT_EQ(properties.stage_speed.get_value(), 5u);
    EXPECT_EQ(f.rig.world.stage_speed_percent(), 5);

    // Where the operator sees the disc at each of the three positions.
    const double ppm = 2592 / 0.032;
    const std::vector<image_point> clicks{
        {1295.5, 971.5}, {1295.5, 971.5 - d * ppm}, {1295.5 + d * ppm, 971.5 - d * ppm}};
    const std::vector<image_point> stage_positions{{0, 0}, {0, d}, {d, d}};
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        properties.selected_image_position = clicks[i];
        workflow.confirm_image_position();
        if (i + 1 < clicks.size()) {
            ASSERT_TRUE(eventually([&] { return events.next_positions().size() == i + 2; })) << i;
        }
    }
    ASSERT_TRUE(f.ends_idle(events, 1, 0));
    EXPECT_EQ(events.next_positions(), (std::vector<std::uint64_t>{0, 1, 2}));
    // The end's changes are reported after the state is set: wait for both.
    EXPECT_TRUE(eventually([&] { return events.states().size() >= 8; }));
    EXPECT_EQ(events.states(), (std::vector<lens_state>{lens_state::correlating, lens_state::waiting_for_position,
                                                        lens_state::correlating, lens_state::waiting_for_position,
                                                        lens_state::correlating, lens_state::waiting_for_position,
                                                        lens_state::idle, lens_state::idle}));
    EXPECT_EQ(properties.stage_speed.get_value(), 60u);
    EXPECT_EQ(f.rig.world.stage_speed_percent(), 60);
    const auto at = f.rig.world.stage_position();
    EXPECT_NEAR(at.x, d, 1e-12);
    EXPECT_NEAR(at.y, d, 1e-12);

    ASSERT_TRUE(f.rig.coordinates.has_transformation(f.lens(), stage_key));
    ASSERT_TRUE(f.rig.coordinates.has_transformation(stage_key, f.lens()));
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        const auto on_stage = f.rig.coordinates.transform(f.lens(), stage_key, clicks[i]);
        EXPECT_NEAR(on_stage.x, stage_positions[i].x, 1e-9) << i;
        EXPECT_NEAR(on_stage.y, stage_positions[i].y, 1e-9) << i;
        const auto back = f.rig.coordinates.transform(stage_key, f.lens(), on_stage);
        EXPECT_NEAR(back.x, clicks[i].x, 1e-3) << i;
        EXPECT_NEAR(back.y, clicks[i].y, 1e-3) << i;
    }

    ASSERT_TRUE(log.wait_for(impl_logger, log_level::debug, "sm_manual_done_a() image_pixel_size: "));
    std::vector<std::string> names;
    for (const auto& text : ozu_test::messages(log.records(), impl_logger, log_level::debug))
        if (text.rfind("sm_manual_done_a() ", 0) == 0) names.push_back(text.substr(19, text.find(':') - 19));
    EXPECT_EQ(names, (std::vector<std::string>{"stage_zero", "stage_position", "image_root", "image_size",
                                               "image_center", "stage_image_root", "stage_image_size",
                                               "stage_image_center", "image_stage_position", "image_stage_zero",
                                               "image_physical_size", "image_pixel_size"}));
    EXPECT_EQ(log.count(impl_logger, log_level::debug, "sm_manual_done_a() image_size: 2592, 1944"), 1u);
}

TEST(LensStageCorrelation, ManualEvaluationWithoutAMapStillReportsDoneAndNeverFailed) {
    const struct {
        const char* name;
        std::string error;
        bool through_module;
    } cases[] = {
        {"fewer than three points", "video_stage_calibration_workflow not enought data positions_z_min.size() 0",
         false},
        // Confirming without a new click repeats the point: three equal
        // points fix no map.
        {"one point three times", "video_stage_calibration_workflow failed to create transformation matrix", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lens_fixture f(one_disc_sample(), 1);
        f.use_camera(wide_overview_optics());
        std::atomic<int> done{0}, failed{0};
        std::vector<std::string> errors;
        {
            ozu_test::log_watch log;
            if (c.through_module) {
                lens_events events(f.workflow);
                f.workflow.properties().move_distance.set_value(0.001, true);
                f.workflow.start_maual();
                f.workflow.properties().selected_image_position = {700.0, 800.0};
                for (std::uint64_t i = 1; i <= 3; ++i) {
                    ASSERT_TRUE(eventually([&] { return events.next_positions().size() == i; }));
                    f.workflow.confirm_image_position();
                }
                ASSERT_TRUE(f.ends_idle(events, 1, 0));
                done = events.done.load();
                failed = events.failed.load();
            } else {
                wf::lens_stage_correlation_workflow_impl impl(f.rig.coordinates, f.rig.stage, f.rig.positioning);
                impl.camera(f.camera);
                auto on_done = impl.on_done_.connect([&] { ++done; });
                auto on_failed = impl.on_failed_.connect([&] { ++failed; });
                impl.sm_manual_done_a();
            }
            ASSERT_TRUE(log.wait_for(impl_logger, log_level::error, "video_stage_calibration_workflow"));
            errors = ozu_test::messages(log.drain(), impl_logger, log_level::error);
        }
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
        EXPECT_EQ(done.load(), 1);
        EXPECT_EQ(failed.load(), 0);
        EXPECT_FALSE(f.rig.coordinates.has_transformation(f.lens(), stage_key));
        EXPECT_EQ(f.workflow.state(), lens_state::idle);
    }
}

// The progress texts of the correlation's item, and the idle report after it.
class progress_texts {
public:
    progress_texts()
        : connection_(
              kelvora::kvostd::app_framework::app_progress::instance().connect_text([this](const std::string& text) {
                  if (text.empty() || text.find("Correlating Camera Lens with Stage") != std::string::npos)
                      texts_.add_unless_repeated(text);
              })) {}
    std::vector<std::string> texts() const { return texts_.texts(); }

private:
    ozu_test::recorded_texts texts_;
    tolvo::sigslot_connection connection_;
};

// Counts the tracks by the positions the tracking task appends, read on the
// frame thread right after the workflow's handler, and notes the frame each
// track took.
class track_probe {
public:
    track_probe(wf::lens_stage_correlation_workflow& workflow, correlation_rig& rig, const cam::camera_device& camera)
        : connection_(camera.signals().new_frame->connect([this, &workflow, &rig] {
              const auto tracked = workflow.properties().automatic_stage_positions.size();
              std::lock_guard lock(mutex_);
              if (tracked > frames_.size()) frames_.push_back(rig.frames->frames() - 1);
          })) {}
    std::vector<std::size_t> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::size_t> frames_;
    tolvo::sigslot_connection connection_;
};

TEST(LensStageCorrelation, AutomaticProcedureMapsThePictureOntoWhereTheCameraSeesTheDisc) {
    const struct {
        const char* name;
        int format;
        int width;
        int height;
        // Detection for the live view, on every frame on the camera's
        // thread: on the full format it doubles what each frame costs.
        bool detection;
    } cases[] = {{"full format", -1, 2592, 1944, false}, {"binned format", 2, 1296, 972, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lens_fixture f(one_disc_sample(), 0, tracking_time_factor);
        f.use_camera(wide_overview_optics());
        if (c.format >= 0) f.camera.video_format(static_cast<unsigned>(c.format));
        ASSERT_TRUE(eventually([&] { return f.camera.last_frame().cols == c.width; }));
        auto& workflow = f.workflow;
        auto& properties = workflow.properties();
        properties.stage_speed.set_value(70u, true);
        workflow.enable_object_detection(c.detection);
        lens_events events(workflow);
        progress_texts progress;
        ozu_test::log_watch log;
        f.rig.server->calls().clear();

        workflow.start_automatic();
        // While it runs the jogs are ignored.
        workflow.stage_move(0);
        track_probe tracks(workflow, f.rig, f.camera);
        ASSERT_TRUE(f.ends_idle(events, 1, 0, &log));

        EXPECT_EQ(f.rig.stage_commands(),
                  (std::vector<std::string>{"speed 100", "move -7.500, -7.500, 0.000",
                                            "move 0.000, 0.000, 0.000 relative", "move 0.000, 15.000, 0.000 relative",
                                            "move 15.000, 0.000, 0.000 relative", "speed 70", "speed 40",
                                            "move 7.500, 7.500, -1000.000", "move 0.000, 0.000, 0.000", "speed 70"}));
        EXPECT_EQ(f.rig.world.stage_position(), (stage_point{0.0, 0.0, 0.0})) << "z clamped at its lower end";
        EXPECT_EQ(properties.move_distance.get_value(), 0.015);
        EXPECT_EQ(properties.stage_speed.get_value(), 70u);

        const std::vector<stage_point> visited{{-0.0075, -0.0075, 0.0}, {-0.0075, 0.0075, 0.0}, {0.0075, 0.0075, 0.0}};
        ASSERT_EQ(properties.automatic_stage_positions.size(), visited.size());
        for (std::size_t i = 0; i < visited.size(); ++i) {
            EXPECT_NEAR(properties.automatic_stage_positions[i].x, visited[i].x, 1e-9) << i;
            EXPECT_NEAR(properties.automatic_stage_positions[i].y, visited[i].y, 1e-9) << i;
        }
        // Each track took a frame drawn after the stage had stopped.
        const auto tracked = tracks.frames();
        ASSERT_EQ(tracked.size(), 3u);
        for (const auto frame : tracked) EXPECT_TRUE(f.rig.frames->at_rest(frame)) << "frame " << frame;

        // The picture's corners and centre go where the disc's centre is
        // under those pixels (the overview draws stage +x to the right, +y
        // upwards, the view centred on the pixel grid).
        ASSERT_TRUE(f.rig.coordinates.has_transformation(f.lens(), stage_key));
        ASSERT_TRUE(f.rig.coordinates.has_transformation(stage_key, f.lens()));
        const double w = c.width, h = c.height, ppm = w / 0.032;
        for (const image_point p :
             {image_point{0, 0}, image_point{w, 0}, image_point{0, h}, image_point{w, h}, image_point{w / 2, h / 2}}) {
            const auto on_stage = f.rig.coordinates.transform(f.lens(), stage_key, p);
            const image_point expected{(p.x - (w - 1) / 2) / ppm, ((h - 1) / 2 - p.y) / ppm};
            EXPECT_LE(std::hypot(on_stage.x - expected.x, on_stage.y - expected.y) * ppm, 2.0)
                << "pixel " << p.x << ", " << p.y;
        }

        ASSERT_TRUE(log.wait_for(impl_logger, log_level::debug, "stage_on_image: "));
        EXPECT_EQ(log.count(impl_logger, log_level::info, "success 1"), 3u);
        EXPECT_EQ(log.count(impl_logger, log_level::debug, fmt::format("image size : {}px, {}px", c.width, c.height)),
                  1u);
        EXPECT_EQ(progress.texts(),
                  (std::vector<std::string>{
                      "[0%] Correlating Camera Lens with Stage", "[16%] Correlating Camera Lens with Stage",
                      "[33%] Correlating Camera Lens with Stage", "[50%] Correlating Camera Lens with Stage",
                      "[66%] Correlating Camera Lens with Stage", "[83%] Correlating Camera Lens with Stage",
                      "[100%] Correlating Camera Lens with Stage", ""}));
    }
}

TEST(LensStageCorrelation, AFailedOrAbortedAutomaticRunMovesToTheSecurePositionAndStoresNoMap) {
    const struct {
        const char* name;
        bool default_overview;
        std::function<void(lens_fixture&, ozu_test::log_watch&)> during;
        std::string logger;
        std::string line;
        // Where the secure move began, mm.
        double secure_from_y;
    } cases[] = {
        {"nothing in view at the first position", true, nullptr, "camera::object_tracker",
         "object_tracker() no objects detected", -7.5},
        // The stage stops on its way up: the secure move begins between the
        // first and the second position.
        {"aborted on the way to the second position", false,
         [](lens_fixture& f, ozu_test::log_watch& log) {
             ASSERT_TRUE(log.wait_for(impl_logger, log_level::info, "Object racking idx 0 success 1"));
             // A tenth of a millimetre past the bound checked below: the
             // stage commands give positions rounded to a thousandth of one,
             // and a stage just past -7.4 mm moved securely from "-7.400".
             ASSERT_TRUE(
                 eventually([&] { return f.rig.world.stage_moving() && f.rig.world.stage_position().y > -0.0073; }));
             f.workflow.abort();
         },
         "lens_stage_correlation_workflow", "abort()", 0.0},
        {"the camera stops sending frames", false, [](lens_fixture& f, ozu_test::log_watch&) { f.rig.frames->hold(); },
         impl_logger, "on_next_camera_frame() timed out waiting for a frame", -7.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Plain glass under the default overview: its picture of the sample
        // holder would show the holder's mark.
        lens_fixture f(c.default_overview ? sim::sample(sim::material{63e9, 0.2, 0.2e-9, 0.2}) : one_disc_sample(), 0,
                       tracking_time_factor);
        f.use_camera(c.default_overview ? wc::default_optics(wc::camera_view::overview) : wide_overview_optics());
        f.camera.video_format(2);
        f.workflow.properties().stage_speed.set_value(70u, true);
        lens_events events(f.workflow);
        ozu_test::log_watch log;
        f.rig.server->calls().clear();
        f.workflow.start_automatic();
        if (c.during) c.during(f, log);
        ASSERT_TRUE(f.ends_idle(events, 0, 1));
        f.rig.frames->release();

        EXPECT_FALSE(f.rig.coordinates.has_transformation(f.lens(), stage_key));
        EXPECT_EQ(f.workflow.properties().move_distance.get_value(), 0.015);
        EXPECT_EQ(f.rig.world.stage_position(), (stage_point{0.0, 0.0, 0.0}));
        const auto commands = f.rig.stage_commands();
        ASSERT_GE(commands.size(), 5u);
        const std::vector<std::string> tail(commands.end() - 5, commands.end());
        EXPECT_EQ(tail[0], "speed 70") << "the run's speed is restored first";
        EXPECT_EQ(tail[1], "speed 40");
        const auto secure_from = numbers_in(tail[2]);
        ASSERT_EQ(secure_from.size(), 3u) << tail[2];
        EXPECT_EQ(secure_from[2], -1000.0);
        if (c.secure_from_y == 0.0) {
            EXPECT_GT(secure_from[1], -7.4);
            EXPECT_LT(secure_from[1], 7.4);
        } else {
            EXPECT_EQ(secure_from[1], c.secure_from_y);
        }
        EXPECT_EQ(tail[3], "move 0.000, 0.000, 0.000");
        EXPECT_EQ(tail[4], "speed 70");
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "move 15.000, 0.000, 0.000 relative"), 0);
        const auto lines = ozu_test::messages(
            log.drain(), c.logger, c.logger == "lens_stage_correlation_workflow" ? log_level::debug : log_level::error);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1);
    }
}

// The retreat of an abort can fail (here the stage stops answering as it
// should and its move runs out of time): the run still ends, failed and idle.
TEST(LensStageCorrelation, AnAbortWhoseSecureMoveFailsStillEndsIdle) {
    lens_fixture f(one_disc_sample(), 0, 20.0);
    f.use_camera(wide_overview_optics());
    f.camera.video_format(2);
    lens_events events(f.workflow);
    ozu_test::log_watch log;
    f.workflow.start_automatic();
    ASSERT_TRUE(eventually([&] { return f.rig.world.stage_moving(); }));
    // From now on the stage takes no move and reports moving for good.
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        f.rig.server->faults().ignore_calls("Stage", member);
    QVariantList moving;
    for (int i = 0; i < 20000; ++i) moving << 3;
    f.rig.server->faults().script_answers("Stage", "GetState", moving);
    f.workflow.abort();

    EXPECT_TRUE(f.ends_idle(events, 0, 1, &log));
    const auto errors = ozu_test::messages(log.drain(), "com::stage", log_level::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "goto_position() the stage did not stop within 60000 ms: stopped it");
    f.rig.server->faults().clear();
}

TEST(LensStageCorrelation, TeardownEndsTheWaitForATrackingFrameAtOnce) {
    // Program time as real time: the teardown must come, and end, well
    // inside the frame wait's 5 s of program time, which at a faster pace
    // a loaded machine spends before the test gets there.
    correlation_rig rig(one_disc_sample(), 1.0);
    auto workflow = std::make_unique<wf::lens_stage_correlation_workflow>(rig.coordinates, rig.stage, rig.positioning);
    workflow->init({rig.dir.path().wstring(), 0, false});
    workflow->properties().stage_system_key.set_value(stage_key, true);
    workflow->camera(rig.overview_camera(wide_overview_optics()));
    ozu_test::log_watch log;
    rig.frames->hold();
    workflow->start_automatic();
    ASSERT_TRUE(eventually([&] {
        const auto at = rig.world.stage_position();
        return !rig.world.stage_moving() && std::abs(at.x + 0.0075) < 1e-9 && std::abs(at.y + 0.0075) < 1e-9;
    }));
    // Well inside the frame wait, on the program's time line.
    mt::sleep_for(std::chrono::seconds(1));
    const auto before = mt::now();
    ozu_test::must_return("the workflow's teardown", [&] { workflow.reset(); });
    EXPECT_LT(mt::now() - before, wf::lens_stage_correlation_workflow_impl::frame_wait_limit);
    const auto records = log.drain();
    EXPECT_EQ(ozu_test::messages(records, impl_logger, log_level::warning),
              std::vector<std::string>{"on_next_camera_frame() interrupted by shutdown"});
    EXPECT_TRUE(ozu_test::messages(records, impl_logger, log_level::error).empty());
}

TEST(LensStageCorrelation, TransformationsComeFromTheFirstThreePairsOrAreNotStoredAtAll) {
    const core::system_key lens =
        core::detail::constant_key<core::system_tag_key>("0b7c4a52-9d1e-4f3a-8e6b-2c5d7f9a1b3e");
    const std::vector<image_point> image{{100, 200}, {900, 250}, {300, 700}, {5, 5}, {-40, 1e4}};
    const std::vector<stage_point> stage{{1e-3, 2e-3, 0}, {9e-3, 1.5e-3, 1}, {3e-3, -3e-3, 2}, {0, 0, 0}, {7, -7, 0}};
    const auto first = [](const auto& list, std::size_t n) { return std::vector(list.begin(), list.begin() + n); };
    const struct {
        const char* name;
        std::size_t pairs;
        core::system_key source;
        core::system_key destination;
        bool stored;
    } cases[] = {
        {"three pairs", 3, lens, stage_key, true}, {"five pairs", 5, lens, stage_key, true},
        {"two pairs", 2, lens, stage_key, false},  {"null lens key", 3, {}, stage_key, false},
        {"null stage key", 3, lens, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        correlation_rig rig;
        wf::lens_stage_correlation_workflow_impl impl(rig.coordinates, rig.stage, rig.positioning);
        const auto errors = ozu_test::records_logged_while(impl_logger, log_level::error, [&] {
            impl.create_transformation_matrix(first(image, c.pairs), first(stage, c.pairs), c.source, c.destination);
        });
        EXPECT_EQ(errors.size(), c.stored ? 0u : 1u);
        for (const auto& e : errors) EXPECT_EQ(e.message.rfind("create_transformation_matrix() exception: ", 0), 0u);
        EXPECT_EQ(rig.coordinates.has_transformation(lens, stage_key), c.stored);
        EXPECT_EQ(rig.coordinates.has_transformation(stage_key, lens), c.stored);
        if (!c.stored) continue;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto on_stage = rig.coordinates.transform(lens, stage_key, image[i]);
            // The pairs are solved in single precision.
            EXPECT_NEAR(on_stage.x, stage[i].x, 1e-9);
            EXPECT_NEAR(on_stage.y, stage[i].y, 1e-9);
            const auto on_image = rig.coordinates.transform(stage_key, lens, {stage[i].x, stage[i].y});
            EXPECT_NEAR(on_image.x, image[i].x, 1e-3);
            EXPECT_NEAR(on_image.y, image[i].y, 1e-3);
        }
    }
}

TEST(LensStageCorrelation, MoveToCenterShiftsTheClickedFeatureOntoTheCantileverOrThePictureCentre) {
    const image_point clicked{1500, 800};
    enum class ends { moved, cannot_transform, movement_in_progress };
    const struct {
        const char* name;
        bool map;
        std::optional<image_point> cantilever;
        std::function<void(lens_fixture&)> before;
        ends end;
    } cases[] = {
        {"under the cantilever", true, image_point{1e-3, -2e-3}, nullptr, ends::moved},
        {"to the picture's centre without a cantilever", true, std::nullopt, nullptr, ends::moved},
        {"a cantilever at exactly (0, 0) counts as none", true, image_point{0, 0}, nullptr, ends::moved},
        {"without a map", false, image_point{1e-3, -2e-3}, nullptr, ends::cannot_transform},
        {"while a correlation runs", true, std::nullopt,
         [](lens_fixture& f) {
             f.workflow.start_maual();
             ASSERT_TRUE(eventually([&] { return f.workflow.state() == lens_state::waiting_for_position; }));
         },
         ends::cannot_transform},
        {"while the positioning core moves", true, std::nullopt,
         [](lens_fixture& f) {
             f.rig.positioning.move({5e-3, 0.0});
             ASSERT_TRUE(
                 eventually([&] { return f.rig.positioning.state() == core::positioning_core_common::state::moving; }));
         },
         ends::movement_in_progress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lens_fixture f;
        f.use_camera(wide_overview_optics());
        if (c.map) add_wide_overview_maps(f.rig.coordinates, f.lens(), stage_key);
        if (c.cantilever) f.rig.coordinates.position_for(core::cantilever_element_key, stage_key, *c.cantilever);
        if (c.before) c.before(f);
        // A running move is held nearly still until the request is answered:
        // on a loaded machine it could otherwise end before the workflow
        // looks.
        std::optional<ozu_test::program_pace> held;
        if (c.end == ends::movement_in_progress) held.emplace(*f.rig.time, 0.001);
        ozu_test::log_watch log;
        const stage_point at{f.rig.stage.position_x(), f.rig.stage.position_y(), 0.0};
        f.workflow.move_to_center(clicked);

        const char* const awaited = c.end == ends::moved              ? "move_to_center() moving succesfully done x:"
                                    : c.end == ends::cannot_transform ? "Error cannot transform "
                                                                      : "Movement in progress...";
        ASSERT_TRUE(
            log.wait_for(impl_logger, c.end == ends::cannot_transform ? log_level::error : log_level::debug, awaited));
        held.reset();
        const auto records = log.drain();
        std::vector<std::vector<double>> moves;
        for (const auto& text : ozu_test::messages(records, "positioning_core_impl", log_level::debug))
            if (text.rfind("move_retry() position: ", 0) == 0) moves.push_back(numbers_in(text));
        // Only a move of its own counts: the positioning core's running move
        // began before the watch.
        EXPECT_EQ(moves.size(), c.end == ends::moved ? 1u : 0u);
        if (c.end != ends::moved) {
            EXPECT_TRUE(
                eventually([&] { return f.rig.positioning.state() != core::positioning_core_common::state::moving; }));
            continue;
        }
        const auto to_stage = [&](image_point p) { return f.rig.coordinates.transform(f.lens(), stage_key, p); };
        const image_point reference =
            c.cantilever && (c.cantilever->x != 0.0 || c.cantilever->y != 0.0) ? *c.cantilever : to_stage({1296, 972});
        const image_point feature = to_stage(clicked);
        const image_point target{reference.x - feature.x + at.x, reference.y - feature.y + at.y};
        ASSERT_GE(moves[0].size(), 2u);
        EXPECT_NEAR(moves[0][0], target.x, 1e-12);
        EXPECT_NEAR(moves[0][1], target.y, 1e-12);
        std::string done_line;
        for (const auto& text : ozu_test::messages(records, impl_logger, log_level::debug))
            if (text.find("moving succesfully done x:") != std::string::npos) done_line = text;
        EXPECT_EQ(done_line, kelvora::kvostd::util::stream_text(
                                 "lens_stage_correlation_workflow_impl::move_to_center() moving succesfully done x:",
                                 target.x, "  y:", target.y));
        // The feature seen at the click now lies under the reference.
        const auto now_at = f.rig.world.stage_position();
        EXPECT_NEAR(now_at.x, target.x, 1e-6);
        EXPECT_NEAR(now_at.y, target.y, 1e-6);
    }
}

}  // namespace lens_correlation_test
