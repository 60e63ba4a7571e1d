/*
 * Runs scan-centre changes as a chain of events between the property slots, the state machine, the
 * worker and the imaging accessor. An offset change raises an event; if the machine takes it, the
 * action posts apply_centre to the worker, which hands the new centre to the accessor. The
 * accessor's finished callback raises run_done_e, whose posted step raises cleanup_done_e, and
 * that brings the machine back to idle. Changes have no effect before start(), and shut_down()
 * comes before the owner lets go.
 */
#include "kvostd/core/imaging_core_impl.h"

#include "kvostd/controller/controller_accessor.h"
#include "kvostd/core/controller_idle_wait.h"
#include "kvostd/imaging/imaging_accessor.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

namespace {

constexpr const char* imaging_core_logger = "imaging core";
constexpr std::int32_t state_idle = 0;
constexpr std::int32_t state_busy = 1;

void log_imaging_failure(std::exception_ptr failure) {
    util::log(util::log_level::error, imaging_core_logger, "Exception: " + util::exception_report(failure));
}

// A slot left on the imaging accessor, which keeps its slots after the core
// is gone: it holds the core's state weakly, keeps it alive while it runs,
// and keeps exceptions from the accessor's threads.
imaging::imaging_accessor::callback event_slot(std::weak_ptr<imaging_core_impl> weak,
                                               void (*process)(imaging_core_impl&)) {
    return [weak = std::move(weak), process] {
        try {
            if (auto impl = weak.lock()) process(*impl);
        } catch (...) {
            log_imaging_failure(std::current_exception());
        }
    };
}

}  // namespace

// The posted work holds a bare reference to impl. It stays valid because the destructor deals with
// the worker's queue before the members go.
void imaging_core_sm::apply_offset_a::operator()(imaging_core_impl& impl, const offset_x_e&) const {
    impl.sm_.post([&impl] { impl.apply_centre(imaging_core_impl::axis::x); });
}
void imaging_core_sm::apply_offset_a::operator()(imaging_core_impl& impl, const offset_y_e&) const {
    impl.sm_.post([&impl] { impl.apply_centre(imaging_core_impl::axis::y); });
}
void imaging_core_sm::run_done_a::operator()(imaging_core_impl& impl, const run_done_e&) const {
    impl.sm_.post([&impl] { impl.finish_run(); });
}
void imaging_core_sm::cleanup_done_a::operator()(imaging_core_impl& impl, const cleanup_done_e&) const {
    impl.sm_.post([&impl] { impl.finish_cleanup(); });
}
void imaging_core_sm::abort_a::operator()(imaging_core_impl& impl, const abort_e&) const {
    impl.abort_run();
}

imaging_core_impl::imaging_core_impl(controller::controller_accessor& controller, imaging::imaging_accessor& imaging)
    : controller_(controller),
      imaging_(imaging),
      worker_("imaging_core_impl_ato", &log_imaging_failure),
      sm_(*this, app_framework::posting_runner(worker_)) {}

imaging_core_impl::~imaging_core_impl() {
    // Work posted by a slot that ran during shut-down must not outlive
    // the members it uses.
    worker_.clear_queue(true);
    connections_.clear();
}

// These slots hold a bare this, unlike those left on the accessor; they end when the destructor
// clears connections_.
void imaging_core_impl::start() {
    connections_.push_back(properties_.offset_x.value_changed().connect(
        [this](double) { sm_.process_event(imaging_core_sm::offset_x_e{}); }));
    connections_.push_back(properties_.offset_y.value_changed().connect(
        [this](double) { sm_.process_event(imaging_core_sm::offset_y_e{}); }));
    // The size slots bypass the machine, so a new width or height is passed on even while a centre
    // change runs.
    connections_.push_back(
        properties_.image_width.value_changed().connect([this](double width) { imaging_.image_width(width); }));
    connections_.push_back(
        properties_.image_height.value_changed().connect([this](double height) { imaging_.image_height(height); }));
}

void imaging_core_impl::shut_down() {
    // The table has a row for abort_e from running_s alone; in the other states the event starts
    // nothing and just the queue is left to settle.
    sm_.process_event(imaging_core_sm::abort_e{});
    worker_.clear_queue(true);
}

std::int32_t imaging_core_impl::state() const {
    using wrapper = app_framework::state_machine_wrapper<imaging_core_sm>;
    // Both running_s and cleanup_s count as busy, so a caller waiting for idle also waits for the
    // cleanup.
    return sm_.current_state() == wrapper::state_index<imaging_core_sm::idle_s> ? state_idle : state_busy;
}

bool imaging_core_impl::controller_idle() {
    return controller_.system_state() == controller_idle_state;
}

// The property is read when the worker gets here, not when the event was raised. If offset_x is
// set to 1e-6 and at once to 2e-6, the second event can find the machine busy and be ignored, yet
// 2e-6 may still be the value sent.
void imaging_core_impl::apply_centre(axis a) {
    emit_state();
    // Connected before the centre is set, so that a finish reported early still finds its slot.
    imaging_.connect_finished(event_slot(
                                  weak_from_this(),
                                  [](imaging_core_impl& impl) { impl.sm_.process_event(imaging_core_sm::run_done_e{}); }),
                              true);
    if (a == axis::x)
        imaging_.center_pos_x(properties_.offset_x.get_value());
    else
        imaging_.center_pos_y(properties_.offset_y.get_value());
}

void imaging_core_impl::emit_state() {
    state_signal_.emit(state());
}

// In a run that is not aborted the machine is in cleanup_s by now, so listeners get 1 again; the 0
// follows from finish_cleanup.
void imaging_core_impl::finish_run() {
    emit_state();
    sm_.process_event(imaging_core_sm::cleanup_done_e{});
}

void imaging_core_impl::finish_cleanup() {
    emit_state();
}

// Runs at once, inside the processing of abort_e: the stopped signal comes
// on this thread when stop() returns and re-enters the machine (its locks
// are recursive) to finish the cleanup.
void imaging_core_impl::abort_run() {
    // Has to be connected before stop(), or the stopped signal would find no slot and the machine
    // would stay in cleanup_s, reporting busy.
    imaging_.connect_stopped(event_slot(
        weak_from_this(),
        [](imaging_core_impl& impl) { impl.sm_.process_event(imaging_core_sm::cleanup_done_e{}); }));
    imaging_.stop();
    emit_state();
}

}  // namespace kelvora::kvostd::core
