#pragma once

// The simulated controller's force spectroscopy: its maps and position list
// and the run that measures them point by point on the world's clock.
//
// A run measures map 0 in map mode, else the position list. Positions are
// offsets (m) from the tip's sample point at the start. Map points run row
// by row from the start corner, x fastest, rotated by the map's rotation
// (degrees) about its centre; one point on an axis takes the centre. That
// order is the line index.
//
// Each point: an xy move at XYMoveSpeed, the forward ramp, the forward
// pause, the backward ramp, the backward pause. Like the world, the run has
// no thread: every call first completes what has ended by the current time.
// A pause request holds the run after the point in progress; a stop ends it
// at once and drops that point.
//
// Curves come from the sample under each point and the true cantilever
// (force_curve.h). Approached, the ramp starts 55 % of the forward range
// above the surface, which the controller re-finds at every point; without
// contact it starts from the tip's real height, so a withdrawn tip records
// no contact. Thermal and detector noise and a small baseline drift are
// added; the deflection channel then goes through the detector (volts of the
// true sensitivity) and back through the set sensitivity and spring
// constant, in the scan head's deflection unit, so wrong calibrations give
// wrong forces.
//
// Data: group 0 forward, 1 backward, 2 and 3 the pauses when they have
// points; channel 0 the deflection, channel 7 the z piezo (m, rising towards
// the sample). Raw samples are int32 on one signal axis per (group, channel)
// and run, fixed at the start: physical = (raw + 2^31) * range / (2^32 - 1)
// + min. Their two low bits are zero, as the kvd file keeps them.
//
// When a run that finished at least one point ends, with AutoCapture or a
// capture started, its kvd file is written into the gallery folder before
// the run reads as ended.
//
// Thread-safe: one lock, never held while anything outside runs, except the
// kvd library while the file is written.

#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "simulator/instrument/force_curve.h"
#include "simulator/instrument/world.h"

namespace kelvora::simulator::instrument {

class controller_server;

struct spec_map {
    double x_start = 0.0;
    double x_end = 0.0;
    double y_start = 0.0;
    double y_end = 0.0;
    double rotation = 0.0;  // degrees
    int x_points = 0;
    int y_points = 0;
    int point_mode = 0;
};

// The sample offsets of a map's points in measuring order.
std::vector<point_xy> map_points(const spec_map& map);

class spectroscopy_run {
public:
    static constexpr int group_count_max = 4;
    static constexpr int channel_count = 8;
    static constexpr int deflection_channel = 0;
    static constexpr int z_channel = 7;

    explicit spectroscopy_run(controller_server& server);
    spectroscopy_run(const spectroscopy_run&) = delete;
    spectroscopy_run& operator=(const spectroscopy_run&) = delete;

    // Settings of the controller's Spec object that the run reads, with the values they
    // have until the program writes them.
    static const std::vector<std::pair<const char*, QVariant>>& default_settings();

    void add_position(const point_xyz& p);
    void clear_positions();
    int position_count();
    void set_map_mode(bool on);
    void update_map(int index, const spec_map& map);
    int map_count();
    std::optional<spec_map> map(int index);

    void start();
    void stop();
    void pause();
    // Continues with the next point, or measures the last one again.
    void resume(bool repeat_last);
    void start_capture();
    void stop_capture();
    bool capturing();

    struct status {
        bool measuring = false;
        bool paused = false;
        bool moving = false;
        bool forward = false;
        bool forward_pause = false;
        bool backward = false;
        bool backward_pause = false;
        int current_line = -1;
    };
    status state();

    // The raw samples of a finished line; empty otherwise.
    std::vector<std::int32_t> line(int group, int channel, int line);
    // The same, converted with the line's axis.
    std::vector<double> physical_line(int group, int channel, int line);
    // Dimension 2 is the signal axis; the others are plain settings.
    double min(int group, int channel, int dimension);
    double range(int group, int channel, int dimension);
    void set_min(int group, int channel, int dimension, double value);
    void set_range(int group, int channel, int dimension, double value);
    int line_points(int group, int channel, int line);
    double line_min(int group, int channel, int line);
    double line_range(int group, int channel, int line);
    void set_line_points(int group, int channel, int line, int value);
    void set_line_min(int group, int channel, int line, double value);
    void set_line_range(int group, int channel, int line, double value);

    // The file the last run wrote, empty when none.
    std::filesystem::path last_file();

private:
    struct axis {
        double min = 0.0;
        double range = 0.0;
    };
    // Raw samples of one point, per group and channel (0 and 7 only).
    using point_data = std::array<std::array<std::vector<std::int32_t>, 2>, group_count_max>;
    struct point_timing {
        double move = 0.0;
        double forward = 0.0;
        double forward_pause = 0.0;
        double backward = 0.0;
        double backward_pause = 0.0;
        double total() const { return move + forward + forward_pause + backward + backward_pause; }
    };
    struct run_plan {
        std::int64_t number = 0;
        point_xy origin{};
        std::vector<point_xy> offsets;
        std::vector<point_xyz> positions;  // position mode: as added
        std::optional<spec_map> grid;      // map mode
        ramp_plan ramp;
        bool approached = false;
        double origin_gap = 0.0;  // tip above the surface at the origin, without contact
        double origin_height = 0.0;
        cantilever_properties cantilever;
        double set_spring_constant = 0.0;
        double set_sensitivity = 0.0;  // m/V
        int unit_mode = 2;
        double detector_noise = 0.0;
        bool baseline_drift = true;
        double forward_time = 0.0;
        double backward_time = 0.0;
        double forward_pause_time = 0.0;
        double backward_pause_time = 0.0;
        double move_speed = 0.0;
        int groups = 2;
        std::array<std::array<axis, 2>, group_count_max> axes{};
        std::map<QString, QVariant> settings;  // as the controller's Spec object held them at the start
    };

    QVariant spec_setting(const char* name) const;
    double spec_number(const char* name) const;
    // Completes what has ended by now; writes the file of a run that ended.
    void settle_locked();
    void end_run_locked();
    void measure_point_locked(int index);
    void write_file_locked();
    point_timing timing_locked(int index) const;
    contact_site site_at(const point_xy& p) const;
    double start_gap_at(const point_xy& p) const;
    std::vector<std::int32_t> encode(const std::vector<double>& values, const axis& a) const;
    std::optional<int> slot(int channel) const;
    const axis* axis_of(int group, int channel) const;

    controller_server& server_;
    world& world_;
    std::mutex mutex_;
    std::vector<point_xyz> positions_;
    std::vector<spec_map> maps_;
    bool map_mode_ = false;
    bool capture_requested_ = false;
    std::int64_t runs_ = 0;

    // The current (or last) run.
    bool active_ = false;
    run_plan plan_;
    std::vector<std::optional<point_data>> lines_;
    int current_ = 0;  // the point in progress, or next when paused
    time_point point_start_{};
    double point_move_ = 0.0;  // the move time of the point in progress
    bool pause_requested_ = false;
    bool paused_ = false;
    bool capture_ = false;
    std::filesystem::path last_file_;
    std::map<std::tuple<int, int, int>, double> min_override_;
    std::map<std::tuple<int, int, int>, double> range_override_;
    std::map<std::tuple<int, int, int>, QVariant> line_override_[3];
};

}  // namespace kelvora::simulator::instrument
