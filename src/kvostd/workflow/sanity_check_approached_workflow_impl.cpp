/*
 * Supplies the approach check's own arithmetic and messages, while the frame drives the run and
 * calls back into it. A start stores its inputs on the worker, each acquired curve then adds its
 * share to a running average, and the idle report of the core triggers the decision.
 */
#include "kvostd/workflow/sanity_check_approached_workflow_impl.h"

#include <algorithm>

#include <fmt/format.h>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/sanity_check_approached_workflow_sm.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const approached_logger = "sanity_check_approached_workflow_impl";

}  // namespace

// For {9, 9, 9, 4, 8}, floor(3.75) = 3 samples are dropped, the minimum of the rest is 4 and the
// result is (0 + 4) / 2 = 2. With n >= 1 at least one sample remains, so the minimum and the
// division are defined.
double deflection_rise_in_last_quarter(const std::vector<std::int32_t>& samples) {
    const std::size_t n = samples.size();
    if (n == 0) return 0.0;
    const auto dropped = static_cast<std::size_t>(0.75 * static_cast<double>(n));
    const auto first = samples.begin() + static_cast<std::ptrdiff_t>(dropped);
    const std::int64_t lowest = *std::min_element(first, samples.end());
    double sum = 0.0;
    for (auto it = first; it != samples.end(); ++it) sum += static_cast<double>(std::int64_t{*it} - lowest);
    return sum / static_cast<double>(n - dropped);
}

sanity_check_approached_workflow_impl::sanity_check_approached_workflow_impl(core::scan_head_core& scan_head,
                                                                             core::spec_core& spectroscopy)
    : frame_(sanity_check_frame::create<sanity_check_approached_workflow_sm>(
          {approached_logger, "sanity_check_approached_workflow_impl_sm_ato", "Running 'Approach' Tests", false, false},
          scan_head, spectroscopy, *this)) {}

// The frame calls this object's virtual methods from its tasks and slots, so it is stopped while
// the object is still whole.
sanity_check_approached_workflow_impl::~sanity_check_approached_workflow_impl() {
    frame_->shutdown();
}

void sanity_check_approached_workflow_impl::start(const core::spec_parameters& parameters, double deflection_noise) {
    // Taken before posting: an abort that arrives while the task is queued moves the count on, and
    // the machine's guard then drops this start.
    const auto ticket = frame_->start_ticket();
    frame_->post([this, parameters, deflection_noise, ticket] {
        util::log(util::log_level::debug, approached_logger,
                  fmt::format("start() deflection_noise: {}; ", deflection_noise));
        parameters_ = parameters;
        deflection_noise_.store(deflection_noise);
        frame_->process_start(ticket);
    });
}

void sanity_check_approached_workflow_impl::abort() {
    frame_->abort();
}

sanity_check_common::signal_refs sanity_check_approached_workflow_impl::signals_pi() {
    return frame_->signals_pi();
}

core::spec_parameters sanity_check_approached_workflow_impl::prepare_parameters() {
    return parameters_;
}

// Runs before the slots are connected, so no curve of this run is lost and no sum of an earlier
// run carries over.
void sanity_check_approached_workflow_impl::run_starting() {
    current_deflection_avg_.store(0.0);
}

double sanity_check_approached_workflow_impl::line_statistic(const std::vector<std::int32_t>& samples) {
    return deflection_rise_in_last_quarter(samples);
}

void sanity_check_approached_workflow_impl::add_line(double value) {
    // fetch_add returns the old value, so the share is added again for the log. Curves of 2, 4, 6
    // and 8 give 0.5, 1.5, 3 and 5, their mean.
    const double sum = current_deflection_avg_.fetch_add(0.25 * value) + 0.25 * value;
    util::log(util::log_level::debug, approached_logger,
              fmt::format("sm_approached_check_execute() on_data_acquired() : current_deflection_avg_: {}; \t avg: {}",
                          sum, value));
}

bool sanity_check_approached_workflow_impl::decide(bool all_lines_arrived) {
    const double average = current_deflection_avg_.load();
    const double threshold = deflection_noise_.load() * sanity_check_common::sigmas;
    // A noise of 0.2 gives a threshold of 1.0, and an average of exactly 1.0 passes.
    const bool passed = all_lines_arrived && average >= threshold;
    if (!passed)
        util::log(util::log_level::debug, approached_logger,
                  fmt::format("sm_approached_check_execute() Failed: current_deflection_avg_: {}; \t "
                              "(deflection_noise_ * sanity_check_common::sigmas): {}",
                              average, threshold));
    return passed;
}

void sanity_check_approached_workflow_impl::report_passed() {
    util::log(util::log_level::debug, approached_logger, "success");
    util::log(util::log_level::info, approached_logger,
              "Approach Test succeeded with current deflection average: " +
                  sanity_check_common::stream_text(current_deflection_avg_.load()));
}

void sanity_check_approached_workflow_impl::report_failed() {
    util::log(util::log_level::debug, approached_logger, "failed");
    util::log(util::log_level::info, approached_logger,
              "Approach Test failed with current deflection average: " +
                  sanity_check_common::stream_text(current_deflection_avg_.load()));
}

// Called after on_failed has been emitted, so its slots are notified before the message goes out.
void sanity_check_approached_workflow_impl::after_failed() {
    app_framework::send_message(app_framework::app_messages::instance(),
                                app_framework::message_base<1>{"Approach was not successful. Retrying...", {}});
}

}  // namespace kelvora::kvostd::workflow
