#include "kvostd/workflow/laser_align_workflow_impl.h"

#include <chrono>
#include <exception>

#include <boost/exception/diagnostic_information.hpp>

#include "kvostd/core/scan_head_core.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const laser_align_impl_logger = "laser_align_workflow_impl";

// The operator needs a readout that follows the spot as the screws turn; the
// two controller reads add their own time to each cycle.
constexpr std::chrono::milliseconds alignment_cycle_pause{100};

void log_laser_align_failure() {
    util::log(util::log_level::error, laser_align_impl_logger,
              "Exception: " + boost::current_exception_diagnostic_information(true));
}

}  // namespace

bool laser_align_workflow_sm::start_g::operator()(laser_align_workflow_impl& impl, const start_e&) const {
    return impl.idle();
}

void laser_align_workflow_sm::start_a::operator()(laser_align_workflow_impl& impl, const start_e&) const {
    impl.raise_flag_and_post_loop();
}

void laser_align_workflow_sm::idle_a::operator()(laser_align_workflow_impl& impl, const abort_e&) const {
    impl.post_state();
}

bool laser_align_workflow_sm::stopping_g::operator()(laser_align_workflow_impl& impl, const start_e&) const {
    return !impl.running_.load();
}

void laser_align_workflow_sm::raise_flag_a::operator()(laser_align_workflow_impl& impl, const start_e&) const {
    impl.running_.store(true);
}

bool laser_align_workflow_sm::restart_g::operator()(laser_align_workflow_impl& impl, const abort_e&) const {
    return impl.running_.load();
}

void laser_align_workflow_sm::restart_a::operator()(laser_align_workflow_impl& impl, const abort_e&) const {
    impl.post_loop();
}

laser_align_workflow_impl::laser_align_workflow_impl(core::scan_head_core& scan_head)
    : scan_head_core_(scan_head),
      worker_("laser_align_workflow_impl_ato",
              [](std::exception_ptr failure) {
                  try {
                      std::rethrow_exception(failure);
                  } catch (...) {
                      log_laser_align_failure();
                  }
              }),
      machine_(*this, app_framework::posting_runner(worker_)) {}

laser_align_workflow_impl::~laser_align_workflow_impl() {
    silence_updates();
    stop();
    // The loop ends after its cycle and brings the machine back to idle;
    // nothing it touches may go before.
    worker_.clear_queue(true);
}

void laser_align_workflow_impl::start() {
    machine_.process_event(laser_align_workflow_sm::start_e{});
}

// Asked by the wizards from their locked actions: never waits.
bool laser_align_workflow_impl::running() const {
    return machine_.current_state_unlocked() != machine::state_index<laser_align_workflow_sm::idle_s>;
}

bool laser_align_workflow_impl::idle() const {
    return machine_.current_state() == machine::state_index<laser_align_workflow_sm::idle_s>;
}

void laser_align_workflow_impl::raise_flag_and_post_loop() {
    // Raised here rather than by the loop: an abort() that comes before the
    // worker reaches the loop must not be overwritten and lost.
    running_.store(true);
    post_loop();
}

void laser_align_workflow_impl::post_loop() {
    machine_.post([this] { alignment_loop(); });
}

void laser_align_workflow_impl::post_state() {
    machine_.post([this] { emit_state(); });
}

void laser_align_workflow_impl::emit_state() {
    state_changed_.emit(idle() ? laser_align_workflow_common::state::idle
                               : laser_align_workflow_common::state::running);
}

void laser_align_workflow_impl::alignment_loop() {
    try {
        emit_state();
        scan_head_core_.laser_on().set_value(true, true);
        while (running_.load()) {
            const auto detector = scan_head_core_.detector_status();
            // The controller reports its status 3 exactly while the spot
            // lies on the detector.
            properties_.laser_on_detector_.store(!scan_head_core_.sensor_ok());
            properties_.lateral_deflection_.set_value(detector.lateral_position * 100.0, true);
            properties_.normal_deflection_.set_value(detector.normal_position * 100.0, true);
            properties_.detector_signal_.set_value(detector.laser_power * 100.0, true);
            updated_.emit();
            mt::sleep_for(alignment_cycle_pause);
        }
    } catch (...) {
        // A loop that died without the machine's return would leave the
        // workflow running for good: start() refused, abort() without effect.
        log_laser_align_failure();
        running_.store(false);
    }
    machine_.process_event(laser_align_workflow_sm::abort_e{});
}

}  // namespace kelvora::kvostd::workflow
