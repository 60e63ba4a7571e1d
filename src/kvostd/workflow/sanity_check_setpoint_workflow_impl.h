#pragma once

// The set-point check: does the set point stand clear of the deflection
// noise? Run before an automated measurement visits its grids.
//
// It has the controller adjust the detector's normal offset and records four
// short curves with a fixed test block (128 points over 1 um and 0.1 s each
// way, relative, without the z controller) on the current parameters. The
// standard deviation of each curve's deflection, scaled to the deflection
// line's unit, adds a quarter into stddev_noise_: the measured noise. With
// all four curves in, the check passes when the set point exceeds
// sanity_check_common::sigmas times that noise. Fewer curves fail: the noise
// would be underestimated, and a missing measurement read as a quiet
// instrument. A NaN fails too.
//
// Results: on_done (passed) and on_failed (failed, followed by "Setpoint is
// too small. Please adjust" on the error channel) from the worker;
// on_aborted, also from the worker, when an abort has finished. The
// measured noise stays readable until the next run's prepare task sets it to
// 0; the caller hands it to every later approach check. The frame
// (sanity_check_frame.h) gives the run, the abort and the threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/spec_core.h"
#include "kvostd/core/spec_parameters.h"
#include "kvostd/workflow/sanity_check_common.h"
#include "kvostd/workflow/sanity_check_frame.h"

namespace kelvora::kvostd::workflow {

class sanity_check_setpoint_workflow_impl final : private sanity_check_behaviour {
public:
    // Both cores must outlive the check.
    sanity_check_setpoint_workflow_impl(core::scan_head_core& scan_head, core::spec_core& spectroscopy);
    ~sanity_check_setpoint_workflow_impl() override;

    // Posts the check; returns at once. Logs nothing.
    void start(double setpoint);
    void abort();
    // The measured noise; during a run the sum so far. Any thread.
    double stddev_noise() const { return stddev_noise_.load(); }
    sanity_check_common::signal_refs signals_pi();

    // The test block: the given parameters with the check's ramps and modes.
    static core::spec_parameters test_parameters(core::spec_parameters parameters);

private:
    core::spec_parameters prepare_parameters() override;
    void run_connected() override;
    double line_statistic(const std::vector<std::int32_t>& samples) override;
    void add_line(double value) override;
    bool decide(bool all_lines_arrived) override;
    void report_passed() override {}
    void report_failed() override;
    void after_failed() override;

    // Written by the worker and the core's thread, read by any.
    std::atomic<double> stddev_noise_{0.0};
    std::atomic<double> setpoint_{0.0};
    core::spec_core& spectroscopy_;
    // Last: it stops the worker and the slots before the values above go.
    std::unique_ptr<sanity_check_frame> frame_;
};

}  // namespace kelvora::kvostd::workflow
