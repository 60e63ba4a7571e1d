#pragma once

// The approach check: after an approach, does the deflection show that the
// tip really touches the sample?
//
// It records four short curves with the caller's parameter block. From each
// curve's deflection it takes how far the last quarter lies above its own
// lowest point (deflection_rise_in_last_quarter), scales that to the
// deflection line's unit, and sums a quarter of each into
// current_deflection_avg_. With all four curves in, the check passes when
// that average reaches sanity_check_common::sigmas times the deflection
// noise the caller gave (the set-point check's measured noise, in the same
// unit). Fewer curves, or a comparison with a NaN, fail: missing data must
// not read as contact.
//
// Results: on_done (passed) and on_failed (failed, followed by "Approach
// was not successful. Retrying..." on the confirmation channel) from the
// worker; on_aborted when an abort has finished. The frame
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

// The mean height, in raw units, of a curve's last part above that part's
// minimum: the first floor(0.75 n) samples are dropped. Differences are
// formed in 64 bits, so any two int32 samples subtract exactly. No samples
// give 0.
double deflection_rise_in_last_quarter(const std::vector<std::int32_t>& samples);

class sanity_check_approached_workflow_impl final : private sanity_check_behaviour {
public:
    // Both cores must outlive the check; the scan-head core is not used.
    sanity_check_approached_workflow_impl(core::scan_head_core& scan_head, core::spec_core& spectroscopy);
    ~sanity_check_approached_workflow_impl() override;

    // Posts the check; returns at once.
    void start(const core::spec_parameters& parameters, double deflection_noise);
    void abort();
    sanity_check_common::signal_refs signals_pi();

private:
    core::spec_parameters prepare_parameters() override;
    void run_starting() override;
    double line_statistic(const std::vector<std::int32_t>& samples) override;
    void add_line(double value) override;
    bool decide(bool all_lines_arrived) override;
    void report_passed() override;
    void report_failed() override;
    void after_failed() override;

    // Worker only.
    core::spec_parameters parameters_;
    // Written by the worker and the core's thread, read by the core's thread.
    std::atomic<double> deflection_noise_{0.0};
    std::atomic<double> current_deflection_avg_{0.0};
    // Last: it stops the worker and the slots before the values above go.
    std::unique_ptr<sanity_check_frame> frame_;
};

}  // namespace kelvora::kvostd::workflow
