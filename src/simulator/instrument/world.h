#pragma once

// The simulated instrument's world: one deterministic model of the sample,
// the motorised stage, the piezo scanner, the approach motor, the cantilever,
// the laser and the head cameras' focus, shared by every simulated device.
//
// Time. The world has no thread of its own. Every public call reads the
// clock (the process's time source unless another clock is injected) and
// first completes whatever activity has ended by then: a stage move that
// has arrived sets its final position, an approach that has met the surface
// sets its status, and so on. States in between are computed from the start,
// the speed and the elapsed time. Answers therefore depend only on the
// simulated time at which they are asked, never on how often they are asked.
//
// Units are SI throughout: metres, seconds, newtons, pascals.
//
// Geometry. The tip sits over the sample point (stage x - scanner x,
// stage y + scanner y). The head height is that of the tip apex above the
// stage's z zero with the z piezo at mid-range; the gap between tip and
// surface is head height - stage z - sample height under the tip.
//
// Threads. One mutex guards all state; it is never held while anything
// outside the world runs (no callbacks, no logging), so camera, focus and
// automation threads may all read it.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/math/point_xy_template.h"
#include "kvostd/math/point_xyz_template.h"
#include "simulator/instrument/sample.h"
#include "simulator/instrument/seeded_noise.h"

namespace kelvora::simulator::instrument {

using time_point = std::chrono::steady_clock::time_point;
using sim_duration = std::chrono::duration<double>;
using clock_function = std::function<time_point()>;
using point_xy = kvostd::math::point_xy_template<double>;
using point_xyz = kvostd::math::point_xyz_template<double>;

// Simulated time arithmetic, in seconds.
inline time_point after(time_point t, double seconds) {
    return t + std::chrono::duration_cast<std::chrono::steady_clock::duration>(sim_duration(seconds));
}
inline double seconds_between(time_point from, time_point to) {
    return sim_duration(to - from).count();
}

// Fixed properties of the simulated hardware.
namespace limits {
inline constexpr std::array<double, 3> stage_axis_min{-0.0125, -0.0125, 0.0};
inline constexpr std::array<double, 3> stage_axis_range{0.025, 0.025, 0.01};
inline constexpr double stage_top_speed = 5e-3;         // m/s at 100 %
inline constexpr double scanner_xy_reach = 50e-6;       // m, either side of centre
inline constexpr double scanner_z_range = 15e-6;        // m
inline constexpr double scanner_centre_speed = 100e-6;  // m/s
inline constexpr double approach_step = 1.5e-6;         // m per motor step
inline constexpr double approach_top_speed = 1e-3;      // m/s at 100 %
inline constexpr double head_lowest = 0.0;              // m
inline constexpr double head_highest = 0.01;            // m, the top end stop
inline constexpr double head_home_gap = 100e-6;         // m above the surface under the tip, where homing ends
}  // namespace limits

// Approach status codes as the controller reports them. The program relies
// on 0, 3, 6, 9, 10, 11 and 12; the codes of a motor in motion are ours.
namespace approach_status {
inline constexpr int withdrawn = 0;
inline constexpr int approaching = 1;
inline constexpr int withdrawing = 2;
inline constexpr int approached = 3;
inline constexpr int homing = 4;
inline constexpr int jogging = 5;  // advance or retract in progress
inline constexpr int homed = 6;
inline constexpr int no_laser_signal = 9;
inline constexpr int motor_at_limit = 10;
inline constexpr int calibration_failed = 11;
inline constexpr int stopped = 12;
}  // namespace approach_status

enum class motor_move { approach, withdraw, home, advance, retract };

// What the approach object's settings say about the next motor move.
struct approach_settings {
    double speed_percent = 0.1;  // of approach_top_speed
    int max_steps = 1000;
    int withdraw_steps = 100;
    int motor_source = 0;  // 0: the head's motor; 1: the stage's z axis
};

struct cantilever_properties {
    double spring_constant = 0.08;      // N/m
    double resonance_frequency = 17e3;  // Hz
    double quality_factor = 30.0;
    double deflection_sensitivity = 50e-9;  // m/V
    double tip_radius = 20e-9;              // m
};

// Detector positions are fractions of the detector's half width (-1 .. 1
// lies on it); power is a fraction of full power.
struct laser_state {
    bool on = true;
    double power = 0.85;
    double spot_lateral = 0.02;
    double spot_normal = -0.03;
};

enum class focus_camera { side = 0, top = 1 };

struct focus_axis {
    double lowest = 0.0;          // m, end stop
    double highest = 0.0;         // m, end stop
    double position = 0.0;        // m
    double sharp_position = 0.0;  // m, where the camera sees the sample sharply
};

class world {
public:
    // `clock` defaults to the process's time source.
    explicit world(std::uint64_t seed, sample specimen = default_sample(), clock_function clock = {});
    world(const world&) = delete;
    world& operator=(const world&) = delete;

    std::uint64_t seed() const { return noise_.seed(); }
    const seeded_noise& noise() const { return noise_; }
    const sample& specimen() const { return sample_; }
    time_point now() const { return clock_(); }

    // ---- stage: a move transaction collects targets and starts on commit.
    static double stage_axis_min(int axis);  // std::out_of_range for axes outside 0..2
    static double stage_axis_range(int axis);
    void stage_append(int axis, double target, bool relative);
    void stage_clear_transaction();
    void stage_commit();
    void stage_stop();
    // A move or a reference search is under way.
    bool stage_moving();
    int stage_commits_in_progress();
    point_xyz stage_position();
    bool stage_last_position_reached();
    int stage_speed_percent();
    void set_stage_speed_percent(int percent);  // clamped to 1..100
    bool stage_referenced();
    // Searches the references. With a duration above 0 the stage reports
    // moving meanwhile, keeps its referenced flag and stays where it is; at
    // the end it is referenced. A stop or a committed move ends a search
    // early, unreferenced as it was. A stage that refuses moves ignores it.
    void stage_reference_search();
    // Seconds a reference search lasts; 0 (the default) completes it at once.
    void set_stage_reference_duration(double seconds);
    void set_stage_axis_zero(int axis);
    double stage_axis_zero(int axis);
    // A stage that refuses: commits start nothing and report not reached.
    void set_stage_refuses_moves(bool refuse);
    // Counts committed moves; measurement runs for noise keys.
    std::int64_t stage_move_count();

    // ---- scanner
    void scanner_move_centre(double x, double y);  // clamped to the reach
    point_xy scanner_centre();
    bool scanner_centre_moving();
    void scanner_start_frame(double seconds_per_line, int lines, bool upward);
    void scanner_pause_frame();
    void scanner_stop();
    bool scanner_busy();  // a centre move or a frame (also paused) in progress
    bool scanner_frame_paused();
    // Line the running frame is at (0 when none runs), in frame direction.
    int scanner_current_line();
    bool scanner_frame_upward();
    std::int64_t scanner_frame_count();

    // ---- approach motor
    void motor_start(motor_move move, const approach_settings& settings);
    void motor_stop();
    bool motor_moving();
    int motor_status();
    void force_motor_status(int status);
    double head_height();
    // Puts the head at `gap` above the surface under the tip, at rest, out of contact.
    void place_head_above_surface(double gap);
    double tip_gap();  // 0 while in contact
    bool tip_in_contact();
    // The force with which the tip presses on the sample: the z controller's
    // set point while in contact (the feedback holds it there), else 0.
    double tip_force();

    // ---- z controller
    double z_setpoint();
    void set_z_setpoint(double newtons);

    // ---- where the tip is
    point_xy tip_sample_point();
    double surface_height_under_tip();
    material material_under_tip();

    // ---- cantilever, laser, focus
    cantilever_properties cantilever();
    void set_cantilever(const cantilever_properties& c);
    laser_state laser();
    void set_laser(const laser_state& l);
    bool laser_on_detector();
    // The position is that of the present moment: a running drive has moved
    // it on since it started, up to an end stop.
    focus_axis focus(focus_camera camera);
    void set_focus_position(focus_camera camera, double position);  // clamped to the end stops
    // Runs the focus drive at `speed` (m/s; positive raises the position,
    // 0 stops it) from now on, after settling what the previous speed moved.
    void set_focus_drive(focus_camera camera, double speed);

    // ---- what a force curve carries besides the force
    // The detector's white noise, standard deviation in volts.
    double detector_noise();
    void set_detector_noise(double volts);
    // A small offset and slope of the deflection baseline, as a real
    // detector drifts; off gives a baseline at exactly zero.
    bool baseline_drift();
    void set_baseline_drift(bool on);

    // ---- activities that make the system busy (spectroscopy, calibration)
    void begin_activity(const std::string& name, double seconds);
    void end_activity(const std::string& name);
    bool activity_running(const std::string& name);
    // True while the motor moves, the scanner works or an activity runs.
    bool busy();

private:
    struct stage_motion {
        bool active = false;
        time_point start{};
        time_point end{};
        double speed = 0.0;
        std::array<double, 3> from{};
        std::array<double, 3> to{};
        bool reaches_target = true;
    };
    struct centre_motion {
        bool active = false;
        time_point start{};
        time_point end{};
        point_xy from{};
        point_xy to{};
    };
    struct frame_run {
        bool active = false;
        bool paused = false;
        time_point start{};
        time_point end{};
        double elapsed_when_paused = 0.0;
        double seconds_per_line = 0.0;
        int lines = 0;
        bool upward = true;
    };
    struct motor_motion {
        bool active = false;
        motor_move move = motor_move::approach;
        int source = 0;
        time_point start{};
        time_point end{};
        double speed = 0.0;
        double travel = 0.0;     // planned length of the move
        double from = 0.0;       // head height or stage z at the start
        double direction = 0.0;  // +1 lifts the tip off the sample, -1 lowers it
        int end_status = 0;
        bool ends_in_contact = false;
    };

    // Completes every activity that has ended by t. Called under the lock.
    void settle(time_point t);
    // Reads the clock and settles to it; returns the time.
    time_point settle_now();
    std::array<double, 3> stage_position_at(time_point t) const;
    point_xy centre_at(time_point t) const;
    double motor_travelled(time_point t) const;
    double head_at(time_point t) const;
    double stage_z_at(time_point t) const;
    double raw_gap_at(time_point t) const;
    point_xy tip_point_at(time_point t) const;
    void freeze_stage(time_point t);
    void freeze_motor(time_point t, int status);
    bool laser_ok() const;
    double focus_position_at(std::size_t camera, time_point t) const;

    const clock_function clock_;
    const seeded_noise noise_;
    const sample sample_;

    std::mutex mutex_;
    // stage
    std::array<double, 3> stage_pos_{0.0, 0.0, 0.0};
    std::array<double, 3> stage_zero_{0.0, 0.0, 0.0};
    std::vector<std::array<double, 3>> pending_;  // {axis, target, relative}
    stage_motion stage_move_;
    int stage_speed_percent_ = 100;
    bool stage_reached_ = true;
    bool stage_referenced_ = false;
    double stage_reference_duration_ = 0.0;
    bool stage_referencing_ = false;
    time_point stage_referenced_at_{};
    bool stage_refuses_ = false;
    std::int64_t stage_moves_ = 0;
    // scanner
    point_xy centre_{0.0, 0.0};
    centre_motion centre_move_;
    frame_run frame_;
    std::int64_t frames_ = 0;
    // approach
    double head_ = 250e-6;
    motor_motion motor_;
    int motor_status_ = approach_status::withdrawn;
    bool in_contact_ = false;
    double z_setpoint_ = 1e-9;
    // probe
    cantilever_properties cantilever_;
    laser_state laser_;
    std::array<focus_axis, 2> focus_;
    struct focus_drive {
        double speed = 0.0;  // m/s
        time_point since{};  // when focus_[i].position was last settled
    };
    std::array<focus_drive, 2> focus_drive_;

    double detector_noise_ = 1e-4;
    bool baseline_drift_ = true;
    std::map<std::string, time_point> activities_;
};

}  // namespace kelvora::simulator::instrument
