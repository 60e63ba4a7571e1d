/*
 * Checks the physics of the simulated instrument without a controller: stage, approach motor,
 * scanner, sample and noise. A test gives a command, advances the manual clock and compares
 * position, status and elapsed time with values worked out from speeds and step sizes. Many cases
 * build a fresh world on the fixture's clock, which is not reset in between, so the world has to
 * measure time from the start of a command and not from zero.
 */
#include "simulator/instrument/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "simulator/instrument/manual_clock.h"

namespace sim = kelvora::simulator::instrument;

namespace {

struct world_fixture : ::testing::Test {
    // Declared before the world, which is built with this clock's function.
    ozu_test::manual_clock clock;
    sim::world w{1, sim::default_sample(), clock.function()};

    // Advances in steps of `step` until `still_running` turns false; returns
    // the simulated seconds it took (or a large value when it never ends).
    double run_until_done(const std::function<bool()>& still_running, double step = 0.001, double limit = 400.0) {
        // The result is a whole number of steps, so it can exceed the true time by up to one step.
        // This is why the checks on 1 ms steps allow 0.0011 s.
        double t = 0.0;
        while (still_running() && t < limit) {
            clock.advance(step);
            t += step;
        }
        return t;
    }
};

// ------------------------------------------------------------------ stage

struct stage_case {
    // One transaction on a fresh stage: the moves appended to it, and where, when and how it ends.
    std::string name;
    int speed_percent;
    std::vector<std::array<double, 3>> appends;  // axis, target, relative
    sim::point_xyz expected;
    double expected_seconds;
    bool reached;
};

TEST_F(world_fixture, StageMovesAtItsSpeedClampsToTravelAndReportsWhetherItArrived) {
    // Full speed is 5 mm/s. Half speed is 2.5 mm/s, so 1 mm takes 0.4 s; at 1 % the stage does 50
    // um/s, so 50 um take 1 s. The jog is cut to 12.5 mm and takes 2.5 s at full speed.
    const std::vector<stage_case> cases{
        {"x at half speed", 50, {{0, 1e-3, 0}}, {1e-3, 0, 0}, 0.4, true},
        {"jog beyond y travel", 100, {{1, -1.0, 0}}, {0, -0.0125, 0}, 2.5, false},
        {"relative twice adds", 100, {{0, 1e-3, 1}, {0, 1e-3, 1}}, {2e-3, 0, 0}, 0.4, true},
        {"axes together, the longest decides", 10, {{0, 1e-4, 0}, {2, 2e-4, 0}}, {1e-4, 0, 2e-4}, 0.4, true},
        {"z below its travel", 100, {{2, -5e-3, 0}}, {0, 0, 0}, 0.0, false},
        {"speed below 1 % runs at 1 %", 0, {{0, 5e-5, 0}}, {5e-5, 0, 0}, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world per case, so position, speed and the arrival flag of one case do not reach
        // the next.
        sim::world fresh{1, sim::default_sample(), clock.function()};
        fresh.set_stage_speed_percent(c.speed_percent);
        for (const auto& a : c.appends) fresh.stage_append(static_cast<int>(a[0]), a[1], a[2] != 0.0);
        fresh.stage_commit();
        fresh.stage_clear_transaction();
        // A target that is clamped to the present position, like z below its travel, causes no
        // motion, so there is nothing to observe.
        if (c.expected_seconds > 0.0) {
            EXPECT_TRUE(fresh.stage_moving());
        }
        const double took = run_until_done([&] { return fresh.stage_moving(); });
        EXPECT_NEAR(took, c.expected_seconds, 0.0011);
        const auto p = fresh.stage_position();
        EXPECT_NEAR(p.x, c.expected.x, 1e-9);
        EXPECT_NEAR(p.y, c.expected.y, 1e-9);
        EXPECT_NEAR(p.z, c.expected.z, 1e-9);
        // Arrival is judged against the requested target: a move cut short by the travel limit
        // counts as not reached, although the stage came to rest normally.
        EXPECT_EQ(fresh.stage_last_position_reached(), c.reached);
        // A cleared transaction commits nothing more.
        fresh.stage_commit();
        EXPECT_FALSE(fresh.stage_moving());
    }
}

// Uses one world throughout: the refusing stage must stay where the stop left it.
TEST_F(world_fixture, StopHaltsTheStageMidMoveAndARefusingStageNeverMoves) {
    w.stage_append(0, 5e-3, false);
    w.stage_commit();
    clock.advance(0.5);
    w.stage_stop();
    EXPECT_FALSE(w.stage_moving());
    // 0.5 s at 5 mm/s is 2.5 mm, half of the requested way.
    EXPECT_NEAR(w.stage_position().x, 2.5e-3, 1e-9);
    EXPECT_FALSE(w.stage_last_position_reached());
    // Time goes on after the stop to show that the rest of the move is dropped and not merely
    // delayed.
    clock.advance(2.0);
    EXPECT_NEAR(w.stage_position().x, 2.5e-3, 1e-9);

    w.set_stage_refuses_moves(true);
    w.stage_append(0, -5e-3, false);
    w.stage_commit();
    EXPECT_FALSE(w.stage_moving());
    clock.advance(5.0);
    EXPECT_NEAR(w.stage_position().x, 2.5e-3, 1e-9);
    // A refused move shows only here: the stage is idle at once, but the position was not reached.
    EXPECT_FALSE(w.stage_last_position_reached());
}

TEST_F(world_fixture, ZeroPositionsAreStoredWhilePositionsStayAbsolute) {
    w.stage_append(0, 3e-3, false);
    w.stage_commit();
    clock.advance(1.0);
    w.set_stage_axis_zero(0);
    // Setting a zero stores the present coordinate of that axis. The position itself keeps reading
    // 3 mm, so a caller has to subtract the zero.
    EXPECT_DOUBLE_EQ(w.stage_axis_zero(0), 3e-3);
    EXPECT_DOUBLE_EQ(w.stage_axis_zero(1), 0.0);
    EXPECT_DOUBLE_EQ(w.stage_position().x, 3e-3);
    // The axes are 0 to 2.
    EXPECT_THROW(w.set_stage_axis_zero(3), std::out_of_range);
    EXPECT_FALSE(w.stage_referenced());
    // No duration has been set, so the search completes in the call itself.
    w.stage_reference_search();
    EXPECT_TRUE(w.stage_referenced());
}

TEST_F(world_fixture, AReferenceSearchTakesItsDurationInPlaceAndEndsEarlyOnAStopOrAMove) {
    enum class during { nothing, stop, move };
    // `interruption` happens halfway through the search; the two flags after it say what is seen
    // meanwhile and at the end.
    struct reference_case {
        const char* what;
        double duration;
        bool referenced_before;
        bool refuses;
        during interruption;  // after half the duration
        bool moving_meanwhile;
        bool referenced_after;
    };
    const std::vector<reference_case> cases{
        {"at once", 0.0, false, false, during::nothing, false, true},
        {"two seconds", 2.0, false, false, during::nothing, true, true},
        {"again, keeping the flag meanwhile", 2.0, true, false, during::nothing, true, true},
        {"stopped", 2.0, false, false, during::stop, true, false},
        {"a move instead", 2.0, false, false, during::move, true, false},
        {"refusing stage", 2.0, false, true, during::nothing, false, false},
        {"refusing stage, at once", 0.0, false, true, during::nothing, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::world fresh{1, sim::default_sample(), clock.function()};
        // Moves the stage away from the origin first, so that the unchanged position checked at
        // the end means something.
        fresh.stage_append(0, 1e-3, false);
        fresh.stage_commit();
        clock.advance(1.0);
        // Has to come before the next two settings: at this point the search is still instant and
        // the stage still obeys.
        if (c.referenced_before) fresh.stage_reference_search();
        fresh.set_stage_reference_duration(c.duration);
        fresh.set_stage_refuses_moves(c.refuses);
        const auto before = fresh.stage_position();

        fresh.stage_reference_search();
        EXPECT_EQ(fresh.stage_moving(), c.moving_meanwhile);
        // A search makes the stage move but is not a commit, so the counter stays at zero.
        EXPECT_EQ(fresh.stage_commits_in_progress(), 0);
        clock.advance(c.duration / 2);
        // Halfway through, the flag is still the old one. It is already set if an earlier search
        // set it, or if this one took no time and the stage did not refuse.
        EXPECT_EQ(fresh.stage_referenced(), c.referenced_before || (c.duration == 0.0 && !c.refuses));
        if (c.interruption == during::stop) fresh.stage_stop();
        if (c.interruption == during::move) {
            fresh.stage_append(1, 1e-3, false);
            fresh.stage_commit();
            // The move replaces the search: it counts as a commit, and the search no longer
            // completes.
            EXPECT_EQ(fresh.stage_commits_in_progress(), 1);
        }
        clock.advance(c.duration / 2 - 1e-6);
        // One microsecond before the planned end only an undisturbed search is still going. The
        // interrupting move of 1 mm needed just 0.2 s and is over.
        EXPECT_EQ(fresh.stage_moving(), c.moving_meanwhile && c.interruption == during::nothing);
        clock.advance(1.0);
        EXPECT_FALSE(fresh.stage_moving());
        // An interrupted search does not set the flag later, when its time would have been up.
        EXPECT_EQ(fresh.stage_referenced(), c.referenced_after || c.referenced_before);
        if (c.interruption != during::move) {
            EXPECT_EQ(fresh.stage_position(), before);
        }
    }
}

// --------------------------------------------------------- approach motor

struct motor_case {
    // One motor move: the situation it starts from, the command, and the time, status code and gap
    // it should end with.
    std::string name;
    double start_gap;
    bool start_in_contact;
    sim::motor_move move;
    sim::approach_settings settings;
    bool laser_on;
    double expected_seconds;
    int expected_status;
    double expected_gap;
};

TEST_F(world_fixture, MotorMovesEndWithTheControllersStatusCodes) {
    // The third value is the number of withdraw steps and the fourth the motor source, where 1
    // drives the stage's z axis instead of the head.
    const sim::approach_settings speed10{10.0, 1000, 100, 0};
    const sim::approach_settings few_steps{10.0, 10, 100, 0};
    const sim::approach_settings by_stage{10.0, 1000, 100, 1};
    // Speed 10 is 100 um/s and a step is 1.5 um. Closing 300 um takes 3 s; ten steps are 15 um and
    // end after 0.15 s at 285 um; a withdraw of 100 steps is 150 um in 1.5 s.
    const std::vector<motor_case> cases{
        {"approach meets the surface", 300e-6, false, sim::motor_move::approach, speed10, true, 3.0, 3, 0.0},
        {"approach by raising the stage", 300e-6, false, sim::motor_move::approach, by_stage, true, 3.0, 3, 0.0},
        {"approach runs out of steps", 300e-6, false, sim::motor_move::approach, few_steps, true, 0.15, 10, 285e-6},
        {"approach without laser", 300e-6, false, sim::motor_move::approach, speed10, false, 0.0, 9, 300e-6},
        {"withdraw from contact", 300e-6, true, sim::motor_move::withdraw, speed10, true, 1.5, 0, 150e-6},
        {"withdraw by lowering the stage", 300e-6, true, sim::motor_move::withdraw, by_stage, true, 1.5, 0, 150e-6},
        {"withdraw without laser still lifts", 300e-6, true, sim::motor_move::withdraw, speed10, false, 1.5, 0, 150e-6},
        {"advance stops at the surface", 50e-6, false, sim::motor_move::advance, speed10, true, 0.5, 3, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::world fresh{1, sim::default_sample(), clock.function()};
        fresh.place_head_above_surface(c.start_gap);
        // The approach that makes contact needs the laser, so it has to run before the laser is
        // set for the case.
        if (c.start_in_contact) {
            fresh.motor_start(sim::motor_move::approach, c.settings);
            run_until_done([&] { return fresh.motor_moving(); });
            ASSERT_TRUE(fresh.tip_in_contact());
        }
        auto laser = fresh.laser();
        laser.on = c.laser_on;
        fresh.set_laser(laser);
        // Taken after the preparing approach, which may itself have moved either axis.
        const double head_before = fresh.head_height();
        const double stage_z_before = fresh.stage_position().z;
        fresh.motor_start(c.move, c.settings);
        // An approach without laser ends inside the call, with its status set and without ever
        // moving.
        EXPECT_EQ(fresh.motor_moving(), c.expected_seconds > 0.0);
        if (c.expected_seconds > 0.0) {
            EXPECT_TRUE(fresh.busy());
        }
        const double took = run_until_done([&] { return fresh.motor_moving(); });
        EXPECT_NEAR(took, c.expected_seconds, 0.0011);
        EXPECT_EQ(fresh.motor_status(), c.expected_status);
        EXPECT_NEAR(fresh.tip_gap(), c.expected_gap, 1e-9);
        // Status 3 stands for contact; no other ending may leave the tip on the surface.
        EXPECT_EQ(fresh.tip_in_contact(), c.expected_status == 3);
        EXPECT_FALSE(fresh.busy());
        // Only the driven axis moves.
        if (c.settings.motor_source == 1) {
            EXPECT_DOUBLE_EQ(fresh.head_height(), head_before);
        } else {
            EXPECT_DOUBLE_EQ(fresh.stage_position().z, stage_z_before);
        }
    }
}

TEST_F(world_fixture, HomeIsAFullSpeedRunToJustAboveTheSurfaceAndStopFreezesAnyMotorMove) {
    const sim::approach_settings speed100{100.0, 100000, 100, 0};
    w.place_head_above_surface(300e-6);
    w.motor_start(sim::motor_move::approach, speed100);
    clock.advance(0.1);
    w.motor_stop();
    EXPECT_FALSE(w.motor_moving());
    EXPECT_EQ(w.motor_status(), 12);
    // 0.1 s at full speed, 1 mm/s, is 100 um of the 300 um.
    EXPECT_NEAR(w.tip_gap(), 200e-6, 1e-9);

    // Homing ignores the slow approach speed the program last set: the head
    // comes down from far above, or up from the surface, to just above it,
    // in the time 1 mm/s takes; the stage's z axis goes to its lowest.
    const sim::approach_settings slow{0.1, 65000, 100, 0};
    struct home_case {
        const char* name;
        double gap;  // before homing, m
        int source;
    };
    for (const auto& c : {home_case{"head from above", 5e-3, 0}, home_case{"head from the surface", 0.0, 0},
                          home_case{"stage z axis", 300e-6, 1}}) {
        SCOPED_TRACE(c.name);
        // The stage is raised by 2 mm first, otherwise its z axis would have no way to go down.
        if (c.source == 1) {
            w.stage_append(2, 2e-3, false);
            w.stage_commit();
            run_until_done([&] { return w.stage_moving(); }, 0.01, 100.0);
        }
        // Placed after the stage has moved, because a change of the stage's height changes the
        // gap.
        w.place_head_above_surface(c.gap);
        const double stage_z = w.stage_position().z - sim::limits::stage_axis_min[2];
        sim::approach_settings settings = slow;
        settings.motor_source = c.source;
        w.motor_start(sim::motor_move::home, settings);
        // 4 is the status while homing is under way; it becomes 6 once the motor is home.
        EXPECT_EQ(w.motor_status(), 4);
        // The head may have to go up or down, hence the absolute value. The stage goes all the way
        // down to its lower limit, so 2 mm at 1 mm/s take 2 s.
        const double expected_travel = c.source == 0 ? std::abs(c.gap - sim::limits::head_home_gap) : stage_z;
        const double took = run_until_done([&] { return w.motor_moving(); }, 0.001, 100.0);
        EXPECT_NEAR(took, expected_travel / sim::limits::approach_top_speed, 0.002);
        EXPECT_EQ(w.motor_status(), 6);
        if (c.source == 0) {
            EXPECT_NEAR(w.tip_gap(), sim::limits::head_home_gap, 1e-9);
        } else {
            EXPECT_DOUBLE_EQ(w.stage_position().z, sim::limits::stage_axis_min[2]);
        }
    }

    // From home, the longest withdraw (5 mm) still fits below the top.
    w.place_head_above_surface(300e-6);
    w.motor_start(sim::motor_move::home, slow);
    run_until_done([&] { return w.motor_moving(); }, 0.001, 100.0);
    const double home = w.head_height();
    sim::approach_settings withdraw = speed100;
    // The cast drops the fraction: 5 mm at 1.5 um a step gives 3333 steps, or 4.9995 mm. The
    // checks therefore use steps times step size and not 5 mm.
    withdraw.withdraw_steps = static_cast<int>(5e-3 / sim::limits::approach_step);
    w.motor_start(sim::motor_move::withdraw, withdraw);
    run_until_done([&] { return w.motor_moving(); }, 0.01, 100.0);
    EXPECT_EQ(w.motor_status(), 0);
    EXPECT_NEAR(w.head_height(), home + withdraw.withdraw_steps * sim::limits::approach_step, 1e-12);

    w.motor_start(sim::motor_move::advance, speed100);
    clock.advance(1.0);
    EXPECT_TRUE(w.motor_moving());
    w.motor_stop();
    EXPECT_EQ(w.motor_status(), 12);
    // One second at 1 mm/s brought the head 1 mm down from the top of the withdraw before the
    // stop.
    EXPECT_NEAR(w.head_height(), home + withdraw.withdraw_steps * sim::limits::approach_step - 1e-3, 1e-12);
}

TEST_F(world_fixture, MovingTheStageUnderTheTipChangesTheGapByTheSurface) {
    // Find a cell and place the tip over it: the gap shrinks by its height.
    const auto& cell = w.specimen().regions().front();
    // The head is placed over the bare origin, where the surface height is 0, and is not moved
    // again.
    w.place_head_above_surface(10e-6);
    w.stage_append(0, cell.centre_x, false);
    w.stage_append(1, cell.centre_y, false);
    w.stage_commit();
    run_until_done([&] { return w.stage_moving(); }, 0.01, 100.0);
    EXPECT_NEAR(w.tip_gap(), 10e-6 - cell.height, 1e-12);
    EXPECT_NEAR(w.surface_height_under_tip(), cell.height, 1e-12);
    EXPECT_DOUBLE_EQ(w.material_under_tip().youngs_modulus, cell.stuff.youngs_modulus);
}

// ---------------------------------------------------------------- scanner

TEST_F(world_fixture, ScannerCentreMovesAtItsSpeedAndMovesTheTipOverTheSample) {
    // The stage gets a different offset in x and y, so that swapped axes would show in the tip
    // position.
    w.stage_append(0, 2e-3, false);
    w.stage_append(1, 1e-3, false);
    w.stage_commit();
    run_until_done([&] { return w.stage_moving(); }, 0.01, 100.0);

    struct centre_case {
        double x, y, seconds;
    };
    // The cases follow one another on one world at 100 um/s. The last asks for 1 m but stops at 50
    // um, so it travels from 20 to 50 um and takes 0.3 s.
    for (const centre_case c :
         {centre_case{2e-5, 0.0, 0.2}, centre_case{2e-5, -3e-5, 0.3}, centre_case{1.0, -3e-5, 0.3}}) {
        w.scanner_move_centre(c.x, c.y);
        EXPECT_TRUE(w.scanner_busy());
        EXPECT_TRUE(w.busy());
        EXPECT_NEAR(run_until_done([&] { return w.scanner_busy(); }), c.seconds, 0.0011);
        const auto centre = w.scanner_centre();
        const auto tip = w.tip_sample_point();
        // The signs differ: a positive scanner x moves the tip towards lower sample x, while y
        // adds to the stage position.
        EXPECT_NEAR(tip.x, 2e-3 - centre.x, 1e-15);
        EXPECT_NEAR(tip.y, 1e-3 + centre.y, 1e-15);
    }
    // Beyond the reach the centre stops at 50 µm.
    EXPECT_DOUBLE_EQ(w.scanner_centre().x, 50e-6);
}

TEST_F(world_fixture, FramesLastLinesTimesLineTimeAndCountTheirLines) {
    w.scanner_start_frame(0.5, 8, true);
    clock.advance(1.2);
    EXPECT_TRUE(w.scanner_busy());
    EXPECT_EQ(w.scanner_current_line(), 2);
    w.scanner_pause_frame();
    // Far longer than the 4 s of the whole frame, so a pause that let time run on would finish it.
    clock.advance(100.0);
    EXPECT_TRUE(w.scanner_frame_paused());
    EXPECT_EQ(w.scanner_current_line(), 2);
    w.scanner_stop();
    EXPECT_FALSE(w.scanner_busy());

    w.scanner_start_frame(0.5, 8, false);
    clock.advance(0.6);
    EXPECT_EQ(w.scanner_current_line(), 6);
    // Completes the 8 * 0.5 = 4 s, at which the frame ends by itself.
    clock.advance(3.4);
    EXPECT_FALSE(w.scanner_busy());
    // The frame that was stopped early counts as well as the complete one.
    EXPECT_EQ(w.scanner_frame_count(), 2);
}

// ------------------------------------------------------- sample and noise

TEST(instrument_sim_sample, DefaultSampleHasSoftLowCellsOnStiffGlassAndABareOrigin) {
    const sim::sample s = sim::default_sample();
    ASSERT_GT(s.regions().size(), 20u);
    for (const auto& r : s.regions()) {
        EXPECT_GE(r.stuff.youngs_modulus, 100e3);
        EXPECT_LE(r.stuff.youngs_modulus, 5e6);
        EXPECT_GT(r.height, 0.0);
        EXPECT_LT(r.height, 300e-9);
        // The larger half axis bounds the region's extent, so no cell comes within 150 um of the
        // origin. A scan there, with 50 um reach each way, sees bare glass.
        EXPECT_GT(std::hypot(r.centre_x, r.centre_y) - std::max(r.half_width, r.half_height), 150e-6);
        // The dome is highest at its centre and falls to the background at its rim.
        EXPECT_DOUBLE_EQ(s.height_at(r.centre_x, r.centre_y), r.height);
    }
    EXPECT_EQ(s.height_at(0.0, 0.0), 0.0);
    EXPECT_GT(s.material_at(0.0, 0.0).youngs_modulus, 1e9);
    // The layout does not depend on anything but the code.
    EXPECT_EQ(sim::default_sample().regions().front().centre_x, s.regions().front().centre_x);
}

TEST(instrument_sim_sample, RegionsAddedLaterLieOnTop) {
    sim::sample s(sim::material{1e9, 0.3, 0.0, 0.5});
    // This rectangle covers x from -1 to 1 um and the ellipse below covers 0 to 2 um, so they
    // overlap between 0 and 1 um.
    s.add_region({sim::region_shape::rectangle, 0.0, 0.0, 1e-6, 1e-6, 50e-9, {1e6, 0.5, 0.0, 0.2}});
    s.add_region({sim::region_shape::ellipse, 1e-6, 0.0, 1e-6, 1e-6, 80e-9, {2e6, 0.5, 0.0, 0.2}});
    EXPECT_DOUBLE_EQ(s.height_at(-0.5e-6, 0.0), 50e-9);
    EXPECT_DOUBLE_EQ(s.height_at(1e-6, 0.0), 80e-9);
    // Inside both shapes; the ellipse was added later and decides the material.
    EXPECT_DOUBLE_EQ(s.material_at(0.9e-6, 0.0).youngs_modulus, 2e6);
    EXPECT_DOUBLE_EQ(s.material_at(5e-6, 0.0).youngs_modulus, 1e9);
}

TEST(instrument_sim_noise, ValuesDependOnSeedStreamAndKeysOnly) {
    // Two sources with one seed and a third with another. The first must agree with the second,
    // and change with the seed, the last key or the stream name.
    const sim::seeded_noise a(7), b(7), c(8);
    EXPECT_EQ(a.gaussian("scan", {1, 2, 3}), b.gaussian("scan", {1, 2, 3}));
    EXPECT_NE(a.gaussian("scan", {1, 2, 3}), c.gaussian("scan", {1, 2, 3}));
    EXPECT_NE(a.gaussian("scan", {1, 2, 3}), a.gaussian("scan", {1, 2, 4}));
    EXPECT_NE(a.gaussian("scan", {1, 2, 3}), a.gaussian("stage", {1, 2, 3}));
    // Over many keys: uniform in [0, 1), gaussian with mean 0 and deviation 1.
    double sum = 0.0, sum2 = 0.0, umin = 1.0, umax = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double g = a.gaussian("g", {i});
        sum += g;
        sum2 += g * g;
        const double u = a.uniform("u", {i});
        umin = std::min(umin, u);
        umax = std::max(umax, u);
    }
    // The mean of 20000 values scatters by about 0.007, so 0.03 is a wide bound. The seed is
    // fixed, so the result is the same in every run.
    EXPECT_NEAR(sum / n, 0.0, 0.03);
    // The mean is not subtracted, since the check above has shown it to be close to 0.
    EXPECT_NEAR(std::sqrt(sum2 / n), 1.0, 0.03);
    EXPECT_GE(umin, 0.0);
    EXPECT_LT(umax, 1.0);
    // The extremes must also come close to both ends, or a source that stayed in the middle of the
    // interval would pass.
    EXPECT_LT(umin, 0.001);
    EXPECT_GT(umax, 0.999);
}

}  // namespace
