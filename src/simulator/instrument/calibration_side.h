#pragma once

// What the simulated controller software remembers about its calibration
// side, shared by every object of a connection: the cantilever list and the
// selected entry, the scan head's status triggers and calibration signals,
// and the batch manager's configuration and run. Tests reach it through the
// server to replace the list or plan the scan head's faults.
//
// Times run on the world's clock. Thread-safe: one lock.

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "simulator/instrument/world.h"

namespace kelvora::simulator::instrument {

struct cantilever_entry {
    QString guid;  // without braces, lower case
    QString name;
    QString manufacturer;
    // 0 length (m), 1 width (m), 2 nominal spring constant (N/m), 3 nominal
    // resonance in air (Hz), 4 nominal quality factor in air, 5 nominal
    // resonance in liquid (Hz), 6 nominal quality factor in liquid, 7 shape
    // (1.0 rectangular, 2.0 triangular), 8 tip half angle (degrees), 9 tip
    // radius (m). The client reads 3 to 6 as those two pairs.
    std::array<double, 10> properties{};
};

// The four entries the controller starts with.
std::vector<cantilever_entry> default_cantilever_list();

struct calibration_signal {
    QString name;
    QString unit;
    double max = 0.0;
    double offset = 0.0;
};

struct scan_head_faults {
    bool status_never_valid = false;        // the sensor and detector status stay invalid
    bool single_precision_signals = false;  // calibration signals keep only a float's digits
};

// The batch manager: records worked through one per second of simulated time.
struct batch_state {
    static constexpr double record_time = 1.0;  // s
    static constexpr double stop_time = 0.2;    // s, from Stop to idle
    bool configured = false;
    int records = 0;
    QString script;
    bool working = false;
    bool paused = false;
    int count = 0;                   // records of the run
    double done_before_pause = 0.0;  // s of work before the current stretch
    time_point stretch_start{};
    std::optional<time_point> stopping_since;
};

// The thermal tune: blocks acquired one per 1/FreqResolution seconds from
// the start until the stop.
struct thermal_state {
    bool measuring = false;
    std::int64_t number = 0;  // runs started, for noise keys
    time_point start{};
    time_point stop{};
};

// The deflection calibration: approach (state 1), curves (2), evaluation
// (3), then 0 with its results.
struct deflection_calibration_state {
    bool running = false;
    std::int64_t number = 0;  // runs started, for noise keys
    time_point start{};
    double approach = 0.0;    // s
    double curves = 0.0;      // s
    double evaluation = 0.0;  // s
    // Results in the controller's unit, ten times m/V; known once the run ends.
    double average = 0.0;
    double deviation = 0.0;
    double deviation_percent = 0.0;
    double pending_average = 0.0;
    double pending_deviation = 0.0;
    double pending_deviation_percent = 0.0;
};

class calibration_side {
public:
    // The delay after which a triggered status reads valid.
    static constexpr double status_delay = 0.1;  // s

    calibration_side();

    std::vector<cantilever_entry> cantilevers();
    void set_cantilevers(std::vector<cantilever_entry> list);
    // The entry of that GUID, with or without braces, in any case.
    std::optional<cantilever_entry> cantilever(const QString& guid);

    scan_head_faults faults();
    void set_faults(const scan_head_faults& f);

    // Sensor (0) and detector (1) status triggers.
    void trigger_status(int which, time_point now);
    bool status_valid(int which, time_point now);

    calibration_signal signal(int id);
    void set_signal_name(int id, const QString& name);
    void set_signal_unit(int id, const QString& unit);
    void set_signal_max(int id, double max);
    void set_signal_offset(int id, double offset);

    // Runs `f` on the batch state, settled to `now`, under the lock.
    template <class F>
    auto batch(time_point now, F f) {
        std::lock_guard lock(mutex_);
        settle_batch(now);
        return f(batch_);
    }

    template <class F>
    auto thermal(F f) {
        std::lock_guard lock(mutex_);
        return f(thermal_);
    }

    template <class F>
    auto deflection(F f) {
        std::lock_guard lock(mutex_);
        return f(deflection_);
    }

private:
    double stored(double v) const;
    void settle_batch(time_point now);

    std::mutex mutex_;
    std::vector<cantilever_entry> list_;
    scan_head_faults faults_;
    std::array<std::optional<time_point>, 2> triggered_;
    std::map<int, calibration_signal> signals_;
    batch_state batch_;
    thermal_state thermal_;
    deflection_calibration_state deflection_;
};

}  // namespace kelvora::simulator::instrument
