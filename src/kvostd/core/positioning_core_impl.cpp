/*
 * Brings the instrument to an x/y target, with the scanner alone where it reaches and otherwise
 * with the motor stage. A request is queued with its number of trials and an evaluator that
 * chooses between the two, then runs as one transaction on the worker. The transaction enters the
 * moving state, zeroes the scanner offset, asks the evaluator, moves, restores the stage speed and
 * ends as idle or failed. Cancelling advances a shared generation counter, which running code
 * compares with the value captured when its request was queued.
 */
#include "kvostd/core/positioning_core_impl.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/core_timing.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

namespace {

using positioning_core_common::actuator_type;
using positioning_core_common::dim;
using point = positioning_core_impl::point;

constexpr const char* positioning_core_logger = "positioning_core_impl";
constexpr std::chrono::milliseconds poll_period{100};
// Pause between two attempts of cancel() to get the command lock, and so also between two stop
// requests to the stage.
constexpr std::chrono::milliseconds cancel_poll_period{20};
// Neither the stage nor the scanner takes this long for any move it can make.
constexpr std::chrono::milliseconds poll_bound{60000};
// The z move before a stage move needs dy above this (the double next
// above 1e-6).
constexpr double z_move_min_dy = 1.0000000000000002e-6;
// Stage speeds in percent: the clearance move in z runs at a fixed 10, the x/y trials start at 40
// and slow down from there.
constexpr unsigned int z_move_speed = 10;
constexpr int first_trial_speed = 40;

void log_positioning_debug(const std::string& message) {
    util::log(util::log_level::debug, positioning_core_logger, message);
}
void log_positioning_error(const std::string& message) {
    util::log(util::log_level::error, positioning_core_logger, message);
}
void log_positioning_failure(std::exception_ptr failure) {
    log_positioning_error("Exception: " + util::exception_report(failure));
}

// An enum class can hold any value of its underlying type, and the dim becomes an axis or signal
// index, so values other than 0 and 1 must be caught before the cast.
bool valid(dim d) {
    return d == dim::x || d == dim::y;
}

// Chooses the scanner when the single target is within reach. It keeps its own copy of the point
// because the test runs later on the worker, when the caller's argument may be gone.
class scanner_evaluator_point final : public positioning_core_impl::evaluator {
public:
    scanner_evaluator_point(positioning_core_impl& impl, const point& target) : impl_(impl), target_(target) {}
    bool in_scan_range() override { return impl_.position_in_scan_range(target_); }

private:
    positioning_core_impl& impl_;
    point target_;
};

// Chooses the scanner only when both corners of the requested area are within reach, although the
// move itself goes to the centre.
class scanner_evaluator_range final : public positioning_core_impl::evaluator {
public:
    scanner_evaluator_range(positioning_core_impl& impl, const point& lower_left, const point& upper_right)
        : impl_(impl), lower_left_(lower_left), upper_right_(upper_right) {}
    bool in_scan_range() override { return impl_.range_in_scan_range(lower_left_, upper_right_); }

private:
    positioning_core_impl& impl_;
    point lower_left_;
    point upper_right_;
};

}  // namespace

// The state machine posts its work to worker_, so worker_ has to be declared, and thus
// constructed, before sm_. Exceptions that escape a posted task go to the logging handler.
positioning_core_impl::positioning_core_impl(stage_core& stage, imaging_core& imaging, scan_head_core& scan_head)
    : stage_(stage),
      imaging_(imaging),
      scan_head_(scan_head),
      worker_("positioning_core_impl_thread", &log_positioning_failure),
      sm_(*this, app_framework::posting_runner(worker_)) {}

positioning_core_impl::~positioning_core_impl() {
    // A running move ends at its next check instead of polling on; the
    // machine and the signal must outlive it.
    cancel();
    worker_.clear_queue(true);
}

// Limits a value to 0 up to twice the actuator's maximum on that axis. With a maximum of 50 the
// limit is 100, so 130 becomes 100, -5 becomes 0 and 70 stays. An unknown actuator or dim throws.
double positioning_core_impl::clamp_range(double value, dim d, actuator_type actuator) {
    double max = 0.0;
    if (actuator == actuator_type::scanner)
        max = scanner_max(d);
    else if (actuator == actuator_type::stage)
        max = stage_max(d);
    else
        throw std::runtime_error("Invalid actuator_type");
    const double limit = 2.0 * max;
    if (value < 0.0) return 0.0;
    if (value > limit) return limit;
    return value;
}

// Returns once the move is queued; the outcome arrives through the state signal. The retry value
// is the total number of stage trials, so 1 means a single attempt and 0 makes any request that
// needs the stage fail.
void positioning_core_impl::move_retry(const point& target, int retry) {
    log_positioning_debug(fmt::format("move_retry() position: {},  retry: {}", target, retry));
    queue(target, retry, std::make_shared<scanner_evaluator_point>(*this, target));
}

// Aims at the middle of the area: corners at x 10 and 30 give 10 + 20 * 0.5 = 20. The corners go
// to the evaluator, so an area whose centre is reachable but whose edge is not is served by the
// stage.
void positioning_core_impl::move_ranged_center(const point& lower_left, const point& upper_right, int retries) {
    const point center{lower_left.x + (upper_right.x - lower_left.x) * 0.5,
                       lower_left.y + (upper_right.y - lower_left.y) * 0.5};
    log_positioning_debug(fmt::format("move_ranged_center() lower_left: {},  upper_right: {}, retries: {}", lower_left,
                                      upper_right, retries));
    log_positioning_debug(fmt::format("move_ranged_center() center: {}", center));
    queue(center, retries, std::make_shared<scanner_evaluator_range>(*this, lower_left, upper_right));
}

void positioning_core_impl::cancel() {
    // Must come before the wait for the lock: a command that takes the lock later then sees the
    // new generation and throws before it touches the stage.
    ++generation_;
    // Waits for a stage command already under way; none starts after this.
    // Such a command polls until the stage stops: stopping the stage ends
    // that poll at once instead of after the whole travel (again after each
    // pause, in case the command had only just begun its move).
    while (!command_mutex_.try_lock()) {
        if (stage_command_running_) {
            try {
                // A failing stop is only logged, so that the loop goes on and still waits for the
                // command to release the lock.
                stage_.stop();
            } catch (...) {
                log_positioning_failure(std::current_exception());
            }
        }
        core_sleep(cancel_poll_period);
    }
    // The lock was needed only to prove that no command is under way; holding it longer would
    // block moves queued after the cancel.
    command_mutex_.unlock();
}

positioning_core_common::state positioning_core_impl::state() const {
    using wrapper = app_framework::state_machine_wrapper<positioning_core_sm>;
    const auto current = sm_.current_state();
    if (current == wrapper::state_index<positioning_core_sm::idle_s>) return positioning_core_common::state::idle;
    if (current == wrapper::state_index<positioning_core_sm::failed_s>) return positioning_core_common::state::failed;
    return positioning_core_common::state::moving;
}

// The sign is dropped here because the stage move negates the value itself; 5 and -5 both give a
// relative z move of -5.
void positioning_core_impl::z_clearance(double value) {
    z_clearance_ = std::abs(value);
}

// Unsigned distance per axis from the stage position, used for the reach tests. The scanner's own
// offset is not part of it.
point positioning_core_impl::distance_from_current_position(const point& target) {
    const double x = stage_.position_x();
    const double y = stage_.position_y();
    const point distance{std::abs(target.x - x), std::abs(target.y - y)};
    log_positioning_debug(fmt::format("distance_from_current_position() current x {} y {}", x, y));
    log_positioning_debug(fmt::format("distance_from_current_position() new x {} y {}", target.x, target.y));
    log_positioning_debug(fmt::format("distance_from_current_position() distance x {} y {}", distance.x, distance.y));
    return distance;
}

// Signed counterpart of the distance, used to steer the scanner: from x 10 to a target at x 7 the
// offset is -3.
point positioning_core_impl::offset_from_current_position(const point& target) {
    const point current{stage_.position_x(), stage_.position_y()};
    const point offset = target - current;
    log_positioning_debug(fmt::format("offset_from_current_position() current: {}", current));
    log_positioning_debug(fmt::format("offset_from_current_position() new: {}", target));
    log_positioning_debug(fmt::format("offset_from_current_position() offset: {}", offset));
    return offset;
}

// The scanner's reach along one axis is the sum of the calibration signal's offset and maximum,
// read from the scan head at each call, so a changed calibration applies to the next test.
double positioning_core_impl::scanner_max(dim d) {
    if (!valid(d)) throw std::runtime_error("scanner_max:: Invalid dim");
    const int id = static_cast<int>(d);
    return scan_head_.calibration_signal_offset(id) + scan_head_.calibration_signal_max(id);
}

// Upper end of the stage's travel: a minimum of -20 with a range of 100 gives 80.
double positioning_core_impl::stage_max(dim d) {
    if (!valid(d)) throw std::runtime_error("stage_max:: Invalid dim");
    const int axis = static_cast<int>(d);
    return stage_.axis_range(axis) + stage_.axis_min(axis);
}

// Both axes must pass, and the comparison is strict: with a reach of 50, a distance of 49.9 is in
// range and exactly 50 goes to the stage.
bool positioning_core_impl::position_in_scan_range(const point& target) {
    const point distance = distance_from_current_position(target);
    const point reach{scanner_max(dim::x), scanner_max(dim::y)};
    const bool in_range = reach.x > distance.x && reach.y > distance.y;
    log_positioning_debug(fmt::format("position_in_scan_range() new_position: {}", target));
    log_positioning_debug(fmt::format("position_in_scan_range() distance: {}", distance));
    log_positioning_debug(fmt::format("position_in_scan_range() reachable area:{}", reach));
    log_positioning_debug(fmt::format("position_in_scan_range() in_scan_range: {}", in_range ? 1 : 0));
    return in_range;
}

// Testing two opposite corners is enough, since on each axis no point between them is farther from
// the current position than the farther corner.
bool positioning_core_impl::range_in_scan_range(const point& lower_left, const point& upper_right) {
    const point dist_lower_left = distance_from_current_position(lower_left);
    const point dist_upper_right = distance_from_current_position(upper_right);
    const point reach{scanner_max(dim::x), scanner_max(dim::y)};
    const bool in_range = reach.x > dist_lower_left.x && reach.y > dist_lower_left.y &&
                          reach.x > dist_upper_right.x && reach.y > dist_upper_right.y;
    log_positioning_debug(
        fmt::format("range_in_scan_range() EVAL: lower_left {} upper_right: {}", lower_left, upper_right));
    log_positioning_debug(fmt::format("range_in_scan_range() EVAL: dist_lower_left {} dist_upper_right: {}",
                                      dist_lower_left, dist_upper_right));
    log_positioning_debug(fmt::format("range_in_scan_range() EVAL: reachable area {}", reach));
    log_positioning_debug(fmt::format("range_in_scan_range() EVAL: in_scan_range {}", in_range ? 1 : 0));
    return in_range;
}

void positioning_core_impl::queue(const point& target, int trials, std::shared_ptr<evaluator> eval) {
    // Captured now and not when the task runs; otherwise a request queued before a cancel would
    // take the new generation and run anyway.
    const std::uint64_t generation = generation_;
    // The shared pointer keeps the evaluator alive until the task has run.
    sm_.post([this, target, trials, eval = std::move(eval), generation] {
        execute_move_transaction(target, trials, *eval, generation);
    });
}

void positioning_core_impl::execute_move_transaction(const point& target, int trials, evaluator& eval,
                                                     std::uint64_t generation) {
    // Queued before a cancel: dropped.
    if (generation != generation_) return;

    bool reached = false;
    try {
        // Inside the try: a state slot that throws must still see the move end.
        sm_.process_event(positioning_core_sm::move_e{});
        emit_state();
        progress_ = app_framework::app_progress::instance().add_item("Executing Move Transaction");
        progress_.start();
        progress_.set_indeterminate();
        reached = run_move(target, trials, eval, generation);
    } catch (const transaction_ended&) {
    } catch (...) {
        // Without this the machine would stay moving and the caller would
        // wait for a final state forever.
        log_positioning_failure(std::current_exception());
    }
    // Still set only if the stage move ended by an exception. The speed goes back before the final
    // event, so the machine does not leave moving while the stage has a temporary speed.
    if (speed_to_restore_) {
        try {
            set_stage_speed(*speed_to_restore_);
        } catch (...) {
            log_positioning_failure(std::current_exception());
        }
        speed_to_restore_.reset();
    }
    if (reached) {
        log_positioning_debug(fmt::format("positioning_core_impl: Stage Move Success: x{}  y:{}", target.x, target.y));
        sm_.process_event(positioning_core_sm::move_done_e{});
    } else {
        sm_.process_event(positioning_core_sm::move_failed_e{});
    }
    progress_.finish();
    emit_state();
}

// The scanner offset is zeroed first, so the stage path runs with a centred scanner and the
// scanner path applies its offset from zero. A cancel or a scanner timeout leaves by exception,
// not by returning false.
bool positioning_core_impl::run_move(const point& target, int trials, evaluator& eval, std::uint64_t generation) {
    move_to_position(point{0.0, 0.0}, generation);
    if (eval.in_scan_range()) {
        log_positioning_debug("positioning_core_impl: Scanner Move");
        move_to_position(offset_from_current_position(target), generation);
        return true;
    }
    log_positioning_debug("positioning_core_impl: Stage Move");
    if (stage_move(target, trials, generation)) return true;
    log_positioning_error("positioning_core_impl: Stage Move Fail");
    return false;
}

// With travel from 0 to 10, an encoder reading of 10.02 becomes 10. When the z axis property is
// false, the reading is returned unchanged.
double positioning_core_impl::within_z_travel(double z) {
    if (!stage_.z_axis().get_value()) return z;
    constexpr int axis_z = 2;
    const double lowest = stage_.axis_min(axis_z);
    return std::clamp(z, lowest, lowest + stage_.axis_range(axis_z));
}

bool positioning_core_impl::stage_move(const point& target, int trials, std::uint64_t generation) {
    const double x = stage_.position_x();
    const double y = stage_.position_y();
    const unsigned int speed_before = stage_.speed_percent().get_value();

    const double dy = std::abs(target.y - y);
    const double dx = std::abs(target.x - x);
    // The clearance move is made only when x is the longer way and y changes too: dx 5 with dy 2
    // qualifies, dx 2 with dy 5 does not.
    if (dy > z_move_min_dy && dx > dy) {
        // Noted before the speed is changed, so that an exception from any following call still
        // leads to the restore at the end of the transaction.
        speed_to_restore_ = speed_before;
        set_stage_speed(z_move_speed);
        goto_stage(point{0.0, 0.0}, -z_clearance_.load(), true, generation);
        set_stage_speed(speed_before);
        speed_to_restore_.reset();
    }

    // Read after the clearance move, so the absolute x/y trials keep the height reported then
    // instead of going back to the earlier one.
    const double z = within_z_travel(stage_.position_z());
    const unsigned int speed_after = stage_.speed_percent().get_value();
    speed_to_restore_ = speed_after;

    // Each further trial is slower by this step: 3 trials give 40 / 3 = 13 and speeds of 40, 27
    // and 14. The division rounds down, so the speed stays above zero; above 40 trials the step is
    // 0. The test for a positive count avoids a division by zero.
    const int step = trials > 0 ? first_trial_speed / trials : 0;
    int speed = first_trial_speed;
    bool reached = false;
    for (int i = 0; i < trials; ++i) {
        log_positioning_debug(
            fmt::format("positioning_core_impl: Stage Move - trial loop: {} position x{} y {}", i, target.x, target.y));
        throw_if_cancelled(generation);
        set_stage_speed(static_cast<unsigned int>(speed));
        goto_stage(target, z, false, generation);
        // Run out, the trial is judged by what the stage reports.
        wait_while([this] { return stage_.is_moving(); }, generation);
        if (stage_.has_last_position_reached()) {
            reached = true;
            break;
        }
        speed -= step;
    }
    set_stage_speed(speed_after);
    speed_to_restore_.reset();
    return reached;
}

// Sets the scanner offset one axis at a time and waits for the imaging core to be idle after each.
// The x sign is inverted and y is not: an offset of (3, 2) is written as -3 and 2. A timeout ends
// the whole transaction as failed.
void positioning_core_impl::move_to_position(const point& offset, std::uint64_t generation) {
    log_positioning_debug(fmt::format("move_to_position() cantilever moving by x:{}  y:{}", offset.x, offset.y));
    const auto wait_for_scanner = [this, generation] {
        if (!wait_while([this] { return !imaging_.idle(); }, generation)) {
            log_positioning_error(
                fmt::format("move_to_position() imaging core not idle after {} ms", poll_bound.count()));
            throw transaction_ended{};
        }
    };
    throw_if_cancelled(generation);
    imaging_.properties().offset_x.set_value(-offset.x, true);
    wait_for_scanner();
    throw_if_cancelled(generation);
    imaging_.properties().offset_y.set_value(offset.y, true);
    wait_for_scanner();
}

void positioning_core_impl::set_stage_speed(unsigned int percent) {
    stage_.speed_percent().set_value(percent, true);
}

void positioning_core_impl::goto_stage(const point& goal_xy, double z, bool relative, std::uint64_t generation) {
    std::lock_guard lock(command_mutex_);
    // Checked with the lock held, which closes the gap between a check and the start of the
    // command in which a cancel could slip through.
    throw_if_cancelled(generation);
    // Clears the flag even when the command throws. Declared after the lock guard, it is destroyed
    // first, so the flag is false again before cancel() can obtain the lock.
    struct running_flag {
        std::atomic<bool>& flag;
        explicit running_flag(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~running_flag() { flag = false; }
    } running(stage_command_running_);
    stage_.goto_position(stage_core::position{goal_xy.x, goal_xy.y, z}, relative);
}

// The condition is tested before the generation and the deadline, so work that finishes during the
// last pause still counts as done, and a cancel takes precedence over a timeout.
bool positioning_core_impl::wait_while(const std::function<bool()>& busy, std::uint64_t generation) {
    const auto deadline = mt::now() + poll_bound;
    while (busy()) {
        throw_if_cancelled(generation);
        if (mt::now() >= deadline) return false;
        core_sleep(poll_period);
    }
    return true;
}

void positioning_core_impl::throw_if_cancelled(std::uint64_t generation) {
    if (generation == generation_) return;
    log_positioning_debug("positioning_core_impl: Move cancelled");
    throw transaction_ended{};
}

// Has to follow the state machine event, because it sends the state read at this moment.
void positioning_core_impl::emit_state() {
    state_signal_.emit(state());
}

}  // namespace kelvora::kvostd::core
