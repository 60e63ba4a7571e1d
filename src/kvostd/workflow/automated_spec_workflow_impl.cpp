/*
 * Builds and tears down the workflow object, and gives its other parts guarded access to the state
 * they share. Events go to the state machine, whose bodies are bound here, and lasting work passes
 * through post() to one worker thread. The grid list, picture and configuration are read and
 * replaced under the data mutex, while the grid indices are atomics. Public state is derived on
 * demand from the machine's current state. Teardown must first shut off posting, then end the
 * running task's waits and join the worker, and only then free the providers and writers.
 */
#include "kvostd/workflow/automated_spec_workflow_impl.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "kvostd/core/positioning_core_common.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const impl_logger = "automated_spec_workflow_impl";

using sm = automated_spec_workflow_sm;
using wrapper = automated_spec_workflow_sm_wrapper;

// A returned reference does not keep the object alive: it holds until configure rebuilds the
// providers or the destructor resets them, so callers should fetch it anew instead of storing it.
template <class T>
T& configured(const std::unique_ptr<T>& pointer) {
    if (!pointer) KVO_THROW(std::runtime_error("data providers are not configured"));
    return *pointer;
}

}  // namespace

// Members are initialised in the order the class declares them, so post_mutex_, accepting_ and
// worker_ exist before machine_ gets the runner that posts to them. The bodies are bound in the
// constructor body, when the members they reach are all constructed.
automated_spec_workflow_impl::automated_spec_workflow_impl(
    core::approach_core& approach, core::controller_core& controller, core::coordinates_core& coordinates,
    core::spec_core& spectroscopy, core::stage_core& stage, core::scan_head_core& scan_head,
    core::zcontroller_core& zcontroller, core::positioning_core& positioning,
    sanity_check_approached_workflow& approached_check, sanity_check_setpoint_workflow& setpoint_check)
    : approach_core_(approach),
      controller_core_(controller),
      coordinates_core_(coordinates),
      spec_core_(spectroscopy),
      stage_core_(stage),
      scan_head_core_(scan_head),
      zcontroller_core_(zcontroller),
      positioning_core_(positioning),
      sanity_check_approached_workflow_(approached_check),
      sanity_check_setpoint_workflow_(setpoint_check),
      external_z_axis_(scan_head),
      stop_(impl_logger),
      worker_(std::make_unique<mt::active_thread_object>(
          "automated_spec_workflow_impl_ato", [this](std::exception_ptr failure) { on_worker_error(failure); })),
      machine_([this](std::function<void()> task) { post(task); }) {
    bind_own_bodies();
}

automated_spec_workflow_impl::~automated_spec_workflow_impl() {
    // Nothing queued runs any more, not even the abort task posted below: a
    // task that starts now would find the instrument and the members half
    // torn down.
    {
        // One lock covers both the flag and the clearing, so no post can slip a task into the
        // queue between them.
        std::lock_guard lock(post_mutex_);
        accepting_ = false;
        if (worker_) worker_->clear_queue(false);
    }
    // The running task's waits end, so that the join below cannot hang on one.
    stop_.set();
    configure_connections_.clear();
    try {
        // The abort runs on the destroying thread. Tasks it hands to the runner are dropped,
        // because accepting_ is already false.
        process(sm::abort_e{});
    } catch (...) {
        // An exception leaving a destructor ends the program, so a failed abort is logged and the
        // teardown goes on.
        util::log(util::log_level::error, impl_logger, "Exception: " + util::exception_report());
    }
    stop_worker();
    // No task runs any more; now no core's slot may reach us either.
    approach_done_connection_.disconnect();
    positioning_state_connection_.disconnect();
    spec_state_connection_.disconnect();
    spec_lines_connection_.disconnect();
    check_connection_.disconnect();
    setpoint_done_connection_.disconnect();
    setpoint_failed_connection_.disconnect();
    run_connections_.clear();
    configure_connections_.clear();
    // Each reader goes before what it reads from: the scalar provider's
    // worker may still be reading the curves.
    writer_scalar_.reset();
    writer_aggregation_.reset();
    data_provider_aggregation_.reset();
    data_provider_scalar_.reset();
    data_provider_xy_.reset();
    {
        std::lock_guard lock(data_mutex_);
        experiment_image_.reset();
    }
    // The data set, the machine, the signals, the grid list, the definition
    // and the z axis follow in member order.
}

void automated_spec_workflow_impl::bind_own_bodies() {
    // The machine calls back through these function members. They capture this, which is sound
    // because machine_ is a member and goes with the object.
    machine_.emit_state = [this] { emit_state(); };
    machine_.continue_iter_g = [this] { return continue_iter_g(); };
    machine_.on_spec_map_list_changed = [this] { sm_move_to_placed_grid(); };
    bind_start_bodies();
    bind_run_bodies();
    bind_abort_bodies();
}

void automated_spec_workflow_impl::post(const std::function<void()>& task) {
    std::lock_guard lock(post_mutex_);
    // The test and the post share one lock with stop_worker(), so the worker cannot be taken away
    // between them. A refused task vanishes without a log entry or an error to the caller.
    if (accepting_ && worker_) worker_->post_copy(task);
}

void automated_spec_workflow_impl::stop_worker() {
    std::unique_ptr<mt::active_thread_object> worker;
    {
        std::lock_guard lock(post_mutex_);
        // From here worker_ is null for every later post, while the local pointer still owns the
        // thread until it is reset.
        worker = std::move(worker_);
    }
    // Outside the lock: the running task may still post (and be dropped).
    worker.reset();
}

void automated_spec_workflow_impl::on_worker_error(std::exception_ptr failure) {
    util::log(util::log_level::error, impl_logger, "Exception: " + util::exception_report(failure));
}

automated_spec_workflow_impl::state automated_spec_workflow_impl::current_state() const {
    // Read once, so both comparisons judge the same moment even if another thread moves the
    // machine meanwhile. Every state other than idle_s and cleanup_abort_s counts as running.
    const auto current = machine_.sm.current_state();
    if (current == wrapper::state_index<sm::idle_s>) return state::idle;
    if (current == wrapper::state_index<sm::cleanup_abort_s>) return state::aborting;
    return state::running;
}

bool automated_spec_workflow_impl::can_skip_grid() const {
    return machine_.sm.current_state() == wrapper::state_index<sm::spec_s>;
}

bool automated_spec_workflow_impl::has_selected_grid() const {
    // A selection can outlive its list, since setting a new list keeps it: index 2 with a new list
    // of two grids gives false, as 2 < 2 fails.
    const auto selected = selected_grid_.load();
    return selected != no_grid && selected < grid_count();
}

void automated_spec_workflow_impl::emit_state() {
    signals_.on_state_changed.emit(current_state());
}

// With three grids, index 1 gives 2 < 3 and the run continues; index 2 gives 3 < 3 and it ends.
// With an empty or null list even the wrapped 0 is not below 0, so no grid is started.
bool automated_spec_workflow_impl::continue_iter_g() const {
    // Before the first grid the index is all ones, and the sum wraps to 0.
    return current_grid_.load() + 1 < grid_count();
}

std::shared_ptr<automated_spec_workflow_impl::grid_list> automated_spec_workflow_impl::shared_grid_list() const {
    std::lock_guard lock(data_mutex_);
    return spec_maps_;
}

std::shared_ptr<automated_spec_workflow_impl::grid_list> automated_spec_workflow_impl::grid_list_snapshot() const {
    std::lock_guard lock(data_mutex_);
    // Only the list is copied; the records stay shared, so a change to a record shows through
    // every snapshot. A null list stays null, and callers must test for it.
    return spec_maps_ ? std::make_shared<grid_list>(*spec_maps_) : nullptr;
}

void automated_spec_workflow_impl::store_grid_list(std::shared_ptr<grid_list> list) {
    std::lock_guard lock(data_mutex_);
    spec_maps_ = std::move(list);
}

std::uint64_t automated_spec_workflow_impl::grid_count() const {
    // The mutex is not recursive, so this and the other locking accessors must not be called by
    // code that already holds data_mutex_.
    std::lock_guard lock(data_mutex_);
    return spec_maps_ ? spec_maps_->size() : 0;
}

automated_spec_workflow_impl::experiment_image_type automated_spec_workflow_impl::experiment_image() const {
    std::lock_guard lock(data_mutex_);
    return experiment_image_;
}

automated_spec_workflow_impl::configuration automated_spec_workflow_impl::stored_configuration() const {
    // Copied whole under the lock, so the fields a caller reads belong to one configuration even
    // if another is stored meanwhile.
    std::lock_guard lock(data_mutex_);
    return configuration_;
}

void automated_spec_workflow_impl::store_configuration(const configuration& record) {
    std::lock_guard lock(data_mutex_);
    configuration_ = record;
}

measurement_definition::grid_access automated_spec_workflow_impl::grid_access() {
    // Both functions ask at the time of the call, so the definition sees the list and selection of
    // that moment, not those at subscription.
    return {[this] { return grid_list_snapshot(); }, [this] { return selected_grid(); }};
}

void automated_spec_workflow_impl::setup_property_validators() {
    measurement_definition::validator_inputs inputs;
    inputs.clamp_range = [this](double value, int axis) {
        return positioning_core_.clamp_range(value, static_cast<core::positioning_core_common::dim>(axis),
                                             core::positioning_core_common::actuator_type::scanner);
    };
    // Unlike the two functions around it, which ask at each call, this maximum is a value fixed
    // here until the validators are installed again.
    inputs.z_calibration_maximum = scan_head_core_.calibration_signal_max(2);
    inputs.validation_mode = [this] { return stored_configuration().property_validation; };
    properties_.install_validators(inputs);
}

void automated_spec_workflow_impl::connect_property_signals() {
    properties_.connect_propagation(grid_access(), configure_connections_);
}

void automated_spec_workflow_impl::load_grid_into_properties(const spectroscopy::spectroscopy_measurement_info& grid) {
    properties_.load_grid(grid);
}

void automated_spec_workflow_impl::read_properties(const std::filesystem::path& path) {
    properties_.read(path, grid_access());
}

void automated_spec_workflow_impl::write_properties(const std::filesystem::path& path) const {
    properties_.write(path);
}

spectroscopy::data_provider_scalar& automated_spec_workflow_impl::data_provider_scalar() const {
    return configured(data_provider_scalar_);
}
spectroscopy::data_provider_aggregation& automated_spec_workflow_impl::data_provider_aggregation() const {
    return configured(data_provider_aggregation_);
}
spectroscopy::data_provider_xy& automated_spec_workflow_impl::data_provider_xy() const {
    return configured(data_provider_xy_);
}
spectroscopy::writer_data_aggregation& automated_spec_workflow_impl::writer_aggregation() const {
    return configured(writer_aggregation_);
}
spectroscopy::writer_data_scalar& automated_spec_workflow_impl::writer_scalar() const {
    return configured(writer_scalar_);
}

automated_spec_workflow_impl::signal_refs automated_spec_workflow_impl::signals_pi() {
    auto& s = signals_;
    // The order must match the fields of signal_refs: many share the type signal<void()>, so
    // swapping two of them would still compile and connect slots to the wrong signal.
    return {s.on_done,
            s.on_aborted,
            s.on_experiment_image_changed,
            s.on_spec_map_list_changed,
            s.on_grid_selected,
            s.on_grid_done,
            s.on_grid_skipped,
            s.on_data_set_resized,
            s.on_measurement_started,
            s.on_calculation_started,
            s.on_calculation_done,
            s.on_state_changed,
            s.on_error,
            s.on_readiness_changed};
}

}  // namespace kelvora::kvostd::workflow
