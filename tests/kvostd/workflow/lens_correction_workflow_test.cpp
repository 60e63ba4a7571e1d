// The lens correction over the simulated stage and the simulated overview
// camera picturing a chessboard (lens_correction_rig.h), on scaled time.

#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_correction_workflow_impl.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/camera/device/vexa_vizo_side.h"
#include "kvostd/workflow/lens_correction_rig.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"

namespace {

using namespace std::chrono_literals;
namespace wf = kelvora::kvostd::workflow;
namespace cam = kelvora::kvostd::camera;
using kelvora::kvostd::util::log_level;
using ozu_test::lens_correction_rig;
using ozu_test::lens_progress_recorder;
using ozu_test::lens_signal_recorder;
using ozu_test::lens_state;

const std::string lens_item = "Camera Lens Calibration";
const std::string lens_machine = "SM: \"class kelvora::kvostd::workflow::lens_correction_workflow_sm\"";
const std::string lens_sm_struct = "struct kelvora::kvostd::workflow::lens_correction_workflow_sm::";

// The full-size frame format the camera returns to after a run.
const std::string lens_format_0 = "RGB24 (2592x1944)";
const std::string lens_format_2 = "RGB24 (1296x972) [Binning 2x]";

// A progress text without its percentage.
std::string lens_message(const std::string& text) {
    const auto at = text.find(lens_item);
    return at == std::string::npos ? text : text.substr(at);
}

// The percentage in front of a progress text; -1 without one.
int lens_percent(const std::string& text) {
    if (text.empty() || text[0] != '[') return -1;
    return std::stoi(text.substr(1));
}

}  // namespace

TEST(lens_correction_workflow, the_model_points_run_row_by_row_in_steps_of_the_square) {
    const auto points = wf::lens_correction_workflow_impl::object_points({9, 6}, 3.0F);
    ASSERT_EQ(points.size(), 54u);
    EXPECT_EQ(points.front(), cv::Point3f(0, 0, 0));
    EXPECT_EQ(points[1], cv::Point3f(3, 0, 0));
    EXPECT_EQ(points[9], cv::Point3f(0, 3, 0));
    EXPECT_EQ(points.back(), cv::Point3f(24, 15, 0));
}

TEST(lens_correction_workflow, a_start_prepares_the_camera_and_the_run_and_a_camera_without_correction_is_refused) {
    lens_correction_rig rig(20.0);
    auto& workflow = *rig.workflow;
    workflow.properties().frame_count = 1000;
    lens_signal_recorder signals(workflow);
    lens_progress_recorder progress;
    const auto slots_before = rig.frame_slots();
    ASSERT_TRUE(rig.camera.current_lens().correction_enabled());

    const auto logged = ozu_test::everything_logged_while([&] {
        workflow.start(rig.camera);
        EXPECT_EQ(workflow.state(), lens_state::running);
        EXPECT_FALSE(workflow.calibrated());
        ASSERT_TRUE(progress.wait_for("[0%] " + lens_item + " - Initializing"));
    });
    const auto emitted = signals.entries();
    ASSERT_GE(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].what, "state 1");
    EXPECT_EQ(emitted[0].thread, std::this_thread::get_id());
    EXPECT_EQ(ozu_test::messages(logged, "StateMachine", log_level::debug),
              (std::vector<std::string>{
                  lens_machine + " ProcessEvent: \"" + lens_sm_struct + "start_e",
                  lens_machine + " Guard: \"\" Event: \"" + lens_sm_struct + "start_e\" Result: [OK]",
                  lens_machine + " Transition: " + lens_sm_struct + "idle_s -> " + lens_sm_struct + "initializing_s",
                  lens_machine + " Action: \"\" Event: \"" + lens_sm_struct + "start_e",
              }));

    // Calibration frames: format 2 (6 fps), lowered to 2 fps, uncorrected,
    // each one handled by the workflow.
    ASSERT_TRUE(ozu_test::eventually([&] { return rig.frame_slots() == slots_before + 1; }));
    EXPECT_EQ(rig.grabber_arguments("setVideoFormat").back(), lens_format_2);
    EXPECT_EQ(rig.grabber_arguments("setFPS").back(), "2");
    EXPECT_FALSE(rig.camera.current_lens().correction_enabled());
    EXPECT_EQ(workflow.camera().get(), rig.camera.get());

    // A second start while running is ignored by the machine.
    ASSERT_TRUE(ozu_test::eventually([&] { return workflow.properties().captured_frames.load() >= 1; }));
    workflow.start(rig.camera);
    EXPECT_EQ(workflow.state(), lens_state::running);
    EXPECT_EQ(signals.texts(), std::vector<std::string>{"state 1"});

    workflow.abort();
    ASSERT_TRUE(signals.wait_for(3));
    ASSERT_TRUE(rig.in_state(lens_state::idle));

    // An empty handle: refused after the throw site's line, and stored all
    // the same.
    std::string thrown;
    const auto errors = ozu_test::records_logged_while("kvostd", log_level::error, [&] {
        thrown = ozu_test::thrown_text<std::runtime_error>([&] { workflow.start(cam::camera_device{}); });
    });
    EXPECT_EQ(thrown, "Selected camera_device does not support lens correction No Implementation");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message.rfind("Exception - ", 0), 0u) << errors[0].message;
    EXPECT_EQ(workflow.state(), lens_state::idle);
    EXPECT_FALSE(workflow.camera());
    EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", "outcome 2"}));
}

TEST(lens_correction_workflow, the_reference_wait_polls_every_50_ms_and_an_abort_ends_it) {
    struct reference_case {
        const char* what;
        double search_seconds;
        bool abort_during_wait;
    };
    for (const auto& c :
         {reference_case{"search of 1 s", 1.0, false}, reference_case{"search of 1000 s, aborted", 1000.0, true}}) {
        SCOPED_TRACE(c.what);
        lens_correction_rig rig(2.0);
        auto& workflow = *rig.workflow;
        workflow.properties().frame_count = 1000;
        rig.world.set_stage_reference_duration(c.search_seconds);
        ASSERT_FALSE(rig.world.stage_referenced());
        lens_signal_recorder signals(workflow);

        workflow.start(rig.camera);
        ASSERT_TRUE(ozu_test::eventually([&] { return !rig.stage_calls("ReferenceSearch").empty(); }));
        if (c.abort_during_wait) {
            ASSERT_TRUE(ozu_test::eventually([&] { return rig.stage_calls("IsReferenced").size() >= 4; }));
            workflow.abort();
            ASSERT_TRUE(signals.wait_for(3));
            EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", "outcome 2"}));
            EXPECT_FALSE(rig.stage_calls("Stop").empty());
            EXPECT_TRUE(rig.stage_targets().empty());
        } else {
            ASSERT_TRUE(ozu_test::eventually([&] { return !rig.stage_targets().empty(); }));
            EXPECT_TRUE(rig.world.stage_referenced());
        }
        EXPECT_EQ(rig.stage_calls("ReferenceSearch").size(), 1u);

        // Every read after the search's start is a poll, 50 ms after the last.
        const auto search_started = rig.stage_calls("ReferenceSearch")[0].time;
        std::vector<std::chrono::steady_clock::time_point> polls;
        for (const auto& read : rig.stage_calls("IsReferenced"))
            if (read.time > search_started) polls.push_back(read.time);
        ASSERT_GE(polls.size(), 3u);
        for (std::size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i] - polls[i - 1], 50ms) << i;
        // A search of a second leaves room for a few polls even when this
        // machine starves the poller; at 50 ms apart there are at most 21,
        // and the last one finds the search done.
        if (!c.abort_during_wait) {
            EXPECT_LE(polls.size(), 22u);
            EXPECT_GE(polls.back() - search_started, 1000ms);
        }
        if (!c.abort_during_wait) workflow.abort();
    }
}

TEST(lens_correction_workflow, the_stage_runs_ten_laps_each_further_inside_and_the_run_ends_after_the_grace) {
    // The laps and the grace take minutes of program time. Faster still, the
    // camera and the captures (every 800 ms of program time) come so often
    // in real time that on a loaded machine the run fell behind its own
    // searches and did not end within the wait.
    lens_correction_rig rig(20.0);
    auto& workflow = *rig.workflow;
    workflow.properties().frame_count = 1000000;
    // A small travel keeps the laps short; its inner laps cross over.
    const double range_x = 0.002, range_y = 0.003, zero_x = 0.0005, zero_y = -0.0005;
    rig.server->faults().script_answers("Stage", "GetAxisRange", QVariantList{range_x, range_y});
    rig.server->faults().script_answers("Stage", "GetCurrentAxisZeroPosition", QVariantList{zero_x, zero_y});
    rig.world.stage_reference_search();
    lens_signal_recorder signals(workflow);

    workflow.start(rig.camera);
    ASSERT_TRUE(ozu_test::eventually([&] { return signals.texts().size() >= 3; }, 120s));
    EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", "outcome 2"}));

    const double x_low = zero_x - range_x, x_high = range_x - zero_x;
    const double y_low = zero_y - range_y, y_high = range_y - zero_y;
    std::vector<std::vector<double>> expected{{x_low, y_low, -1.0}};
    for (int lap = 1; lap <= 10; ++lap) {
        const double d = lap * 0.0003;
        expected.push_back({x_low + d, y_low + d, -1.0});
        expected.push_back({x_high - d, y_low + d, -1.0});
        expected.push_back({x_high - d, y_high - d, -1.0});
        expected.push_back({x_low + d, y_high - d, -1.0});
    }
    // After the tenth lap the stage stays where it is.
    EXPECT_EQ(rig.stage_targets(), expected);
    std::vector<int> speeds;
    for (const auto& c : rig.stage_calls("SetSpeedPercent")) speeds.push_back(c.arguments.at(0).toInt());
    EXPECT_EQ(speeds, (std::vector<int>{25, 92}));
    EXPECT_TRUE(rig.stage_calls("ReferenceSearch").empty());
    // The grace: 180 s after the last lap ended.
    const auto commits = rig.stage_calls("CommitMoveTransaction");
    const auto stops = rig.stage_calls("Stop");
    ASSERT_FALSE(stops.empty());
    EXPECT_GE(stops.back().time - commits.back().time, 180s);
    EXPECT_FALSE(workflow.calibrated());
}

TEST(lens_correction_workflow, a_sweep_move_that_never_ends_stops_the_stage_and_aborts_the_run) {
    lens_correction_rig rig(200.0);
    auto& workflow = *rig.workflow;
    workflow.properties().frame_count = 1000000;
    rig.world.stage_reference_search();
    lens_signal_recorder signals(workflow);
    const auto slots_before = rig.frame_slots();
    // From the sweep's first move on (its speed set), the stage reports
    // moving far beyond a move's bound. Captures nothing of the test's
    // stack: the workflow reports positions up to its end.
    auto broken = std::make_shared<std::atomic<bool>>(false);
    auto positions =
        rig.stage.stage_position_signal().connect([broken, server = rig.server, &world = rig.world](const auto&) {
            if (world.stage_speed_percent() != 92 || broken->exchange(true)) return;
            QVariantList moving;
            for (int i = 0; i < 5000; ++i) moving << 3;
            server->faults().script_answers("Stage", "GetState", moving);
        });

    bool ended = false;
    const auto errors = ozu_test::records_logged_while("lens_correction_workflow_impl", log_level::error, [&] {
        workflow.start(rig.camera);
        ended = signals.wait_for(3);
    });
    positions.disconnect();
    ASSERT_TRUE(ended);
    EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", "outcome 2"}));
    ASSERT_TRUE(rig.in_state(lens_state::idle));
    EXPECT_FALSE(workflow.calibrated());
    EXPECT_EQ(ozu_test::messages(errors),
              std::vector<std::string>{"sweep_stage() failed, the run is aborted: goto_position() the stage did not "
                                       "stop within 60000 ms: stopped it"});
    // The start corner and the first target, then nothing: the stage was
    // stopped at the bound, a minute after the move began.
    EXPECT_EQ(rig.stage_targets().size(), 2u);
    const auto commits = rig.stage_calls("CommitMoveTransaction");
    const auto stops = rig.stage_calls("Stop");
    ASSERT_FALSE(commits.empty());
    ASSERT_FALSE(stops.empty());
    EXPECT_GE(stops.back().time - commits.back().time, 60s);
    EXPECT_EQ(rig.frame_slots(), slots_before);
    EXPECT_EQ(rig.grabber_arguments("setVideoFormat").back(), lens_format_0);
}

TEST(lens_correction_workflow, an_abort_while_capturing_stops_at_once_and_releases_the_camera) {
    lens_correction_rig rig(20.0);
    auto& workflow = *rig.workflow;
    workflow.properties().frame_count = 1000;
    rig.world.stage_reference_search();
    lens_signal_recorder signals(workflow);
    lens_progress_recorder progress;
    const auto slots_before = rig.frame_slots();

    // In idle an abort does nothing.
    workflow.abort();
    EXPECT_TRUE(rig.stage_calls("Stop").empty());

    workflow.start(rig.camera);
    ASSERT_TRUE(ozu_test::eventually([&] { return workflow.properties().captured_frames.load() >= 2; }));
    ASSERT_TRUE(ozu_test::eventually([&] { return rig.stage_targets().size() >= 2; }));
    const auto stops_before = rig.stage_calls("Stop").size();
    std::atomic<bool> reported_here{false};
    const auto test_thread = std::this_thread::get_id();
    auto positions = rig.stage.stage_position_signal().connect([&](const auto&) {
        if (std::this_thread::get_id() == test_thread) reported_here = true;
    });
    workflow.abort();
    // The stage stopped before abort() returned, on this thread.
    EXPECT_GT(rig.stage_calls("Stop").size(), stops_before);
    EXPECT_TRUE(reported_here.load());
    positions.disconnect();
    // Again while aborting: ignored.
    workflow.abort();

    ASSERT_TRUE(signals.wait_for(3));
    ASSERT_TRUE(rig.in_state(lens_state::idle));
    EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 0", "outcome 2"}));
    EXPECT_NE(signals.entries()[1].thread, std::this_thread::get_id());
    EXPECT_FALSE(workflow.calibrated());
    EXPECT_EQ(rig.frame_slots(), slots_before);
    EXPECT_EQ(rig.grabber_arguments("setVideoFormat").back(), lens_format_0);
    EXPECT_TRUE(workflow.properties().result == cam::lens_correction{});
    // The sweep saw the machine leave the capture states: stop, then home,
    // before the run's end was reported.
    const auto targets = rig.stage_targets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), (std::vector<double>{0.0, 0.0, -1.0}));
    const auto progress_texts = progress.texts();
    ASSERT_FALSE(progress_texts.empty());
    EXPECT_EQ(lens_message(progress_texts.back()).rfind(lens_item + " - Captured ", 0), 0u) << progress_texts.back();

    // Nothing more: an abort in idle emits nothing.
    workflow.abort();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(signals.texts().size(), 3u);
}

TEST(lens_correction_workflow, a_run_reports_its_end_only_once_the_sweep_has_sent_the_stage_home) {
    // Every committed move answers late, so the sweep is still on its way
    // when the captures end; a move commanded after the reported end must
    // not be overridden by the sweep's way home.
    struct end_case {
        const char* what;
        std::size_t frame_count;
        bool abort;
        std::vector<std::string> signals;
    };
    const end_case cases[] = {
        {"all views captured", 1, false, {"state 1", "state 2", "outcome 1", "state 0"}},
        {"an abort while capturing", 1000, true, {"state 1", "state 0", "outcome 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lens_correction_rig rig(50.0);
        auto& workflow = *rig.workflow;
        workflow.properties().frame_count = c.frame_count;
        workflow.set_calculation([](const std::vector<wf::lens_correction_workflow_impl::view>&, cv::Size,
                                    cam::lens_correction& r) {
            r.projection_error = 0.5;
            return true;
        });
        rig.world.stage_reference_search();
        rig.server->faults().delay("Stage", "CommitMoveTransaction", 30.0);
        lens_signal_recorder signals(workflow);
        std::promise<std::vector<std::vector<double>>> at_outcome;
        auto outcome = workflow.calibration_finished_.connect(
            [&](std::int32_t) { at_outcome.set_value(rig.stage_targets()); });

        workflow.start(rig.camera);
        if (c.abort) {
            ASSERT_TRUE(ozu_test::eventually([&] { return workflow.properties().captured_frames.load() >= 1; }));
            workflow.abort();
        }
        auto targets = at_outcome.get_future();
        ASSERT_EQ(targets.wait_for(60s), std::future_status::ready);
        const auto seen = targets.get();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), (std::vector<double>{0.0, 0.0, -1.0}));
        ASSERT_TRUE(signals.wait_for(c.signals.size()));
        EXPECT_EQ(signals.texts(), c.signals);
        outcome.disconnect();
    }
}

TEST(lens_correction_workflow, the_calculated_error_decides_between_success_and_abort) {
    struct error_case {
        const char* what;
        double error;
        bool accepted;
    };
    const std::vector<error_case> cases{
        {"the largest accepted", 2.0, true},
        {"just above", 2.0000001, false},
        {"zero", 0.0, false},
        {"negative", -0.5, false},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lens_correction_rig rig(50.0);
        auto& workflow = *rig.workflow;
        workflow.properties().frame_count = 1;
        rig.world.stage_reference_search();
        std::size_t views_given = 0;
        cv::Size size_given;
        workflow.set_calculation([&](const std::vector<wf::lens_correction_workflow_impl::view>& views, cv::Size size,
                                     cam::lens_correction& r) {
            views_given = views.size();
            size_given = size;
            r.focal_length_x = 1.5;
            r.projection_error = c.error;
            return true;
        });
        lens_signal_recorder signals(workflow);
        lens_progress_recorder progress;

        workflow.start(rig.camera);
        ASSERT_TRUE(signals.wait_for(4));
        ASSERT_TRUE(rig.in_state(lens_state::idle));
        const auto expected = c.accepted ? std::vector<std::string>{"state 1", "state 2", "outcome 1", "state 0"}
                                         : std::vector<std::string>{"state 1", "state 2", "state 0", "outcome 2"};
        EXPECT_EQ(signals.texts(), expected);
        EXPECT_EQ(workflow.calibrated(), c.accepted);
        EXPECT_EQ(views_given, 1u);
        EXPECT_EQ(size_given, cv::Size(1296, 972));
        // The record stays, accepted or not.
        EXPECT_EQ(workflow.properties().result.focal_length_x, 1.5);
        EXPECT_EQ(std::isnan(workflow.properties().result.projection_error), std::isnan(c.error));
        if (!std::isnan(c.error)) {
            EXPECT_EQ(workflow.properties().result.projection_error, c.error);
        }
        EXPECT_EQ(workflow.properties().captured_frames.load(), 1u);
        EXPECT_TRUE(progress.seen(lens_item + " - Calculating Lens Distortion"));
        EXPECT_EQ(rig.grabber_arguments("setVideoFormat").back(), lens_format_0);
    }
}

TEST(lens_correction_workflow, an_abort_during_the_calculation_ends_the_run_once_also_after_a_failed_calculation) {
    struct calculation_case {
        const char* what;
        bool throws;
    };
    for (const auto& c :
         {calculation_case{"calculation still running", false}, calculation_case{"calculation failed", true}}) {
        SCOPED_TRACE(c.what);
        lens_correction_rig rig(50.0);
        auto& workflow = *rig.workflow;
        workflow.properties().frame_count = 1;
        rig.world.stage_reference_search();
        std::promise<void> release;
        auto released = release.get_future().share();
        workflow.set_calculation([&, released](const std::vector<wf::lens_correction_workflow_impl::view>&, cv::Size,
                                               cam::lens_correction& r) {
            if (c.throws) throw std::runtime_error("calibration failed");
            released.wait();
            r.projection_error = 0.5;
            return true;
        });
        lens_signal_recorder signals(workflow);
        lens_progress_recorder progress;

        std::vector<std::string> errors;
        const auto logged = ozu_test::everything_logged_while([&] {
            workflow.start(rig.camera);
            ASSERT_TRUE(rig.in_state(lens_state::calculating));
            ASSERT_TRUE(progress.wait_for(lens_item + " - Calculating Lens Distortion"));
            if (c.throws) {
                ASSERT_TRUE(ozu_test::eventually([&] { return !rig.workflow->properties().search_enabled.load(); }));
                std::this_thread::sleep_for(20ms);
                // The failure leaves the machine where it was.
                EXPECT_EQ(workflow.state(), lens_state::calculating);
            }
            workflow.abort();
            // With the calculation held, the run is still aborting; after a
            // failed one the free worker may have ended it already, and only
            // the machine's record shows the step.
            if (!c.throws) {
                EXPECT_EQ(workflow.state(), lens_state::running);
                EXPECT_TRUE(progress.wait_for(lens_item + " - Aborting Calculations"));
                release.set_value();
            }
            ASSERT_TRUE(signals.wait_for(4));
            ASSERT_TRUE(rig.in_state(lens_state::idle));
        });
        std::this_thread::sleep_for(20ms);
        const auto transitions = ozu_test::messages(logged, "StateMachine", log_level::debug);
        EXPECT_EQ(std::count_if(transitions.begin(), transitions.end(),
                                [](const std::string& m) {
                                    const auto at = m.find(" Transition: ");
                                    return at != std::string::npos &&
                                           m.find("calculating_s -> ", at) != std::string::npos &&
                                           m.find("aborting_s", at) != std::string::npos;
                                }),
                  1);
        EXPECT_EQ(signals.texts(), (std::vector<std::string>{"state 1", "state 2", "state 0", "outcome 2"}));
        EXPECT_FALSE(workflow.calibrated());
        EXPECT_EQ(workflow.properties().result.projection_error, c.throws ? 0.0 : 0.5);
        const auto failures = ozu_test::messages(logged, "lens_correction_workflow_impl SM", log_level::error);
        ASSERT_EQ(failures.size(), c.throws ? 1u : 0u);
        if (c.throws) {
            EXPECT_EQ(failures[0].rfind("Exception: ", 0), 0u);
            EXPECT_NE(failures[0].find("calibration failed"), std::string::npos);
        }
    }
}

TEST(lens_correction_workflow, progress_counts_the_views_and_a_stall_without_the_board_carries_into_the_next_run) {
    lens_correction_rig rig(5.0);
    auto& workflow = *rig.workflow;
    // A run stalls after 15 searched frames without the board; here after
    // five, as each is a whole failed chessboard search, which a loaded
    // machine takes long over.
    EXPECT_EQ(workflow.properties().stall_frame_limit, 15u);
    workflow.properties().stall_frame_limit = 5;
    rig.world.stage_reference_search();
    lens_signal_recorder signals(workflow);
    lens_progress_recorder progress;

    // 27 steps: the fourth view's step shows 4 / 27.
    workflow.start(rig.camera);
    ASSERT_TRUE(progress.wait_for("[14%] " + lens_item + " - Captured 3/25"))
        << ::testing::PrintToString(progress.texts());
    rig.scene->set_chessboard(std::nullopt);
    const std::string stalling = " - Stalling - No Pattern Found";
    auto stall_text = [&]() -> std::optional<std::string> {
        for (const auto& t : progress.texts())
            if (t.find(stalling) != std::string::npos) return t;
        return std::nullopt;
    };
    ASSERT_TRUE(ozu_test::eventually([&] { return stall_text().has_value(); }, 120s))
        << workflow.properties().frames_without_pattern.load() << " frames without the board; "
        << ::testing::PrintToString(progress.texts());
    ASSERT_GE(workflow.properties().frames_without_pattern.load(), 5u);
    const std::string first_stall = *stall_text();
    // Stalling does not step: the percentage stays that of the last view.
    const auto texts = progress.texts();
    const auto at = std::find(texts.begin(), texts.end(), first_stall);
    ASSERT_NE(at, texts.begin());
    EXPECT_EQ(lens_percent(first_stall), lens_percent(*(at - 1)));
    const auto views = workflow.properties().captured_frames.load();
    EXPECT_EQ(lens_message(first_stall), lens_item + " - Captured " + std::to_string(views) + "/25" + stalling);
    // The sweep holds still meanwhile.
    const auto targets = rig.stage_targets().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.stage_targets().size(), targets);

    workflow.abort();
    ASSERT_TRUE(signals.wait_for(3));
    ASSERT_TRUE(rig.in_state(lens_state::idle));

    // The next run starts with the count of the last one.
    lens_progress_recorder second;
    workflow.start(rig.camera);
    ASSERT_TRUE(ozu_test::eventually([&] {
        for (const auto& t : second.texts())
            if (t.find("Captured") != std::string::npos) return true;
        return false;
    }));
    std::string first_count;
    for (const auto& t : second.texts())
        if (t.find("Captured") != std::string::npos && first_count.empty()) first_count = t;
    EXPECT_EQ(lens_message(first_count), lens_item + " - Captured 0/25" + stalling);
    // The board back: the search finds it and the run counts again.
    rig.scene->set_chessboard(ozu_test::lens_test_square);
    ASSERT_TRUE(second.wait_for("[3%] " + lens_item + " - Captured 0/25")) << ::testing::PrintToString(second.texts());
    workflow.abort();
    ASSERT_TRUE(signals.wait_for(6));
}

TEST(lens_correction_workflow, destroying_the_workflow_during_a_run_returns_promptly_and_releases_the_camera) {
    enum class phase { reference_wait, capturing };
    struct destroy_case {
        const char* what;
        phase at;
    };
    for (const auto& c : {destroy_case{"waiting for the reference", phase::reference_wait},
                          destroy_case{"capturing", phase::capturing}}) {
        SCOPED_TRACE(c.what);
        lens_correction_rig rig(5.0);
        auto& workflow = *rig.workflow;
        workflow.properties().frame_count = 1000;
        if (c.at == phase::reference_wait)
            rig.world.set_stage_reference_duration(1000.0);
        else
            rig.world.stage_reference_search();
        const auto slots_before = rig.frame_slots();
        std::vector<std::int32_t> outcomes;
        auto watch = workflow.calibration_finished_.connect([&](std::int32_t o) { outcomes.push_back(o); });

        workflow.start(rig.camera);
        if (c.at == phase::reference_wait)
            ASSERT_TRUE(ozu_test::eventually([&] { return rig.stage_calls("IsReferenced").size() >= 3; }));
        else
            ASSERT_TRUE(ozu_test::eventually([&] { return rig.stage_targets().size() >= 2; }));
        // It waits at most for a search under way and the camera's frame
        // thread, not for the reference search (1000 s) or the thousand
        // views (800 s): counted on the rig's time line against those, as a
        // search under the sanitizers on a busy machine takes seconds.
        const auto before = rig.time->now();
        rig.workflow.reset();
        EXPECT_LT(rig.time->now() - before, 100s);
        EXPECT_TRUE(outcomes.empty());
        EXPECT_EQ(rig.frame_slots(), slots_before);
        EXPECT_EQ(rig.grabber_arguments("setVideoFormat").back(), lens_format_0);
        EXPECT_FALSE(rig.world.stage_moving());
    }
}

TEST(lens_correction_workflow, views_are_refined_on_the_frame_as_it_came_not_on_the_drawn_markers) {
    lens_correction_rig rig(50.0);
    auto& workflow = *rig.workflow;
    workflow.properties().frame_count = 1;
    rig.world.stage_reference_search();
    // The board stays in the middle: every frame shows it alike but for the
    // noise.
    rig.world.set_stage_refuses_moves(true);
    std::vector<wf::lens_correction_workflow_impl::view> views;
    workflow.set_calculation(
        [&](const std::vector<wf::lens_correction_workflow_impl::view>& v, cv::Size, cam::lens_correction& r) {
            views = v;
            r.projection_error = 1.0;
            return true;
        });
    lens_signal_recorder signals(workflow);
    // The preview may be read only as it is emitted: once the run has
    // stopped searching, later frames replace it unmarked.
    std::mutex searched_mutex;
    cv::Mat searched_preview;
    auto previews = workflow.preview_.connect([&] {
        if (!workflow.properties().search_enabled.load()) return;
        std::lock_guard lock(searched_mutex);
        searched_preview = workflow.preview_image().clone();
    });

    workflow.start(rig.camera);
    ASSERT_TRUE(signals.wait_for(4));
    previews.disconnect();
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(views[0].size(), 54u);

    const cv::Mat frame = rig.camera.last_frame();
    std::vector<cv::Point2f> corners;
    ASSERT_TRUE(cv::findChessboardCorners(frame, {9, 6}, corners, 11));
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::cornerSubPix(grey, corners, {1, 1}, {0, 0}, cv::TermCriteria(3, 20, 0.1));
    // Another frame's noise moves a corner by up to about 0.15 px; the drawn
    // markers would pull it by about 1 px.
    double farthest = 0.0;
    for (std::size_t i = 0; i < corners.size(); ++i)
        farthest = std::max(farthest, static_cast<double>(cv::norm(views[0][i] - corners[i])));
    EXPECT_LT(farthest, 0.4);
    // The preview shows the markers, in colour on the grey frame.
    std::vector<cv::Mat> channels;
    cv::split(searched_preview, channels);
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_GT(cv::norm(channels[0], channels[1], cv::NORM_INF), 50.0);
}

TEST(lens_correction_workflow, the_module_forwards_and_answers_from_the_machine_state) {
    lens_correction_rig rig(20.0, false);
    wf::lens_correction_workflow module(rig.stage);
    rig.world.stage_reference_search();
    auto block = module.signals_pi();
    std::mutex mutex;
    std::vector<int> states;
    std::vector<std::int32_t> outcomes;
    std::vector<std::pair<bool, bool>> idle_running_while_calculating;
    auto on_state = block.on_state_changed.connect([&](lens_state s) {
        std::lock_guard lock(mutex);
        states.push_back(static_cast<int>(s));
        if (s == lens_state::calculating) idle_running_while_calculating.emplace_back(module.idle(), module.running());
    });
    auto on_outcome = block.on_calibration_finished.connect([&](std::int32_t o) {
        std::lock_guard lock(mutex);
        outcomes.push_back(o);
    });
    auto seen = [&] {
        std::lock_guard lock(mutex);
        return std::make_pair(states, outcomes);
    };

    // A head camera has no lens correction: refused by its name, nothing else.
    const auto motor = std::make_shared<kelvora::kvostd::camera::property::focus_vexa_vizo_head_impl>();
    const auto side = cam::camera_device(std::make_shared<cam::device::vexa_vizo_side>(
        cam::camera_info{cam::event_reason::connected, 3, "4b564f00001234S", "\\\\?\\usb#side",
                         cam::camera_device_category::side_view},
        motor));
    const auto slots_before = rig.frame_slots();
    EXPECT_EQ(ozu_test::thrown_text<std::runtime_error>([&] { module.start(side); }),
              "Selected camera_device does not support lens correction 4b564f00001234S");
    EXPECT_TRUE(module.idle());
    EXPECT_FALSE(module.running());
    EXPECT_EQ(rig.frame_slots(), slots_before);

    // A whole run of five views, calculated by OpenCV.
    module.properties().frame_count = 5;
    module.start(rig.camera);
    EXPECT_TRUE(module.running());
    EXPECT_FALSE(module.calibrated());
    ASSERT_TRUE(ozu_test::eventually([&] { return seen().second.size() == 1; }, 120s));
    ASSERT_TRUE(ozu_test::eventually([&] { return module.idle(); }));
    EXPECT_EQ(seen().second, std::vector<std::int32_t>{1});
    EXPECT_TRUE(module.calibrated());
    EXPECT_GT(module.properties().result.projection_error, 0.0);
    EXPECT_LE(module.properties().result.projection_error, 2.0);
    EXPECT_EQ(idle_running_while_calculating, (std::vector<std::pair<bool, bool>>{{false, false}}));
    EXPECT_EQ(&module.preview_image(), &module.preview_image());
    EXPECT_FALSE(module.preview_image().empty());

    // A new run: not calibrated while it runs; an abort keeps it running
    // until the machine is idle again.
    module.properties().frame_count = 1000;
    module.start(rig.camera);
    EXPECT_FALSE(module.calibrated());
    ASSERT_TRUE(ozu_test::eventually([&] { return module.properties().captured_frames.load() >= 1; }));
    module.abort();
    EXPECT_TRUE(module.running());
    EXPECT_FALSE(module.idle());
    ASSERT_TRUE(ozu_test::eventually([&] { return seen().second.size() == 2; }));
    EXPECT_TRUE(module.idle());
    EXPECT_FALSE(module.running());
    EXPECT_FALSE(module.calibrated());
    EXPECT_EQ(seen().first, (std::vector<int>{1, 2, 0, 1, 0}));
    EXPECT_EQ(seen().second, (std::vector<std::int32_t>{1, 2}));
}
