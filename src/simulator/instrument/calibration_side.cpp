/*
 * Holds the calibration state that several automation objects share, with one mutex around each
 * access. Lists, entries and signals are handed out as copies, so callers never keep a reference
 * into guarded data. Whatever depends on time is worked out on demand from the time passed in: a
 * status from its last trigger, a batch from its stretch start. The mutex is not recursive, so a
 * function run through batch, thermal or deflection must not call back into a locking member.
 */
#include "simulator/instrument/calibration_side.h"

#include <chrono>

#include "simulator/instrument/thermal_noise.h"
#include "simulator/instrument/world.h"

namespace kelvora::simulator::instrument {

std::vector<cantilever_entry> default_cantilever_list() {
    // Silicon beams whose length and width give, by Sader's method in air,
    // the spring constant of a beam of their resonance and quality factor:
    // 0.08, 0.2, 40 and 0.06 N/m. Their nominal spring constants lie a few
    // percent off, as a maker's do; the world's default cantilever is the first.
    // In liquid the thermal tune sees the resonance at 40 % and a quality
    // factor of 2.5, and so does the list.
    auto entry = [](const char* guid, const char* name, double length, double width, double spring_constant,
                    double resonance, double quality, double shape, double half_angle, double tip_radius) {
        // The order is the property numbering that clients index by, so a value cannot move
        // without changing what they read. The two liquid values are derived rather than passed
        // in: at a share of 40 %, 17 kHz in air gives 6.8 kHz.
        const std::array<double, 10> p{length,
                                       width,
                                       spring_constant,
                                       resonance,
                                       quality,
                                       liquid_resonance_share * resonance,
                                       liquid_quality_factor,
                                       shape,
                                       half_angle,
                                       tip_radius};
        return cantilever_entry{QString::fromLatin1(guid), QString::fromLatin1(name), QStringLiteral("Simulated"), p};
    };
    return {
        entry("3f2b6c1e-8d4a-4e57-9a61-0c5d2e7b9f10", "Soft contact beam", 305.3e-6, 40e-6, 0.077, 17e3, 30.0, 1.0,
              18.0, 20e-9),
        entry("7a91d0c4-2b3e-4f68-8c15-6e4f7a2d3b21", "Colloid beam", 423.6e-6, 100e-6, 0.19, 15e3, 30.0, 1.0, 0.0,
              1e-6),
        entry("c4e85f27-1a6b-4d39-b2f0-9d3a8c6e5f32", "Stiff tapping beam", 193.1e-6, 30e-6, 42.0, 300e3, 500.0, 1.0,
              18.0, 8e-9),
        entry("e1d7a3b9-5c2f-4a80-96e4-2f8b1d7c0a43", "Triangular contact beam", 240.4e-6, 40e-6, 0.058, 22e3, 20.0,
              2.0, 20.0, 20e-9),
    };
}

calibration_side::calibration_side() : list_(default_cantilever_list()) {
    // x and y span the scanner's reach; z its range. Other ids are empty until set.
    signals_[0] = {QStringLiteral("X"), QStringLiteral("m"), limits::scanner_xy_reach, 0.0};
    signals_[1] = {QStringLiteral("Y"), QStringLiteral("m"), limits::scanner_xy_reach, 0.0};
    signals_[2] = {QStringLiteral("Z"), QStringLiteral("m"), limits::scanner_z_range, 0.0};
}

std::vector<cantilever_entry> calibration_side::cantilevers() {
    std::lock_guard lock(mutex_);
    return list_;
}

void calibration_side::set_cantilevers(std::vector<cantilever_entry> list) {
    std::lock_guard lock(mutex_);
    list_ = std::move(list);
}

namespace {

// A GUID as compared: lower case, without braces.
QString guid_key(const QString& text) {
    QString key = text.trimmed().toLower();
    if (key.startsWith(QLatin1Char('{')) && key.endsWith(QLatin1Char('}'))) key = key.mid(1, key.size() - 2);
    return key;
}

}  // namespace

// Both sides are normalised, so a replaced list may hold GUIDs with braces or capitals and still
// match. The first match wins; an unknown GUID gives nullopt.
std::optional<cantilever_entry> calibration_side::cantilever(const QString& guid) {
    const QString key = guid_key(guid);
    std::lock_guard lock(mutex_);
    for (const auto& e : list_) {
        if (guid_key(e.guid) == key) return e;
    }
    return std::nullopt;
}

// Brings the batch up to `now`; the caller must hold the lock. It is the only place where a run
// ends, whether by Stop or by finishing, so the state must be settled before it is read.
void calibration_side::settle_batch(time_point now) {
    batch_state& b = batch_;
    if (b.stopping_since && seconds_between(*b.stopping_since, now) >= batch_state::stop_time) {
        b.stopping_since.reset();
        b.working = false;
        b.paused = false;
    }
    // A run of 3 records ends once 3.0 s of work are done: 1.4 s before a pause and 1.6 s after
    // it, however long the pause was. Configuration and records stay, so the batch can be started
    // again.
    if (b.working && !b.paused && !b.stopping_since) {
        const double done = b.done_before_pause + seconds_between(b.stretch_start, now);
        if (done >= b.count * batch_state::record_time) b.working = false;
    }
}

scan_head_faults calibration_side::faults() {
    std::lock_guard lock(mutex_);
    return faults_;
}

void calibration_side::set_faults(const scan_head_faults& f) {
    std::lock_guard lock(mutex_);
    faults_ = f;
}

// A new trigger replaces the old time, so the status turns invalid again until the delay has
// passed. at() throws for any index other than 0 and 1.
void calibration_side::trigger_status(int which, time_point now) {
    std::lock_guard lock(mutex_);
    triggered_.at(static_cast<std::size_t>(which)) = now;
}

// Invalid before the first trigger, and for as long as the planned fault is set, whatever the
// triggers.
bool calibration_side::status_valid(int which, time_point now) {
    std::lock_guard lock(mutex_);
    const auto& t = triggered_.at(static_cast<std::size_t>(which));
    if (!t || faults_.status_never_valid) return false;
    return seconds_between(*t, now) >= status_delay;
}

// The round trip through float drops the digits beyond single precision, about seven significant
// ones. It is applied on writing, so switching the fault changes later writes, not values already
// held.
double calibration_side::stored(double v) const {
    return faults_.single_precision_signals ? static_cast<double>(static_cast<float>(v)) : v;
}

// Uses find rather than operator[], so asking for an unknown id answers an empty signal without
// adding one.
calibration_signal calibration_side::signal(int id) {
    std::lock_guard lock(mutex_);
    const auto it = signals_.find(id);
    return it == signals_.end() ? calibration_signal{} : it->second;
}

// The setters use operator[], so the first write to an unknown id creates the signal with its
// other fields empty or zero.
void calibration_side::set_signal_name(int id, const QString& name) {
    std::lock_guard lock(mutex_);
    signals_[id].name = name;
}

void calibration_side::set_signal_unit(int id, const QString& unit) {
    std::lock_guard lock(mutex_);
    signals_[id].unit = unit;
}

void calibration_side::set_signal_max(int id, double max) {
    std::lock_guard lock(mutex_);
    signals_[id].max = stored(max);
}

void calibration_side::set_signal_offset(int id, double offset) {
    std::lock_guard lock(mutex_);
    signals_[id].offset = stored(offset);
}

}  // namespace kelvora::simulator::instrument
