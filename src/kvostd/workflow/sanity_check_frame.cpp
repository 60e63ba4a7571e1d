#include "kvostd/workflow/sanity_check_frame.h"

#include <utility>

#include <boost/exception/diagnostic_information.hpp>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::workflow {

namespace {

using core::spec_core_common::state;

// Four curves, one per corner of a square of 1 um: enough for a mean, short
// enough to run between two grid points.
constexpr std::int32_t progress_steps = 4;
constexpr int lines_per_check = 4;
constexpr std::uint64_t last_line = 3;

std::shared_ptr<spectroscopy::spectroscopy_measurement_info> test_map() {
    auto map = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    spectroscopy::grid_placement grid;
    grid.placement_mode = 1;
    grid.start = {0.0, 0.0};
    grid.end = {1e-6, 1e-6};
    grid.rotation = 0.0;
    grid.x_point_count = 2;
    grid.y_point_count = 2;
    map->placement = grid;
    return map;
}

}  // namespace

sanity_check_frame::sanity_check_frame(configuration config, core::scan_head_core& scan_head,
                                       core::spec_core& spectroscopy, sanity_check_behaviour& behaviour)
    : config_(std::move(config)),
      scan_head_(scan_head),
      spectroscopy_(spectroscopy),
      behaviour_(behaviour),
      worker_(std::make_unique<mt::active_thread_object>(
          config_.worker_name, [this](std::exception_ptr failure) { on_worker_error(failure); })) {}

sanity_check_frame::~sanity_check_frame() {
    shutdown();
}

void sanity_check_frame::shutdown() {
    disconnect_all();
    {
        std::lock_guard lock(post_mutex_);
        stopping_ = true;
    }
    // Joins a task still running; it may have connected a slot meanwhile.
    worker_.reset();
    disconnect_all();
    // A check destroyed in the middle of a run must not stay on the status bar.
    finish_progress();
}

void sanity_check_frame::hold(tolvo::sigslot_connection& holder, tolvo::sigslot_connection connection) {
    std::lock_guard lock(held_mutex_);
    holder = std::move(connection);
}

void sanity_check_frame::disconnect_all() {
    {
        std::lock_guard lock(held_mutex_);
        held_lines_.disconnect();
        held_state_.disconnect();
    }
    abort_connections_.clear();
}

void sanity_check_frame::on_worker_error(std::exception_ptr failure) {
    std::string report;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        report = boost::current_exception_diagnostic_information(true);
    }
    util::log(util::log_level::error, config_.logger + " SM", "Exception: " + report);
}

sanity_check_common::signal_refs sanity_check_frame::signals_pi() {
    return {on_aborted_, on_done_, on_unused_, on_failed_};
}

void sanity_check_frame::post(std::function<void()> task) {
    std::lock_guard lock(post_mutex_);
    if (!stopping_) worker_->post(std::move(task));
}

void sanity_check_frame::process_start(std::uint64_t ticket) {
    start_ticket_.store(ticket);
    machine_->process(sanity_check_event::start_check);
    // Only a dropped start leaves the machine idle: a run's next task is
    // still to come on this worker.
    if (machine_->idle()) util::log(util::log_level::debug, config_.logger, "start dropped, aborted before it ran");
}

void sanity_check_frame::abort() {
    // Counted before the event: a start whose guard runs after this sees the
    // count moved on; one whose guard ran before has left idle, and the abort
    // ends it like any other run.
    aborts_.fetch_add(1);
    machine_->process(sanity_check_event::abort);
}

void sanity_check_frame::finish_progress() {
    std::lock_guard lock(progress_mutex_);
    progress_.finish();
}

// ------------------------------------------------------------ machine bodies

bool sanity_check_frame::machine_idle() const {
    return machine_->idle() && aborts_.load() == start_ticket_.load();
}

void sanity_check_frame::post_prepare() {
    machine_->post([this] { prepare_task(); });
}

void sanity_check_frame::post_run() {
    machine_->post([this] { run_task(); });
}

void sanity_check_frame::post_abort() {
    machine_->post([this] { abort_task(); });
}

void sanity_check_frame::post_passed() {
    machine_->post([this] { passed_task(); });
}

void sanity_check_frame::post_failed() {
    machine_->post([this] { failed_task(); });
}

void sanity_check_frame::abort_done() {
    if (config_.abort_done_on_worker)
        machine_->post([this] { finish_abort(); });
    else
        finish_abort();
}

// ------------------------------------------------------------ tasks

void sanity_check_frame::prepare_task() {
    core_started_.store(false);
    core_idle_seen_.store(false);
    lines_arrived_.store(0);
    {
        std::lock_guard lock(progress_mutex_);
        progress_ = app_framework::app_progress::instance().add_item(config_.progress_name);
        progress_.set_step_count(progress_steps);
        progress_.start();
        progress_.step();
    }
    spectroscopy_.parameters(behaviour_.prepare_parameters());
    spectroscopy_.spec_map(test_map());
    spectroscopy_.auto_capture(false);
    machine_->process(sanity_check_event::start);
}

void sanity_check_frame::run_task() {
    behaviour_.run_starting();
    auto signals = spectroscopy_.signals_pi();
    hold(held_state_, signals.state_changed.target().connect_extended(
                          [this](tolvo::sigslot_connection& self, state s) { on_state(self, s); }));
    hold(held_lines_, signals.lines_acquired.target().connect_extended(
                          [this](tolvo::sigslot_connection& self, std::uint64_t line,
                                 const core::spec_core_common::acquired_line& lines) { on_lines(self, line, lines); }));
    behaviour_.run_connected();
    core_started_.store(true);
    if (spectroscopy_.start()) return;
    // Refused (the controller busy): no report of this run will ever come,
    // so the check ends here, and an abort finds nothing to wait for.
    core_started_.store(false);
    {
        std::lock_guard lock(held_mutex_);
        held_lines_.disconnect();
        held_state_.disconnect();
    }
    finish_progress();
    util::log(util::log_level::error, config_.logger, "the spectroscopy core refused the start: the check failed");
    machine_->process(sanity_check_event::failed);
}

void sanity_check_frame::abort_task() {
    auto connection = spectroscopy_.signals_pi().state_changed.target().connect_extended(
        [this](tolvo::sigslot_connection& self, state s) { on_abort_state(self, s); });
    // A second handle on the same slot, to drop it if no idle report comes.
    const auto operation = connection.operation();
    if (config_.abort_slot_replaces_state_slot)
        hold(held_state_, std::move(connection));
    else
        abort_connections_.add(std::move(connection));
    spectroscopy_.abort();
    // An idle report of this run has set the flag by now, or reaches the
    // abort slot, or is being delivered to the run's state slot, which then
    // ends the abort itself.
    if (!core_started_.load() || core_idle_seen_.load()) {
        tolvo::sigslot_connection(operation).disconnect();
        machine_->process(sanity_check_event::abort_done);
    }
}

void sanity_check_frame::passed_task() {
    behaviour_.report_passed();
    on_done_.emit();
}

void sanity_check_frame::failed_task() {
    behaviour_.report_failed();
    on_failed_.emit();
    behaviour_.after_failed();
}

void sanity_check_frame::finish_abort() {
    util::log(util::log_level::debug, config_.logger, "abort done");
    finish_progress();
    on_aborted_.emit();
}

// ------------------------------------------------------------ slots

void sanity_check_frame::on_lines(tolvo::sigslot_connection& self, std::uint64_t line,
                                  const core::spec_core_common::acquired_line& lines) {
    {
        std::lock_guard lock(progress_mutex_);
        progress_.step();
    }
    // The deflection is the first line of the first segment when the core
    // maps its first line position to a signal; otherwise there is nothing
    // to measure and the line counts as empty.
    core::spec_core_common::data_acquisition_config::data_line deflection;
    const auto config = spectroscopy_.data_acquisition_config();
    if (config.line_signal.count(0) != 0 && !lines.empty() && !lines.front().empty())
        deflection = lines.front().front();
    const double statistic = behaviour_.line_statistic(deflection.data);
    behaviour_.add_line(sanity_check_common::scale_raw_difference(statistic, deflection.range));
    lines_arrived_.fetch_add(1);
    if (line == last_line) self.disconnect();
}

void sanity_check_frame::on_state(tolvo::sigslot_connection& self, state s) {
    if (s != state::idle) return;
    core_idle_seen_.store(true);
    self.disconnect();
    finish_progress();
    const bool passed = behaviour_.decide(lines_arrived_.load() >= lines_per_check);
    machine_->process(passed ? sanity_check_event::done : sanity_check_event::failed);
    // Not idle: an abort came first and ignored the result. If its task
    // looked at the flag while this report was on its way, its own slot came
    // too late for the report and waits for no other: this one ends it.
    if (!machine_->idle()) machine_->process(sanity_check_event::abort_done);
}

void sanity_check_frame::on_abort_state(tolvo::sigslot_connection& self, state s) {
    if (s != state::idle) return;
    self.disconnect();
    machine_->process(sanity_check_event::abort_done);
}

}  // namespace kelvora::kvostd::workflow
