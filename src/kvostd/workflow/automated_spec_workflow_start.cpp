// The set-up of the automated spectroscopy workflow, the start of a run and
// the step to the next grid, and the instrument helpers that the run's tasks
// share: the withdraw by a distance and the lowering of the stage.

#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/mt/motion_bound.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const start_logger = "automated_spec_workflow_impl";

// The controller's number for newtons, of the set point and of the detector.
constexpr std::int32_t newton_unit = 2;
// Length of one withdraw step of the approach motor, m.
constexpr double withdraw_step_length = 1.5e-6;
constexpr double withdraw_speed = 1.0;
constexpr unsigned int lowering_speed_percent = 40;
constexpr double lowering_depth = 1.0;
constexpr std::chrono::milliseconds stage_poll_period{100};

const char* const start_failed_text =
    "Starting the measurement failed.\nWith a severe issue, please contact Kelvora Service\n and provide the system "
    "log file.\nThank you";

void start_log(util::log_level level, const std::string& text) {
    util::log(level, start_logger, text);
}

// The unit check of the start: a unit other than newtons is set to newtons,
// and a failing write is logged and reported as a runtime error.
template <class Read, class Write>
void make_newton(const char* read_name, const char* write_name, Read read, Write write) {
    const auto unit = read();
    if (unit == newton_unit) return;
    start_log(util::log_level::warning, std::string("sm_start_a() ") + read_name + " is not Newton, it is " +
                                            std::to_string(unit) + "  setting it to Newton");
    try {
        write(newton_unit);
    } catch (const std::runtime_error& e) {
        start_log(util::log_level::error,
                  fmt::format("sm_start_a() failed to set {} throw exeption {}", write_name, e.what()));
        KVO_THROW(std::runtime_error(e));
    }
}

// One promise fulfilled by the first withdraw_done. The slot co-owns it, so
// a late signal finds it alive, and disconnects itself through a copy of its
// handle's operation; the handle itself stays with the waiting thread.
struct withdraw_wait {
    std::mutex mutex;
    std::promise<void> done;
    bool fulfilled = false;
    tolvo::sigslot_connection::operation_function disconnect_self;

    void fulfil() {
        tolvo::sigslot_connection::operation_function own;
        {
            std::lock_guard lock(mutex);
            if (!fulfilled) {
                fulfilled = true;
                done.set_value();
            }
            own = disconnect_self;
        }
        // Outside our lock: the signal's lock is taken before it elsewhere.
        if (own) own(tolvo::sigslot_connection::Operation::disconnect);
    }
};

}  // namespace

void automated_spec_workflow_impl::bind_start_bodies() {
    machine_.start_g = [this] { return can_start(); };
    machine_.start_a = [this] { sm_start_a(); };
    machine_.continue_iter_a = [this] { sm_continue_iter_a(); };
}

void automated_spec_workflow_impl::configure(const configuration& record) {
    store_configuration(record);
    spec_core_.read_parameters();
    approach_core_.update_parameters();
    create_data_providers();
    // The set-up may change during a session; each change would otherwise
    // add a second propagation of every setting and a second move per grid.
    configure_connections_.clear();
    connect_property_signals();
    setup_property_validators();
    setup_signals();
}

void automated_spec_workflow_impl::create_data_providers() {
    using phase = spectroscopy::data_set::phase;
    using channel_signal = spectroscopy::data_set::signal;
    // Each reader goes before what it reads from.
    writer_scalar_.reset();
    writer_aggregation_.reset();
    data_provider_aggregation_.reset();
    data_provider_scalar_.reset();
    data_provider_xy_.reset();

    auto xy = std::make_unique<spectroscopy::data_provider_xy>(data_set_);
    xy->add_x_channel({phase::forward, channel_signal::z_position});
    xy->add_x_channel({phase::backward, channel_signal::z_position});
    xy->add_y_channel({phase::forward, channel_signal::deflection});
    xy->add_y_channel({phase::backward, channel_signal::deflection});
    auto scalar = std::make_unique<spectroscopy::data_provider_scalar>();
    scalar->set_source(*xy);
    auto aggregation = std::make_unique<spectroscopy::data_provider_aggregation>();
    aggregation->set_source(*scalar);
    auto aggregation_writer = std::make_unique<spectroscopy::writer_data_aggregation>();
    aggregation_writer->set_source(*aggregation);
    auto scalar_writer = std::make_unique<spectroscopy::writer_data_scalar>();
    scalar_writer->set_source(*scalar);

    data_provider_xy_ = std::move(xy);
    data_provider_scalar_ = std::move(scalar);
    data_provider_aggregation_ = std::move(aggregation);
    writer_aggregation_ = std::move(aggregation_writer);
    writer_scalar_ = std::move(scalar_writer);
}

void automated_spec_workflow_impl::setup_signals() {
    // Values fitted under the contact model's earlier settings are not
    // shown under its new ones.
    configure_connections_.add(
        spectroscopy::calculator_elasticity::shared_properties().connect_fits_discarded([this] { discard_values(); }));
    // A change of the list that leaves a grid to move to counts as a
    // requested move from the change on, not only once its task runs.
    configure_connections_.add(signals_.on_spec_map_list_changed.connect([this] {
        const std::function<void()> task = [this] { machine_.on_spec_map_list_changed(); };
        if (placed_grid_centre())
            post_move(task);
        else
            post(task);
    }));
}

bool automated_spec_workflow_impl::can_start() const {
    if (grid_count() == 0) {
        start_log(util::log_level::debug, "can_start() false because spec_maps().empty() == true");
        return false;
    }
    if (moves_pending_.load() != 0) {
        start_log(util::log_level::debug, "can_start() false because a move of the stage is pending");
        return false;
    }
    if (!spec_core_.ready()) {
        start_log(util::log_level::debug, "can_start() false because spec_core_.ready() == false");
        return false;
    }
    return true;
}

bool automated_spec_workflow_impl::is_in_spectroscopy() const {
    return can_skip_grid();
}

void automated_spec_workflow_impl::start_advance() {
    if (current_state() == state::idle) approach_core_.advance();
}

void automated_spec_workflow_impl::start_retract() {
    if (current_state() == state::idle) approach_core_.retract();
}

void automated_spec_workflow_impl::stop_motor() {
    if (current_state() == state::idle) approach_core_.abort();
}

void automated_spec_workflow_impl::sm_start_a() {
    ++run_;
    try {
        make_newton(
            "current_setpoint_unit", "setpoint_force_unit_mode()",
            [this] { return zcontroller_core_.setpoint_force_unit_mode(); },
            [this](std::int32_t unit) { zcontroller_core_.setpoint_force_unit_mode(unit); });
        make_newton(
            "scan_head_core_.detector_unit()", "scan_head_core_.detector_unit()",
            [this] { return scan_head_core_.detector_unit(); },
            [this](std::int32_t unit) { scan_head_core_.detector_unit(unit); });

        current_grid(0);
        const auto list = grid_list_snapshot();
        if (!list || list->empty()) KVO_THROW(std::runtime_error("sm_start_a() no grid to measure"));
        for (const auto& grid : *list) grid->status = 0;
        {
            std::lock_guard lock(unmeasured_mutex_);
            unmeasured_grids_.clear();
        }
        selected_grid(current_grid());
        load_grid_into_properties(*list->front());

        scan_head_core_.laser_on().set_value(true, true);
        positioning_core_.z_clearance(std::abs(properties_.withdraw_distance_.get_value()));

        signals_.on_spec_map_list_changed.emit();
        signals_.on_grid_selected.emit(current_grid());
        signals_.on_measurement_started.emit();
        process(automated_spec_workflow_sm::started_e{});
        return;
    } catch (const std::runtime_error& e) {
        start_log(util::log_level::error,
                  fmt::format("sm_start_a() catch exception {}  this is really really bad!!!", e.what()));
    } catch (...) {
        start_log(util::log_level::error, "sm_start_a() catch exception this is really really bad!!!");
    }
    app_framework::send_message(app_framework::app_messages::instance(),
                                app_framework::message_base<0>{start_failed_text, {}});
    process(automated_spec_workflow_sm::abort_e{});
}

void automated_spec_workflow_impl::sm_continue_iter_a() {
    const auto index = current_grid() + 1;
    current_grid(index);
    selected_grid(index);
    const auto list = grid_list_snapshot();
    const std::uint64_t count = list ? list->size() : 0;
    // The table calls this only with a next grid.
    if (index >= count) return;
    auto& grid = *(*list)[index];

    load_grid_into_properties(grid);
    signals_.on_grid_selected.emit(index);
    auto item = progress();
    item.step();
    item.set_message("Grid [" + std::to_string(index + 1) + "/" + std::to_string(count) + "]");
    grid.status = 1;
    signals_.on_spec_map_list_changed.emit();
    positioning_core_.z_clearance(0.0);
    machine_.sm.post(machine_.move_to_point_a);
}

std::chrono::milliseconds automated_spec_workflow_impl::withdraw_bound(double distance, double speed_percent) {
    return mt::motion_bound(distance, approach_motor_full_speed * speed_percent / 100.0, {.floor = wait_bound});
}

bool automated_spec_workflow_impl::wait_bounded(const std::function<bool()>& condition,
                                                std::chrono::milliseconds period, std::chrono::milliseconds bound,
                                                const std::string& function) {
    const auto deadline = mt::now() + bound;
    bool timed_out = false;
    const bool ended = stop_.poll_until(
        [&] {
            if (condition()) return true;
            timed_out = mt::now() >= deadline;
            return timed_out;
        },
        period, function);
    if (!ended) return false;
    if (timed_out) {
        start_log(util::log_level::error, function + "() timed out");
        return false;
    }
    return true;
}

bool automated_spec_workflow_impl::withdraw_by_distance() {
    // A motion of the operator's would make the core drop the withdraw, and
    // the wait below would never see it end.
    if (approach_core_.state() != core::approach_core_common::state::idle) {
        start_log(util::log_level::warning, "withdraw_by_distance() approach core busy, no withdraw");
        return false;
    }
    auto wait = std::make_shared<withdraw_wait>();
    auto future = wait->done.get_future();
    // The slot runs on the controller client's status-poll thread: it takes
    // no lock of ours but the wait's own.
    auto connection = approach_core_.signals_pi().withdraw_done.connect(
        [wait](core::approach_core_common::reason) { wait->fulfil(); });
    {
        std::lock_guard lock(wait->mutex);
        wait->disconnect_self = connection.operation();
    }

    auto block = approach_core_.parameters();
    const double earlier_speed = block.approach_speed;
    block.approach_speed = withdraw_speed;
    // Truncated: 1.5e-4 m is 99 steps, not 100.
    block.withdraw_steps =
        static_cast<std::int32_t>(properties_.withdraw_distance_.get_value() / withdraw_step_length);
    approach_core_.parameters(block);
    const auto bound = withdraw_bound(block.withdraw_steps * withdraw_step_length, block.approach_speed);
    approach_core_.withdraw();

    const bool withdrawn = wait_bounded(
        [&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        stop_flag::future_poll_period, bound, "withdraw_by_distance");
    connection.disconnect();

    block.approach_speed = earlier_speed;
    approach_core_.parameters(block);
    return withdrawn;
}

void automated_spec_workflow_impl::lower_stage() {
    emit_state();
    stage_core_.speed_percent().set_value(lowering_speed_percent, true);
    const core::stage_core::position target{stage_core_.position_x(), stage_core_.position_y(),
                                            stage_core_.position_z() - lowering_depth};
    stage_core_.goto_position(target, false);
    wait_bounded([this] { return !stage_core_.is_moving(); }, stage_poll_period, wait_bound, "lower_stage");
}

}  // namespace kelvora::kvostd::workflow
