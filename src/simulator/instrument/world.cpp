/*
 * Keeps the physical state of the simulated instrument and works out every motion from the clock,
 * with no thread that moves anything. A motion is stored as its start, origin, target or speed,
 * and mostly an end time; the helpers that take a time compute where things are at that moment. A
 * typical public call locks the mutex, lets settle fold finished motions into the resting values,
 * and then works with that single clock reading. Interrupting a motion freezes it, which makes its
 * present position the resting one. The stage's z axis can be driven by a stage move or by the
 * approach motor, so starting either one freezes the other.
 */
#include "simulator/instrument/world.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kvostd/mt/time_source.h"

namespace kelvora::simulator::instrument {

namespace {

// The axis is used as an array index afterwards, so callers check it before anything else; 2 is z.
void check_axis(int axis) {
    if (axis < 0 || axis > 2) throw std::out_of_range("stage axis " + std::to_string(axis) + " outside 0..2");
}

// Contact is kept while the z piezo can still follow the surface.
constexpr double contact_follow_range = limits::scanner_z_range / 2.0;

}  // namespace

// An empty clock falls back to the library's time source. The clock is called while the mutex is
// held, so it must not call back into this object.
world::world(std::uint64_t seed, sample specimen, clock_function clock)
    : clock_(clock ? std::move(clock) : clock_function([] { return kvostd::mt::now(); })),
      noise_(seed),
      sample_(std::move(specimen)) {
    // The head cameras: focus drives of 8 mm travel, sharp a little off centre.
    focus_[0] = focus_axis{0.0, 8e-3, 3.0e-3, 4.2e-3};
    focus_[1] = focus_axis{0.0, 8e-3, 5.0e-3, 3.6e-3};
}

// ------------------------------------------------------------------ time

std::array<double, 3> world::stage_position_at(time_point t) const {
    if (!stage_move_.active) return stage_pos_;
    // A time before the start counts as the start, so a position never runs backwards past its
    // origin.
    const double elapsed = std::max(0.0, seconds_between(stage_move_.start, t));
    std::array<double, 3> p{};
    for (int a = 0; a < 3; ++a) {
        const double delta = stage_move_.to[a] - stage_move_.from[a];
        // Every axis runs at the same speed and stops at its own target. At 1 mm/s, after 2 s, an
        // axis with 1 mm to go has arrived while one with 5 mm to go has covered 2 mm, so the path
        // is not a straight line.
        const double done = std::min(std::abs(delta), stage_move_.speed * elapsed);
        p[a] = stage_move_.from[a] + std::copysign(done, delta);
    }
    return p;
}

point_xy world::centre_at(time_point t) const {
    if (!centre_move_.active) return centre_;
    const double total = seconds_between(centre_move_.start, centre_move_.end);
    // Unlike the stage, the centre runs straight: both coordinates cover the same fraction of
    // their way. A move of no length counts as complete, which avoids dividing by zero.
    const double f = total <= 0.0 ? 1.0 : std::clamp(seconds_between(centre_move_.start, t) / total, 0.0, 1.0);
    return {centre_move_.from.x + f * (centre_move_.to.x - centre_move_.from.x),
            centre_move_.from.y + f * (centre_move_.to.y - centre_move_.from.y)};
}

double world::motor_travelled(time_point t) const {
    // Exact at the end: the end time is rounded to the clock's tick.
    if (t >= motor_.end) return motor_.travel;
    return std::min(motor_.travel, motor_.speed * std::max(0.0, seconds_between(motor_.start, t)));
}

double world::head_at(time_point t) const {
    // The motor drives the head only as source 0; otherwise the head rests at its stored height.
    if (!motor_.active || motor_.source != 0) return head_;
    return motor_.from + motor_.direction * motor_travelled(t);
}

double world::stage_z_at(time_point t) const {
    if (motor_.active && motor_.source == 1) {
        // Raising the stage lowers the tip towards the sample.
        return motor_.from - motor_.direction * motor_travelled(t);
    }
    // Read z here and not from stage_position_at alone, which knows nothing of a motor run on this
    // axis.
    return stage_position_at(t)[2];
}

point_xy world::tip_point_at(time_point t) const {
    const auto stage = stage_position_at(t);
    const point_xy c = centre_at(t);
    // The scan centre counts negatively in x and positively in y: stage (5, 5) with centre (1, 1)
    // gives the sample point (4, 6).
    return {stage[0] - c.x, stage[1] + c.y};
}

// May be negative, when the surface under the tip stands higher than the tip. Callers that report
// a gap clamp it themselves.
double world::raw_gap_at(time_point t) const {
    const point_xy p = tip_point_at(t);
    return head_at(t) - stage_z_at(t) - sample_.height_at(p.x, p.y);
}

// Hands back the clock reading it settled with, so the caller computes at the same moment. A
// second reading could find a motion over that is still marked active. The caller holds the mutex.
time_point world::settle_now() {
    const time_point t = clock_();
    settle(t);
    return t;
}

void world::settle(time_point t) {
    if (stage_referencing_ && t >= stage_referenced_at_) {
        stage_referencing_ = false;
        stage_referenced_ = true;
    }
    if (stage_move_.active && t >= stage_move_.end) {
        // Takes the target itself and not an interpolated value, so the stage rests exactly where
        // it was sent.
        stage_pos_ = stage_move_.to;
        stage_reached_ = stage_move_.reaches_target;
        stage_move_.active = false;
    }
    if (centre_move_.active && t >= centre_move_.end) {
        centre_ = centre_move_.to;
        centre_move_.active = false;
    }
    // A paused frame does not run out, however long the pause lasts.
    if (frame_.active && !frame_.paused && t >= frame_.end) frame_.active = false;
    if (motor_.active && t >= motor_.end) {
        if (motor_.source == 0) {
            // The final position has to be read while the motor is still marked active; once the
            // flag is cleared, head_at and stage_z_at return the old resting values.
            head_ = head_at(t);
        } else {
            stage_pos_[2] = stage_z_at(t);
        }
        motor_.active = false;
        motor_status_ = motor_.end_status;
        in_contact_ = motor_.ends_in_contact;
    }
    for (auto it = activities_.begin(); it != activities_.end();) {
        // erase returns the next valid iterator, so entries can be dropped while walking the map.
        it = t >= it->second ? activities_.erase(it) : std::next(it);
    }
}

// ----------------------------------------------------------------- stage

double world::stage_axis_min(int axis) {
    check_axis(axis);
    return limits::stage_axis_min[static_cast<std::size_t>(axis)];
}

double world::stage_axis_range(int axis) {
    check_axis(axis);
    return limits::stage_axis_range[static_cast<std::size_t>(axis)];
}

// Only queues the entry as axis, value and a flag that is 1 for a relative target. Nothing moves
// before stage_commit.
void world::stage_append(int axis, double target, bool relative) {
    check_axis(axis);
    std::lock_guard lock(mutex_);
    pending_.push_back({static_cast<double>(axis), target, relative ? 1.0 : 0.0});
}

void world::stage_clear_transaction() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

// Makes the present position the resting one. A move cut short has not reached its target, and
// stage_last_position_reached then says so.
void world::freeze_stage(time_point t) {
    if (!stage_move_.active) return;
    stage_pos_ = stage_position_at(t);
    stage_move_.active = false;
    stage_reached_ = false;
}

// Turns the queued entries into one move. The queue is left as it is; stage_clear_transaction
// empties it.
void world::stage_commit() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    if (pending_.empty()) return;
    // Refused commits count too, but a commit with nothing queued does not.
    ++stage_moves_;
    if (stage_refuses_) {
        stage_reached_ = false;
        return;
    }
    // A commit breaks off a reference search that is still running, and the stage keeps the
    // referenced state it had before.
    stage_referencing_ = false;
    // A new move starts from where the stage is now, even mid-move.
    freeze_stage(t);
    // The approach motor may be driving the z axis; a stage move takes it over.
    if (motor_.active && motor_.source == 1) freeze_motor(t, approach_status::stopped);
    // Read only after both freezes, since each may have just written the present position into it.
    // Axes without an entry keep this value.
    std::array<double, 3> target = stage_pos_;
    bool clamped = false;
    for (const auto& entry : pending_) {
        const auto axis = static_cast<std::size_t>(entry[0]);
        // Entries apply in order to the target built so far, so two relative entries of 1 mm on
        // one axis move it by 2 mm.
        const double wanted = entry[2] != 0.0 ? target[axis] + entry[1] : entry[1];
        const double lo = limits::stage_axis_min[axis];
        const double hi = lo + limits::stage_axis_range[axis];
        // Jogs send +-1 m: the stage goes to its end of travel, not beyond.
        const double reachable = std::clamp(wanted, lo, hi);
        // One entry cut to the travel, or one that is not a number, marks the whole move as not
        // reaching its target, even if a later entry sets the same axis within range. An entry
        // that is not a number leaves its axis alone.
        clamped = clamped || reachable != wanted || std::isnan(wanted);
        target[axis] = std::isnan(wanted) ? target[axis] : reachable;
    }
    stage_move_.active = true;
    stage_move_.start = t;
    stage_move_.speed = limits::stage_top_speed * stage_speed_percent_ / 100.0;
    stage_move_.from = stage_pos_;
    stage_move_.to = target;
    stage_move_.reaches_target = !clamped;
    double longest = 0.0;
    for (std::size_t a = 0; a < 3; ++a) longest = std::max(longest, std::abs(target[a] - stage_pos_[a]));
    // The axis with the longest way sets the end, as all run at the same speed: 1 mm and 5 mm at 1
    // mm/s end after 5 s.
    stage_move_.end = after(t, longest / stage_move_.speed);
    // Contact is decided at the start of the move from the gap at its end point. The move has to
    // be filled in and active by now, or the gap would be taken at the old position.
    if (in_contact_) in_contact_ = raw_gap_at(stage_move_.end) <= contact_follow_range;
    settle(t);  // a move of zero length is over at once
}

// Halts a stage move or a reference search, but not an approach motor that is driving the z axis.
void world::stage_stop() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    freeze_stage(t);
    stage_referencing_ = false;
}

bool world::stage_moving() {
    std::lock_guard lock(mutex_);
    settle_now();
    // A reference search counts as moving here, though not as a commit in progress.
    return stage_move_.active || stage_referencing_;
}

int world::stage_commits_in_progress() {
    std::lock_guard lock(mutex_);
    settle_now();
    return stage_move_.active ? 1 : 0;
}

point_xyz world::stage_position() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    auto p = stage_position_at(t);
    p[2] = stage_z_at(t);
    return {p[0], p[1], p[2]};
}

bool world::stage_last_position_reached() {
    std::lock_guard lock(mutex_);
    settle_now();
    // False during a move. Afterwards it tells whether the last commit got where it was sent,
    // without being cut to the travel, stopped or refused.
    return !stage_move_.active && stage_reached_;
}

int world::stage_speed_percent() {
    std::lock_guard lock(mutex_);
    return stage_speed_percent_;
}

void world::set_stage_speed_percent(int percent) {
    std::lock_guard lock(mutex_);
    // At least 1 percent, because stage_commit divides by the speed. A move already under way
    // keeps its old speed.
    stage_speed_percent_ = std::clamp(percent, 1, 100);
}

bool world::stage_referenced() {
    std::lock_guard lock(mutex_);
    settle_now();
    return stage_referenced_;
}

void world::stage_reference_search() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    if (stage_refuses_) return;
    // Without a duration the search is over at once and a running move is not disturbed.
    if (stage_reference_duration_ <= 0.0) {
        stage_referenced_ = true;
        return;
    }
    // The axes run to their reference marks and back: the position is the
    // same afterwards.
    freeze_stage(t);
    stage_referencing_ = true;
    stage_referenced_at_ = after(t, stage_reference_duration_);
}

void world::set_stage_reference_duration(double seconds) {
    std::lock_guard lock(mutex_);
    stage_reference_duration_ = seconds;
}

void world::set_stage_axis_zero(int axis) {
    check_axis(axis);
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    auto p = stage_position_at(t);
    p[2] = stage_z_at(t);
    // Only records the offset. The positions that stage_position reports and the targets of later
    // moves do not shift with it.
    stage_zero_[static_cast<std::size_t>(axis)] = p[static_cast<std::size_t>(axis)];
}

double world::stage_axis_zero(int axis) {
    check_axis(axis);
    std::lock_guard lock(mutex_);
    return stage_zero_[static_cast<std::size_t>(axis)];
}

void world::set_stage_refuses_moves(bool refuse) {
    std::lock_guard lock(mutex_);
    // Takes effect on later commits and reference searches; a move under way goes on to its end.
    stage_refuses_ = refuse;
}

std::int64_t world::stage_move_count() {
    std::lock_guard lock(mutex_);
    return stage_moves_;
}

// --------------------------------------------------------------- scanner

void world::scanner_move_centre(double x, double y) {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    // A request during a move starts from where the centre is now, so the centre never jumps.
    const point_xy from = centre_at(t);
    const point_xy to{std::clamp(x, -limits::scanner_xy_reach, limits::scanner_xy_reach),
                      std::clamp(y, -limits::scanner_xy_reach, limits::scanner_xy_reach)};
    centre_ = from;
    centre_move_.active = true;
    centre_move_.start = t;
    centre_move_.from = from;
    centre_move_.to = to;
    centre_move_.end = after(t, std::hypot(to.x - from.x, to.y - from.y) / limits::scanner_centre_speed);
    settle(t);
}

point_xy world::scanner_centre() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    return centre_at(t);
}

bool world::scanner_centre_moving() {
    std::lock_guard lock(mutex_);
    settle_now();
    return centre_move_.active;
}

void world::scanner_start_frame(double seconds_per_line, int lines, bool upward) {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    ++frames_;
    // A new frame replaces a running or paused one completely, including its pause state.
    frame_ = frame_run{};
    frame_.active = true;
    frame_.start = t;
    frame_.seconds_per_line = std::max(0.0, seconds_per_line);
    frame_.lines = std::max(0, lines);
    frame_.upward = upward;
    frame_.end = after(t, frame_.seconds_per_line * frame_.lines);
    // A frame of no lines or no duration is counted but already over when the call returns.
    settle(t);
}

void world::scanner_pause_frame() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    if (!frame_.active || frame_.paused) return;
    frame_.paused = true;
    // The elapsed time is kept so that the current line stands still during the pause; the frame
    // still counts as busy.
    frame_.elapsed_when_paused = seconds_between(frame_.start, t);
}

void world::scanner_stop() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    frame_.active = false;
    if (centre_move_.active) {
        // The present centre must be stored before the flag is cleared, as centre_at reads the
        // move only while it is active.
        centre_ = centre_at(t);
        centre_move_.active = false;
    }
}

bool world::scanner_busy() {
    std::lock_guard lock(mutex_);
    settle_now();
    return centre_move_.active || frame_.active;
}

bool world::scanner_frame_paused() {
    std::lock_guard lock(mutex_);
    settle_now();
    return frame_.active && frame_.paused;
}

int world::scanner_current_line() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    if (!frame_.active || frame_.lines == 0 || frame_.seconds_per_line <= 0.0) return 0;
    const double elapsed = frame_.paused ? frame_.elapsed_when_paused : seconds_between(frame_.start, t);
    const int done = std::clamp(static_cast<int>(elapsed / frame_.seconds_per_line), 0, frame_.lines - 1);
    return frame_.upward ? done : frame_.lines - 1 - done;
}

bool world::scanner_frame_upward() {
    std::lock_guard lock(mutex_);
    return frame_.upward;
}

std::int64_t world::scanner_frame_count() {
    std::lock_guard lock(mutex_);
    return frames_;
}

// ---------------------------------------------------------- approach motor

bool world::laser_ok() const {
    // Power and both spot offsets must all be in range. The caller holds the mutex, which lets
    // motor_start share this test with laser_on_detector.
    return laser_.on && laser_.power > 0.05 && std::abs(laser_.spot_lateral) <= 1.0 &&
           std::abs(laser_.spot_normal) <= 1.0;
}

// Stops the motor where it is and sets the given status; an idle motor keeps its status. The
// position is stored before the flag is cleared, because the helpers need the active run to
// compute it.
void world::freeze_motor(time_point t, int status) {
    if (!motor_.active) return;
    if (motor_.source == 0) {
        head_ = head_at(t);
    } else {
        stage_pos_[2] = stage_z_at(t);
    }
    motor_.active = false;
    motor_status_ = status;
    in_contact_ = false;
}

// Works out the whole run in advance: how far it goes, when it ends, and which status and contact
// state settle will set at that time. A run in progress is frozen first, so even a refused start
// stops the motor.
void world::motor_start(motor_move move, const approach_settings& settings) {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    freeze_motor(t, approach_status::stopped);

    const bool lowers = move == motor_move::approach || move == motor_move::advance;
    // Only moves towards the surface need the signal; withdrawing, homing and retracting work
    // without it.
    if (lowers && !laser_ok()) {
        // Without a signal there is no way to see the surface: refuse at once.
        motor_status_ = approach_status::no_laser_signal;
        return;
    }
    const int source = settings.motor_source == 1 ? 1 : 0;
    if (source == 1) freeze_stage(t);  // the stage's z axis is about to be driven by the approach
    const double from = source == 0 ? head_ : stage_pos_[2];
    // Room to travel in the direction of the move, in gap terms.
    const double room_down =
        source == 0 ? from - limits::head_lowest : limits::stage_axis_min[2] + limits::stage_axis_range[2] - from;
    // For the stage the senses are reversed: at 7 mm on an axis from 0 to 10 mm there are 3 mm
    // left to close the gap and 7 mm to open it.
    const double room_up = source == 0 ? limits::head_highest - from : from - limits::stage_axis_min[2];
    const double gap = raw_gap_at(t);
    // Noted now, because contact is cleared further down when the run starts.
    const bool touching = in_contact_ && gap <= contact_follow_range;

    motor_motion m;
    m.active = true;
    m.move = move;
    m.source = source;
    m.start = t;
    m.from = from;
    // The lower limit keeps the speed above zero, since the duration is the travel divided by it.
    m.speed = limits::approach_top_speed * std::clamp(settings.speed_percent, 0.01, 100.0) / 100.0;
    double travel = 0.0;
    switch (move) {
        case motor_move::approach: {
            // Already on the surface: report success at once, start no run and keep the contact.
            if (touching) {
                motor_status_ = approach_status::approached;
                return;
            }
            const double budget = std::max(0, settings.max_steps) * limits::approach_step;
            const double to_surface = std::max(0.0, gap);
            // The surface is met only if both the step budget and the remaining room reach it.
            // With a gap of 3 mm, a budget of 2 mm and 5 mm of room, the motor travels 2 mm and
            // ends at its limit without contact.
            const bool meets = to_surface <= budget && to_surface <= room_down;
            travel = meets ? to_surface : std::min(budget, room_down);
            m.direction = -1.0;
            m.end_status = meets ? approach_status::approached : approach_status::motor_at_limit;
            m.ends_in_contact = meets;
            motor_status_ = approach_status::approaching;
            break;
        }
        case motor_move::advance: {
            const double to_surface = std::max(0.0, gap);
            // No step budget applies here, so only the end of travel can stop the motor short of
            // the surface.
            const bool meets = to_surface <= room_down;
            travel = meets ? to_surface : room_down;
            m.direction = -1.0;
            m.end_status = meets ? approach_status::approached : approach_status::motor_at_limit;
            m.ends_in_contact = meets;
            motor_status_ = approach_status::jogging;
            break;
        }
        case motor_move::withdraw:
            // A negative step count gives no travel, and the end of travel limits a large one.
            travel = std::min(std::max(0, settings.withdraw_steps) * limits::approach_step, room_up);
            m.direction = 1.0;
            m.end_status = approach_status::withdrawn;
            motor_status_ = approach_status::withdrawing;
            break;
        case motor_move::home: {
            // A reference run, at full speed whatever ApproachSpeed says: the
            // head to its home a short way above the surface under the tip
            // (close enough for a slow approach from there to take a minute
            // or two), the stage's z axis to its lowest.
            m.speed = limits::approach_top_speed;
            // Positive means up. With a home gap of 1 mm and the tip 3 mm above the surface this
            // is -2 mm, so the head goes down by 2 mm; from a gap of 0.2 mm it goes up by 0.8 mm.
            const double to_home = source == 0 ? limits::head_home_gap - gap : room_up;
            m.direction = to_home < 0.0 ? -1.0 : 1.0;
            travel = to_home < 0.0 ? std::min(-to_home, room_down) : std::min(to_home, room_up);
            m.end_status = approach_status::homed;
            motor_status_ = approach_status::homing;
            break;
        }
        case motor_move::retract:
            travel = room_up;
            m.direction = 1.0;
            // Opens the gap as far as the travel allows, at the chosen speed, and ends with the
            // same status as a home run.
            m.end_status = approach_status::homed;
            motor_status_ = approach_status::jogging;
            break;
    }
    // Contact is given up as soon as any run starts; settle sets it again at the end if the run
    // meets the surface.
    in_contact_ = false;
    m.travel = travel;
    m.end = after(t, travel / m.speed);
    motor_ = m;
    // A run of no travel ends here, so the caller sees its end status at once.
    settle(t);
}

void world::motor_stop() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    freeze_motor(t, approach_status::stopped);
}

bool world::motor_moving() {
    std::lock_guard lock(mutex_);
    settle_now();
    return motor_.active;
}

int world::motor_status() {
    std::lock_guard lock(mutex_);
    settle_now();
    return motor_status_;
}

void world::force_motor_status(int status) {
    std::lock_guard lock(mutex_);
    // Settling first matters: a run that has just ended would otherwise overwrite the forced
    // status at the next call. A run still going replaces it when it ends.
    settle_now();
    motor_status_ = status;
}

double world::head_height() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    return head_at(t);
}

void world::place_head_above_surface(double gap) {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    freeze_motor(t, approach_status::withdrawn);
    // Set here as well, because freeze_motor leaves the status alone when the motor was idle.
    motor_status_ = approach_status::withdrawn;
    const point_xy p = tip_point_at(t);
    // The gap formula of raw_gap_at solved for the head, so a following tip_gap gives the
    // requested gap when it is not negative.
    head_ = stage_z_at(t) + sample_.height_at(p.x, p.y) + gap;
    in_contact_ = false;
}

double world::tip_gap() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    const double gap = raw_gap_at(t);
    // In contact the z piezo takes up the difference, so any gap within its reach reads as zero.
    if (in_contact_ && gap <= contact_follow_range) return 0.0;
    return std::max(0.0, gap);
}

bool world::tip_in_contact() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    // The flag alone is not enough: a scan centre move can bring the tip over a spot too low to
    // follow. The flag stays set, so contact shows again once the gap is back in range.
    return in_contact_ && raw_gap_at(t) <= contact_follow_range;
}

double world::tip_force() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    // In contact the force is taken to equal the set point, as if the z controller held it
    // perfectly.
    return in_contact_ && raw_gap_at(t) <= contact_follow_range ? z_setpoint_ : 0.0;
}

// ---------------------------------------------------------- z controller

double world::z_setpoint() {
    std::lock_guard lock(mutex_);
    return z_setpoint_;
}

void world::set_z_setpoint(double newtons) {
    std::lock_guard lock(mutex_);
    z_setpoint_ = newtons;
}

// -------------------------------------------------------------- the tip

point_xy world::tip_sample_point() {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    return tip_point_at(t);
}

double world::surface_height_under_tip() {
    // tip_sample_point takes the mutex itself, so it is not taken here, and the height is looked
    // up after its release.
    const point_xy p = tip_sample_point();
    return sample_.height_at(p.x, p.y);
}

material world::material_under_tip() {
    const point_xy p = tip_sample_point();
    return sample_.material_at(p.x, p.y);
}

// ---------------------------------------------- cantilever, laser, focus

cantilever_properties world::cantilever() {
    std::lock_guard lock(mutex_);
    return cantilever_;
}

void world::set_cantilever(const cantilever_properties& c) {
    std::lock_guard lock(mutex_);
    cantilever_ = c;
}

laser_state world::laser() {
    std::lock_guard lock(mutex_);
    return laser_;
}

void world::set_laser(const laser_state& l) {
    std::lock_guard lock(mutex_);
    laser_ = l;
}

bool world::laser_on_detector() {
    std::lock_guard lock(mutex_);
    return laser_ok();
}

double world::focus_position_at(std::size_t camera, time_point t) const {
    const focus_axis& f = focus_[camera];
    const focus_drive& d = focus_drive_[camera];
    if (d.speed == 0.0) return f.position;
    // A focus drive has no end time and so no part in settle: the position follows from the speed
    // and the time since it was set. The clamp holds it at the end of travel, so 3 mm driven at -1
    // mm/s for 5 s rests at 0.
    const double moved = d.speed * std::max(0.0, seconds_between(d.since, t));
    return std::clamp(f.position + moved, f.lowest, f.highest);
}

focus_axis world::focus(focus_camera camera) {
    std::lock_guard lock(mutex_);
    const auto i = static_cast<std::size_t>(camera);
    focus_axis f = focus_[i];
    // Only the returned copy gets the present position; the stored one stays the origin that the
    // drive counts from.
    f.position = focus_position_at(i, clock_());
    return f;
}

void world::set_focus_position(focus_camera camera, double position) {
    std::lock_guard lock(mutex_);
    const auto i = static_cast<std::size_t>(camera);
    auto& f = focus_[i];
    f.position = std::clamp(position, f.lowest, f.highest);
    // The drive restarts its clock here, or the distance already driven would be added to the new
    // position. Its speed stays, so a running drive goes on from there.
    focus_drive_[i].since = clock_();
}

void world::set_focus_drive(focus_camera camera, double speed) {
    std::lock_guard lock(mutex_);
    const auto i = static_cast<std::size_t>(camera);
    const time_point t = clock_();
    // The way covered at the old speed is stored before the speed changes, or the new speed would
    // count for the past as well. A speed of 0 thus stops the drive where it is.
    focus_[i].position = focus_position_at(i, t);
    focus_drive_[i] = focus_drive{speed, t};
}

double world::detector_noise() {
    std::lock_guard lock(mutex_);
    return detector_noise_;
}

void world::set_detector_noise(double volts) {
    std::lock_guard lock(mutex_);
    detector_noise_ = std::max(0.0, volts);
}

bool world::baseline_drift() {
    std::lock_guard lock(mutex_);
    return baseline_drift_;
}

void world::set_baseline_drift(bool on) {
    std::lock_guard lock(mutex_);
    baseline_drift_ = on;
}

// ------------------------------------------------------------ activities

void world::begin_activity(const std::string& name, double seconds) {
    std::lock_guard lock(mutex_);
    const time_point t = settle_now();
    // Starting an activity that is already running replaces its end time, so the same name never
    // counts twice.
    activities_[name] = after(t, seconds);
}

void world::end_activity(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Ending an activity that is unknown or has already run out does nothing.
    activities_.erase(name);
}

bool world::activity_running(const std::string& name) {
    std::lock_guard lock(mutex_);
    settle_now();
    return activities_.count(name) != 0;
}

bool world::busy() {
    std::lock_guard lock(mutex_);
    settle_now();
    // Stage moves, reference searches and focus drives do not count here; stage_moving covers the
    // first two.
    return motor_.active || centre_move_.active || frame_.active || !activities_.empty();
}

}  // namespace kelvora::simulator::instrument
