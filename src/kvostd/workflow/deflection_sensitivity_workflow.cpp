/*
 * Runs the controller's deflection sensitivity calibration and keeps its parameters, its result
 * and the sensitivity in use. The public module forwards to the implementation, where start and
 * abort become machine events; actions post sm_start_a and sm_done_a to the worker, and the
 * controller's stopped callback supplies the event between them. Two flags under controller_mutex_
 * settle whether an abort or the controller's start comes first. A finished run only fills in the
 * result: apply_new_deflection_sensitivity makes it current, and a listener then writes it to the
 * scan head. The approach type given to init picks the approach parameters and the way to
 * withdraw.
 */
#include "kvostd/workflow/deflection_sensitivity_workflow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <boost/current_function.hpp>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/approach_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/spectroscopy/deflection_sensitivity_unit.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/stream_text.h"
#include "kvostd/workflow/deflection_sensitivity_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const deflection_sensitivity_impl_logger = "deflection_sensitivity_workflow_impl";
const char* const deflection_sensitivity_module_logger = "deflection_sensitivity_workflow";

// The controller reports a running calibration's curve recording as 2.
constexpr auto deflection_recording_state = controller::deflection_calibration_accessor::calibration_state::state_2;
constexpr std::chrono::milliseconds deflection_state_poll_period{100};

// One withdraw step of the approach motor covers 1.5 um.
constexpr double deflection_withdraw_step_length = 1.5e-6;

// Curve counts the controller accepts.
constexpr std::uint64_t deflection_fewest_curves = 2;
constexpr std::uint64_t deflection_most_curves = 1024;

// The caller passes its own BOOST_CURRENT_FUNCTION, since the macro names the function it stands
// in; used here it would log this helper every time.
void deflection_sensitivity_trace(const char* signature) {
    util::log(util::log_level::info, deflection_sensitivity_module_logger, signature);
}

// Validator for both curve counts: 0 and 1 become 2, 5 stays 5, and 2000 becomes 1024.
std::uint64_t deflection_curve_count_clamp(std::uint64_t count) {
    if (count < deflection_fewest_curves) return deflection_fewest_curves;
    return std::min(count, deflection_most_curves);
}

// Whole steps, truncated toward zero. The count is a 32-bit number on its
// way to the controller: a distance beyond it is cut to that range, and one
// that is not a number gives no steps, rather than an undefined conversion.
std::int32_t deflection_withdraw_steps(double distance) {
    // A distance of 1e-5 m gives 6.67 and so 6 steps; -1e-5 m gives -6.
    const double steps = std::trunc(distance / deflection_withdraw_step_length);
    // Tested before the clamp, which would hand a NaN through to the cast. Both 32-bit limits are
    // exact as doubles, so whatever the clamp returns converts; an infinite distance ends at
    // 2147483647 steps.
    if (std::isnan(steps)) return 0;
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(steps, lowest, highest));
}

// The log shows the mode as its number, through the cast to int.
std::string deflection_mode_text(controller::zcontroller_accessor::force_unit_mode_type mode) {
    return util::stream_text(static_cast<int>(mode));
}

}  // namespace

// ------------------------------------------------------------ implementation

deflection_sensitivity_workflow_impl::deflection_sensitivity_workflow_impl(core::approach_core& approach,
                                                                           core::scan_head_core& scan_head,
                                                                           core::com_core& com, core::stage_core& stage)
    : deflection_calibration_(com.deflection_calibration()),
      controller_(com.controller()),
      zcontroller_(com.zcontroller()),
      approach_core_(approach),
      scan_head_core_(scan_head),
      stage_core_(stage),
      stop_(deflection_sensitivity_impl_logger),
      completion_guard_(std::make_shared<completion_guard>()),
      worker_(std::make_unique<mt::active_thread_object>(
          "deflection_sensitivity_workflow_impl_ato",
          [this](std::exception_ptr failure) { on_worker_exception(std::move(failure)); })),
      sm_(*this, app_framework::posting_runner(*worker_)) {
    // From here until the destructor clears it, the stopped callback can find this object through
    // the guard.
    completion_guard_->owner = this;

    auto& counts = properties_.calibration_parameters_;
    // The validators and the listeners below are in place before read_properties runs, so counts
    // that come from the controller are held to the same limits as counts set later.
    counts.number_of_curves_.set_validator(deflection_curve_count_clamp);
    counts.number_of_curves_used_.set_validator(deflection_curve_count_clamp);
    // The controller evaluates the last curves it recorded: never more than
    // it records.
    connections_.add(counts.number_of_curves_.value_changed().connect([this](std::uint64_t curves) {
        // With 5 curves recorded and 4 used, setting the recorded count to 3 lowers the used count
        // to 3. That triggers the other listener, which finds max(3, 3) and changes nothing, so
        // the two do not chase each other.
        auto& used = properties_.calibration_parameters_.number_of_curves_used_;
        used.set_value(std::min(used.get_value(), curves), true);
    }));
    connections_.add(counts.number_of_curves_used_.value_changed().connect([this](std::uint64_t used) {
        // The opposite direction: with 5 recorded, asking for 8 used raises the recorded count to
        // 8.
        auto& curves = properties_.calibration_parameters_.number_of_curves_;
        curves.set_value(std::max(curves.get_value(), used), true);
    }));
    // This listener is the one path by which a sensitivity reaches the scan head, whoever changes
    // the property.
    connections_.add(properties_.current_deflection_sensitivity_.value_changed().connect(
        [this](double sensitivity) { on_current_deflection_sensitivity_changed(sensitivity); }));

    read_properties();
    restore_defaults();
    update_calibration_quality();
}

// The order matters. The abort goes first, while the worker and the machine still work; then the
// callback is cut off, the polls are ended and the worker is destroyed. The connections go last,
// because a task still running may change properties whose listeners use this object.
deflection_sensitivity_workflow_impl::~deflection_sensitivity_workflow_impl() {
    try {
        // Sent before the guard's mutex is taken: the callback holds that mutex while it enters
        // the machine, and taking the two the other way round here could deadlock.
        sm_.process_event(sm_type::abort_e{});
    } catch (...) {
        util::log(util::log_level::error, deflection_sensitivity_impl_logger, "Exception: " + util::exception_report());
    }
    // Waits for a completion being handled on the poll thread; later ones
    // find nobody.
    {
        std::lock_guard lock(completion_guard_->mutex);
        completion_guard_->owner = nullptr;
    }
    // Must precede the worker's reset: sm_start_a may be polling without a time limit, and only
    // this flag ends that wait if the controller keeps reporting a recording.
    stop_.set();
    worker_.reset();
    // The completion that would have finished a run's item no longer comes here.
    finish_progress();
    connections_.clear();
}

// Accepts type 0, which withdraws by motor steps and so needs a distance, and type 2, which moves
// the stage to its zero position and has no use for one. Other ids throw before the approach
// parameters are updated.
void deflection_sensitivity_workflow_impl::init(const deflection_sensitivity_workflow_common::init_config& config) {
    approach_type_ = config.approach_type;
    if (config.approach_type == 0) {
        properties_.withdraw_distance_enabled_ = true;
    } else if (config.approach_type == 2) {
        properties_.withdraw_distance_enabled_ = false;
    } else {
        const std::string error_msg =
            fmt::format("Not supported approach_type configured enum id: {}", config.approach_type);
        KVO_THROW(std::runtime_error(error_msg.c_str()));
    }
    approach_core_.update_parameters();
}

void deflection_sensitivity_workflow_impl::start() {
    sm_.process_event(sm_type::start_e{});
}

void deflection_sensitivity_workflow_impl::abort() {
    sm_.process_event(sm_type::abort_e{});
}

// Copies the controller's settings into the properties. The approach setpoint is not among them,
// as it belongs to the approach parameters and not to the calibration accessor.
void deflection_sensitivity_workflow_impl::read_properties() {
    auto& current = properties_.current_deflection_sensitivity_;
    current.set_value(spectroscopy::metres_per_volt_deflection_sensitivity(scan_head_core_.current_deflection()), true);
    util::log_debug(
        deflection_sensitivity_impl_logger,
        "read_properties() properties_.current_deflection_sensitivity_ " + util::stream_text(current.get_value()));

    auto& dc = deflection_calibration_;
    auto& parameters = properties_.calibration_parameters_;
    parameters.curve_direction_.set_value(dc.curve_direction(), true);
    parameters.percent_of_curve_used_.set_value(dc.percent_of_curve_used(), true);
    // The used count comes before the recorded count, so the recorded one wins when they disagree:
    // with 8 used and 5 recorded, the first line raises the recorded count to 8 or more, then the
    // second sets it to 5 and its listener cuts the used count to 5.
    parameters.number_of_curves_used_.set_value(dc.number_of_curves_used(), true);
    parameters.number_of_curves_.set_value(dc.number_of_curves(), true);
    parameters.start_offset_.set_value(dc.start_offset(), true);

    auto& forward = properties_.forward_;
    forward.data_points_.set_value(dc.data_points_forward(), true);
    forward.modulation_mode_.set_value(dc.forward_modulation_mode(), true);
    forward.move_speed_.set_value(dc.move_speed_forward(), true);
    forward.range_.set_value(dc.range_forward(), true);
    forward.sampling_rate_.set_value(dc.sampling_rate_forward(), true);
    forward.modulation_stop_value_.set_value(dc.modulation_stop_value_forward(), true);
    forward.time_.set_value(dc.time_forward(), true);

    auto& backward = properties_.backward_;
    backward.data_points_.set_value(dc.data_points_backward(), true);
    backward.modulation_mode_.set_value(dc.backward_modulation_mode(), true);
    backward.move_speed_.set_value(dc.move_speed_backward(), true);
    backward.range_.set_value(dc.range_backward(), true);
    backward.sampling_rate_.set_value(dc.sampling_rate_backward(), true);
    backward.modulation_stop_value_.set_value(dc.modulation_stop_value_backward(), true);
    backward.time_.set_value(dc.time_backward(), true);

    // Until a run delivers its own average, the result shows the sensitivity in use.
    properties_.deflection_sensitivity_result_.average_deflection.set_value(current.get_value(), true);
}

// The defaults below replace the calibration settings just read, so what lasts from the read is
// the current sensitivity and the average copied from it. The controller sees the default settings
// only when the next run calls write_properties.
void deflection_sensitivity_workflow_impl::restore_defaults() {
    read_properties();

    using curve_directions = controller::deflection_calibration_accessor::curve_directions;
    using modulation_mode = controller::deflection_calibration_accessor::modulation_mode;
    auto& parameters = properties_.calibration_parameters_;
    // The pair ends at 5 and 4 from any earlier values. Coming from 10 and 8, for example, the
    // first line also pulls the used count down to 5, and the second sets it to 4.
    parameters.number_of_curves_.set_value(5u, true);
    parameters.number_of_curves_used_.set_value(4u, true);
    parameters.percent_of_curve_used_.set_value(70u, true);
    parameters.start_offset_.set_value(0.0005, true);
    parameters.approach_setpoint_.set_value(0.5, true);
    parameters.curve_direction_.set_value(curve_directions::backwards, true);

    // The backward ramp runs the same length back, without modulation.
    const auto restore_ramp = [](deflection_sensitivity_workflow_common::modulation_parameters& ramp,
                                 modulation_mode mode, double range) {
        // Range, time and speed belong together: 5e-7 covered in 1.0 gives the move speed of 5e-7.
        // The speed stays positive for the backward ramp too; only its range carries the
        // direction.
        ramp.modulation_mode_.set_value(mode, true);
        ramp.range_.set_value(range, true);
        ramp.time_.set_value(1.0, true);
        ramp.data_points_.set_value(2400u, true);
        ramp.move_speed_.set_value(5e-7, true);
        ramp.sampling_rate_.set_value(5e-7, true);
        ramp.modulation_stop_value_.set_value(0.5, true);
    };
    restore_ramp(properties_.forward_, modulation_mode::mode_1, 5e-7);
    restore_ramp(properties_.backward_, modulation_mode::mode_0, -5e-7);

    properties_.deflection_sensitivity_result_.quality.set_value(quality_type::none, true);
}

// Called by sm_start_a just before the controller starts, so edits made to the properties during a
// run wait for the next one. The approach setpoint travels separately, through configure_approach.
void deflection_sensitivity_workflow_impl::write_properties() {
    auto& dc = deflection_calibration_;
    const auto& parameters = properties_.calibration_parameters_;
    dc.curve_direction(parameters.curve_direction_.get_value());
    dc.percent_of_curve_used(parameters.percent_of_curve_used_.get_value());
    dc.number_of_curves_used(parameters.number_of_curves_used_.get_value());
    dc.number_of_curves(parameters.number_of_curves_.get_value());
    dc.start_offset(parameters.start_offset_.get_value());

    const auto& forward = properties_.forward_;
    dc.data_points_forward(forward.data_points_.get_value());
    dc.forward_modulation_mode(forward.modulation_mode_.get_value());
    dc.move_speed_forward(forward.move_speed_.get_value());
    dc.range_forward(forward.range_.get_value());
    dc.sampling_rate_forward(forward.sampling_rate_.get_value());
    dc.modulation_stop_value_forward(forward.modulation_stop_value_.get_value());
    dc.time_forward(forward.time_.get_value());

    const auto& backward = properties_.backward_;
    dc.data_points_backward(backward.data_points_.get_value());
    dc.backward_modulation_mode(backward.modulation_mode_.get_value());
    dc.move_speed_backward(backward.move_speed_.get_value());
    dc.range_backward(backward.range_.get_value());
    dc.sampling_rate_backward(backward.sampling_rate_.get_value());
    dc.modulation_stop_value_backward(backward.modulation_stop_value_.get_value());
    dc.time_backward(backward.time_.get_value());
}

void deflection_sensitivity_workflow_impl::update_calibration_quality() {
    auto& result = properties_.deflection_sensitivity_result_;
    if (!calibrated_) result.quality.set_value(quality_type::none, true);

    // An average of exactly zero stays unusable whatever the deviation. Otherwise the limits are
    // inclusive: 1.0 percent is very_high, 1.5 and 3.0 are high, 3.1 is low, and so is a
    // percentage that is not a number.
    quality_type judgement = quality_type::unusable;
    if (result.average_deflection.get_value() != 0.0) {
        // A percentage that is not a number passes neither test.
        const double percent = result.std_deviation_percent.get_value();
        if (percent <= 1.0)
            judgement = quality_type::very_high;
        else if (percent <= 3.0)
            judgement = quality_type::high;
        else
            judgement = quality_type::low;
    }
    result.quality.set_value(judgement, true);
}

// Makes the last average the current sensitivity; the change listener then writes it to the scan
// head and marks the workflow calibrated. The withdraw that may follow needs both the option and
// an idle machine, so it cannot interfere with a run in progress. An unsupported approach type
// throws only after the value has been applied.
void deflection_sensitivity_workflow_impl::apply_new_deflection_sensitivity() {
    const auto& average = properties_.deflection_sensitivity_result_.average_deflection;
    auto& current = properties_.current_deflection_sensitivity_;
    current.set_value(average.get_value(), true);
    current.set_unit(average.get_unit(), true);
    if (!properties_.withdraw_after_apply_ || state() != state_type::idle) return;

    const std::int32_t type = approach_type_;
    if (type == 2) {
        // Runs on the worker, so the caller does not wait for the stage and a failure ends in the
        // worker's exception handler. The motor withdraw below is called on the caller's own
        // thread, and its exceptions reach the caller.
        sm_.post([this] { move_stage_z_to_zero(); });
        return;
    }
    if (type == 0) {
        core::approach_parameters parameters = approach_core_.parameters();
        // The withdraw runs at speed 1.0 and the earlier speed is written back afterwards. The
        // step count is not restored; configure_approach sets its own before the next run.
        const double approach_speed = parameters.approach_speed;
        parameters.approach_speed = 1.0;
        parameters.withdraw_steps = deflection_withdraw_steps(properties_.withdraw_distance_.get_value());
        approach_core_.parameters(parameters);
        approach_core_.withdraw();
        parameters.approach_speed = approach_speed;
        approach_core_.parameters(parameters);
        return;
    }
    const std::string error_msg = fmt::format("Not supported approach_type configured enum id: {}", type);
    KVO_THROW(std::runtime_error(error_msg.c_str()));
}

// Asked by the wizards from their locked slots and guards: never waits.
deflection_sensitivity_workflow_impl::state_type deflection_sensitivity_workflow_impl::state() const {
    return sm_.current_state_unlocked() == wrapper_type::state_index<sm_type::idle_s> ? state_type::idle : state_type::running;
}

bool deflection_sensitivity_workflow_impl::sm_start_g() const {
    return sm_.current_state() == wrapper_type::state_index<sm_type::idle_s>;
}

void deflection_sensitivity_workflow_impl::sm_start_posted_a() {
    {
        // Both flags are cleared before the task is posted. Cleared inside the task, they would
        // wipe out an abort that arrived while it was still queued, and the controller would start
        // after all.
        std::lock_guard lock(controller_mutex_);
        abort_requested_ = false;
        controller_started_ = false;
    }
    sm_.post([this] { sm_start_a(); });
}

// Handles an abort according to how far the run got. The flag is set and the start is checked
// under one lock, so either sm_start_a sees the request and starts nothing, or this action sees a
// started controller and stops it.
void deflection_sensitivity_workflow_impl::sm_abort_a() {
    on_state_changed_.emit(state());
    bool started = false;
    {
        // Waits for a start of the controller under way; none follows.
        std::lock_guard lock(controller_mutex_);
        abort_requested_ = true;
        started = controller_started_;
    }
    // A run that has not started the controller has moved nothing: its
    // start task sees the abort and leads the machine back to idle.
    if (!started) return;
    // The stop ends the recording, which releases the poll in sm_start_a, and the controller's
    // stopped callback then brings the run to sm_done_a. The withdraw uses the approach
    // parameters, written before the controller was started.
    deflection_calibration_.stop();
    approach_core_.withdraw();
}

// Reading the results and restoring the setpoint mode are left to the worker, because the done
// event comes in on the controller client's poll thread.
void deflection_sensitivity_workflow_impl::sm_done_posted_a() {
    sm_.post([this] { sm_done_a(); });
}

// Only reports the state: recover_from_failed_start has already restored the mode and finished the
// progress item before it sends the event.
void deflection_sensitivity_workflow_impl::sm_start_failed_a() {
    on_state_changed_.emit(state());
}

// An early check that spares the setup work. It does not decide the race, since an abort can still
// come right after it; sm_start_a looks again under the lock around the start.
bool deflection_sensitivity_workflow_impl::run_aborted() {
    std::lock_guard lock(controller_mutex_);
    return abort_requested_;
}

void deflection_sensitivity_workflow_impl::sm_start_a() {
    // These two tell the handler at the end how much to undo: whether a setpoint mode was saved,
    // and whether the controller now owns the end of the run.
    bool setpoint_mode_saved = false;
    bool controller_started = false;
    try {
        // Aborted before this task ran: nothing is touched.
        if (run_aborted()) {
            recover_from_failed_start(false);
            return;
        }
        // Cleared until a sensitivity is written again. A run that completes does not set it by
        // itself; the change listener does once the current sensitivity changes.
        calibrated_ = false;
        start_progress();
        // Before the controller starts, or a calibration that ends quickly could stop with nobody
        // listening and the machine would never get its done event.
        register_completion();
        scan_head_core_.laser_on().set_value(true, true);
        on_state_changed_.emit(state());

        deflection_calibration_.do_comp_dc(false);
        deflection_calibration_.do_approach(true);
        controller_.operating_mode(controller::controller_accessor::operating_mode_type::mode_2);
        // Read before the mode is changed below, and marked as saved only once the read has
        // succeeded. If the read throws, the recovery leaves the mode alone.
        saved_setpoint_force_unit_mode_ = zcontroller_.setpoint_force_unit_mode();
        setpoint_mode_saved = true;
        util::log_debug(deflection_sensitivity_impl_logger, "sm_start_a() current setpoint_force_unit_mode " +
                                                                deflection_mode_text(saved_setpoint_force_unit_mode_));
        zcontroller_.setpoint_force_unit_mode(controller::zcontroller_accessor::force_unit_mode_type::mode_0);

        // Throws for an unsupported approach type. The controller has not started by then, so the
        // handler restores the mode and leads the machine back.
        configure_approach();
        write_properties();
        {
            // Held through the start, so that an abort either comes first
            // and nothing starts, or comes after and stops what started.
            std::lock_guard lock(controller_mutex_);
            if (!abort_requested_) {
                // If this throws, both flags stay false: the recovery below runs, and an abort
                // finds nothing to stop.
                deflection_calibration_.start();
                controller_started = true;
                controller_started_ = true;
            }
        }
        // Outside the small lock: the abort takes it under the machine's.
        if (!controller_started) {
            recover_from_failed_start(setpoint_mode_saved);
            return;
        }

        // No upper bound: an abort ends the recording through the
        // controller's stop, the teardown through the stop flag.
        if (!stop_.poll_until([this] { return deflection_calibration_.state() != deflection_recording_state; },
                              deflection_state_poll_period, "sm_start_a"))
            return;
        // Reached when the recording has ended, which is not yet the end of the run: results are
        // read in sm_done_a, after the stopped callback.
        on_state_changed_.emit(state());
    } catch (...) {
        on_worker_exception(std::current_exception());
        // A started controller completes the run itself, and its
        // completion leads through the done task.
        if (!controller_started) recover_from_failed_start(setpoint_mode_saved);
    }
}

// Starts from the present approach parameters and replaces those the calibration depends on, so
// the others keep their values. Type 0 and type 2 differ in mode, motor source and speeds; the
// withdraw steps and the setpoint are common to both.
void deflection_sensitivity_workflow_impl::configure_approach() {
    core::approach_parameters parameters = approach_core_.parameters();
    const std::int32_t type = approach_type_;
    if (type == 0) {
        parameters.approach_mode = 0;
        parameters.motor_source = 0;
        parameters.max_steps = 65000;
        parameters.approach_speed = 0.1;
    } else if (type == 2) {
        parameters.approach_mode = 1;
        parameters.motor_source = 1;
        parameters.step_by_step_slope = 0.00015;
        parameters.step_by_step_speed = 100.0;
        parameters.approach_speed = 90.0;
    } else {
        const std::string msg = fmt::format("Not supported approach_type: {} configured", type);
        KVO_THROW(std::runtime_error(msg.c_str()));
    }
    parameters.withdraw_steps = 25;
    parameters.setpoint = properties_.calibration_parameters_.approach_setpoint_.get_value();
    approach_core_.parameters(parameters);
}

// Ends a run the controller has completed, whether it finished or was stopped by an abort. Results
// and quality are stored before any signal goes out, so a listener of on_results_ reads the values
// of this run.
void deflection_sensitivity_workflow_impl::sm_done_a() {
    auto& result = properties_.deflection_sensitivity_result_;
    result.average_deflection.set_value(
        spectroscopy::metres_per_volt_deflection_sensitivity(deflection_calibration_.results_avg_def()), true);
    result.std_deviation.set_value(
        spectroscopy::metres_per_volt_deflection_sensitivity(deflection_calibration_.results_std_deviation()), true);
    result.std_deviation_percent.set_value(deflection_calibration_.results_std_deviation_percent(), true);
    // Has to follow the average and the percentage, as it judges the values just stored.
    update_calibration_quality();

    util::log_debug(deflection_sensitivity_impl_logger, "sm_done_a() set setpoint_force_unit_mode to " +
                                                            deflection_mode_text(saved_setpoint_force_unit_mode_));
    // The counterpart of the save in sm_start_a. A run whose controller never started gets its
    // mode back in recover_from_failed_start instead.
    zcontroller_.setpoint_force_unit_mode(saved_setpoint_force_unit_mode_);
    finish_progress();
    on_state_changed_.emit(state());
    on_results_.emit();
}

// Leads a run back when the controller was not started, after an abort or an exception. Each part
// has its own handler, so a failure to restore the mode is logged and the machine still gets its
// event; without that event it would not leave the run and no further start would be accepted.
void deflection_sensitivity_workflow_impl::recover_from_failed_start(bool setpoint_mode_saved) {
    try {
        // False when the run ended before its mode was read. The saved field may then still hold
        // the mode of an earlier run, which must not be written.
        if (setpoint_mode_saved) {
            util::log_debug(deflection_sensitivity_impl_logger,
                            "sm_start_a() set setpoint_force_unit_mode back to " +
                                deflection_mode_text(saved_setpoint_force_unit_mode_));
            zcontroller_.setpoint_force_unit_mode(saved_setpoint_force_unit_mode_);
        }
    } catch (...) {
        util::log(util::log_level::error, deflection_sensitivity_impl_logger, "Exception: " + util::exception_report());
    }
    finish_progress();
    try {
        sm_.process_event(sm_type::start_failed_e{});
    } catch (...) {
        util::log(util::log_level::error, deflection_sensitivity_impl_logger, "Exception: " + util::exception_report());
    }
}

// Raises the stage to its zero height at full speed while x and y keep their present position. The
// speed setting is shared with the stage's other users, so it is put back on both ways out; an
// exception is passed on to the worker's handler.
void deflection_sensitivity_workflow_impl::move_stage_z_to_zero() {
    auto& speed = stage_core_.speed_percent();
    const unsigned int previous_speed = speed.get_value();
    speed.set_value(100u, true);
    try {
        stage_core_.goto_position(
            {stage_core_.position_x(), stage_core_.position_y(), stage_core_.current_zero_position_z()}, false);
    } catch (...) {
        speed.set_value(previous_speed, true);
        throw;
    }
    speed.set_value(previous_speed, true);
}

void deflection_sensitivity_workflow_impl::register_completion() {
    // The connection is made once and serves later runs too. A second one would send two done
    // events for each calibration.
    if (completion_registered_) return;
    // The accessor keeps the callback for its own life, which may be longer
    // than this workflow's.
    deflection_calibration_.connect_stopped([weak = std::weak_ptr<completion_guard>(completion_guard_)] {
        const std::shared_ptr<completion_guard> guard = weak.lock();
        if (!guard) return;
        // Held during the whole call into the owner, so the destructor cannot go on while a
        // completion is being handled. An owner that is already gone is seen as null and the
        // completion is dropped.
        std::lock_guard lock(guard->mutex);
        if (guard->owner) guard->owner->on_calibration_finished();
    });
    // Set only after connecting has succeeded, so that a failed attempt is repeated at the next
    // start.
    completion_registered_ = true;
}

void deflection_sensitivity_workflow_impl::on_calibration_finished() {
    // On the poll thread: nothing may escape into the controller client.
    try {
        sm_.process_event(sm_type::done_e{});
    } catch (...) {
        util::log(util::log_level::error, deflection_sensitivity_impl_logger, "Exception: " + util::exception_report());
    }
    // Closes the item even if the event failed and no done task will follow. When sm_done_a has
    // been there first, or comes later, one of the two finds an empty handle.
    finish_progress();
}

// Runs inside the set_value that changed the property, on that caller's thread. The value is
// converted to the controller's form and written first; if that throws, the workflow is not marked
// calibrated. The flag is set before the signal, so listeners already read true.
void deflection_sensitivity_workflow_impl::on_current_deflection_sensitivity_changed(double sensitivity) {
    util::log(util::log_level::info, deflection_sensitivity_impl_logger,
              "current_deflection_sensitivity_ changed: " + util::stream_text(sensitivity));
    scan_head_core_.current_deflection(spectroscopy::controller_deflection_sensitivity(sensitivity));
    calibrated_ = true;
    on_calibrated_changed_.emit();
}

// Serves as the worker's handler for failed tasks and is called by sm_start_a for its own
// exceptions. It only logs; bringing the machine back is up to the caller.
void deflection_sensitivity_workflow_impl::on_worker_exception(std::exception_ptr failure) {
    util::log(util::log_level::error, deflection_sensitivity_impl_logger,
              "Exception: " + util::exception_report(std::move(failure)));
}

void deflection_sensitivity_workflow_impl::start_progress() {
    app_framework::app_progress_handle item =
        app_framework::app_progress::instance().add_item("Deflection Sensitivity Calibration");
    item.set_step_count(200);
    item.set_expected_duration(90);
    item.start();
    app_framework::app_progress_handle previous;
    {
        // Only the swap happens under the lock. The old item is finished outside it, so no call
        // into the progress display is made while another thread waits for the handle.
        std::lock_guard lock(progress_mutex_);
        previous = std::exchange(progress_, std::move(item));
    }
    // Left over only by a run that never completed.
    previous.finish();
}

void deflection_sensitivity_workflow_impl::finish_progress() {
    app_framework::app_progress_handle item;
    {
        std::lock_guard lock(progress_mutex_);
        // Taking the handle out makes repeated calls harmless: the completion, the done task, the
        // recovery and the destructor may each call this, and only the first gets the item.
        item = std::exchange(progress_, app_framework::app_progress_handle());
    }
    item.finish();
}

// ------------------------------------------------------------ public module

deflection_sensitivity_workflow::deflection_sensitivity_workflow(core::approach_core& approach,
                                                                 core::scan_head_core& scan_head, core::com_core& com,
                                                                 core::stage_core& stage)
    : workflow_module_base("deflection_sensitivity_workflow"),
      impl_(std::make_unique<deflection_sensitivity_workflow_impl>(approach, scan_head, com, stage)),
      signals_{signal_ref<void()>(impl_->on_calibrated_changed_), signal_ref<void()>(impl_->on_results_),
               signal_ref<void(deflection_sensitivity_workflow_common::state)>(impl_->on_state_changed_)} {}

deflection_sensitivity_workflow::~deflection_sensitivity_workflow() {
    deflection_sensitivity_trace(BOOST_CURRENT_FUNCTION);
    // The abort comes while the implementation still exists. An exception leaving a destructor
    // would end the program, so it is logged here.
    try {
        abort();
    } catch (...) {
        util::log(util::log_level::error, deflection_sensitivity_module_logger,
                  "Exception: " + util::exception_report());
    }
}

void deflection_sensitivity_workflow::init(const deflection_sensitivity_workflow_common::init_config& config) {
    impl_->init(config);
}

std::int32_t deflection_sensitivity_workflow::approach_type() const {
    return impl_->approach_type_;
}

void deflection_sensitivity_workflow::start() {
    deflection_sensitivity_trace(BOOST_CURRENT_FUNCTION);
    impl_->start();
}

// Sends the event and returns without waiting for the run to end; the state signal tells when it
// has moved on.
void deflection_sensitivity_workflow::abort() {
    deflection_sensitivity_trace(BOOST_CURRENT_FUNCTION);
    impl_->abort();
}

void deflection_sensitivity_workflow::apply_new_deflection_sensitivity() {
    impl_->apply_new_deflection_sensitivity();
}

void deflection_sensitivity_workflow::restore_defaults() {
    impl_->restore_defaults();
}

deflection_sensitivity_workflow_common::state deflection_sensitivity_workflow::state() const {
    deflection_sensitivity_trace(BOOST_CURRENT_FUNCTION);
    return impl_->state();
}

bool deflection_sensitivity_workflow::idle() const {
    deflection_sensitivity_trace(BOOST_CURRENT_FUNCTION);
    // Goes through the public state(), so one call leaves two trace lines in the log.
    return state() == deflection_sensitivity_workflow_common::state::idle;
}

// True once a changed sensitivity has been written to the scan head, false again from the start of
// the next run. It says nothing about whether a run is active.
bool deflection_sensitivity_workflow::calibrated() const {
    return impl_->calibrated_;
}

// The caller edits the live properties. Calibration settings reach the controller with the next
// run, but a change of the current sensitivity is written to the scan head at once.
deflection_sensitivity_workflow_common::properties& deflection_sensitivity_workflow::properties() {
    return impl_->properties_;
}

deflection_sensitivity_workflow::signals& deflection_sensitivity_workflow::signals_pi() {
    return signals_;
}

}  // namespace kelvora::kvostd::workflow
