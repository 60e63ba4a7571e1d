// The normal path of an automated spectroscopy run: the set-point test, and
// per grid the stage move, the approach, the approach test, the grid's force
// spectroscopy and the withdraw; then the end of a complete run. Each body
// runs as a task on the workflow's worker; the slots it connects run on the
// threads of the cores and checks that call them and feed the outcome back
// into the machine.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/stream_text.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"
#include "kvostd/workflow/sanity_check_approached_workflow.h"
#include "kvostd/workflow/sanity_check_setpoint_workflow.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const run_logger = "automated_spec_workflow_impl";

using run_sm = automated_spec_workflow_sm;
using run_reason = core::approach_core_common::reason;
using run_position_state = core::positioning_core_common::state;

// The controller's output selection and idle DAC1 modes the run uses.
constexpr std::int32_t output_z = 0;
constexpr std::int32_t output_dac1 = 1;
constexpr std::int32_t dac1_idle_mode_for_approach = 3;
constexpr std::int32_t dac1_idle_mode_for_spectroscopy = 1;
constexpr std::int32_t modulation_output_dac1 = 2;
constexpr std::int32_t approach_test_points = 512;
constexpr int grid_move_trials = 3;
constexpr std::int32_t no_laser_signal_retries = 4;

// Counts every retry after "No laser signal" in the life of the process: a
// tip that keeps losing the laser should not be driven into the sample
// again and again, run after run.
std::atomic<std::int32_t> approach_retry_count{0};

const std::string& approach_failure_text(run_reason reason) {
    static const std::map<run_reason, std::string> texts = {
        {run_reason::aborted, "Aborted. Stage at limit?"},
        {run_reason::no_laser_signal, "No laser signal"},
        {run_reason::motor_in_maximum_position, "Approach motor in maximum position"},
        {run_reason::calibration_failed, "Calibration failed"},
    };
    return tolvo::crt::map_at(texts, reason);
}

bool is_approach_failure(run_reason reason) {
    return reason == run_reason::aborted || reason == run_reason::no_laser_signal ||
           reason == run_reason::motor_in_maximum_position || reason == run_reason::calibration_failed;
}

// Numbers in log lines as a stream writes them (six significant digits).
std::string run_number_text(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// A ramp's time is computed in double: zero speed or zero length, which the
// settings allow, give an infinite or undefined time, and so a rate that no
// integer holds. Such a bandwidth is sent as 0 instead of an undefined
// conversion.
std::int32_t run_bandwidth_of(double sampling_rate) {
    const double half = sampling_rate * 0.5;
    if (!std::isfinite(half) || half >= static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0 ||
        half <= static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 1.0)
        return 0;
    return static_cast<std::int32_t>(half);
}

std::int32_t run_step_count_of(std::uint64_t steps) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(steps, std::numeric_limits<std::int32_t>::max()));
}

// The settings both the approach test and the grid's spectroscopy send.
void run_common_settings(core::spec_parameters& block, std::int32_t modulation_output) {
    block.module_level = 1;
    block.active_z_controller = false;
    block.modulated_output = static_cast<spectroscopy::configuration::modulation_output>(modulation_output);
    block.repetition_mode = 0;
    block.enable_relative = true;
    block.auto_recalibrate_probe_interval = 1;
    block.start_offset = 0.0;
}

// One ramp from a grid's settings. The backward ramp's length is negative,
// so its time is the negated quotient.
void run_segment_settings(core::spec_parameters::segment& segment, const spectroscopy::spec_ramp& ramp,
                          const spectroscopy::spec_pause& pause, double time_sign, std::int32_t points) {
    segment.modulation_time = time_sign * ramp.ramp_length / ramp.ramp_speed;
    segment.modulation_range = ramp.ramp_length;
    segment.modulation_stop_value = ramp.maximum_force;
    segment.mod_datapoints = points;
    segment.modulation_stop_mode = 1;
    segment.pause.time = pause.pause_time;
    segment.pause.datapoints = static_cast<std::int32_t>(pause.pause_data_points);
    segment.pause.mode = static_cast<spectroscopy::configuration::pause::mode>(pause.pause_mode);
}

void run_sampling_rate(core::spec_parameters::segment& segment, std::uint32_t datapoints) {
    segment.sampling_rate = (static_cast<double>(datapoints) - 1.0) / segment.modulation_time;
}

}  // namespace

void automated_spec_workflow_impl::bind_run_bodies() {
    machine_.setpoint_test_a = [this] { sm_setpoint_test_a(); };
    machine_.move_to_point_a = [this] { sm_move_to_point_a(); };
    machine_.approach_a = [this] { sm_approach_a(); };
    machine_.approached_test_a = [this] { sm_approached_test_a(); };
    machine_.spec_a = [this] { sm_spec_a(); };
    machine_.withdraw_a = [this] { sm_withdraw_a(); };
    machine_.automated_spec_done_a = [this] { sm_automated_spec_done_a(); };
    machine_.cleanup_a = [this] { sm_cleanup_a(); };
}

std::shared_ptr<spectroscopy::spectroscopy_measurement_info> automated_spec_workflow_impl::current_grid_record()
    const {
    const auto list = grid_list_snapshot();
    if (!list) KVO_THROW(std::out_of_range(tolvo::crt::vector_subscript_text));
    return tolvo::crt::vector_at(*list, current_grid());
}

void automated_spec_workflow_impl::report_unsupported_approach_type(std::int32_t type) {
    try {
        KVO_THROW(std::runtime_error(fmt::format("Not supported approach_type: {} configured", type)));
    } catch (...) {
        signals_.on_error.emit(std::current_exception());
    }
}

void automated_spec_workflow_impl::sm_setpoint_test_a() {
    emit_state();
    zcontroller_core_.z_feedback_output(output_z);
    if (current_grid_record()->modulation_output == modulation_output_dac1)
        controller_core_.idle_dac1_mode(dac1_idle_mode_for_approach);

    const auto run = run_.load();
    auto check = sanity_check_setpoint_workflow_.signals_pi();
    setpoint_done_connection_ = check.on_done.connect([this, run] {
        in_run_state<run_sm::approach_sp_test_s>(run, [this] { process(run_sm::approach_sp_test_done_e{}); });
    });
    setpoint_failed_connection_ = check.on_failed.connect([this, run] {
        in_run_state<run_sm::approach_sp_test_s>(run, [this] { process(run_sm::approach_sp_test_failed_e{}); });
    });
    sanity_check_setpoint_workflow_.start(properties_.approach_setpoint_.get_value());
}

void automated_spec_workflow_impl::sm_move_to_point_a() {
    // An abort that came before this task has stopped the stage already.
    const auto run = run_.load();
    if (!in_run_state<run_sm::move_to_point_s>(run, [] {})) return;
    emit_state();
    const auto grid = current_grid_record();
    const auto placement = spectroscopy::get_grid_placement(grid);
    const double x0 = grid->image_position ? grid->image_position->center_x_on_stage : 0.0;
    const double y0 = grid->image_position ? grid->image_position->center_y_on_stage : 0.0;
    const core::positioning_core::point lower_left{x0 - std::abs(placement.start.x), y0 - std::abs(placement.start.y)};
    const core::positioning_core::point upper_right{placement.end.x + x0, placement.end.y + y0};

    util::log(util::log_level::debug, run_logger,
              "Move to next map - lower_left:  " + run_number_text(lower_left.x) + ", " +
                  run_number_text(lower_left.y) + " grid.end_ " + run_number_text(placement.end.x) + ", " +
                  run_number_text(placement.end.y));
    util::log(util::log_level::debug, run_logger,
              "Move to next map - upper_right: " + run_number_text(upper_right.x) + ", " +
                  run_number_text(upper_right.y) + " grid.start_ " + run_number_text(placement.start.x) + ", " +
                  run_number_text(placement.start.y));

    // The slot finds the grid by the index current when it fires, and
    // leaves through its own handle: the holder belongs to the worker. The
    // move's result counts only while its run still moves: an abort must
    // neither see a grid skipped nor hear of a position not reached.
    positioning_state_connection_ = positioning_core_.signals_pi().connect_extended(
        [this, run](tolvo::sigslot_connection& own, run_position_state state) {
            if (state == run_position_state::idle) {
                own.disconnect();
                in_run_state<run_sm::move_to_point_s>(run, [this] { process(run_sm::move_to_point_done_e{}); });
            } else if (state == run_position_state::failed) {
                own.disconnect();
                in_run_state<run_sm::move_to_point_s>(run, [this] {
                    const auto index = current_grid();
                    const auto list = grid_list_snapshot();
                    if (list && index < list->size()) (*list)[index]->status = 3;
                    note_unmeasured_grid(index, "stage position not reached");
                    signals_.on_grid_skipped.emit(index);
                    app_framework::send_message(
                        app_framework::app_messages::instance(),
                        app_framework::message_base<0>{
                            "Stage position not reached. Skipping grid " + std::to_string(index + 1), {}});
                    process(run_sm::move_to_point_failed_e{});
                });
            }
        });
    positioning_core_.move_ranged_center(lower_left, upper_right, grid_move_trials);
}

void automated_spec_workflow_impl::sm_approach_a() {
    // An abort that came before this task: the tip stays where it is.
    const auto run = run_.load();
    if (!in_run_state<run_sm::approach_s>(run, [] {})) return;
    emit_state();
    auto block = approach_core_.parameters();
    const auto type = stored_configuration().approach_type;
    if (type == 0) {
        block.approach_mode = 0;
        block.motor_source = 0;
        block.max_steps = 65000;
        block.approach_speed = 0.1;
    } else if (type == 2) {
        block.approach_mode = 1;
        block.motor_source = 1;
        block.step_by_step_slope = 1.5e-4;
        block.step_by_step_speed = 100.0;
        block.approach_speed = 100.0;
    } else {
        report_unsupported_approach_type(type);
    }
    block.setpoint = properties_.approach_setpoint_.get_value();
    approach_core_.parameters(block);

    zcontroller_core_.z_feedback_output(output_z);
    if (current_grid_record()->modulation_output == modulation_output_dac1)
        controller_core_.idle_dac1_mode(dac1_idle_mode_for_approach);

    approach_done_connection_ = approach_core_.signals_pi().approach_done.connect(
        [this, run](run_reason reason) { on_approach_done(run, reason); });

    auto item = app_framework::app_progress::instance().add_item("Approaching towards Sample");
    item.start();
    item.set_indeterminate();
    progress(item);
    approach_core_.approach();
}

void automated_spec_workflow_impl::on_approach_done(std::uint64_t run, run_reason reason) {
    // A report that comes after the run has left the approach (an abort, a
    // late signal of the core) must neither start the motor again nor
    // abort whatever runs now.
    in_run_state<run_sm::approach_s>(run, [&] {
        progress().finish();
        if (reason == run_reason::approach_done) {
            process(run_sm::approach_done_e{});
            return;
        }
        if (!is_approach_failure(reason)) return;

        const auto& text = approach_failure_text(reason);
        util::log(util::log_level::warning, run_logger,
                  fmt::format("approach ERROR try {} done signal reason {} : {}", approach_retry_count.load(),
                              static_cast<std::int32_t>(reason), text));
        if (reason == run_reason::no_laser_signal && approach_retry_count.load() < no_laser_signal_retries) {
            ++approach_retry_count;
            util::log(util::log_level::warning, run_logger, "approach retry");
            // Under the machine's lock, as an abort stops the motor: the
            // retry comes before an abort or not at all.
            approach_core_.approach();
            return;
        }
        app_framework::send_message(app_framework::app_messages::instance(),
                                    app_framework::message_base<0>{"Aborted - couldn't approach due to: " + text, {}});
        process(run_sm::abort_e{});
    });
}

void automated_spec_workflow_impl::sm_approached_test_a() {
    emit_state();
    zcontroller_core_.z_feedback_output(output_z);
    const auto grid = current_grid_record();
    if (grid->modulation_output == modulation_output_dac1) controller_core_.idle_dac1_mode(dac1_idle_mode_for_approach);

    // Slots left by a test that an abort ended must not answer this one.
    run_connections_.clear();
    const auto run = run_.load();
    auto check = sanity_check_approached_workflow_.signals_pi();
    run_connections_.add(check.on_done.connect([this, run] {
        run_connections_.clear();
        in_run_state<run_sm::approach_test_s>(run, [this] { process(run_sm::approach_test_done_e{}); });
    }));
    run_connections_.add(check.on_failed.connect([this, run] {
        run_connections_.clear();
        in_run_state<run_sm::approach_test_s>(run, [this] { process(run_sm::approach_test_failed_e{}); });
    }));

    auto block = spec_core_.parameters();
    util::log(util::log_level::debug, run_logger,
              fmt::format("approach_test_configuration() map.forward_.ramp_length_: {}  map.forward_.ramp_speed_: {}  "
                          "map.backward_.ramp_length_: {} map.backward_.ramp_speed_: {} ",
                          grid->forward_ramp.ramp_length, grid->forward_ramp.ramp_speed,
                          grid->backward_ramp.ramp_length, grid->backward_ramp.ramp_speed));
    run_common_settings(block, 0);
    run_segment_settings(block.forward, grid->forward_ramp, grid->forward_pause, 1.0, approach_test_points);
    block.forward.modulation_mode = 1;
    // The backward modulation mode stays as the controller has it.
    run_segment_settings(block.backward, grid->backward_ramp, grid->backward_pause, -1.0, approach_test_points);
    sanity_check_approached_workflow_.start(block, sanity_check_setpoint_workflow_.deflection_noise());
}

void automated_spec_workflow_impl::sm_spec_a() {
    emit_state();
    const auto grid = current_grid_record();
    const auto placement = spectroscopy::get_grid_placement(grid);
    const std::uint64_t points =
        static_cast<std::uint64_t>(placement.x_point_count) * static_cast<std::uint64_t>(placement.y_point_count);

    data_set_.resize(points);
    auto item = app_framework::app_progress::instance().add_item("Spectroscopy Measurement");
    item.set_step_count(run_step_count_of(points));
    item.start();
    item.step();
    item.set_message("Grid [" + std::to_string(current_grid() + 1) + "/" + std::to_string(grid_count()) + "]");
    progress(item);

    auto block = spec_core_.parameters();
    run_common_settings(block, grid->modulation_output);
    run_segment_settings(block.forward, grid->forward_ramp, grid->forward_pause, 1.0,
                         static_cast<std::int32_t>(grid->forward_ramp.datapoints));
    run_sampling_rate(block.forward, grid->forward_ramp.datapoints);
    block.forward.modulation_mode = 1;
    block.modulation_stop_value_bandwidth = run_bandwidth_of(block.forward.sampling_rate);
    run_segment_settings(block.backward, grid->backward_ramp, grid->backward_pause, -1.0,
                         static_cast<std::int32_t>(grid->backward_ramp.datapoints));
    run_sampling_rate(block.backward, grid->backward_ramp.datapoints);
    spec_core_.parameters(block);

    // Without a working external axis the grid is still measured with the
    // scanner's own.
    try {
        external_z_axis_.apply();
    } catch (...) {
        util::log(util::log_level::error, run_logger, "Exception: " + util::exception_report());
    }

    if (grid->modulation_output == 0) {
        zcontroller_core_.z_feedback_output(output_z);
    } else if (grid->modulation_output == modulation_output_dac1) {
        zcontroller_core_.z_feedback_output(output_dac1);
        controller_core_.idle_dac1_mode(dac1_idle_mode_for_spectroscopy);
    }

    use_run_calibration();

    const auto run = run_.load();
    spec_state_connection_ = spec_core_.signals_pi().state_changed.target().connect_extended(
        [this](tolvo::sigslot_connection& own, core::spec_core_common::state state) {
            if (state != core::spec_core_common::state::idle) return;
            own.disconnect();
            progress().finish();
            data_set_.set_loading(false);
            const auto index = current_grid();
            const auto list = grid_list_snapshot();
            if (list && index < list->size()) (*list)[index]->status = 2;
            signals_.on_grid_done.emit(index);
            signals_.on_spec_map_list_changed.emit();
            process(run_sm::spec_done_e{});
        });
    spec_lines_connection_ = spec_core_.signals_pi().lines_acquired.target().connect_extended(
        [this, points](tolvo::sigslot_connection& own, std::uint64_t line,
                       const core::spec_core_common::acquired_line& segments) {
            on_lines_acquired(own, points, line, segments);
        });

    spec_core_.spec_map(grid);
    spec_core_.auto_capture(true);
    if (spec_core_.start()) return;
    // Refused (the controller not idle in time, no map): no report of this
    // grid will come. The slots go first, outside the machine's lock, since
    // the state slot takes it.
    spec_state_connection_.disconnect();
    spec_lines_connection_.disconnect();
    util::log(util::log_level::error, run_logger, "sm_spec_a() the spectroscopy core refused the start");
    fail_run_step<run_sm::spec_s>(run, "couldn't start the spectroscopy of grid " + std::to_string(current_grid() + 1));
}

// The live lines are turned into force curves with the spring constant and
// deflection sensitivity the controller holds as the grid starts, which its
// file records too: a thermal tune or sensitivity calibration writes its
// result there. Until then the provider would convert with its own defaults
// and misread every modulus of the run. A value the controller cannot give
// (not connected, never calibrated to a positive number) leaves the
// provider's as it is; the grid is measured all the same.
void automated_spec_workflow_impl::use_run_calibration() {
    if (!data_provider_xy_) return;
    try {
        const double spring_constant = scan_head_core_.spring_constant();
        // In the controller's unit, which the force conversion takes as it is.
        const double sensitivity = scan_head_core_.current_deflection();
        util::log(util::log_level::info, run_logger,
                  util::stream_text("Calibration of the grid's curves - spring constant: ", spring_constant,
                                    " deflection sensitivity: ", sensitivity));
        if (std::isfinite(spring_constant) && spring_constant > 0.0) {
            data_provider_xy_->set_spring_constant(spring_constant);
        } else {
            util::log(util::log_level::warning, run_logger,
                      util::stream_text("Spring constant ", spring_constant, " not usable, the curves keep ",
                                        data_provider_xy_->spring_constant()));
        }
        if (std::isfinite(sensitivity) && sensitivity > 0.0) {
            data_provider_xy_->set_deflection_sensitivity(sensitivity);
        } else {
            util::log(util::log_level::warning, run_logger,
                      util::stream_text("Deflection sensitivity ", sensitivity, " not usable, the curves keep ",
                                        data_provider_xy_->deflection_sensitivity()));
        }
    } catch (...) {
        util::log(util::log_level::error, run_logger, "Exception: " + util::exception_report());
    }
}

void automated_spec_workflow_impl::sm_withdraw_a() {
    const auto run = run_.load();
    emit_state();
    const auto type = stored_configuration().approach_type;
    bool withdrawn = true;
    if (type == 0) {
        withdrawn = withdraw_by_distance();
    } else if (type == 2) {
        try {
            stage_core_.goto_position({0.0, 0.0, -properties_.withdraw_distance_.get_value()}, true);
        } catch (...) {
            report_and_go_on("sm_withdraw_a()");
            withdrawn = false;
        }
    } else {
        report_unsupported_approach_type(type);
    }
    // The next grid's approach would find the tip on the sample, or the
    // approach core still busy with this withdraw.
    if (!withdrawn) {
        fail_run_step<run_sm::withdraw_s>(run, "couldn't withdraw after grid " + std::to_string(current_grid() + 1));
        return;
    }
    process(run_sm::withdraw_done_e{});
}

template <class State>
void automated_spec_workflow_impl::fail_run_step(std::uint64_t run, const std::string& what) {
    // An abort or teardown that came first has ended the run already.
    if (stop_.is_set()) return;
    in_run_state<State>(run, [&] {
        util::log(util::log_level::error, run_logger, "Aborted - " + what);
        app_framework::send_message(app_framework::app_messages::instance(),
                                    app_framework::message_base<0>{"Aborted - " + what, {}});
        process(run_sm::abort_e{});
    });
}

void automated_spec_workflow_impl::note_unmeasured_grid(std::uint64_t index, const std::string& why) {
    std::lock_guard lock(unmeasured_mutex_);
    unmeasured_grids_.emplace_back(index, why);
}

std::string automated_spec_workflow_impl::run_end_text() const {
    std::vector<std::pair<std::uint64_t, std::string>> unmeasured;
    {
        std::lock_guard lock(unmeasured_mutex_);
        unmeasured = unmeasured_grids_;
    }
    if (unmeasured.empty()) return "Measurement successfully finished";
    std::uint64_t measured = 0;
    const auto list = grid_list_snapshot();
    if (list)
        for (const auto& grid : *list)
            if (grid->status == 2) ++measured;
    std::string text = "Measurement finished: " + std::to_string(measured) + " of " +
                       std::to_string(list ? list->size() : 0) + " grids measured. Not measured:";
    for (std::size_t i = 0; i < unmeasured.size(); ++i)
        text += (i == 0 ? " grid " : ", grid ") + std::to_string(unmeasured[i].first + 1) + " (" +
                unmeasured[i].second + ")";
    return text;
}

void automated_spec_workflow_impl::sm_automated_spec_done_a() {
    // cleanup_s ignores aborts: without its event the run would never end.
    try {
        emit_state();
        const std::string finished = run_end_text();
        const bool complete = finished == "Measurement successfully finished";
        util::log(complete ? util::log_level::info : util::log_level::warning, run_logger,
                  "sm_automated_spec_done_a() " + finished);
        if (complete)
            app_framework::send_message(app_framework::app_messages::instance(),
                                        app_framework::message_base<1>{finished, {}});
        else
            app_framework::send_message(app_framework::app_messages::instance(),
                                        app_framework::message_base<0>{finished, {}});
        lower_stage();
    } catch (...) {
        report_and_go_on("sm_automated_spec_done_a()");
    }
    process(run_sm::cleanup_done_e{});
}

void automated_spec_workflow_impl::sm_cleanup_a() {
    emit_state();
    signals_.on_done.emit();
    progress().finish();
}

}  // namespace kelvora::kvostd::workflow
