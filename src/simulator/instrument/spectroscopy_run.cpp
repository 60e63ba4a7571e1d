/*
 * Simulates a force spectroscopy run without any thread of its own: measuring happens lazily,
 * inside calls that ask for something. start() freezes settings, points, tip state and calibration
 * into plan_ and fixes the signal axes. Later calls such as state() and line() first go through
 * settle_locked(), which compares the world's clock with the current point's schedule and measures
 * the points that have come due into lines_. When the last point is done, or on stop(),
 * end_run_locked() closes the run and writes the kvd file if capture is on. mutex_ guards this
 * shared state, and methods ending in _locked expect the caller to hold it.
 */
#include "simulator/instrument/spectroscopy_run.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/util/log.h"
#include "simulator/instrument/application_object.h"
#include "simulator/instrument/controller_server.h"
#include "simulator/instrument/kvd_file_writer.h"
#include "simulator/instrument/member_table.h"

namespace kelvora::simulator::instrument {

namespace {

constexpr double boltzmann = 1.380649e-23;   // J/K
constexpr double room_temperature = 298.15;  // K
constexpr const char* spectroscopy_activity = "spectroscopy";
// The pause groups are numbered after both ramps, although in time the forward pause lies between
// them. The segment, time and point-count arrays further down follow this numbering, while the
// phases in state() follow time.
constexpr int forward_group = 0;
constexpr int backward_group = 1;
constexpr int forward_pause_group = 2;
constexpr int backward_pause_group = 3;

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale,
// so 20e-6 becomes "2e-05" with a point, never a comma, in any fraction. It writes no terminator,
// hence the end pointer.
std::string number_text(double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

std::string number_text(int v) {
    return std::to_string(v);
}

// A parameter as the controller stores it: "[value]*[unit]", which is never
// shorter than five characters, so readers that skip short values take it.
std::string quantity(const std::string& value, const char* unit) {
    return "[" + value + "]*[" + unit + "]";
}

// The cases must match the per_volt choice in start() and measure_point_locked(): 0 leaves volts,
// 1 gives metres, and every other value counts as force.
const char* unit_of_mode(int mode) {
    return mode == 1 ? "m" : mode == 0 ? "V" : "N";
}

// `v` rounded outward (down, or up) to four significant digits, as the
// double that its text reads back as: the kvd file keeps axis values to six
// digits, and a live axis must equal the filed one.
double axis_value(double v, bool up) {
    // Zero has no logarithm and infinities or NaN have no digits to round, so they pass through
    // unchanged.
    if (v == 0.0 || !std::isfinite(v)) return v;
    // The scale puts four digits before the point. For 1.23456e-6 it is 1e-9, the quotient is
    // 1234.56, and the result is 1.234e-6 downward or 1.235e-6 upward. Downward means towards
    // minus infinity, so -1.23456e-6 becomes -1.235e-6.
    const double scale = std::pow(10.0, std::floor(std::log10(std::abs(v))) - 3.0);
    const double rounded = (up ? std::ceil(v / scale) : std::floor(v / scale)) * scale;
    char buffer[32];
    // Multiplying by the scale can leave a stray last bit. Printing four digits and parsing them
    // again yields exactly the double that a reader of the text gets.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::general, 4);
    double exact = rounded;
    std::from_chars(buffer, written.ptr, exact);
    return exact;
}

kvd_meta_entry item(const char* name, std::string value) {
    return {name, std::move(value), false, {}};
}
kvd_meta_entry group(const char* name, std::vector<kvd_meta_entry> children) {
    return {name, std::string(), true, std::move(children)};
}

}  // namespace

// Points come row by row, x running fastest, and this order becomes the line numbering of the run.
// A map without columns or rows gives an empty list, which start() refuses.
std::vector<point_xy> map_points(const spec_map& map) {
    std::vector<point_xy> points;
    if (map.x_points <= 0 || map.y_points <= 0) return points;
    const double cx = 0.5 * (map.x_start + map.x_end);
    const double cy = 0.5 * (map.y_start + map.y_end);
    // The rotation is in degrees and turns about the map's centre, so the centre stays put. At 90
    // degrees a point 5 to the left of the centre ends up 5 below it in y.
    const double angle = map.rotation * M_PI / 180.0;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    auto along = [](double from, double to, int count, int i) {
        // Both ends are included: 0 to 10 with three points gives 0, 5 and 10. A single point sits
        // in the middle, which also avoids dividing by count - 1 = 0.
        return count == 1 ? 0.5 * (from + to) : from + (to - from) * i / (count - 1);
    };
    for (int row = 0; row < map.y_points; ++row) {
        for (int col = 0; col < map.x_points; ++col) {
            const double dx = along(map.x_start, map.x_end, map.x_points, col) - cx;
            const double dy = along(map.y_start, map.y_end, map.y_points, row) - cy;
            points.push_back({cx + dx * c - dy * s, cy + dx * s + dy * c});
        }
    }
    return points;
}

// The value types matter as well as the values, since the file writer formats a setting by its
// QVariant type.
const std::vector<std::pair<const char*, QVariant>>& spectroscopy_run::default_settings() {
    static const std::vector<std::pair<const char*, QVariant>> defaults{
        {"AutoCapture", true},
        {"FwdModulationRange", 1e-6},
        {"BwdModulationRange", 1e-6},
        {"FwdModDatapoints", 2048},
        {"BwdModDatapoints", 2048},
        {"FwdModulationTime", 1.0},
        {"BwdModulationTime", 1.0},
        {"FwdModulationStopMode", 1},
        {"FwdModulationStopValue", 50e-9},
        {"XYMoveSpeed", 20e-6},
        {"Repetition", 1},
    };
    return defaults;
}

spectroscopy_run::spectroscopy_run(controller_server& server) : server_(server), world_(server.the_world()) {}

// Looks for the stored value first, then the default, and falls back to integer 0. A setting with
// neither, such as an unset pause time, therefore reads as zero and turns its feature off.
QVariant spectroscopy_run::spec_setting(const char* name) const {
    const QVariant v = server_.setting(QStringLiteral("Spec"), QString::fromLatin1(name));
    if (v.isValid()) return v;
    for (const auto& [key, value] : default_settings()) {
        if (std::string_view(key) == name) return value;
    }
    return QVariant(0);
}

double spectroscopy_run::spec_number(const char* name) const {
    return spec_setting(name).toDouble();
}

// ------------------------------------------------------------ maps and positions

void spectroscopy_run::add_position(const point_xyz& p) {
    std::lock_guard lock(mutex_);
    positions_.push_back(p);
}

void spectroscopy_run::clear_positions() {
    std::lock_guard lock(mutex_);
    positions_.clear();
}

int spectroscopy_run::position_count() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(positions_.size());
}

void spectroscopy_run::set_map_mode(bool on) {
    std::lock_guard lock(mutex_);
    map_mode_ = on;
}

// A negative index throws. An index past the end grows the list and fills the gap with default
// maps, so updating map 2 of an empty list makes map_count() return 3. A run measures only the
// first map.
void spectroscopy_run::update_map(int index, const spec_map& map) {
    if (index < 0) throw std::out_of_range("no spectroscopy map " + std::to_string(index));
    std::lock_guard lock(mutex_);
    if (static_cast<std::size_t>(index) >= maps_.size()) maps_.resize(static_cast<std::size_t>(index) + 1);
    maps_[static_cast<std::size_t>(index)] = map;
}

int spectroscopy_run::map_count() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(maps_.size());
}

// Returns a copy, so the caller can use it after the lock is released; an index outside the list
// gives an empty optional.
std::optional<spec_map> spectroscopy_run::map(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= maps_.size()) return std::nullopt;
    return maps_[static_cast<std::size_t>(index)];
}

// ------------------------------------------------------------ the run

contact_site spectroscopy_run::site_at(const point_xy& p) const {
    // Takes world coordinates, not offsets from the origin. The stiffness and tip radius come from
    // the cantilever's true values in plan_, so plan_ must be in place before this is called.
    const material& m = world_.specimen().material_at(p.x, p.y);
    return {m.youngs_modulus, m.poisson_ratio, m.adhesion, plan_.cantilever.tip_radius,
            plan_.cantilever.spring_constant};
}

double spectroscopy_run::start_gap_at(const point_xy& p) const {
    // Approached, the controller finds the surface again at every point;
    // otherwise the ramp starts wherever the tip hangs.
    if (plan_.approached) return 0.55 * std::abs(plan_.ramp.forward_range);
    // The tip keeps its absolute height while the surface below changes. With a gap of 100 nm over
    // a spot 20 nm high, a point 50 nm high starts with a gap of 70 nm.
    return plan_.origin_gap + plan_.origin_height - world_.specimen().height_at(p.x, p.y);
}

// Its own refusals (run in progress, no map, no points) come before plan_ is replaced, so a
// refused start leaves the previous run's lines and axes readable and a requested capture still
// pending.
void spectroscopy_run::start() {
    std::lock_guard lock(mutex_);
    // A run whose time is already up must be finished here first, or it would still count as being
    // in progress.
    settle_locked();
    if (active_) throw std::runtime_error("a spectroscopy run is in progress");

    run_plan plan;
    // The file describes the settings the run was started with.
    for (const member_spec& m : table_of(QStringLiteral("Spec")).members()) {
        if (m.kind == member_kind::property) plan.settings[m.name] = spec_setting(m.name.toLatin1().constData());
    }
    plan.number = runs_;
    if (map_mode_) {
        if (maps_.empty()) throw std::runtime_error("no spectroscopy map to measure");
        plan.grid = maps_.front();
        plan.offsets = map_points(maps_.front());
    } else {
        plan.positions = positions_;
        // Positions are offsets from where the tip stands at the start. Only x and y steer the
        // run; z is kept in plan.positions for the file.
        for (const auto& p : positions_) plan.offsets.push_back({p.x, p.y});
    }
    // This also catches a first map with no rows or columns. The code below reads offsets[0] and
    // relies on this check.
    if (plan.offsets.empty()) throw std::runtime_error("no spectroscopy points to measure");

    // The tip's place, contact and gap are taken once, here. All points are worked out from this
    // snapshot, whatever happens to the tip while the run lasts.
    plan.origin = world_.tip_sample_point();
    plan.approached = world_.tip_in_contact();
    plan.origin_gap = world_.tip_gap();
    plan.origin_height = world_.specimen().height_at(plan.origin.x, plan.origin.y);
    plan.cantilever = world_.cantilever();
    // What the software believes: the scan head's set calibration, the true
    // values while none was set.
    const QVariant set_k = server_.setting(QStringLiteral("ScanHead"), QStringLiteral("CurrentSpringConst"));
    const QVariant set_s = server_.setting(QStringLiteral("ScanHead"), QStringLiteral("CurrentDeflection"));
    const QVariant mode = server_.setting(QStringLiteral("ScanHead"), QStringLiteral("DeflectionUnitMode"));
    // The set values scale what is reported, while plan.cantilever holds the true ones that drive
    // the physics. Keeping them apart lets a wrong calibration show up as wrong readings.
    plan.set_spring_constant = set_k.isValid() ? set_k.toDouble() : plan.cantilever.spring_constant;
    // The controller's sensitivity unit is ten times m/V.
    plan.set_sensitivity = set_s.isValid() ? set_s.toDouble() / 10.0 : plan.cantilever.deflection_sensitivity;
    plan.unit_mode = mode.isValid() ? mode.toInt() : 2;
    plan.detector_noise = world_.detector_noise();
    plan.baseline_drift = world_.baseline_drift();

    plan.forward_time = spec_number("FwdModulationTime");
    plan.backward_time = spec_number("BwdModulationTime");
    plan.forward_pause_time = spec_number("FwdPauseTime");
    plan.backward_pause_time = spec_number("BwdPauseTime");
    plan.move_speed = spec_number("XYMoveSpeed");
    // Ranges lose their sign: the forward ramp always counts as travel towards the surface, and
    // the axis below needs lengths that are not negative.
    plan.ramp.forward_range = std::abs(spec_number("FwdModulationRange"));
    plan.ramp.backward_range = std::abs(spec_number("BwdModulationRange"));
    // Each ramp has at least one sample, whereas a pause may have none, which removes its data but
    // not its time.
    plan.ramp.forward_points = std::max(1, spec_setting("FwdModDatapoints").toInt());
    plan.ramp.backward_points = std::max(1, spec_setting("BwdModDatapoints").toInt());
    plan.ramp.forward_pause_points = std::max(0, spec_setting("FwdPauseDatapoints").toInt());
    plan.ramp.backward_pause_points = std::max(0, spec_setting("BwdPauseDatapoints").toInt());
    // The group numbers must stay fixed, so a backward pause alone still makes four groups, with
    // the forward pause present as an empty group 2.
    plan.groups = plan.ramp.backward_pause_points > 0 ? 4 : plan.ramp.forward_pause_points > 0 ? 3 : 2;

    // Physical units per metre of true deflection: the detector's volts, then
    // the set calibration as the unit mode asks.
    const double per_volt = plan.unit_mode == 0   ? 1.0
                            : plan.unit_mode == 1 ? plan.set_sensitivity
                                                  : plan.set_sensitivity * plan.set_spring_constant;
    const double true_sensitivity = plan.cantilever.deflection_sensitivity;
    // The stop value is in the reported unit. With a set calibration of 50 nm/V and 0.2 N/m, one
    // volt reads as 10 nN, so a 50 nN stop means 5 V. If the true values are 60 nm/V and 0.1 N/m,
    // that is 300 nm of deflection and a true force of 30 nN. The conditions also keep zero
    // calibrations out of the division.
    if (spec_setting("FwdModulationStopMode").toInt() == 1 && per_volt != 0.0 && true_sensitivity > 0.0) {
        // The controller turns on the force it measures, not on the true one.
        const double true_deflection = spec_number("FwdModulationStopValue") / per_volt * true_sensitivity;
        plan.ramp.stop_force = true_deflection * plan.cantilever.spring_constant;
    }
    // start_gap_at() and site_at() read plan_ rather than the local plan, so the move has to come
    // before the loop below. The local plan must not be used after it.
    plan_ = std::move(plan);

    // One signal axis per channel for the whole run, wide enough for every
    // point's curve, the noise and the drift.
    double highest = 0.0;
    double lowest = 0.0;
    for (const auto& offset : plan_.offsets) {
        const point_xy p{plan_.origin.x + offset.x, plan_.origin.y + offset.y};
        ramp_plan ramp = plan_.ramp;
        // The gap differs from point to point, so each one gets its own copy of the ramp.
        ramp.start_gap = start_gap_at(p);
        const contact_site site = site_at(p);
        if (site.spring_constant <= 0.0) continue;
        // The extremes are true deflections in metres: the force at the turn pushes the lever up,
        // and the adhesion pulls it down before release. Both start from zero, so the free
        // baseline is always inside the axis.
        highest = std::max(highest, forward_turn(ramp, site).force / site.spring_constant);
        lowest = std::min(lowest, -site.adhesion / site.spring_constant);
    }
    // For deflections from -20 to 100 nm, 1 mV noise at 50 nm/V and two 1 µm ramps, the margin is
    // 12 + 1 + 10 + 10 = 33 nm. The fixed 10 nm is ten times the spread of the baseline offset,
    // and the last term covers the sloping drift. Samples beyond the axis are clipped by encode().
    const double margin = 0.1 * (highest - lowest) + 20.0 * plan_.detector_noise * true_sensitivity + 10e-9 +
                          5e-3 * (plan_.ramp.forward_range + plan_.ramp.backward_range);
    const double a = (lowest - margin) / true_sensitivity * per_volt;
    const double b = (highest + margin) / true_sensitivity * per_volt;
    // A negative set calibration swaps a and b, hence the minimum and the absolute difference.
    // Rounding the minimum down can shift it by up to a thousandth of its size, and the factor
    // 1.001 gives that back so the upper end stays covered.
    const axis deflection{axis_value(std::min(a, b), false), axis_value(std::abs(b - a) * 1.001, true)};
    // Z runs from minus the backward range to plus the forward range, so two ramps of 1 µm give a
    // minimum of -1 µm and a range of 2 µm.
    const axis z{axis_value(-plan_.ramp.backward_range, false),
                 axis_value(plan_.ramp.forward_range + plan_.ramp.backward_range, true)};
    for (auto& g : plan_.axes) g = {deflection, z};

    ++runs_;
    // There is one slot per planned point from the start. An empty slot means not measured yet,
    // and readers get an empty line for it.
    lines_.assign(plan_.offsets.size(), std::nullopt);
    // Overrides set by a client belong to the finished run and would otherwise hide the new axes.
    min_override_.clear();
    range_override_.clear();
    for (auto& o : line_override_) o.clear();
    current_ = 0;
    point_start_ = world_.now();
    // The first move goes from the origin, offset (0, 0), to the first point. The tiny floor only
    // prevents a division by zero; a speed of zero or less is then treated as an instant move, as
    // in settle_locked().
    point_move_ = std::hypot(plan_.offsets[0].x, plan_.offsets[0].y) / std::max(plan_.move_speed, 1e-300);
    if (plan_.move_speed <= 0.0) point_move_ = 0.0;
    pause_requested_ = false;
    paused_ = false;
    // A capture requested while idle is used up by this run, whereas AutoCapture is looked up
    // again at every start.
    capture_ = capture_requested_ || spec_setting("AutoCapture").toBool();
    capture_requested_ = false;
    active_ = true;
    // The length passed is a huge bound and not an estimate; end_run_locked() is what closes this
    // activity.
    world_.begin_activity(spectroscopy_activity, timing_locked(0).total() + 1e9);
}

// Only the move time differs between points, and point_move_ already holds it for the current one.
// The result is therefore right for the current point only, whatever index is passed.
spectroscopy_run::point_timing spectroscopy_run::timing_locked(int) const {
    return {point_move_, plan_.forward_time, plan_.forward_pause_time, plan_.backward_time, plan_.backward_pause_time};
}

// Catches up with the clock, however long ago the last call was. With three points of 2 s each and
// a first call after 5 s, points 0 and 1 are measured and point 2 is taken to have begun at 4 s.
void spectroscopy_run::settle_locked() {
    if (!active_) return;
    const time_point now = world_.now();
    while (active_ && !paused_) {
        const time_point end = after(point_start_, timing_locked(current_).total());
        if (now < end) break;
        measure_point_locked(current_);
        // The run ends before current_ can move past the last offset. A pause requested during the
        // last point is dropped by end_run_locked().
        if (current_ + 1 >= static_cast<int>(plan_.offsets.size())) {
            end_run_locked();
            break;
        }
        const point_xy from = plan_.offsets[static_cast<std::size_t>(current_)];
        ++current_;
        const point_xy to = plan_.offsets[static_cast<std::size_t>(current_)];
        point_move_ = plan_.move_speed > 0.0 ? std::hypot(to.x - from.x, to.y - from.y) / plan_.move_speed : 0.0;
        // The next point starts when this one ended, not now, so the timeline does not depend on
        // how often clients ask.
        point_start_ = end;
        // A pause takes effect between points: the running point is completed, current_ already
        // names the next one, and the loop stops.
        if (pause_requested_) {
            pause_requested_ = false;
            paused_ = true;
        }
    }
}

void spectroscopy_run::end_run_locked() {
    active_ = false;
    paused_ = false;
    pause_requested_ = false;
    world_.end_activity(spectroscopy_activity);
    // Points are measured in order from index 0, so an empty first slot means there is nothing to
    // file.
    const bool any = !lines_.empty() && lines_.front().has_value();
    if (capture_ && any) {
        // A write failure is only logged. This code runs inside status and line queries too, and
        // an unwritable folder must not make those fail or keep the run active.
        try {
            write_file_locked();
        } catch (const std::exception& e) {
            kvostd::util::log(kvostd::util::log_level::error, "instrument_sim",
                              std::string("Simulated spectroscopy wrote no kvd file: ") + e.what());
        }
    }
}

void spectroscopy_run::stop() {
    std::lock_guard lock(mutex_);
    // Points that are already due are measured and kept. If this ends the run by itself, the check
    // below keeps the file from being written twice.
    settle_locked();
    // The point in progress is dropped.
    if (active_) end_run_locked();
}

void spectroscopy_run::pause() {
    std::lock_guard lock(mutex_);
    settle_locked();
    if (active_ && !paused_) pause_requested_ = true;
}

// Also cancels a pause that was requested but has not begun. With repeat_last the previous point
// is measured again, without a move, and its new data replaces the old.
void spectroscopy_run::resume(bool repeat_last) {
    std::lock_guard lock(mutex_);
    settle_locked();
    pause_requested_ = false;
    if (!active_ || !paused_) return;
    paused_ = false;
    if (repeat_last && current_ > 0) {
        --current_;
        point_move_ = 0.0;
    }
    // The time spent paused must not count, so the clock of the next point restarts here,
    // including its move.
    point_start_ = world_.now();
}

// During a run this makes the run write a file when it ends; while idle it arms the next start().
void spectroscopy_run::start_capture() {
    std::lock_guard lock(mutex_);
    settle_locked();
    if (active_) {
        capture_ = true;
    } else {
        capture_requested_ = true;
    }
}

void spectroscopy_run::stop_capture() {
    std::lock_guard lock(mutex_);
    settle_locked();
    capture_ = false;
    capture_requested_ = false;
}

bool spectroscopy_run::capturing() {
    std::lock_guard lock(mutex_);
    settle_locked();
    return active_ ? capture_ : capture_requested_;
}

spectroscopy_run::status spectroscopy_run::state() {
    std::lock_guard lock(mutex_);
    settle_locked();
    status s;
    if (!active_) return s;
    s.measuring = true;
    s.current_line = current_;
    s.paused = paused_;
    if (paused_) return s;
    // Settling has already moved past finished points, so this time lies within the current one.
    // With phases of 1, 2, 0, 2 and 0 s, 3.5 s leaves 2.5, then 0.5, skips the empty pause and
    // reports backward. A phase of zero length can never be reported.
    double t = seconds_between(point_start_, world_.now());
    const point_timing timing = timing_locked(current_);
    bool* phases[] = {&s.moving, &s.forward, &s.forward_pause, &s.backward, &s.backward_pause};
    const double lengths[] = {timing.move, timing.forward, timing.forward_pause, timing.backward,
                              timing.backward_pause};
    for (int i = 0; i < 5; ++i) {
        if (t < lengths[i]) {
            *phases[i] = true;
            break;
        }
        t -= lengths[i];
    }
    return s;
}

std::filesystem::path spectroscopy_run::last_file() {
    std::lock_guard lock(mutex_);
    // Settling may end the run and write its file, so it has to come before last_file_ is read.
    settle_locked();
    return last_file_;
}

// ------------------------------------------------------------ one point

std::vector<std::int32_t> spectroscopy_run::encode(const std::vector<double>& values, const axis& a) const {
    std::vector<std::int32_t> raw;
    raw.reserve(values.size());
    for (double v : values) {
        // Maps the axis onto the full signed 32-bit span: the minimum becomes -2147483648 and the
        // maximum 2147483647, stored as 2147483644 once the low bits are cleared. An axis without
        // range gives 0 instead of a division by zero.
        double r = a.range > 0.0 ? (v - a.min) / a.range * 4294967295.0 - 2147483648.0 : 0.0;
        // Clamping keeps values outside the axis at its ends; without it the narrowing to 32 bits
        // would wrap them to the opposite sign.
        r = std::clamp(std::round(r), -2147483648.0, 2147483647.0);
        // The kvd file keeps 30 bits: the two low ones are cleared here, so
        // that live lines and filed lines are the same.
        raw.push_back(static_cast<std::int32_t>(static_cast<std::int64_t>(r)) & ~std::int32_t{3});
    }
    return raw;
}

void spectroscopy_run::measure_point_locked(int index) {
    const point_xy offset = plan_.offsets[static_cast<std::size_t>(index)];
    const point_xy p{plan_.origin.x + offset.x, plan_.origin.y + offset.y};
    ramp_plan ramp = plan_.ramp;
    ramp.start_gap = start_gap_at(p);
    const contact_site site = site_at(p);
    const force_curve curve = make_force_curve(ramp, site);

    const cantilever_properties& c = plan_.cantilever;
    const double true_sensitivity = c.deflection_sensitivity;
    const double per_volt = plan_.unit_mode == 0   ? 1.0
                            : plan_.unit_mode == 1 ? plan_.set_sensitivity
                                                   : plan_.set_sensitivity * plan_.set_spring_constant;
    const seeded_noise& noise = world_.noise();
    const std::int64_t run = plan_.number;
    // Noise keys follow the points measured, so a point measured again gets fresh noise.
    const std::int64_t measured = static_cast<std::int64_t>(
        std::count_if(lines_.begin(), lines_.end(), [](const auto& l) { return l.has_value(); }));
    // The factor keeps the keys of different points apart as long as fewer than 1000003 points are
    // measured. Point 2, measured after two others, has key 2000008.
    const std::int64_t key = index * 1000003LL + measured;
    // Offset and slope are drawn once per point, so all its groups share one baseline and the
    // ramps still fit together.
    const double offset_m = plan_.baseline_drift ? 1e-9 * noise.gaussian("spec baseline", {run, key, 0}) : 0.0;
    const double slope = plan_.baseline_drift ? 2e-3 * noise.gaussian("spec baseline", {run, key, 1}) : 0.0;

    const curve_segment* segments[group_count_max] = {&curve.forward, &curve.backward, &curve.forward_pause,
                                                      &curve.backward_pause};
    const double times[group_count_max] = {plan_.forward_time, plan_.backward_time, plan_.forward_pause_time,
                                           plan_.backward_pause_time};
    point_data data;
    for (int g = 0; g < plan_.groups; ++g) {
        const curve_segment& seg = *segments[g];
        // Thermal motion within the sampling bandwidth, from the oscillator's
        // low-frequency spectral density 4 kB T / (k w0 Q).
        const double bandwidth = times[g] > 0.0 ? 0.5 * static_cast<double>(seg.travel.size()) / times[g] : 0.0;
        const double density = c.spring_constant > 0.0 && c.resonance_frequency > 0.0 && c.quality_factor > 0.0
                                   ? 4.0 * boltzmann * room_temperature /
                                         (c.spring_constant * 2.0 * M_PI * c.resonance_frequency * c.quality_factor)
                                   : 0.0;
        const double thermal = std::sqrt(density * bandwidth);
        std::vector<double> deflection(seg.travel.size());
        for (std::size_t i = 0; i < seg.travel.size(); ++i) {
            const auto n = static_cast<std::int64_t>(i);
            const double d = seg.deflection[i] + thermal * noise.gaussian("spec thermal", {run, key, g, n}) + offset_m +
                             slope * seg.travel[i];
            // The true sensitivity turns deflection into detector volts, and per_volt then applies
            // the set calibration. A deflection of 100 nm at a true 50 nm/V is 2 V, which a set 40
            // nm/V reports as 80 nm.
            const double volts =
                d / true_sensitivity + plan_.detector_noise * noise.gaussian("spec detector", {run, key, g, n});
            deflection[i] = volts * per_volt;
        }
        const auto& axes = plan_.axes[static_cast<std::size_t>(g)];
        data[static_cast<std::size_t>(g)][0] = encode(deflection, axes[0]);
        data[static_cast<std::size_t>(g)][1] = encode(seg.travel, axes[1]);
    }
    // The slot is filled only once all groups are ready; on a repeated point this replaces the
    // earlier curve.
    lines_[static_cast<std::size_t>(index)] = std::move(data);
}

// ------------------------------------------------------------ reading lines

std::optional<int> spectroscopy_run::slot(int channel) const {
    if (channel == deflection_channel) return 0;
    if (channel == z_channel) return 1;
    return std::nullopt;
}

const spectroscopy_run::axis* spectroscopy_run::axis_of(int group, int channel) const {
    const auto s = slot(channel);
    if (!s || group < 0 || group >= plan_.groups) return nullptr;
    return &plan_.axes[static_cast<std::size_t>(group)][static_cast<std::size_t>(*s)];
}

// An unknown channel, a group or line out of range and a point not yet measured all give an empty
// vector, not an error.
std::vector<std::int32_t> spectroscopy_run::line(int group, int channel, int line) {
    std::lock_guard lock(mutex_);
    settle_locked();
    const auto s = slot(channel);
    if (!s || group < 0 || group >= plan_.groups || line < 0 || static_cast<std::size_t>(line) >= lines_.size()) {
        return {};
    }
    const auto& point = lines_[static_cast<std::size_t>(line)];
    if (!point) return {};
    return (*point)[static_cast<std::size_t>(group)][static_cast<std::size_t>(*s)];
}

std::vector<double> spectroscopy_run::physical_line(int group, int channel, int line) {
    // line(), line_min() and line_range() each take the lock themselves, so none is held here. A
    // minimum or range set by a client for this line changes the scaling of the result.
    const std::vector<std::int32_t> raw = this->line(group, channel, line);
    const double lo = line_min(group, channel, line);
    const double span = line_range(group, channel, line);
    std::vector<double> values(raw.size());
    kvostd::spectroscopy::data_buffer::raw_to_physical(raw.data(), raw.data() + raw.size(), values.data(),
                                                       {lo, lo + span});
    return values;
}

double spectroscopy_run::min(int group, int channel, int dimension) {
    std::lock_guard lock(mutex_);
    settle_locked();
    const auto it = min_override_.find({group, channel, dimension});
    if (it != min_override_.end()) return it->second;
    const axis* a = axis_of(group, channel);
    // Only dimension 2 carries the signal axis. Other dimensions read as 0 unless a client has set
    // a value.
    return dimension == 2 && a ? a->min : 0.0;
}

double spectroscopy_run::range(int group, int channel, int dimension) {
    std::lock_guard lock(mutex_);
    settle_locked();
    const auto it = range_override_.find({group, channel, dimension});
    if (it != range_override_.end()) return it->second;
    const axis* a = axis_of(group, channel);
    return dimension == 2 && a ? a->range : 0.0;
}

void spectroscopy_run::set_min(int group, int channel, int dimension, double value) {
    std::lock_guard lock(mutex_);
    min_override_[{group, channel, dimension}] = value;
}

void spectroscopy_run::set_range(int group, int channel, int dimension, double value) {
    std::lock_guard lock(mutex_);
    range_override_[{group, channel, dimension}] = value;
}

int spectroscopy_run::line_points(int group, int channel, int line) {
    {
        // The inner block releases the lock before line() is called, as that takes it again. A set
        // count changes only this answer, not the stored samples.
        std::lock_guard lock(mutex_);
        const auto it = line_override_[0].find({group, channel, line});
        if (it != line_override_[0].end()) return it->second.toInt();
    }
    return static_cast<int>(this->line(group, channel, line).size());
}

// Settling is not needed, because the axes are fixed for the whole run. The value is therefore
// also available for a point not measured yet.
double spectroscopy_run::line_min(int group, int channel, int line) {
    std::lock_guard lock(mutex_);
    const auto it = line_override_[1].find({group, channel, line});
    if (it != line_override_[1].end()) return it->second.toDouble();
    const axis* a = axis_of(group, channel);
    return a ? a->min : 0.0;
}

double spectroscopy_run::line_range(int group, int channel, int line) {
    std::lock_guard lock(mutex_);
    const auto it = line_override_[2].find({group, channel, line});
    if (it != line_override_[2].end()) return it->second.toDouble();
    const axis* a = axis_of(group, channel);
    return a ? a->range : 0.0;
}

void spectroscopy_run::set_line_points(int group, int channel, int line, int value) {
    std::lock_guard lock(mutex_);
    line_override_[0][{group, channel, line}] = value;
}

void spectroscopy_run::set_line_min(int group, int channel, int line, double value) {
    std::lock_guard lock(mutex_);
    line_override_[1][{group, channel, line}] = value;
}

void spectroscopy_run::set_line_range(int group, int channel, int line, double value) {
    std::lock_guard lock(mutex_);
    line_override_[2][{group, channel, line}] = value;
}

// ------------------------------------------------------------ the kvd file

void spectroscopy_run::write_file_locked() {
    // The finished points from the first on; a stop drops the one in progress.
    std::size_t finished = 0;
    while (finished < lines_.size() && lines_[finished]) ++finished;

    const char* unit = unit_of_mode(plan_.unit_mode);
    const char* group_names[group_count_max] = {"Forward", "Backward", "Forward pause", "Backward pause"};
    const int points[group_count_max] = {plan_.ramp.forward_points, plan_.ramp.backward_points,
                                         plan_.ramp.forward_pause_points, plan_.ramp.backward_pause_points};
    kvd_content content;
    for (int g = 0; g < plan_.groups; ++g) {
        kvd_group group_data{group_names[g], channel_count, {}};
        // A pause without samples keeps its place as a group without channels, so the numbers of
        // the groups after it do not shift.
        if (points[g] > 0) {
            for (int s = 0; s < 2; ++s) {
                const axis& a = plan_.axes[static_cast<std::size_t>(g)][static_cast<std::size_t>(s)];
                kvd_channel channel{s == 0 ? deflection_channel : z_channel,
                                    s == 0 ? "Deflection" : "Z",
                                    s == 0 ? unit : "m",
                                    a.min,
                                    a.range,
                                    points[g],
                                    {}};
                for (std::size_t line = 0; line < finished; ++line) {
                    channel.lines.push_back((*lines_[line])[static_cast<std::size_t>(g)][static_cast<std::size_t>(s)]);
                }
                group_data.channels.push_back(std::move(channel));
            }
        }
        content.groups.push_back(std::move(group_data));
    }

    // Prefers the snapshot taken at the start, so settings changed during the run do not reach the
    // file. Booleans are written as 1 or 0, doubles with full precision, and other types as whole
    // numbers.
    auto setting_text = [this](const char* name) {
        const QVariant v = plan_.settings.count(QString::fromLatin1(name))
                               ? plan_.settings.at(QString::fromLatin1(name))
                               : spec_setting(name);
        return v.userType() == QMetaType::Double
                   ? number_text(v.toDouble())
                   : number_text(v.userType() == QMetaType::Bool ? int(v.toBool()) : v.toInt());
    };
    auto q = [&](const char* setting, const char* unit_text) { return quantity(setting_text(setting), unit_text); };

    std::vector<kvd_meta_entry> spectroscopy;
    // The grid is set only for runs in map mode, so its presence decides which form is written.
    if (plan_.grid) {
        const spec_map& m = *plan_.grid;
        spectroscopy.push_back(item("SpecMode", "Map"));
        spectroscopy.push_back(item("Map0", number_text(m.x_start) + ";" + number_text(m.x_end) + ";" +
                                                number_text(m.y_start) + ";" + number_text(m.y_end) + ";" +
                                                number_text(m.x_points) + ";" + number_text(m.y_points) + ";" +
                                                number_text(m.rotation) + ";" + number_text(m.point_mode)));
    } else {
        spectroscopy.push_back(item("SpecMode", "Position"));
        spectroscopy.push_back(item("Count", number_text(static_cast<int>(plan_.positions.size()))));
        for (std::size_t i = 0; i < plan_.positions.size(); ++i) {
            const point_xyz& p = plan_.positions[i];
            spectroscopy.push_back(item(("Pos" + std::to_string(i)).c_str(),
                                        number_text(p.x) + ";" + number_text(p.y) + ";" + number_text(p.z)));
        }
    }
    // Each point is measured once: a plain count, read as a whole number.
    spectroscopy.push_back(item("Repetition", "1"));
    // The first text is the name in the file and the argument of q is the `Spec` setting it comes
    // from. The stop values carry the run's deflection unit, since start() reads them in that
    // unit.
    const std::vector<std::pair<const char*, std::string>> parameters{
        {"OutputType", q("ModulatedOutput", "")},
        {"RepetitionMode", q("RepetitionMode", "")},
        {"FwModTime", q("FwdModulationTime", "s")},
        {"BwModTime", q("BwdModulationTime", "s")},
        {"ModRelValue", q("StartOffset", "m")},
        {"FwModDatapoints", q("FwdModDatapoints", "")},
        {"BwModDatapoints", q("BwdModDatapoints", "")},
        {"SyncOutMode", q("SyncOutMode", "")},
        {"FeedbackActive", q("ActiveZController", "")},
        {"AutoChartSettings", quantity("0", "")},
        {"AutoCapture", q("AutoCapture", "")},
        {"SpecEndMode", q("SpecEndMode", "")},
        {"FwModRange", q("FwdModulationRange", "m")},
        {"BwModRange", q("BwdModulationRange", "m")},
        {"XYMoveSpeed", q("XYMoveSpeed", "m/s")},
        {"StartOffset", q("StartOffset", "m")},
        {"StartOffsetMoveSpeed", q("StartOffsetMoveSpeed", "m/s")},
        {"FwModMode", q("FwdModulationMode", "")},
        {"BwModMode", q("BwdModulationMode", "")},
        {"FwModStopValue", q("FwdModulationStopValue", unit)},
        {"BwModStopValue", q("BwdModulationStopValue", unit)},
        {"FwModStopMode", q("FwdModulationStopMode", "")},
        {"BwModStopMode", q("BwdModulationStopMode", "")},
        {"FwPauseTime", q("FwdPauseTime", "s")},
        {"BwPauseTime", q("BwdPauseTime", "s")},
        {"FwPauseDatapoints", q("FwdPauseDatapoints", "")},
        {"BwPauseDatapoints", q("BwdPauseDatapoints", "")},
        {"FwPauseMode", q("FwdPauseMode", "")},
        {"BwPauseMode", q("BwdPauseMode", "")},
        {"AutoRecalibrateProbeInterval", q("AutoRecalibrateProbeInterval", "")},
        {"PressurePulseValue", quantity("0", "Pa")},
        {"PressurePulseDuration", quantity("0", "s")},
        {"PressurePulseRelative", quantity("0", "")},
        {"PressureActionId", quantity("0", "")},
        {"ModulationStopValueBandwidth", q("ModulationStopValueBandwidth", "")},
    };
    for (const auto& [name, value] : parameters) spectroscopy.push_back(item(name, value));

    content.meta_info.push_back(
        group("Cantilever", {item("Prop0", quantity(number_text(plan_.set_spring_constant), "N/m"))}));
    // Goes back to the controller's unit, undoing the division by ten in start(): 50 nm/V is
    // written as 5e-07.
    content.meta_info.push_back(
        group("Inputs", {item("In5", "Deflection,V," + number_text(plan_.set_sensitivity * 10.0) + ",m/V")}));
    content.meta_info.push_back(group("Spectroscopy", std::move(spectroscopy)));

    // The gallery: mask_NNNN.kvd, the index rising per file, never over an existing file.
    const QString app = QStringLiteral("Application");
    const QVariant folder_setting = server_.setting(app, QStringLiteral("GalleryHistoryDirectoryPath"));
    const QVariant mask_setting = server_.setting(app, QStringLiteral("GalleryHistoryFilenameMask"));
    const QVariant index_setting = server_.setting(app, QStringLiteral("GalleryHistoryFilenameIndex"));
    const std::filesystem::path folder(
        (folder_setting.isValid() ? folder_setting.toString() : application_object::default_gallery_folder())
            .toStdString());
    const std::string mask = mask_setting.isValid() ? mask_setting.toString().toStdString() : "spectroscopy";
    int index = index_setting.isValid() ? std::max(0, index_setting.toInt()) : 0;
    std::filesystem::create_directories(folder);
    std::filesystem::path path;
    // Counts up past files that exist. With a stored index of 12 and spectroscopy_0012.kvd
    // present, the file becomes spectroscopy_0013.kvd and 14 is stored. Indices above 9999 simply
    // get more digits.
    for (;; ++index) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d", index);
        path = folder / (mask + "_" + digits + ".kvd");
        if (!std::filesystem::exists(path)) break;
    }
    write_kvd_file(path, content);
    // Index and last file change only after the write has succeeded, so a write that throws leaves
    // both as they were.
    server_.store(app, QStringLiteral("GalleryHistoryFilenameIndex"), index + 1);
    last_file_ = path;
    kvostd::util::log(kvostd::util::log_level::info, "instrument_sim",
                      "Simulated spectroscopy wrote " + path.string() + " (" + std::to_string(finished) + " lines)");
}

}  // namespace kelvora::simulator::instrument
