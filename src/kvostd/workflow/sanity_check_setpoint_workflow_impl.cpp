/*
 * Supplies the parameters, statistic and verdict with which the shared frame measures deflection
 * noise and holds a set point against it. A start goes through the frame's worker, which fetches
 * the test block; the core's thread then calls line_statistic() and add_line() for the curves, and
 * decide() reads the accumulated sum. The noise and the set point are atomics because these steps
 * run on different threads.
 */
#include "kvostd/workflow/sanity_check_setpoint_workflow_impl.h"

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/spectroscopy/standard_deviation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/sanity_check_setpoint_workflow_sm.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const setpoint_logger = "sanity_check_setpoint_workflow_impl";

// One ramp of the test: 1 um in 0.1 s with 128 points, no pause.
void set_test_ramp(core::spec_parameters::segment& segment, double range) {
    segment.modulation_time = 0.1;
    segment.modulation_range = range;
    segment.mod_datapoints = 128;
    segment.modulation_stop_mode = 1;
    segment.modulation_mode = 0;
    segment.pause.time = 0.0;
    segment.pause.datapoints = 0;
    segment.pause.mode = spectroscopy::configuration::pause::mode{};
}

}  // namespace

// The two trues let the abort slot replace the run's state slot and put the end of an abort on the
// worker. frame_ is the last member, so the values its callbacks use already exist.
sanity_check_setpoint_workflow_impl::sanity_check_setpoint_workflow_impl(core::scan_head_core& scan_head,
                                                                         core::spec_core& spectroscopy)
    : spectroscopy_(spectroscopy),
      frame_(sanity_check_frame::create<sanity_check_setpoint_workflow_sm>(
          {setpoint_logger, "sanity_check_setpoint_workflow_impl_sm_ato", "Running Parameter Sanity Checks", true,
           true},
          scan_head, spectroscopy, *this)) {}

sanity_check_setpoint_workflow_impl::~sanity_check_setpoint_workflow_impl() {
    // A task still running may call back through frame_, so the worker has to be joined before
    // that pointer is destroyed.
    frame_->shutdown();
}

void sanity_check_setpoint_workflow_impl::start(double setpoint) {
    // Taken on the caller's thread: if the count is 3 here and an abort makes it 4 before the task
    // runs, process_start(3) starts nothing.
    const auto ticket = frame_->start_ticket();
    frame_->post([this, setpoint, ticket] {
        setpoint_.store(setpoint);
        frame_->process_start(ticket);
    });
}

void sanity_check_setpoint_workflow_impl::abort() {
    frame_->abort();
}

sanity_check_common::signal_refs sanity_check_setpoint_workflow_impl::signals_pi() {
    return frame_->signals_pi();
}

core::spec_parameters sanity_check_setpoint_workflow_impl::test_parameters(core::spec_parameters parameters) {
    parameters.module_level = 1;
    parameters.active_z_controller = false;
    parameters.modulated_output = spectroscopy::configuration::modulation_output{};
    parameters.repetition_mode = 0;
    parameters.enable_relative = true;
    parameters.auto_recalibrate_probe_interval = 1;
    parameters.start_offset = 0.0;
    set_test_ramp(parameters.forward, 1e-6);
    set_test_ramp(parameters.backward, -1e-6);
    return parameters;
}

core::spec_parameters sanity_check_setpoint_workflow_impl::prepare_parameters() {
    // add_line() only adds, so without this the previous run's noise would be counted again.
    stddev_noise_.store(0.0);
    return test_parameters(spectroscopy_.parameters());
}

void sanity_check_setpoint_workflow_impl::run_connected() {
    frame_->scan_head().adjust_detector_normal_offset();
}

double sanity_check_setpoint_workflow_impl::line_statistic(const std::vector<std::int32_t>& samples) {
    return spectroscopy::standard_deviation(std::vector<double>(samples.begin(), samples.end()));
}

void sanity_check_setpoint_workflow_impl::add_line(double value) {
    // fetch_add returns the sum before the addition, so the quarter is added once more for the
    // log. Scaled values 2, 4, 2 and 4 give 0.5, 1.5, 2 and 3, which is their mean.
    const double sum = stddev_noise_.fetch_add(0.25 * value) + 0.25 * value;
    util::log(util::log_level::info, setpoint_logger,
              "SP Test current stddev avg: " + sanity_check_common::stream_text(sum));
}

bool sanity_check_setpoint_workflow_impl::decide(bool all_lines_arrived) {
    const double threshold = stddev_noise_.load() * sanity_check_common::sigmas;
    const double setpoint = setpoint_.load();
    // The comparison is strict: noise 2 gives a threshold of 10, so a set point of 10 fails and 11
    // passes.
    const bool passed = all_lines_arrived && setpoint > threshold;
    // The value written is the threshold, five times the noise.
    util::log(util::log_level::info, setpoint_logger,
              std::string(passed ? "SP Test successful" : "SP Test failed") +
                  " with measured stddev noise: " + sanity_check_common::stream_text(threshold) +
                  " and setpoint: " + sanity_check_common::stream_text(setpoint));
    return passed;
}

void sanity_check_setpoint_workflow_impl::report_failed() {
    util::log(util::log_level::debug, setpoint_logger, "failed");
    // A start the core refused brings no idle report that would finish the item, so it is finished
    // here.
    frame_->finish_progress();
}

void sanity_check_setpoint_workflow_impl::after_failed() {
    app_framework::send_message(app_framework::app_messages::instance(),
                                app_framework::message_base<0>{"Setpoint is too small. Please adjust", {}});
}

}  // namespace kelvora::kvostd::workflow
