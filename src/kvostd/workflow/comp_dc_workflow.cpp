#include "kvostd/workflow/comp_dc_workflow.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/comp_dc_workflow_impl.h"
#include "kvostd/workflow/sanity_check_common.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const comp_dc_logger = "comp_dc_workflow_impl";

// The controller needs a few seconds; 30 steps of one poll each fill the bar
// in 15 s, after which it stays full until the run ends.
constexpr std::chrono::milliseconds comp_dc_poll_period{500};
constexpr std::int32_t comp_dc_progress_steps = 30;

using comp_dc_sm = comp_dc_workflow_sm;

}  // namespace

bool comp_dc_sm::idle_g::operator()(comp_dc_workflow_impl& impl, const start_e&) const { return impl.idle(); }
void comp_dc_sm::begin_a::operator()(comp_dc_workflow_impl& impl, const start_e&) const { impl.begin(); }
void comp_dc_sm::emit_state_a::operator()(comp_dc_workflow_impl& impl, const abort_e&) const { impl.emit_state(); }
void comp_dc_sm::post_compensate_a::operator()(comp_dc_workflow_impl& impl, const initialize_done_e&) const {
    impl.post_compensate();
}
void comp_dc_sm::post_finish_abort_a::operator()(comp_dc_workflow_impl& impl, const abort_e&) const {
    impl.post_finish_abort();
}
void comp_dc_sm::abort_done_a::operator()(comp_dc_workflow_impl& impl, const abort_done_e&) const { impl.abort_done(); }

comp_dc_workflow_impl::comp_dc_workflow_impl(core::scan_head_core& scan_head)
    : scan_head_core_(scan_head),
      worker_("comp_dc_workflow_impl_sm_ato",
              [](std::exception_ptr failure) {
                  try {
                      std::rethrow_exception(failure);
                  } catch (...) {
                      util::log(util::log_level::error, std::string(comp_dc_logger) + " SM",
                                "Exception: " + boost::current_exception_diagnostic_information(true));
                  }
              }),
      machine_(*this, app_framework::posting_runner(worker_)) {
    connections_.add(
        result_.value_changed().connect([this](double value) { scan_head_core_.deflection_z_compensation(value); }));
}

comp_dc_workflow_impl::~comp_dc_workflow_impl() {
    // A running compensation would poll the controller until it is done and
    // then use the machine, the signals and the result; it returns at its
    // next check instead, and the queued tasks are dropped.
    stopping_.set();
    worker_.clear_queue(true);
    // No write may reach the scan head while the result is torn down.
    connections_.clear();
    finish_progress();
}

void comp_dc_workflow_impl::start() { machine_.process_event(comp_dc_sm::start_e{}); }

void comp_dc_workflow_impl::abort() { machine_.process_event(comp_dc_sm::abort_e{}); }

// Asked by the wizards from their locked slots and guards: never waits.
bool comp_dc_workflow_impl::idle() const {
    return machine_.current_state_unlocked() == machine::state_index<comp_dc_sm::idle_s>;
}

bool comp_dc_workflow_impl::calibrated() const {
    const double value = result_.get_value();
    return !std::isnan(value) && value != 0.0 && idle();
}

bool comp_dc_workflow_impl::in_state_aborting() const {
    return machine_.current_state() == machine::state_index<comp_dc_sm::aborting_s>;
}

void comp_dc_workflow_impl::emit_state() {
    state_changed_.emit(idle() ? comp_dc_workflow_common::state::idle : comp_dc_workflow_common::state::running);
}

app_framework::app_progress_handle comp_dc_workflow_impl::progress() const {
    std::lock_guard lock(progress_mutex_);
    return progress_;
}

void comp_dc_workflow_impl::finish_progress() {
    app_framework::app_progress_handle item;
    {
        std::lock_guard lock(progress_mutex_);
        item = std::exchange(progress_, {});
    }
    item.finish();
}

void comp_dc_workflow_impl::begin() {
    auto item = app_framework::app_progress::instance().add_item("Deflection Cross-Talk Compensation");
    item.set_step_count(comp_dc_progress_steps);
    item.start();
    {
        std::lock_guard lock(progress_mutex_);
        progress_ = item;
    }
    emit_state();
    machine_.post([this] { switch_laser_on(); });
}

void comp_dc_workflow_impl::post_compensate() {
    machine_.post([this] { compensate(); });
}

void comp_dc_workflow_impl::post_finish_abort() {
    machine_.post([this] { finish_abort(); });
}

void comp_dc_workflow_impl::switch_laser_on() {
    scan_head_core_.laser_on().set_value(true, true);
    machine_.process_event(comp_dc_sm::initialize_done_e{});
}

void comp_dc_workflow_impl::compensate() {
    emit_state();
    progress().set_message("Running");
    util::log_info(comp_dc_logger, "current_deflection_z_compensation: " +
                                       sanity_check_common::stream_text(scan_head_core_.deflection_z_compensation()));
    scan_head_core_.start_z_compensation_calibration();

    // The state is read after each pause, never before the first question:
    // a calibration that is over at once is read at once.
    bool aborted = false;
    bool asked = false;
    const bool finished = stopping_.poll_until(
        [&] {
            if (asked && in_state_aborting()) {
                aborted = true;
                return true;
            }
            asked = true;
            if (!scan_head_core_.z_compensation_calibration_running()) return true;
            progress().step();
            return false;
        },
        comp_dc_poll_period, "compensate");
    if (!finished) return;
    // An abort that came while the last answer was on its way wins over it:
    // what the controller finished belongs to a run the operator ended.
    if (aborted || in_state_aborting()) {
        cancel();
        return;
    }

    const double result = scan_head_core_.z_compensation_calibration_result();
    util::log_info(std::string(comp_dc_logger) + " RESULT", sanity_check_common::stream_text(result));
    result_.set_value(result, true);
    // Once more, unchanged or not: the controller and every listener learn
    // that this run produced the value.
    result_.value_changed().emit(result_.get_value());
    machine_.process_event(comp_dc_sm::abort_e{});
    finish_progress();
}

void comp_dc_workflow_impl::cancel() {
    progress().set_message("Cancelling...");
    // The controller offers no way to stop its calibration.
    const bool stopped = stopping_.poll_until(
        [&] {
            if (!scan_head_core_.z_compensation_calibration_running()) return true;
            progress().step();
            return false;
        },
        comp_dc_poll_period, "cancel");
    if (!stopped) return;
    emit_state();
}

void comp_dc_workflow_impl::finish_abort() {
    emit_state();
    machine_.process_event(comp_dc_sm::abort_done_e{});
}

void comp_dc_workflow_impl::abort_done() {
    finish_progress();
    emit_state();
    util::log_info(comp_dc_logger, "abort done");
}

comp_dc_workflow::comp_dc_workflow(core::scan_head_core& scan_head)
    : workflow_module_base("comp_dc_workflow"),
      impl_(std::make_unique<comp_dc_workflow_impl>(scan_head)),
      signals_{signal_ref<void(comp_dc_workflow_common::state)>(impl_->state_changed_)} {}

comp_dc_workflow::~comp_dc_workflow() = default;

void comp_dc_workflow::start() { impl_->start(); }

void comp_dc_workflow::abort() { impl_->abort(); }

bool comp_dc_workflow::idle() const { return impl_->idle(); }

bool comp_dc_workflow::calibrated() const { return impl_->calibrated(); }

comp_dc_workflow::result_property& comp_dc_workflow::result() { return impl_->result_; }

comp_dc_workflow::signals& comp_dc_workflow::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::workflow
