#include "kvostd/workflow/stage_referencing_workflow_impl.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::workflow {

namespace {

using referencing_sm = stage_referencing_workflow_sm;
using referencing_state = stage_referencing_workflow_common::state;

constexpr auto referencing_poll = std::chrono::milliseconds(150);

}  // namespace

stage_referencing_workflow_impl::stage_referencing_workflow_impl(core::stage_core& stage)
    : stage_core_(stage),
      speed_percent_(stage.speed_percent()),
      worker_(std::make_unique<mt::active_thread_object>(
          "stage_referencing_workflow_impl_ato", [this](std::exception_ptr failure) { on_worker_error(failure); })),
      machine_(*this, app_framework::posting_runner(*worker_)) {}

stage_referencing_workflow_impl::~stage_referencing_workflow_impl() {
    // Sets the flag and stops the stage; the report it posts is dropped with
    // the worker, whose running search ends at its next test.
    machine_.process_event(referencing_sm::abort_e{});
    abort_.store(true);
    worker_.reset();
    finish_progress();
}

void stage_referencing_workflow_impl::start() {
    machine_.process_event(referencing_sm::start_e{});
}

void stage_referencing_workflow_impl::abort() {
    machine_.process_event(referencing_sm::abort_e{});
}

void stage_referencing_workflow_impl::move(int kind) {
    if (state() != referencing_state::idle) return;
    stage_core_.jog(kind);
}

void stage_referencing_workflow_impl::stop() {
    stage_core_.stop();
    // A running search ends as it would when its stage stops; a stop
    // between the run's start and its search command would otherwise be
    // lost, and the search would start afterwards. Idle ignores the event.
    machine_.process_event(referencing_sm::abort_e{});
}

bool stage_referencing_workflow_impl::is_referenced() const {
    return published_state() == referencing_state::idle && stage_core_.is_referenced();
}

stage_referencing_workflow_common::state stage_referencing_workflow_impl::state() const {
    return machine_.current_state() == machine::state_index<referencing_sm::running_s> ? referencing_state::running
                                                                                       : referencing_state::idle;
}

// The camera/stage wizard asks from its locked guards and handlers, while
// this workflow may be emitting into it under its own locks: never waits.
stage_referencing_workflow_common::state stage_referencing_workflow_impl::published_state() const {
    return machine_.current_state_unlocked() == machine::state_index<referencing_sm::running_s>
               ? referencing_state::running
               : referencing_state::idle;
}

// ------------------------------------------------------- machine bodies

void stage_referencing_workflow_impl::start_action() {
    const std::uint64_t run = ++runs_;
    abort_.store(false);
    machine_.post([this, run] { run_reference_search(run); });
}

void stage_referencing_workflow_impl::abort_action() {
    abort_.store(true);
    stage_core_.stop();
    // Behind the running search on the worker, so after its last test.
    machine_.post([this] {
        finish_progress();
        state_changed_.emit(state());
        aborted_.emit();
    });
}

void stage_referencing_workflow_impl::done_action() {
    finish_progress();
    state_changed_.emit(state());
    done_.emit();
}

// ------------------------------------------------------------------ tasks

void stage_referencing_workflow_impl::run_reference_search(std::uint64_t run) {
    // Also a start after an abort ends the search of the aborted run.
    const auto aborted = [this, run] { return abort_.load() || runs_.load() != run; };
    // An abort that came before this task ran has stopped the stage and
    // reports itself; a search started now would run on unattended.
    if (aborted()) return;
    state_changed_.emit(state());
    {
        std::lock_guard lock(progress_mutex_);
        progress_ = app_framework::app_progress::instance().add_item("Referencing Stage");
        // Started first: starting an item makes it count from 0 again.
        progress_.start();
        progress_.set_indeterminate();
    }
    // Likewise for an abort that came meanwhile.
    if (!aborted()) {
        stage_core_.reference_search();
        while (!aborted() && stage_core_.is_moving()) mt::sleep_until(mt::now() + referencing_poll);
    }
    if (runs_.load() != run) return;
    const bool referenced = !aborted() && stage_core_.is_referenced();
    // A later run's events are its own: the run is looked at in the same
    // hold of the machine's lock that processes the event, so that an abort
    // and a new start cannot come between. An outside abort has made the
    // machine idle already: the event is then ignored.
    machine_.under_lock([&] {
        if (runs_.load() != run) return;
        if (referenced)
            machine_.process_event(referencing_sm::done_e{});
        else
            machine_.process_event(referencing_sm::abort_e{});
    });
}

void stage_referencing_workflow_impl::finish_progress() {
    std::lock_guard lock(progress_mutex_);
    progress_.finish();
}

void stage_referencing_workflow_impl::on_worker_error(std::exception_ptr failure) {
    std::string report;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        report = boost::current_exception_diagnostic_information(true);
    }
    util::log(util::log_level::error, "stage_referencing_workflow_impl", "Exception: " + report);
}

}  // namespace kelvora::kvostd::workflow
