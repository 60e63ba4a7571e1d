// The cantilever/stage correlation over the instrument cores, the simulated
// controller and the simulated overview camera, with the wide overview's
// maps between its picture and the stage: the relative and the absolute
// procedure, aborts, jogs and ignored inputs, a picture request that
// fails, the cantilever's point on the picture and the reachable area.

#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cantilever_correlation_fixture.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow_impl.h"
#include "support/hold_gate.h"
#include "support/log_watch.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace cantilever_correlation_test {

// The events a machine was given, as its "ProcessEvent" lines name them.
std::size_t events_processed(const std::vector<ozu_test::log_record>& records, const std::string& event) {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const ozu_test::log_record& r) {
        const auto& text = r.message;
        return r.logger_name == "StateMachine" && text.find("ProcessEvent: ") != std::string::npos &&
               text.size() >= event.size() && text.compare(text.size() - event.size(), event.size(), event) == 0;
    }));
}

std::size_t lines_containing(const std::vector<ozu_test::log_record>& records, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const ozu_test::log_record& r) {
        return r.message.find(text) != std::string::npos;
    }));
}

// Keeps the thread that moves the stage inside its move, at the move's next
// position report after arm(), until release(): an abort then meets the move
// under way however the threads are scheduled, where a look at the moving
// stage could miss a short move altogether. Only the mover waits; the stage
// itself travels on in program time. Reports on the test's own thread (an
// abort's stop) and outside a move (a stop before one) pass.
class move_hold {
public:
    explicit move_hold(core::stage_core& stage)
        : stage_(stage),
          test_thread_(std::this_thread::get_id()),
          connection_(
              stage.stage_position_signal().connect([this](const core::stage_core::position&) { hold_a_mover(); })) {}
    // Lets a held mover go before the slot is dropped: the disconnect waits
    // for it, and the workflow's teardown joins it.
    ~move_hold() { release(); }
    move_hold(const move_hold&) = delete;
    move_hold& operator=(const move_hold&) = delete;

    void arm() { gate_.close(); }
    // Whether a mover came to the hold.
    bool holds() { return gate_.wait_for_held() != 0; }
    void release() { gate_.open(); }

private:
    void hold_a_mover() {
        // The accessor reports moving from the start of a move to its end
        // without asking the controller.
        if (std::this_thread::get_id() == test_thread_ || !stage_.is_moving()) return;
        gate_.pass();
    }

    core::stage_core& stage_;
    const std::thread::id test_thread_;
    ozu_test::hold_gate gate_;
    tolvo::sigslot_connection connection_;
};

TEST(CantileverStageCorrelation, RelativeProcedureCentresTheFeatureAndStoresTheCantileverWhereTheOperatorLeftIt) {
    const struct {
        const char* name;
        std::optional<image_point> cantilever;
    } cases[] = {{"without a cantilever the default point", std::nullopt},
                 {"on the stored cantilever's image point", image_point{1.5e-3, -2.5e-3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cantilever_fixture f;
        f.use_camera();
        if (c.cantilever) f.rig.coordinates.position_for(core::cantilever_element_key, stage_key, *c.cantilever);
        auto& new_frame = *f.camera.signals().new_frame;
        const auto listeners = new_frame.connected_slot_count();
        cantilever_events events(f.workflow);
        ozu_test::log_watch log;

        f.workflow.start(f.camera, true);
        EXPECT_EQ(f.workflow.state(), cstate::select_marker);
        EXPECT_EQ(new_frame.connected_slot_count(), listeners + 1);
        ASSERT_TRUE(events.wait_for("state 2"));
        const image_point clicked{1500, 800};
        const image_point before = f.stage_xy();
        f.workflow.set_reference_marker_position(clicked, f.lens());
        EXPECT_EQ(f.workflow.state(), cstate::busy);
        ASSERT_TRUE(events.wait_for("state 2", 2));
        ASSERT_TRUE(log.wait_for(impl_logger, log_level::debug, "sm_marker_move_to_center_a() abs_new_stage_pos_xyz"));

        // The feature moved onto the centre: the cantilever, or the default point.
        const image_point centre = c.cantilever ? *c.cantilever : default_centre;
        const image_point feature = f.to_stage(clicked);
        const image_point centred{before.x + centre.x - feature.x, before.y + centre.y - feature.y};
        // Round trips through the maps carry their single-precision solution.
        expect_near(f.stage_xy(), centred, 1e-8, "the centred stage position");
        EXPECT_TRUE(f.workflow.has_cantilever_marker());
        // All seven values are logged before the stage moves.
        const auto records = log.records();
        std::vector<std::string> names;
        std::size_t last_value = 0, first_move = records.size();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& text = records[i].message;
            if (records[i].logger_name == impl_logger && text.rfind("sm_marker_move_to_center_a() ", 0) == 0) {
                names.push_back(text.substr(29, text.find(':') - 29));
                last_value = i;
            }
            if (records[i].logger_name == "stage_core" && text.rfind("goto_position() pos ", 0) == 0)
                first_move = std::min(first_move, i);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"stage_position", "center_image_pos", "center_stage_pos",
                                                   "reference_marker_in_stage_system", "delta_current",
                                                   "abs_new_stage_pos", "abs_new_stage_pos_xyz"}));
        EXPECT_LT(last_value, first_move);

        f.workflow.cantilever_marker_selected();
        EXPECT_EQ(f.workflow.state(), cstate::move_to_marker);
        // The operator brings the feature under the cantilever.
        const image_point under_cantilever{centred.x + 1e-3, centred.y - 0.5e-3};
        f.drive_stage_to(under_cantilever);
        f.rig.server->calls().clear();
        f.workflow.store_cantilever_position();
        EXPECT_EQ(f.workflow.state(), cstate::busy);
        ASSERT_TRUE(events.wait_for("done"));
        ASSERT_TRUE(f.reaches(cstate::idle));
        ASSERT_TRUE(events.wait_for("state 0"));

        EXPECT_EQ(events.seen(),
                  (std::vector<std::string>{"state 2", "state 1", "state 2", "state 4", "state 1", "done", "state 0"}));
        ASSERT_TRUE(f.rig.coordinates.has_position_for(core::cantilever_element_key, stage_key));
        const image_point stored = f.rig.coordinates.position_for(core::cantilever_element_key, stage_key);
        expect_near(stored, {centre.x - centred.x + under_cantilever.x, centre.y - centred.y + under_cantilever.y},
                    1e-8, "the cantilever");
        EXPECT_TRUE(f.workflow.has_cantilever_position());

        // The secure move at 50 %, which stays; the camera is let go.
        EXPECT_EQ(f.rig.stage_commands(),
                  (std::vector<std::string>{"speed 50",
                                            "move " + correlation_rig::number(under_cantilever.x) + ", " +
                                                correlation_rig::number(under_cantilever.y) + ", -1000.000",
                                            "move 0.000, 0.000, 0.000"}));
        EXPECT_EQ(f.rig.world.stage_position(), (stage_point{0.0, 0.0, 0.0}));
        EXPECT_EQ(f.workflow.properties().stage_speed.get_value(), 50u);
        EXPECT_EQ(new_frame.connected_slot_count(), listeners);
        const auto all = log.drain();
        EXPECT_EQ(lines_containing(all, "sm_cantilever_moved_to_feature_done_a  "), 6u);
    }
}

TEST(CantileverStageCorrelation, AbsoluteProcedureStoresTheClickedTipAndSendsTheHeadHome) {
    cantilever_fixture f(picture_time_factor);
    f.use_camera();
    cantilever_events events(f.workflow);
    ozu_test::log_watch log;
    f.workflow.start(f.camera, false);
    EXPECT_EQ(f.workflow.state(), cstate::select_absolute_marker);
    ASSERT_TRUE(events.wait_for("state 3"));

    // The click takes a picture, which cannot be placed without a cantilever.
    const image_point tip{1400, 900};
    f.workflow.set_reference_marker_position(tip, f.lens());
    ASSERT_TRUE(log.wait_for(impl_logger, log_level::error, "take_experiment_picture() cannot transform coordiantes"));
    EXPECT_FALSE(f.workflow.experiment_picture());

    f.workflow.cantilever_marker_selected();
    EXPECT_EQ(f.workflow.state(), cstate::idle);
    ASSERT_TRUE(events.wait_for("done"));
    EXPECT_EQ(events.seen(), (std::vector<std::string>{"state 3", "state 3", "state 0", "done"}));
    expect_near(f.rig.coordinates.position_for(core::cantilever_element_key, stage_key), f.to_stage(tip), 1e-12,
                "the tip");
    const auto records = log.drain();
    EXPECT_EQ(events_processed(records, "approach_core_sm::home_e"), 1u);
    EXPECT_EQ(lines_containing(records, "sm_absolute_marker_valid_a  "), 6u);
}

TEST(CantileverStageCorrelation, AnAbortLeadsOutOfEveryStateButIdle) {
    const struct {
        const char* name;
        // A case that aborts a move arms the hold before it starts the move.
        std::function<void(cantilever_fixture&, cantilever_events&, move_hold&)> reach;
        cstate before;
        cstate after;
        // What the abort reports before it returns.
        std::vector<std::string> reported;
        bool stops_the_stage;
    } cases[] = {
        {"idle", [](cantilever_fixture&, cantilever_events&, move_hold&) {}, cstate::idle, cstate::idle, {}, false},
        {"selecting the tip",
         [](cantilever_fixture& f, cantilever_events& events, move_hold&) {
             f.workflow.start(f.camera, false);
             ASSERT_TRUE(events.wait_for("state 3"));
         },
         cstate::select_absolute_marker,
         cstate::idle,
         {"state 0", "aborted"},
         true},
        {"moving to the feature",
         [](cantilever_fixture& f, cantilever_events& events, move_hold&) {
             f.select_and_centre(events, {1500, 800});
             f.workflow.cantilever_marker_selected();
         },
         cstate::move_to_marker,
         cstate::select_marker,
         {"state 2"},
         true},
        // The stage stops; the state is reported twice, the second time by
        // the action itself, then the abort. A second click meanwhile is not
        // taken.
        {"centring",
         [](cantilever_fixture& f, cantilever_events& events, move_hold& hold) {
             f.workflow.start(f.camera, true);
             ASSERT_TRUE(events.wait_for("state 2"));
             hold.arm();
             f.workflow.set_reference_marker_position({200, 200}, f.lens());
             ASSERT_TRUE(hold.holds());
             f.workflow.set_reference_marker_position({300, 300}, f.lens());
         },
         cstate::busy,
         cstate::select_marker,
         {"state 2", "state 2", "aborted"},
         true},
        // Kept from staying busy when a secure move fails; the secure move
        // itself goes on and reports done.
        {"cleaning up",
         [](cantilever_fixture& f, cantilever_events& events, move_hold& hold) {
             f.select_and_centre(events, {1500, 800});
             f.workflow.cantilever_marker_selected();
             hold.arm();
             f.workflow.store_cantilever_position();
             ASSERT_TRUE(hold.holds());
         },
         cstate::busy,
         cstate::idle,
         {"state 0"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cantilever_fixture f;
        f.use_camera();
        cantilever_events events(f.workflow);
        ozu_test::log_watch log;
        move_hold hold(f.rig.stage);
        c.reach(f, events, hold);
        ASSERT_EQ(f.workflow.state(), c.before);
        const auto start = events.seen().size();
        f.workflow.abort();
        EXPECT_EQ(f.workflow.state(), c.after);
        // A worker whose move the abort stopped still reports the state it
        // finds, possibly before this thread reads the reports: after the
        // abort's own reports, only that state may follow.
        const auto reported = events.since(start);
        const auto abort_end = reported.begin() + static_cast<std::ptrdiff_t>(std::min(reported.size(), c.reported.size()));
        EXPECT_EQ(std::vector<std::string>(reported.begin(), abort_end), c.reported);
        const std::string reached = "state " + std::to_string(static_cast<int>(c.after));
        EXPECT_TRUE(std::all_of(abort_end, reported.end(), [&](const std::string& r) { return r == reached; }))
            << testing::PrintToString(reported);
        if (c.stops_the_stage) {
            EXPECT_FALSE(f.rig.world.stage_moving());
        }
        hold.release();
        // Whatever the worker still finishes, the state stays.
        if (!c.stops_the_stage && c.before == cstate::busy) {
            ASSERT_TRUE(events.wait_for("done"));
        }
        ASSERT_TRUE(eventually([&] { return !f.rig.world.stage_moving(); }));
        const auto records = log.drain();
        EXPECT_EQ(f.workflow.state(), c.after);
        EXPECT_LE(events_processed(records, "cantilever_stage_correlation_workflow_sm::marker_selected_e"), 1u)
            << "a click is taken only while a marker is selected";
    }
}

TEST(CantileverStageCorrelation, AFailingSecureMoveReturnsTheWorkflowToIdle) {
    cantilever_fixture f;
    f.use_camera();
    cantilever_events events(f.workflow);
    f.select_and_centre(events, {1500, 800});
    f.workflow.cantilever_marker_selected();
    // The stage fails as the secure move begins: its stop reports a position.
    std::atomic<bool> failed_once{false};
    auto failing = f.rig.stage.stage_position_signal().connect([&](const core::stage_core::position&) {
        if (!failed_once.exchange(true)) throw std::runtime_error("encoder lost");
    });
    ozu_test::log_watch log;
    f.workflow.store_cantilever_position();
    ASSERT_TRUE(log.wait_for(impl_logger, log_level::error, "sm_cantilever_moved_to_feature_done_a() exception: "));
    ASSERT_TRUE(f.reaches(cstate::idle));
    ASSERT_TRUE(events.wait_for("state 0"));
    EXPECT_EQ(events.count("done"), 0u);
    EXPECT_NE(lines_containing(log.drain(), "encoder lost"), 0u);
}

TEST(CantileverStageCorrelation, JogsWhileTheOperatorWorksAndInputsThatAreNotTaken) {
    cantilever_fixture f;
    f.use_camera();
    auto& workflow = f.workflow;
    cantilever_events events(f.workflow);
    ozu_test::log_watch log;
    // The stage answers without moving.
    for (const char* member : {"AppendToMoveTransaction", "CommitMoveTransaction", "ClearMoveTransaction"})
        f.rig.server->faults().ignore_calls("Stage", member);
    const std::vector<std::pair<int, std::vector<std::pair<int, double>>>> jog_table{
        {0, {{0, 1.0}}}, {1, {{0, -1.0}}}, {2, {{1, 1.0}}}, {3, {{1, -1.0}}},
        {4, {{2, 1.0}}}, {5, {{2, -1.0}}}, {6, {}},         {-1, {}}};
    const auto jogs_taken = [&](const char* where) {
        for (const auto& jog : jog_table)
            EXPECT_EQ(f.rig.jogs_while([&] { workflow.stage_move(jog.first); }), jog.second)
                << where << ", direction " << jog.first;
        EXPECT_EQ(f.rig.stage_calls_while("Stop", [&] { workflow.stage_stop(); }), 1) << where;
    };
    // The approach motor answers in any state.
    std::size_t scanner_rounds = 0;
    const auto scanner_moves = [&](const char* where) {
        ++scanner_rounds;
        for (const int kind : {0, 1, 2, 3}) workflow.scanner_move(kind);
        for (const char* event :
             {"approach_core_sm::abort_e", "approach_core_sm::retract_e", "approach_core_sm::advance_e"})
            EXPECT_TRUE(eventually([&] { return events_processed(log.records(), event) == scanner_rounds; }))
                << where << ": " << event;
    };

    // Idle: no jog, no marker, no picture from a camera that is not ready or
    // not live; the stop still stops.
    EXPECT_TRUE(f.rig.jogs_while([&] { workflow.stage_move(1); }).empty());
    EXPECT_EQ(f.rig.stage_calls_while("Stop", [&] { workflow.stage_stop(); }), 1);
    workflow.set_reference_marker_position({500, 600}, f.lens());
    EXPECT_FALSE(workflow.has_cantilever_marker());
    scanner_moves("idle");
    workflow.take_experiment_picture(cam::camera_device(std::make_shared<cam::device::vexa_vizo_overview>(
        cam::camera_info{cam::event_reason::connected, 7, "Vizo camera", "\\\\?\\usb#vid_199e&pid_9012#other",
                         cam::camera_device_category::overview})));
    f.rig.coordinates.position_for(core::cantilever_element_key, stage_key, {1e-3, 1e-3});
    f.camera.get()->stop_live();
    ASSERT_TRUE(eventually([&] { return f.camera.is_ready() && !f.camera.is_live(); }));
    workflow.take_experiment_picture(f.camera);
    EXPECT_FALSE(workflow.experiment_picture());
    f.camera.open();
    ASSERT_TRUE(eventually([&] { return f.camera.is_live(); }));

    // Selecting the feature, and after it the move to the feature.
    workflow.start(f.camera, true);
    ASSERT_TRUE(events.wait_for("state 2"));
    jogs_taken("selecting the feature");
    scanner_moves("selecting the feature");
    workflow.take_experiment_picture(f.camera);
    EXPECT_FALSE(workflow.experiment_picture()) << "not while a procedure runs";
    workflow.set_reference_marker_position({1500, 800}, f.lens());
    ASSERT_TRUE(f.reaches(cstate::select_marker));
    workflow.cantilever_marker_selected();
    ASSERT_EQ(workflow.state(), cstate::move_to_marker);
    jogs_taken("moving to the feature");
    workflow.set_reference_marker_position({10, 20}, f.lens());
    EXPECT_EQ(workflow.state(), cstate::move_to_marker);
    workflow.abort();
    workflow.abort();
    ASSERT_EQ(workflow.state(), cstate::idle);

    // Selecting the tip: a marker on pixel row or column 0 is no marker.
    workflow.start(f.camera, false);
    ASSERT_TRUE(events.wait_for("state 3"));
    jogs_taken("selecting the tip");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        image_point marker;
        bool counts;
    } markers[] = {{{0, 5}, false}, {{5, 0}, false}, {{5, 5}, true}, {{nan, 5}, true}};
    for (const auto& m : markers) {
        workflow.set_reference_marker_position(m.marker, f.lens());
        EXPECT_EQ(workflow.has_cantilever_marker(), m.counts) << m.marker.x << ", " << m.marker.y;
    }
    workflow.abort();
    ASSERT_EQ(workflow.state(), cstate::idle);
    // The clicks taken: one while selecting the feature, four while selecting the tip.
    EXPECT_EQ(events_processed(log.drain(), "cantilever_stage_correlation_workflow_sm::marker_selected_e"), 5u);
}

TEST(CantileverStageCorrelation, APictureRequestThatFailsReturnsAtOnceOrWithinItsBound) {
    using std::chrono::seconds;
    const auto bound = wf::cantilever_stage_correlation_workflow_impl::frame_wait_limit;
    const struct {
        const char* name;
        bool frames_stop;
        std::string error;
        seconds shortest;
        seconds longest;
    } cases[] = {
        {"the camera stops sending frames", true, "on_next_camera_frame() timed out waiting for a frame", bound,
         bound + seconds(2)},
        // The frame thread carries the failure on; the requester is let go
        // without waiting out the limit. Taking the one frame is all it waits
        // for, and that takes seconds of a fast clock on a loaded machine.
        {"the picture task throws", false, "on_next_camera_frame() Exception: ", seconds(0), bound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cantilever_fixture f(picture_time_factor);
        f.use_camera();
        f.rig.coordinates.position_for(core::cantilever_element_key, stage_key, {1e-3, 1e-3});
        auto throwing = f.workflow.signals_pi().on_experiment_picture.connect([&] {
            if (!c.frames_stop) throw std::runtime_error("picture refused");
        });
        ozu_test::log_watch log;
        if (c.frames_stop) f.rig.frames->hold();
        const auto before = mt::now();
        // Beyond the bound, which lasts twice as long in real time here.
        ozu_test::must_return(
            "take_experiment_picture", [&] { f.workflow.take_experiment_picture(f.camera); }, seconds(30));
        const auto waited = mt::now() - before;
        EXPECT_GE(waited, c.shortest);
        EXPECT_LT(waited, c.longest);
        // No picture came, or the one that came was refused and the one
        // before (none) is back.
        EXPECT_FALSE(f.workflow.experiment_picture());
        const auto errors = ozu_test::messages(log.drain(), impl_logger, log_level::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
}

TEST(CantileverStageCorrelation, TheImageCantileverPositionFollowsEveryStageMoveAndEveryNewPicture) {
    const struct {
        const char* name;
        bool camera;
        bool picture;
    } cases[] = {{"with the picture taken", true, true},
                 {"without a picture position", true, false},
                 {"before any camera was given", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cantilever_fixture f(picture_time_factor);
        f.use_camera();
        const image_point cantilever{1e-3, -2e-3};
        f.rig.coordinates.position_for(core::cantilever_element_key, stage_key, cantilever);
        if (c.picture) {
            f.drive_stage_to({2e-3, 1e-3});
            f.workflow.take_experiment_picture(f.camera);
            ASSERT_TRUE(f.workflow.experiment_picture());
        } else if (c.camera) {
            f.workflow.start(f.camera, false);
            f.workflow.abort();
        }
        ozu_test::log_watch log;
        for (const image_point to : {image_point{-3e-3, 2e-3}, image_point{4e-3, -1e-3}}) {
            f.drive_stage_to(to);
            const image_point at{f.rig.stage.position_x(), f.rig.stage.position_y()};
            const auto seen = f.workflow.properties().image_cantilever_position.get_value();
            if (!c.picture) {
                EXPECT_EQ(seen, (image_point{0, 0}));
                continue;
            }
            const image_point taken_at = f.rig.coordinates.position_for(core::experiment_image_element_key, stage_key);
            const image_point expected = f.to_picture(taken_at) + (f.to_picture(cantilever) - f.to_picture(at));
            expect_near(seen, expected, 1e-6, "after the move to " + std::to_string(to.x));
        }
        if (c.picture) {
            // A new picture where the stage stands: the cantilever points at
            // its own place on it, before the stage moves again.
            f.workflow.take_experiment_picture(f.camera);
            expect_near(f.workflow.properties().image_cantilever_position.get_value(), f.to_picture(cantilever), 1e-6,
                        "on a new picture");
        }
        const auto errors = ozu_test::messages(log.drain(), impl_logger, log_level::error);
        EXPECT_EQ(errors.size() == 0, c.picture);
        for (const auto& e : errors)
            EXPECT_EQ(e,
                      "calculate_image_cantilever_position() Cannot calculate position, missing transformation data");
    }
}

TEST(CantileverStageCorrelation, ThePossibleExperimentAreaIsThePictureOrTheReachableSpanUnclipped) {
    const struct {
        const char* name;
        image_point zero;
        image_point range;
        bool whole_picture;
    } cases[] = {
        {"reach beyond the picture both ways", {0.02, 0.015}, {0.04, 0.03}, true},
        {"beyond it across only", {0.02, 0.005}, {0.04, 0.01}, false},
        {"negative ranges, the same span", {-0.02, -0.005}, {-0.04, -0.01}, false},
    };
    std::optional<cv::Rect_<double>> across_only;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A picture is taken: program time as fast as real time (see the fixture).
        correlation_rig rig(one_disc_sample(), picture_time_factor);
        wf::cantilever_stage_correlation_workflow_impl impl(rig.approach, rig.camera, rig.coordinates, rig.stage);
        impl.init(wizard_keys);
        const auto camera = rig.overview_camera(wide_overview_optics());
        const auto lens = camera.current_lens().uid();
        add_wide_overview_maps(rig.coordinates, lens, stage_key);
        const image_point cantilever{1e-3, -2e-3};
        rig.coordinates.position_for(core::cantilever_element_key, stage_key, cantilever);
        impl.take_experiment_picture(camera);
        ASSERT_TRUE(impl.experiment_picture());

        rig.server->faults().script_answers("Stage", "GetCurrentAxisZeroPosition", {c.zero.x, c.zero.y});
        rig.server->faults().script_answers("Stage", "GetAxisRange", {c.range.x, c.range.y});
        std::vector<cv::Rect_<double>> notified;
        auto watch = impl.properties().possible_experiment_area.value_changed().connect(
            [&](cv::Rect_<double> area) { notified.push_back(area); });
        impl.calculate_possible_experiment_area();
        ASSERT_EQ(notified.size(), 1u);
        const auto area = notified.front();
        if (c.whole_picture) {
            EXPECT_EQ(area, cv::Rect_<double>(0, 0, 2592, 1944));
            continue;
        }
        // The picture points the cantilever is over at both ends of the travel.
        const image_point taken_at = rig.coordinates.position_for(core::experiment_image_element_key, stage_key);
        const image_point low{std::min(c.zero.x, c.zero.x - c.range.x), std::min(c.zero.y, c.zero.y - c.range.y)};
        const image_point high{std::max(c.zero.x, c.zero.x - c.range.x), std::max(c.zero.y, c.zero.y - c.range.y)};
        const auto a = rig.coordinates.transform(stage_key, lens, taken_at + cantilever - low);
        const auto b = rig.coordinates.transform(stage_key, lens, taken_at + cantilever - high);
        EXPECT_NEAR(area.x, std::min(a.x, b.x), 1e-6);
        EXPECT_NEAR(area.y, std::min(a.y, b.y), 1e-6);
        EXPECT_NEAR(area.width, std::abs(a.x - b.x), 1e-6);
        EXPECT_NEAR(area.height, std::abs(a.y - b.y), 1e-6);
        EXPECT_GT(area.width, 2592.0) << "not clipped to the picture";
        EXPECT_LT(area.x, 0.0);
        if (across_only) {
            EXPECT_NEAR(area.x, across_only->x, 1e-6);
            EXPECT_NEAR(area.y, across_only->y, 1e-6);
            EXPECT_NEAR(area.width, across_only->width, 1e-6);
            EXPECT_NEAR(area.height, across_only->height, 1e-6);
        }
        across_only = area;
    }
}

TEST(CantileverStageCorrelation, TeardownEndsTheWaitForThePicturesFrameAtOnce) {
    correlation_rig rig;
    auto workflow = std::make_unique<wf::cantilever_stage_correlation_workflow>(
        rig.approach, rig.camera, rig.coordinates, rig.stage, rig.configuration);
    workflow->init(wizard_keys);
    const auto camera = rig.overview_camera(wide_overview_optics());
    cantilever_events events(*workflow);
    ozu_test::log_watch log;
    workflow->start(camera, false);
    ASSERT_TRUE(events.wait_for("state 3"));
    rig.frames->hold();
    workflow->set_reference_marker_position({100, 100}, camera.current_lens().uid());
    // Well inside the frame wait, on the program's time line.
    mt::sleep_for(std::chrono::seconds(1));
    const auto before = mt::now();
    ozu_test::must_return("the workflow's teardown", [&] { workflow.reset(); });
    EXPECT_LT(mt::now() - before, wf::cantilever_stage_correlation_workflow_impl::frame_wait_limit);
    const auto records = log.drain();
    EXPECT_EQ(ozu_test::messages(records, impl_logger, log_level::warning),
              std::vector<std::string>{"on_next_camera_frame() interrupted by shutdown"});
}

}  // namespace cantilever_correlation_test
