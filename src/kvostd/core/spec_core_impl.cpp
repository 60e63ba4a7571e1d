/*
 * Takes one force spectroscopy run at a time through the state machine, whose guard and actions
 * near the top hand over to the bodies further down. An accepted start leads to setup(), which
 * sends the parameter block and the grid, then to run(), which queues acquire_data() on the data
 * worker and starts the controller. The acquisition publishes curve after curve until the grid is
 * complete and the controller has reported done, then raises the event that leads to finish(). An
 * abort leaves this path through abort_setup() or abort_running(). The atomic flags abort_ and
 * controller_running_ tell the acquisition when to give up and when the controller has finished.
 */
#include "kvostd/core/spec_core_impl.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kvostd/core/controller_idle_wait.h"
#include "kvostd/core/core_timing.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::core {

namespace {

const char* const logger = "spec core";
const char* const impl_logger = "spec_core_impl";

// The controller settles a little after it reports idle; a run is reported
// over only after this.
constexpr std::chrono::milliseconds idle_settle{500};

// The conversion code of every line read: raw integer samples.
constexpr int raw_conversion = 2;
// The controller's dimension index of a channel's signal axis.
constexpr int signal_dimension = 2;

}  // namespace

// ------------------------------------------------------------ the machine

spec_core_sm::spec_core_sm(name_registry& names) {
    names.set<start_g>("start_g");
    names.set<setup_a>("setup_a");
    names.set<run_a>("run_a");
    names.set<finish_a>("finish_a");
    names.set<abort_setup_a>("abort_setup_a");
    names.set<abort_running_a>("abort_running_a");
    names.set<cleanup_done_a>("cleanup_done_a");
}

// Asked only in idle_s: the table has no row for start_e in the other states, so a start during a
// run leaves the caller's flag false.
bool spec_core_sm::start_g::operator()(spec_core_impl& impl, const start_e&) const {
    return impl.controller_idle_with_map();
}

// The flag is a local of start(), so it must be set here, before process_event() returns, and must
// not be captured by the posted task.
void spec_core_sm::setup_a::operator()(spec_core_impl& impl, const start_e& event) const {
    if (event.accepted) *event.accepted = true;
    impl.post_action([&impl] { impl.setup(); });
}

// setup_done_e is raised from inside setup(), so posting lets setup() return before run() begins
// on the same worker.
void spec_core_sm::run_a::operator()(spec_core_impl& impl, const setup_done_e&) const {
    impl.post_action([&impl] { impl.run(); });
}

// run_done_e arrives on the data worker. Posting moves finish() to the other worker, and the
// acquisition can return meanwhile.
void spec_core_sm::finish_a::operator()(spec_core_impl& impl, const run_done_e&) const {
    impl.post_action([&impl] { impl.finish(); });
}

// The task queues behind a setup() that may still be writing. When that setup() ends, its
// setup_done_e finds cleanup_s, which has no row for it, so the measurement is not started.
void spec_core_sm::abort_setup_a::operator()(spec_core_impl& impl, const abort_e&) const {
    impl.post_action([&impl] { impl.abort_setup(); });
}

// Runs on the aborting thread: the caller learns of the end of the run only
// once the controller is idle again.
void spec_core_sm::abort_running_a::operator()(spec_core_impl& impl, const abort_e&) const {
    impl.abort_running();
}

// Posted because emit_state() reads the machine's state when it runs, and the end of the run is
// reported only if it finds idle_s then.
void spec_core_sm::cleanup_done_a::operator()(spec_core_impl& impl, const cleanup_done_e&) const {
    impl.post_action([&impl] { impl.emit_state(); });
}

// ------------------------------------------------------------ construction

spec_core_impl::spec_core_impl(controller::controller_accessor& controller,
                               spectroscopy::spectroscopy_accessor& spectroscopy, std::function<bool()> connected)
    : controller_(controller),
      spectroscopy_(spectroscopy),
      connected_(std::move(connected)),
      worker_("spec_core_impl_ato", [this](std::exception_ptr failure) { handle_failure(failure); }),
      data_worker_("spec_core_impl_data_acquire_ato", [this](std::exception_ptr failure) { handle_failure(failure); }),
      sm_(*this, app_framework::posting_runner(worker_)) {
    // Checked here so that an empty probe fails at construction and not in the first wait for the
    // controller, on a worker or an aborting thread.
    if (!connected_) throw std::invalid_argument("spec_core_impl: the connection probe is empty");
}

spec_core_impl::~spec_core_impl() {
    // The abort of a running measurement calls the controller, which may
    // fail (a stopped connection drops every call); a destructor must not.
    try {
        // In idle_s and cleanup_s the table has no row for abort_e, so destroying an idle core
        // does not ask the controller to stop.
        sm_.process_event(spec_core_sm::abort_e{});
    } catch (...) {
        handle_failure(std::current_exception());
    }
    // Without the handlers nothing from outside posts any more; the
    // acquisition sees the abort flag or ends with the run.
    {
        std::lock_guard lock(connections_mutex_);
        connections_.clear();
    }
    // The data worker goes first: its acquisition may still raise run_done_e, whose action posts
    // finish() to the other worker.
    data_worker_.clear_queue(true);
    worker_.clear_queue(true);
}

// Receives what escapes a task on either worker, and what the destructor catches. It raises no
// event, so the machine keeps the state it had when the task failed.
void spec_core_impl::handle_failure(std::exception_ptr failure) {
    util::log(util::log_level::error, logger, "Exception: " + util::exception_report(failure));
}

// ------------------------------------------------------------ operations

bool spec_core_impl::start() {
    // Despite its name, true means that no handlers were connected yet and this call has to
    // connect them.
    bool connected_now = false;
    {
        std::lock_guard lock(connections_mutex_);
        connected_now = connections_.empty();
    }
    if (connected_now) {
        // Without the done notification the acquisition would wait for the
        // controller's end forever, without the stopped one an abort would
        // never return to idle.
        util::log(util::log_level::warning, logger, "start() notifications were not connected, connecting them now");
        connect_notifications();
    }
    bool accepted = false;
    // The guard and setup_a have run by the time this returns, so the flag is final. The set-up
    // itself is only posted: true does not mean that the controller has the parameters yet.
    sm_.process_event(spec_core_sm::start_e{&accepted});
    return accepted;
}

// The effect depends on the state: in setup_s the clean-up is only posted and the call returns at
// once, in running_s it blocks until the wait for the controller ends, and elsewhere no row
// matches.
void spec_core_impl::abort() {
    sm_.process_event(spec_core_sm::abort_e{});
}

// Looks at the controller alone. The map and the machine's own state are checked when start() is
// called.
bool spec_core_impl::ready() const {
    return controller_.system_state() == controller_idle_state;
}

// Takes effect through the accessor at once, unlike the parameter block and the map, which wait
// for the next run.
void spec_core_impl::auto_capture(bool enable) {
    std::lock_guard lock(core_mutex_);
    spectroscopy_.auto_capture(enable);
}

spec_parameters spec_core_impl::parameters() const {
    std::lock_guard lock(core_mutex_);
    return parameters_;
}

// Replaces the whole block. A run whose setup() has already taken its copy is not affected.
void spec_core_impl::parameters(const spec_parameters& block) {
    std::lock_guard lock(core_mutex_);
    parameters_ = block;
}

// A null map is stored too, and makes the guard reject the next start.
void spec_core_impl::spec_map(std::shared_ptr<spectroscopy::spectroscopy_measurement_info> map) {
    std::lock_guard lock(core_mutex_);
    spec_map_ = std::move(map);
}

void spec_core_impl::read_parameters() {
    using spectroscopy::configuration::modulation_output;
    using pause_mode = spectroscopy::configuration::pause::mode;
    std::lock_guard lock(core_mutex_);
    auto& s = spectroscopy_;
    // Starts from the defaults, so fields that are not read below lose what a caller had set:
    // module_level returns to 0, active_z_controller and enable_relative to false, the ramps'
    // sampling_rate to 0.0. Set them after reading, not before.
    spec_parameters p{};
    p.backward.mod_datapoints = s.bwd_mod_datapoints();
    p.backward.modulation_mode = s.bwd_modulation_mode();
    p.backward.modulation_range = s.bwd_modulation_range();
    p.backward.modulation_stop_mode = s.bwd_modulation_stop_mode();
    p.backward.modulation_stop_value = s.bwd_modulation_stop_value();
    p.backward.modulation_time = s.bwd_modulation_time();
    p.backward.move_speed = s.bwd_move_speed();
    p.backward.pause.datapoints = s.bwd_pause_datapoints();
    p.backward.pause.mode = static_cast<pause_mode>(s.bwd_pause_mode());
    p.backward.pause.sampling_rate = s.bwd_pause_sampling_rate();
    p.backward.pause.time = s.bwd_pause_time();
    p.forward.mod_datapoints = s.fwd_mod_datapoints();
    p.forward.modulation_mode = s.fwd_modulation_mode();
    p.forward.modulation_range = s.fwd_modulation_range();
    p.forward.modulation_stop_mode = s.fwd_modulation_stop_mode();
    p.forward.modulation_stop_value = s.fwd_modulation_stop_value();
    p.forward.modulation_time = s.fwd_modulation_time();
    p.forward.move_speed = s.fwd_move_speed();
    p.forward.pause.datapoints = s.fwd_pause_datapoints();
    p.forward.pause.mode = static_cast<pause_mode>(s.fwd_pause_mode());
    p.forward.pause.sampling_rate = s.fwd_pause_sampling_rate();
    p.forward.pause.time = s.fwd_pause_time();
    p.start_offset = s.start_offset();
    p.start_offset_move_speed = s.start_offset_move_speed();
    p.auto_recalibrate_probe_interval = s.auto_recalibrate_probe_interval();
    p.modulated_output = static_cast<modulation_output>(s.modulated_output());
    p.modulation_stop_value_bandwidth = s.modulation_stop_value_bandwidth();
    p.repetition = s.repetition();
    p.repetition_mode = s.repetition_mode();
    p.spec_end_mode = s.spec_end_mode();
    p.sync_out_mode = s.sync_out_mode();
    p.xy_move_speed = s.xy_move_speed();
    // Assigned only after the last read, so a read that throws leaves the previous block whole.
    parameters_ = p;
    // Takes the connection lock while the core lock is held. Keep that order: code holding the
    // connection lock must not ask for the core lock.
    connect_notifications();
}

// The handlers capture this, so the connections are kept in the list for the destructor to drop
// before the members go.
void spec_core_impl::connect_notifications() {
    auto done = spectroscopy_.connect_finished([this] { on_done(); });
    auto stopped = spectroscopy_.connect_stopped([this] { on_stopped(); });
    std::lock_guard lock(connections_mutex_);
    connections_.push_back(std::move(done));
    connections_.push_back(std::move(stopped));
}

// Clears a flag and raises no event, because finished lines may still be unread at this point. The
// acquisition ends the run itself once it has published them.
void spec_core_impl::on_done() {
    util::log(util::log_level::debug, logger, "accessor_on_done()");
    controller_running_.store(false);
}

// For an aborted measurement this is where cleanup_done_e comes from, as abort_running() does not
// raise it.
void spec_core_impl::on_stopped() {
    util::log(util::log_level::debug, logger, "accessor_on_stopped()");
    sm_.process_event(spec_core_sm::cleanup_done_e{});
}

// ------------------------------------------------------------ actions

bool spec_core_impl::controller_idle_with_map() {
    // The controller is asked before the core lock is taken, so a slow answer does not block
    // parameters() or spec_map().
    if (controller_.system_state() != controller_idle_state) return false;
    // The guard locks this plain mutex inside process_event(), so a caller that already held it
    // while raising start_e would deadlock.
    std::lock_guard lock(core_mutex_);
    if (spec_map_) return true;
    util::log(util::log_level::error, impl_logger, "start_g() no spectroscopy map set");
    return false;
}

// Every state but idle_s counts as running, so listeners see repeats: an undisturbed run emits 1
// from setup(), run() and finish(), then 0 after the clean-up.
void spec_core_impl::emit_state() {
    const auto state = sm_.current_state() == decltype(sm_)::state_index<spec_core_sm::idle_s>
                           ? spec_core_common::state::idle
                           : spec_core_common::state::running;
    state_changed_.emit(state);
}

void spec_core_impl::setup() {
    emit_state();
    spec_parameters block;
    std::shared_ptr<spectroscopy::spectroscopy_measurement_info> map;
    {
        // One lock covers both copies, so block and map belong to the same moment. It is released
        // before the controller calls below.
        std::lock_guard lock(core_mutex_);
        block = parameters_;
        map = spec_map_;
        // The acquisition measures the map that was set up, whatever is set later.
        run_map_ = map;
    }
    write_parameters(block);
    setup_map(map);
    // If an abort came during the writes, the machine is already in cleanup_s and this event has
    // no row there.
    sm_.process_event(spec_core_sm::setup_done_e{});
}

void spec_core_impl::write_parameters(const spec_parameters& p) {
    auto& s = spectroscopy_;
    controller_.system_state_idle_z_axis_mode(1);
    s.module_level(p.module_level);
    s.active_z_controller(p.active_z_controller);
    s.enable_relative(p.enable_relative);
    s.start_offset(p.start_offset);
    s.start_offset_move_speed(p.start_offset_move_speed);
    // The interval doubles as the switch: 0 sends false and then 0, while 5 sends true and then 5.
    s.auto_recalibrate_probe(p.auto_recalibrate_probe_interval != 0);
    s.auto_recalibrate_probe_interval(p.auto_recalibrate_probe_interval);
    s.modulated_output(static_cast<int>(p.modulated_output));
    s.modulation_stop_value_bandwidth(p.modulation_stop_value_bandwidth);
    s.repetition(p.repetition);
    s.repetition_mode(p.repetition_mode);
    s.spec_end_mode(p.spec_end_mode);
    s.sync_out_mode(p.sync_out_mode);
    s.xy_move_speed(p.xy_move_speed);
    s.fwd_mod_datapoints(p.forward.mod_datapoints);
    s.fwd_modulation_mode(p.forward.modulation_mode);
    s.fwd_modulation_range(p.forward.modulation_range);
    s.fwd_modulation_stop_mode(p.forward.modulation_stop_mode);
    s.fwd_modulation_stop_value(p.forward.modulation_stop_value);
    s.fwd_modulation_time(p.forward.modulation_time);
    s.fwd_pause_datapoints(p.forward.pause.datapoints);
    s.fwd_pause_mode(static_cast<int>(p.forward.pause.mode));
    s.fwd_pause_time(p.forward.pause.time);
    s.bwd_mod_datapoints(p.backward.mod_datapoints);
    s.bwd_modulation_mode(p.backward.modulation_mode);
    s.bwd_modulation_range(p.backward.modulation_range);
    s.bwd_modulation_stop_mode(p.backward.modulation_stop_mode);
    s.bwd_modulation_stop_value(p.backward.modulation_stop_value);
    s.bwd_modulation_time(p.backward.modulation_time);
    s.bwd_pause_datapoints(p.backward.pause.datapoints);
    s.bwd_pause_mode(static_cast<int>(p.backward.pause.mode));
    s.bwd_pause_time(p.backward.pause.time);
}

void spec_core_impl::setup_map(const std::shared_ptr<spectroscopy::spectroscopy_measurement_info>& map) {
    // acquire_data() derives its line total from the same map with the same function, so it
    // expects as many lines as the controller is told to measure here.
    const auto grid = spectroscopy::get_grid_placement(map);
    std::ostringstream text;
    text << grid;
    util::log(util::log_level::debug, impl_logger, "setup map " + text.str());
    // Stays on for the whole measurement; finish() switches it off.
    spectroscopy_.spec_map_mode(true);
    spectroscopy_.update_spec_map(0, grid.start.x, grid.end.x, grid.start.y, grid.end.y, grid.rotation,
                                  static_cast<int>(grid.x_point_count), static_cast<int>(grid.y_point_count),
                                  grid.placement_mode);
}

void spec_core_impl::run() {
    emit_state();
    // An acquisition aborted just before may still be inside a controller
    // read; cleared now, its abort flag would send it on against this run.
    data_worker_.clear_queue(true);
    abort_.store(false);
    // Must precede start(): a short measurement may report done at once, and setting the flag
    // afterwards would overwrite that and leave the acquisition waiting for an end already
    // announced.
    controller_running_.store(true);
    data_worker_.post([this] { acquire_data(); });
    spectroscopy_.start();
}

void spec_core_impl::finish() {
    emit_state();
    spectroscopy_.spec_map_mode(false);
    // The done notification alone is not enough: the guard of the next start wants the idle state,
    // so the run is not declared over before this wait ends.
    wait_for_controller_idle();
    sm_.process_event(spec_core_sm::cleanup_done_e{});
}

// Sends nothing to the controller, since the measurement has not been started in this state.
void spec_core_impl::abort_setup() {
    emit_state();
    sm_.process_event(spec_core_sm::cleanup_done_e{});
}

void spec_core_impl::abort_running() {
    emit_state();
    // Raised before stop(): the line counter may read -1 once the controller has stopped, and
    // acquire_line() would take that for a complete grid and go on to read lines never measured.
    abort_.store(true);
    spectroscopy_.stop();
    wait_for_controller_idle();
}

// The wait is bounded: a controller that lost its connection or hangs busy
// would otherwise keep a finish or an abort (and its caller) forever.
void spec_core_impl::wait_for_controller_idle() {
    util::log(util::log_level::debug, logger, "wait_for_controller_idle() begin");
    int last_state = 0;
    const auto result = core::wait_for_controller_idle(controller_, connected_, [&](int s) { last_state = s; });
    if (result == controller_idle_wait_result::not_connected)
        util::log(util::log_level::warning, logger, "wait_for_controller_idle() controller not connected");
    else if (result == controller_idle_wait_result::timed_out)
        util::log(util::log_level::error, logger,
                  "wait_for_controller_idle() timed out, system_state: " + std::to_string(last_state));
    // Reached after all three outcomes, and none is passed on: the caller continues its clean-up
    // even when the controller was not connected or timed out.
    core_sleep(idle_settle);
    util::log(util::log_level::debug, logger, "wait_for_controller_idle() end");
}

// ------------------------------------------------------------ acquisition

void spec_core_impl::acquire_data() {
    line_count_ = 0;
    std::shared_ptr<spectroscopy::spectroscopy_measurement_info> map;
    {
        std::lock_guard lock(core_mutex_);
        // Holds its own reference, so the map survives a later setup() that replaces run_map_.
        map = run_map_;
    }
    wait_for_first_line();
    const auto grid = spectroscopy::get_grid_placement(map);
    // The cast comes first so that the product is formed in 64 bits. A grid of 128 by 64 points
    // gives 8192 lines; with a zero count no line is read and only the controller's end is
    // awaited.
    const auto n = static_cast<std::int64_t>(grid.x_point_count) * grid.y_point_count;
    while (!abort_.load() && line_count_ < n) acquire_lines(grid);
    // After an abort the done notification may never come (the handlers are
    // gone when the core is destroyed), and nobody waits for this run's end.
    while (controller_running_.load() && !abort_.load())
        core_sleep(std::chrono::milliseconds(data_acquisition_config_.line_poll_period));
    util::log(util::log_level::info, logger, "Acquiring Stopped at line " + std::to_string(line_count_));
    // An aborted run is ended by the abort's own path, so only a completed one reports here.
    if (!abort_.load()) data_acquired();
    line_count_ = 0;
}

// Waits in two stages, first for the counter to leave -1, then for it to show 0 or 1, the start of
// this run. With readings -1, -1, 57, 0 the first loop ends at 57 and the second at 0. An abort or
// the controller's end breaks off both.
void spec_core_impl::wait_for_first_line() {
    const std::chrono::milliseconds period(data_acquisition_config_.first_line_poll_period);
    int current = spectroscopy_.current_line();
    // The counter reads -1 after a run as before it: a run over before the
    // first read is known only by its done notification, and its lines are
    // all there.
    while (!abort_.load() && current == -1 && controller_running_.load()) {
        core_sleep(period);
        util::log(util::log_level::info, logger, "wait_for_first_line() waiting for start: current_line_backend: -1");
        current = spectroscopy_.current_line();
    }
    // A counter that never comes back to 0 or 1 would hold the run forever;
    // once the controller has reported its end, the lines are all there.
    while (!abort_.load() && (current == -1 || current > 1) && controller_running_.load()) {
        core_sleep(period);
        util::log(util::log_level::info, logger,
                  "wait_for_first_line() waiting: current_line_backend: " + std::to_string(current));
        current = spectroscopy_.current_line();
    }
    core_sleep(period);
    util::log(util::log_level::info, logger,
              "wait_for_first_line() DONE current_line_backend: " + std::to_string(spectroscopy_.current_line()));
}

void spec_core_impl::acquire_lines(const spectroscopy::grid_placement& grid) {
    const bool published = acquire_line(grid);
    if (abort_.load()) {
        util::log(util::log_level::info, logger, "Data Acquiring aborted at line " + std::to_string(line_count_));
        line_count_ = 0;
    } else if (published) {
        ++line_count_;
    } else {
        core_sleep(std::chrono::milliseconds(data_acquisition_config_.line_poll_period));
    }
}

bool spec_core_impl::acquire_line(const spectroscopy::grid_placement& grid) {
    std::int64_t backend = spectroscopy_.current_line();
    // wait_for_first_line() lets -1 through only after the controller's end or an abort, so here
    // it means that all lines are finished. For a 10 by 10 grid it becomes 100.
    if (backend == -1) backend = static_cast<std::int64_t>(grid.x_point_count) * grid.y_point_count;
    if (line_count_ >= backend) return false;
    util::log(util::log_level::info, logger, fmt::format("acquire_line() local: {} backend: {}", line_count_, backend));
    spec_core_common::acquired_line line;
    // The nesting follows the configuration: with the default groups and channels, line[1][0]
    // holds channel 0 of group 1 and line[1][1] its channel 7.
    for (const auto& groups : data_acquisition_config_.line_groups) {
        std::vector<config_type::data_line> segment;
        for (const auto group : groups) {
            for (const auto channel : tolvo::crt::map_at(data_acquisition_config_.group_channels, group)) {
                // Checked before each channel, so an abort waits for one channel's reads at most.
                // The partly read line is dropped, not published.
                if (abort_.load()) return false;
                config_type::data_line data;
                data.conversion = raw_conversion;
                data.data = spectroscopy_.line2(group, channel, line_count_, 0, raw_conversion);
                data.min = spectroscopy_.min(group, channel, signal_dimension);
                data.range = spectroscopy_.range(group, channel, signal_dimension);
                segment.push_back(std::move(data));
            }
        }
        line.push_back(std::move(segment));
    }
    // Listeners get a reference to a local, so one that passes the curves to another thread must
    // copy them.
    lines_acquired_.emit(static_cast<std::uint64_t>(line_count_), line);
    return true;
}

void spec_core_impl::data_acquired() {
    util::log(util::log_level::debug, logger, "data_acquired()");
    // An abort may slip in after the caller's check. The machine has then left running_s, and no
    // row takes this event.
    sm_.process_event(spec_core_sm::run_done_e{});
}

}  // namespace kelvora::kvostd::core
