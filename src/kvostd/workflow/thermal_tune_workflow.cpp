/*
 * Runs the controller's thermal tuning as a chain of tasks on one worker and stores what each
 * cycle computes. A start clears the stop flag and posts the initialisation, whose closing event
 * posts the acquisition loop. The loop polls until the flag is set; the stop task queued behind it
 * halts the controller and brings the machine back to idle. Callers, worker, controller callback
 * and destructor meet in the stop flag and in the start counters, which controller_start_mutex_
 * guards. Settings and results are properties whose validators and change slots adjust one
 * another.
 */
#include "kvostd/workflow/thermal_tune_workflow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/controller/thermal_tune_accessor.h"
#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/measurement_environment_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/thermal_tune_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {

using thermal_tune_workflow_common::result_quality;
using thermal_tune_machine = app_framework::state_machine_wrapper<thermal_tune_workflow_sm>;

const char* const thermal_tune_logger = "thermal_tune_workflow_impl";
const char* const thermal_tune_worker_logger = "thermal_tune_workflow_impl SM";

// The controller averages blocks meanwhile; the results follow it at this pace.
constexpr std::chrono::milliseconds thermal_result_cycle_period{250};

// The controller cannot work with a spring constant of zero or below.
constexpr double least_spring_constant = 1e-6;

// NaN compares false and passes through unchanged, so a failed computation stays visible as NaN
// instead of turning into the least value.
double at_least_least_spring_constant(double x) {
    return x < least_spring_constant ? least_spring_constant : x;
}

// NaN against NaN counts as no change here, unlike the property's own test.
bool same_spring_constant(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

double thermal_setting_not_negative(double x) {
    return x < 0.0 ? 0.0 : x;
}

}  // namespace

// The stopped callback's way to the workflow; the accessor keeps the
// callback after the workflow is gone.
struct thermal_tune_workflow_impl::stopped_relay {
    explicit stopped_relay(thermal_tune_workflow_impl* w) : workflow(w) {}

    // Held for the whole callback, so the destructor, which clears the pointer under it, first
    // waits for a callback already inside the workflow.
    std::mutex mutex;
    thermal_tune_workflow_impl* workflow;  // null once the workflow goes
};

bool thermal_tune_workflow_sm::idle_g::operator()(thermal_tune_workflow_impl& impl, const start_e&) const {
    return impl.idle();
}

void thermal_tune_workflow_sm::initialize_a::operator()(thermal_tune_workflow_impl& impl, const start_e&) const {
    // Cleared here rather than by the acquisition task: an abort that comes
    // before that task runs must not be forgotten.
    impl.stop_requested_ = false;
    impl.sm_.post([&impl] { impl.initialize_acquisition(); });
}

void thermal_tune_workflow_sm::acquire_a::operator()(thermal_tune_workflow_impl& impl, const initialize_done_e&) const {
    impl.sm_.post([&impl] { impl.acquire_and_calculate(); });
}

void thermal_tune_workflow_sm::stop_a::operator()(thermal_tune_workflow_impl& impl, const abort_e&) const {
    // The flag goes first because the acquisition loop occupies the worker: the stop task posted
    // next cannot run until the loop has seen the flag and returned.
    impl.stop_requested_ = true;
    impl.sm_.post([&impl] { impl.stop_acquisition(); });
}

void thermal_tune_workflow_sm::abort_done_a::operator()(thermal_tune_workflow_impl& impl, const abort_done_e&) const {
    impl.on_abort_done();
}

thermal_tune_workflow_impl::thermal_tune_workflow_impl(core::scan_head_core& scan_head, core::com_core& com,
                                                       core::measurement_environment_core& environment,
                                                       core::cantilever_core& cantilever)
    : scan_head_core_(scan_head),
      com_core_(com),
      environment_core_(environment),
      cantilever_core_(cantilever),
      worker_(std::make_unique<mt::active_thread_object>(
          "thermal_tune_workflow_impl_sm_ato", [this](std::exception_ptr failure) { on_worker_exception(failure); })),
      sm_(*this, app_framework::posting_runner(*worker_)),
      watched_spring_constant_(results_.spring_constant_sader_.get_value()),
      stopped_relay_(std::make_shared<stopped_relay>(this)) {
    install_validators();
    // The callback holds the relay weakly. A report that comes after the workflow is gone finds
    // either no relay or a null workflow, and does nothing.
    thermal_tune().connect_stopped([weak = std::weak_ptr<stopped_relay>(stopped_relay_)] {
        const auto relay = weak.lock();
        if (!relay) return;
        std::lock_guard lock(relay->mutex);
        if (relay->workflow != nullptr) relay->workflow->on_controller_stopped();
    });
    connections_.add(cantilever_core_.cantilever_type().value_changed().connect(
        [this](const controller::cantilever_type&) { update_settings_from_cantilever(); }));
    connections_.add(environment_core_.medium().value_changed().connect(
        [this](util::measurement_medium) { update_settings_from_cantilever(); }));
    connections_.add(results_.spring_constant_sader_.value_changed().connect(
        [this](double stored) { watch_spring_constant(stored); }));
}

thermal_tune_workflow_impl::~thermal_tune_workflow_impl() {
    {
        std::lock_guard lock(stopped_relay_->mutex);
        stopped_relay_->workflow = nullptr;
    }
    connections_.clear();
    // Read before the flag is set, since the loop may then end by itself and move the machine on.
    const bool running = !idle();
    {
        // The acquisition task starts the controller under this same mutex. Either its start came
        // first and the stop below follows it, or it finds the flag set and does not start at all.
        std::lock_guard lock(controller_start_mutex_);
        stop_requested_ = true;
        // The loop may end on the flag before the worker goes and post its
        // own stop, which must then not stop the controller again.
        stopped_by_destructor_ = true;
        if (running) {
            try {
                thermal_tune().stop();
            } catch (...) {
                // Logged and swallowed, because an exception leaving a destructor would terminate
                // the program.
                util::log(util::log_level::error, thermal_tune_logger, "Exception: " + util::exception_report());
            }
        }
    }
    // The loop sees the flag after its current cycle; tasks not yet started
    // are dropped.
    worker_.reset();
    progress_.finish();
}

void thermal_tune_workflow_impl::start() {
    sm_.process_event(thermal_tune_workflow_sm::start_e{});
}

void thermal_tune_workflow_impl::abort() {
    sm_.process_event(thermal_tune_workflow_sm::abort_e{});
}

// Asked by the wizards from their locked slots and guards: never waits.
bool thermal_tune_workflow_impl::idle() const {
    return sm_.current_state_unlocked() == thermal_tune_machine::state_index<thermal_tune_workflow_sm::idle_s>;
}

// Whatever is not idle counts as running, including the phase in which an aborted run is still
// being stopped.
thermal_tune_workflow_common::state thermal_tune_workflow_impl::state() const {
    return idle() ? thermal_tune_workflow_common::state::idle : thermal_tune_workflow_common::state::running;
}

double thermal_tune_workflow_impl::limited_fft_range(double computed) {
    // The strict comparison with the next double above 55000 makes 55000 itself part of the
    // interval. A resonance of 31000 Hz gives 1.4 * 31000 * 1.2 = 52080, which becomes 50000;
    // 56000 stays as it is. The upper fit bound is the range divided by 1.2, here at most about
    // 45833, so the reduced range still contains it.
    if (computed > 50000.0 && computed < std::nextafter(55000.0, std::numeric_limits<double>::infinity()))
        return 50000.0;
    return computed;
}

controller::thermal_tune_accessor& thermal_tune_workflow_impl::thermal_tune() {
    return com_core_.thermal_tune();
}

// A task that throws is only logged and no event follows, so the machine stays in the state it had
// until abort() is called.
void thermal_tune_workflow_impl::on_worker_exception(std::exception_ptr failure) {
    util::log(util::log_level::error, thermal_tune_worker_logger, "Exception: " + util::exception_report(failure));
}

// The controller reports the end of each of its starts once, in the order of
// the starts: the n-th report belongs to the n-th start. Only the report of
// the running run's own start ends it; one that an earlier run's stop
// caused, coming late, is dropped.
void thermal_tune_workflow_impl::on_controller_stopped() {
    // Example: run 1 makes start 1 and is aborted, which sets running_start_ to 0; run 2 makes
    // start 2. The late report of run 1 counts as 1, differs from 2 and is dropped; the next one
    // counts as 2 and ends run 2.
    std::uint64_t report = 0;
    std::uint64_t running_start = 0;
    {
        std::lock_guard lock(controller_start_mutex_);
        report = ++stop_reports_;
        running_start = running_start_;
    }
    if (report != running_start) return;
    sm_.under_lock([this, report] {
        // Still that start's run: its own abort may have come first.
        if (sm_.current_state() != thermal_tune_machine::state_index<thermal_tune_workflow_sm::running_s>) return;
        // Taken inside the machine's lock. The other methods release this mutex before they
        // process an event, and new code must keep that order or the two locks can deadlock.
        std::lock_guard lock(controller_start_mutex_);
        // While this report waited for the machine, its run may have ended and another begun, so
        // the number is compared again.
        if (running_start_ != report) return;
        sm_.process_event(thermal_tune_workflow_sm::abort_e{});
    });
}

// Each validator runs before its own property's lock is taken and corrects
// the other settings through their own notifying writes.
void thermal_tune_workflow_impl::install_validators() {
    auto& settings = properties_;
    // Lowering the range from 200000 to 100000 with bounds 120000 and 180000 first moves the lower
    // bound to 100000, then the upper one. Their validators still read the old range of 200000,
    // which is harmless because the new values lie below it.
    settings.fft_range_.set_validator([&settings](double x) {
        const double range = thermal_setting_not_negative(x);
        if (settings.fit_min_.get_value() > range) settings.fit_min_.set_value(range, true);
        if (settings.fit_max_.get_value() > range) settings.fit_max_.set_value(range, true);
        return range;
    });
    settings.fit_max_.set_validator([&settings](double x) {
        const double upper = std::min(thermal_setting_not_negative(x), settings.fft_range_.get_value());
        if (settings.fit_min_.get_value() > upper) settings.fit_min_.set_value(upper, true);
        return upper;
    });
    // The only validator that changes no other setting: a lower bound of 190000 against an upper
    // one of 180000 is stored as 180000.
    settings.fit_min_.set_validator([&settings](double x) {
        const double lower = thermal_setting_not_negative(x);
        const double upper = settings.fit_max_.get_value();
        return lower > upper ? upper : lower;
    });
    results_.spring_constant_sader_.set_validator(at_least_least_spring_constant);
    results_.nominal_spring_constant_.set_validator(at_least_least_spring_constant);
}

// The resolution's divisor is at least 500, so a quality factor of 0 cannot divide by zero. With a
// resonance of 300000 Hz, a factor of 400 gives 300000 / 4000 = 75 Hz, and a factor of 30 gives
// 300000 / 500 = 600 Hz.
void thermal_tune_workflow_impl::update_settings_from_cantilever() {
    const controller::cantilever_type cantilever = cantilever_core_.cantilever_type().get_value();
    double resonance = 0.0;
    double quality = 0.0;
    switch (environment_core_.medium().get_value()) {
        case util::measurement_medium::air:
            resonance = cantilever.resonance_frequency_air_;
            quality = cantilever.q_factor_air_;
            break;
        case util::measurement_medium::liquid:
            resonance = cantilever.resonance_frequency_liquid_;
            quality = cantilever.q_factor_liquid_;
            break;
        case util::measurement_medium::vacuum:
            resonance = cantilever.resonance_frequency_vacuum_;
            quality = cantilever.q_factor_vacuum_;
            break;
    }
    // The bounds go before the range, so their validators still see the
    // range held before.
    properties_.fft_resolution_.set_value(resonance / std::max(10.0 * quality, 500.0), true);
    // Traced from the default settings with a resonance of 300000 Hz: the lower bound becomes
    // 180000, the upper one asks for 420000 but is held to the old range of 200000, and then the
    // range grows to 504000.
    properties_.fit_min_.set_value(0.6 * resonance, true);
    properties_.fit_max_.set_value(1.4 * resonance, true);
    properties_.fft_range_.set_value(limited_fft_range(1.4 * resonance * 1.2), true);
}

void thermal_tune_workflow_impl::watch_spring_constant(double stored) {
    {
        // Remembers the last value seen, so that rewriting the same number, or NaN after NaN,
        // leaves the quality alone. The lock ends before the quality is written, so slots of that
        // property do not run under it.
        std::lock_guard lock(watched_mutex_);
        const bool changed = !same_spring_constant(stored, watched_spring_constant_);
        watched_spring_constant_ = stored;
        if (!changed) return;
    }
    if (!std::isnan(stored) && stored > 0.0) results_.result_quality_.set_value(result_quality::valid, true);
}

void thermal_tune_workflow_impl::initialize_acquisition() {
    on_state_changed_.emit(state());
    scan_head_core_.laser_on().set_value(true, true);
    // Kept for the whole run: the Sader computation uses this length and width even if another
    // cantilever is selected meanwhile. The four settings below are likewise handed over only
    // here, so later edits reach the controller with the next start.
    cantilever_ = cantilever_core_.cantilever_type().get_value();
    auto& accessor = thermal_tune();
    accessor.freq_band_upper_bound(properties_.fft_range_.get_value());
    accessor.freq_resolution(properties_.fft_resolution_.get_value());
    accessor.freq_lower_bound(properties_.fit_min_.get_value());
    accessor.freq_upper_bound(properties_.fit_max_.get_value());
    // Ignored when an abort came meanwhile.
    sm_.process_event(thermal_tune_workflow_sm::initialize_done_e{});
}

void thermal_tune_workflow_impl::acquire_and_calculate() {
    on_state_changed_.emit(state());
    progress_ = app_framework::app_progress::instance().add_item("Thermal Tune Data Acquisition & Calculation");
    progress_.start();
    progress_.set_indeterminate();
    {
        std::lock_guard lock(controller_start_mutex_);
        // An abort that came before this task ran has left the flag set; the controller is then
        // not started and the loop below is skipped.
        if (!stop_requested_) {
            thermal_tune().start();
            // Counted after start() returns, so a start that throws takes no number. A report
            // arriving in between waits for the mutex and then finds this start registered.
            running_start_ = ++controller_starts_;
        }
    }
    while (!stop_requested_) {
        update_results();
        // Setting the flag does not cut this sleep short, so the loop may notice an abort a full
        // period later.
        mt::sleep_for(thermal_result_cycle_period);
    }
    progress_.finish();
    // The abort that ended the loop has already left running_s.
    sm_.process_event(thermal_tune_workflow_sm::abort_e{});
}

void thermal_tune_workflow_impl::update_results() {
    auto& accessor = thermal_tune();
    if (accessor.current_block_count() == 0) return;
    const std::vector<double> spectrum = accessor.current_average();
    const std::vector<double> frequencies = accessor.frequency_list();
    const auto fit = accessor.simple_harmonic_osc_fit_on_current_average_and_bounds();
    const bool fitted = !std::isnan(fit.resonance_frequency) && !std::isnan(fit.quality_factor);
    // Written before the spring constant, whose change slot may set the quality to valid. In the
    // other order this line would overwrite that verdict.
    results_.result_quality_.set_value(fitted ? result_quality::valid : result_quality::invalid, true);
    results_.resonance_frequency_.set_value(fit.resonance_frequency, true);
    results_.peak_value_.set_value(fit.amplitude_density, true);
    results_.q_factor_.set_value(fit.quality_factor, true);
    // The model comes as a power density; the spectrum's plot shows amplitudes.
    std::vector<double> fit_curve = accessor.simple_harmonic_osc_fit_curve(frequencies, fit);
    // A model value of 4e-24 becomes 2e-12 in the spectrum's units.
    for (double& value : fit_curve) value = std::sqrt(value);
    const double density = environment_core_.density();
    const double viscosity = environment_core_.viscosity();
    results_.spring_constant_sader_.set_value(
        accessor.calculate_spring_constant_sader(cantilever_.length_, cantilever_.width_, fit.resonance_frequency,
                                                 fit.quality_factor, viscosity, density),
        true);
    // Emitted after the results are stored, so a slot that reads them finds the values of this
    // cycle.
    on_spectrum_.emit(spectrum, frequencies);
    on_fit_curve_.emit(fit_curve, frequencies);
}

void thermal_tune_workflow_impl::stop_acquisition() {
    on_state_changed_.emit(state());
    {
        // Starts and reports are numbered from 1, so no report matches the 0 set here. It is set
        // before the stop, under one lock, so the report which that stop causes cannot be taken
        // for the end of a run.
        std::lock_guard lock(controller_start_mutex_);
        // The report of this stop belongs to no run any more.
        running_start_ = 0;
        if (!stopped_by_destructor_) thermal_tune().stop();
    }
    // Also needed after a cycle that threw, because the loop then left without finishing the item.
    progress_.finish();
    sm_.process_event(thermal_tune_workflow_sm::abort_done_e{});
}

void thermal_tune_workflow_impl::on_abort_done() {
    on_state_changed_.emit(state());
    util::log(util::log_level::info, thermal_tune_logger, "abort done");
}

// Writes the scan head first, so a write that throws leaves the result unmarked. During a run the
// mark lasts only until the next cycle that finds a block, which sets the quality anew.
void thermal_tune_workflow_impl::apply_result() {
    scan_head_core_.spring_constant(results_.spring_constant_sader_.get_value());
    results_.result_quality_.set_value(result_quality::applied, true);
    on_results_.emit(results_);
    on_state_changed_.emit(state());
}

bool thermal_tune_workflow_impl::calibrated() const {
    const auto quality = results_.result_quality_.get_value();
    // The positive default of 1e-6 alone is not enough, since its quality is none; a NaN fails the
    // comparison.
    return results_.spring_constant_sader_.get_value() > 0.0 &&
           (quality == result_quality::valid || quality == result_quality::applied);
}

// signals_ refers to signals inside impl_, which is declared first and therefore built before and
// destroyed after it. The initialisers follow the order of the struct's fields: fit curve and
// spectrum share a type, so swapping them would still compile.
thermal_tune_workflow::thermal_tune_workflow(core::scan_head_core& scan_head, core::com_core& com,
                                             core::measurement_environment_core& environment,
                                             core::cantilever_core& cantilever)
    : workflow_module_base("thermal_tune_workflow"),
      impl_(std::make_unique<thermal_tune_workflow_impl>(scan_head, com, environment, cantilever)),
      signals_{signal_ref<curve_signature>(impl_->on_fit_curve_), signal_ref<curve_signature>(impl_->on_spectrum_),
               signal_ref<void(const thermal_tune_workflow_common::results&)>(impl_->on_results_),
               signal_ref<void(thermal_tune_workflow_common::state)>(impl_->on_state_changed_)} {}

// Defined here, where the implementation is a complete type, as the unique_ptr needs to delete it.
thermal_tune_workflow::~thermal_tune_workflow() = default;

void thermal_tune_workflow::start() {
    impl_->start();
}

void thermal_tune_workflow::abort() {
    impl_->abort();
}

void thermal_tune_workflow::apply_result() {
    impl_->apply_result();
}

bool thermal_tune_workflow::calibrated() const {
    return impl_->calibrated();
}

bool thermal_tune_workflow::idle() const {
    return impl_->idle();
}

// Gives direct access to the live settings: a caller's write passes the validators and may move
// the other settings too.
thermal_tune_workflow_common::properties& thermal_tune_workflow::properties() {
    return impl_->properties_;
}

thermal_tune_workflow_common::results& thermal_tune_workflow::results() {
    return impl_->results_;
}

thermal_tune_workflow::signals& thermal_tune_workflow::signals_pi() {
    return signals_;
}

}  // namespace kelvora::kvostd::workflow
