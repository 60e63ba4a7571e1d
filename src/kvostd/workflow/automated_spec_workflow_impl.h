#pragma once

// automated_spec_workflow_impl: everything the automated spectroscopy
// workflow holds. The module (automated_spec_workflow.h) is a thin facade
// over it.
//
// What it holds, in this order: the ten services it was built with (never
// owned), the external z axis, the measurement definition, the grid list,
// the current and selected grid, the single connections and the two
// connection lists that the run and configure fill, the stop flag, the
// worker "automated_spec_workflow_impl_ato", the thirteen public signals,
// the machine (automated_spec_workflow_sm in its wrapper), the configuration,
// the data set, the experiment picture, the measurement image area, the
// progress handle, and the data providers and writers that configure
// creates.
//
// Threads and locks
// - Events are processed on the thread that posts them, under the machine
//   lock and then the action lock. A row's lasting work is a task: the
//   runner hands a copy to the worker, where tasks run one at a time in
//   posting order. A task that throws is logged as "Exception: ..." under
//   "automated_spec_workflow_impl"; the next one runs and the machine keeps
//   its state.
// - state() and can_skip_grid() take only the machine lock.
// - The grid list, the picture and the configuration sit under one small
//   mutex; readers take copies. The current and selected grid are atomics.
// - Public signals call their slots on the emitting thread, often under the
//   machine's locks.
// - Every start numbers its run. The slots a run connects to the cores and
//   checks carry that number and act only while the machine is, under its
//   lock, still in their state of their run: a report that comes after an
//   abort, or after a later start, is dropped. Actions that run under the
//   lock therefore leave those slots connected (disconnecting would wait
//   for a slot that waits for the lock); tasks drop them.
//
// Teardown (destructor): drops the queued tasks and every later post, sets
// the stop flag (the running task's waits end), drops the configure list,
// processes abort_e once more, stops the worker (the running task finished,
// thread joined), drops the single connections and both lists, and only
// then frees the providers, writers, picture, data set, machine, signals,
// grid list, definition and z axis. No
// task and no core's slot can reach a member that is already gone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/core/approach_core.h"
#include "kvostd/core/controller_core.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/spec_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/core/zcontroller_core.h"
#include "kvostd/io/kvo_kvd_dll_wrapper.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/spectroscopy/writer_data_aggregation.h"
#include "kvostd/spectroscopy/writer_data_scalar.h"
#include "kvostd/stage/external_z_axis_npoint.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/workflow/automated_spec_workflow_common.h"
#include "kvostd/workflow/automated_spec_workflow_sm.h"
#include "kvostd/workflow/measurement_definition.h"
#include "kvostd/workflow/sanity_check_common.h"
#include "kvostd/workflow/stop_flag.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow {

class sanity_check_approached_workflow;
class sanity_check_setpoint_workflow;

class automated_spec_workflow_impl : util::non_copyable {
public:
    using state = automated_spec_workflow_common::state;
    using configuration = automated_spec_workflow_common::configuration;
    using grid_list = spectroscopy::spectroscopy_measurement_info_list;
    using experiment_image_type = std::shared_ptr<util::experiment_image>;

    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    // The public signals, in the order signals_pi() hands them out.
    struct signal_block {
        signal<void()> on_done;
        signal<void()> on_aborted;
        signal<void()> on_experiment_image_changed;
        signal<void()> on_spec_map_list_changed;
        signal<void(std::uint64_t)> on_grid_selected;
        signal<void(std::uint64_t)> on_grid_done;
        signal<void(std::uint64_t)> on_grid_skipped;
        signal<void()> on_data_set_resized;
        signal<void()> on_measurement_started;
        signal<void()> on_calculation_started;
        signal<void()> on_calculation_done;
        signal<void(state)> on_state_changed;
        signal<void(std::exception_ptr)> on_error;
        // can_start() may answer otherwise: a move of the stage was
        // requested or has ended. On the thread of the request or the move.
        signal<void()> on_readiness_changed;
    };

    struct signal_refs {
        signal<void()>& on_done;
        signal<void()>& on_aborted;
        signal<void()>& on_experiment_image_changed;
        signal<void()>& on_spec_map_list_changed;
        signal<void(std::uint64_t)>& on_grid_selected;
        signal<void(std::uint64_t)>& on_grid_done;
        signal<void(std::uint64_t)>& on_grid_skipped;
        signal<void()>& on_data_set_resized;
        signal<void()>& on_measurement_started;
        signal<void()>& on_calculation_started;
        signal<void()>& on_calculation_done;
        signal<void(state)>& on_state_changed;
        signal<void(std::exception_ptr)>& on_error;
        signal<void()>& on_readiness_changed;
    };

    // All ones: no grid.
    static constexpr std::uint64_t no_grid = ~std::uint64_t{0};

    // The rectangle of the picture in which grids may lie, in pixels.
    struct image_area {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };

    // Logs nothing and talks to no instrument. Every service must outlive
    // the implementation.
    automated_spec_workflow_impl(core::approach_core& approach, core::controller_core& controller,
                                 core::coordinates_core& coordinates, core::spec_core& spectroscopy,
                                 core::stage_core& stage, core::scan_head_core& scan_head,
                                 core::zcontroller_core& zcontroller, core::positioning_core& positioning,
                                 sanity_check_approached_workflow& approached_check,
                                 sanity_check_setpoint_workflow& setpoint_check);
    ~automated_spec_workflow_impl();

    // ---- events, on the calling thread
    template <class Event>
    void process(const Event& event) {
        machine_.sm.process_event(event);
    }

    // ---- public state
    state current_state() const;
    bool can_skip_grid() const;
    // Below the grid count (a null list counts as empty) and not all ones.
    bool has_selected_grid() const;

    // ---- grids
    // The one list the session's measurement shares, which the grid edits
    // change in place under the data mutex; for handing out, not for reading.
    std::shared_ptr<grid_list> shared_grid_list() const;
    // A new list with the same records, copied under the data mutex: what
    // every reader iterates, on whichever thread.
    std::shared_ptr<grid_list> grid_list_snapshot() const;
    void store_grid_list(std::shared_ptr<grid_list> list);
    std::uint64_t grid_count() const;
    std::uint64_t selected_grid() const { return selected_grid_.load(); }
    void selected_grid(std::uint64_t index) { selected_grid_.store(index); }
    std::uint64_t current_grid() const { return current_grid_.load(); }
    void current_grid(std::uint64_t index) { current_grid_.store(index); }

    // ---- grids on the experiment picture (automated_spec_workflow_grids.cpp)
    // Every editing operation runs on the caller's thread. add_grid,
    // remove_grid, select_grid and unselect_grid throw std::runtime_error
    // "Manipulation of spec_maps only allowed when idle" unless idle; the
    // picture and the area are then ignored silently.
    using stage_point = math::point_xy_template<double>;
    // A position outside the measurement image area (edges inside) is told
    // to the operator on the error channel and adds nothing. A new grid is
    // centred on the picked position and takes the definition's settings.
    void add_grid(double x, double y, const core::system_key& system);
    // Marks the grid removed (status 4) before it leaves the list, so that
    // holders of the record can tell; an index past the end does nothing.
    void remove_grid(std::uint64_t index);
    // Loads the grid into the definition; the selected index or one past
    // the end does nothing.
    void select_grid(std::uint64_t index);
    void unselect_grid();
    // Allowed during a run: the worker reads copies of the pointer. Keeps
    // the selection; the caller unselects.
    void spec_maps(std::shared_ptr<grid_list> list);
    void measurement_image_area(const image_area& area);
    image_area measurement_image_area() const;
    // The stage position (m) that brings the picked picture point under the
    // cantilever: the picture's stage position plus the offset from the
    // point to the cantilever. (0, 0), with an error logged, when the
    // coordinates core cannot map the system to the stage.
    stage_point image_to_stage_position(const stage_point& position, const core::system_key& system) const;
    // Throws "Moving to position only allowed when idle" unless idle;
    // otherwise posts the move of the stage to that picture position
    // (automated_spec_workflow_moves.cpp) and returns.
    void move_to_position(double x, double y, const core::system_key& system);

    // ---- picture and configuration
    experiment_image_type experiment_image() const;
    // Ignored unless idle. A picture moves the pending grids (status 0) to
    // its coordinates; no picture empties the grid list.
    void experiment_image(experiment_image_type image);
    configuration stored_configuration() const;
    void store_configuration(const configuration& record);

    // ---- the measurement definition
    measurement_definition& properties() { return properties_; }
    // Clamp of the grid lengths by the scanner, z maximum from the scan
    // head (read now, from the controller), mode from the configuration.
    void setup_property_validators();
    // Into the configure list.
    void connect_property_signals();
    void load_grid_into_properties(const spectroscopy::spectroscopy_measurement_info& grid);
    void read_properties(const std::filesystem::path& path);
    void write_properties(const std::filesystem::path& path) const;

    // ---- data
    spectroscopy::data_set& data_set() { return data_set_; }
    // Each throws std::runtime_error "data providers are not configured"
    // before configure has created them.
    spectroscopy::data_provider_scalar& data_provider_scalar() const;
    spectroscopy::data_provider_aggregation& data_provider_aggregation() const;
    spectroscopy::data_provider_xy& data_provider_xy() const;
    spectroscopy::writer_data_aggregation& writer_aggregation() const;
    spectroscopy::writer_data_scalar& writer_scalar() const;
    stage::external_z_axis_npoint& external_z_axis_npoint() { return external_z_axis_; }

    // ---- curve intake
    // The live line slot, on the spectroscopy core's acquisition thread:
    // connected with connect_extended, it carries the grid's line count and
    // disconnects itself after the last line. Stores the data lines that the
    // core's line_signal names, each scaling with a notification, steps the
    // progress item and sets the loading flag; takes no machine lock.
    void on_lines_acquired(tolvo::sigslot_connection& connection, std::uint64_t line_count, std::uint64_t line,
                           const core::spec_core_common::acquired_line& segments);
    // Logs the path, posts the read task and returns. The task reads the kvd
    // file through the library only while the workflow is idle, closes it on
    // every path and reports failures on on_error.
    void read_dataset(const std::filesystem::path& path);
    // Every curve of the open file into the data set, one notification per
    // line; a kvd group is a phase, config.channel_signal picks the signal.
    // Throws std::out_of_range for a group or unit the tables lack and the
    // library's exception for a failed call; the loading flag is then 0 and
    // the progress item finished, the lines read so far stay.
    void read_curves(const io::kvo_kvd_dll_wrapper& file,
                     const core::spec_core_common::data_acquisition_config& config);
    // Posts the recalculation: every consumer of the data set recomputes
    // from the curves it holds.
    void update_providers();
    // Posts the discarding of every value the scalar provider published:
    // after a change of the contact model's settings they are values of
    // other settings, and the views show none until the next recalculation.
    // Refused, and logged, while a measurement runs.
    void discard_values();
    // The workflow's current progress item. Tasks, the live slot and the
    // cores' slots use it from different threads, so the handle is read and
    // replaced under a lock and each operation runs on a copy.
    app_framework::app_progress_handle progress() const;
    void progress(app_framework::app_progress_handle item);

    signal_refs signals_pi();

    // ---- set-up, start and the instrument helpers of a run
    // (automated_spec_workflow_start.cpp)
    // Stores the set-up, reloads the spectroscopy and approach parameters,
    // rebuilds the providers and writers (the old chain goes, writers
    // first), and subscribes the definition and the grid-list slot anew:
    // a repeated call keeps one set of subscriptions.
    void configure(const configuration& record);
    // The start guard: some grid, no move of the stage requested and not yet
    // ended, and a ready spectroscopy core.
    bool can_start() const;
    bool is_in_spectroscopy() const;
    // The operator's approach motor; nothing unless idle.
    void start_advance();
    void start_retract();
    void stop_motor();
    // Lifts the tip by the definition's withdraw distance with the approach
    // motor, then puts the earlier approach speed back. False when the tip
    // did not go up: the approach core was busy (nothing written), or the
    // wait ended by teardown or after withdraw_bound().
    bool withdraw_by_distance();
    // Moves the stage 1.0 down at 40 % speed and waits until it stops
    // (teardown and wait_bound end the wait).
    void lower_stage();
    // Longest wait of lower_stage, on the time source; the least a withdraw
    // is given.
    static constexpr std::chrono::seconds wait_bound{60};
    // The approach motor's travel speed at 100 %, m/s.
    static constexpr double approach_motor_full_speed = 1e-3;
    // Longest wait of a withdraw of `distance` m at `speed_percent` of the
    // approach motor's speed: twice its travel time plus a margin, never
    // less than wait_bound.
    static std::chrono::milliseconds withdraw_bound(double distance, double speed_percent);

    // ---- for the run's bodies
    automated_spec_workflow_bodies& machine() { return machine_; }
    // The number of the latest run; 0 before the first start.
    std::uint64_t run() const { return run_.load(); }
    // Queues a copy on the worker; dropped once teardown has stopped it.
    void post(const std::function<void()>& task);
    stop_flag& stop() { return stop_; }
    tolvo::sigslot_scoped_connections& run_connections() { return run_connections_; }
    tolvo::sigslot_scoped_connections& configure_connections() { return configure_connections_; }

private:
    void bind_own_bodies();
    void bind_start_bodies();
    void sm_start_a();
    void sm_continue_iter_a();
    void create_data_providers();
    void setup_signals();
    // True once `condition` holds; false, logged, on teardown or after `bound`.
    bool wait_bounded(const std::function<bool()>& condition, std::chrono::milliseconds period,
                      std::chrono::milliseconds bound, const std::string& function);
    void emit_state();
    bool continue_iter_g() const;
    measurement_definition::grid_access grid_access();
    void on_worker_error(std::exception_ptr failure);
    void read_dataset_task(const std::filesystem::path& path);
    void update_providers_task();
    void discard_values_task();
    void stop_worker();

    // ---- the run's normal path (automated_spec_workflow_run.cpp)
    void bind_run_bodies();
    void sm_setpoint_test_a();
    void sm_move_to_point_a();
    void sm_approach_a();
    void sm_approached_test_a();
    void sm_spec_a();
    void sm_withdraw_a();
    void sm_automated_spec_done_a();
    // A step of the run that failed where the run has no way on: if the run
    // is still in State, the message names the step and the grid, and the
    // abort's clean-up leaves the cores idle for the next start.
    template <class State>
    void fail_run_step(std::uint64_t run, const std::string& what);
    // A grid of this run left unmeasured, and why; an operator's skip is
    // not one.
    void note_unmeasured_grid(std::uint64_t index, const std::string& why);
    // "Measurement successfully finished" when every grid was measured or
    // skipped by the operator, else how many were measured and which not.
    std::string run_end_text() const;
    void sm_cleanup_a();
    // Gives the XY provider the calibration the grid's file will record.
    void use_run_calibration();
    void on_approach_done(std::uint64_t run, core::approach_core_common::reason reason);
    // The current grid; std::out_of_range past the end of the list.
    std::shared_ptr<spectroscopy::spectroscopy_measurement_info> current_grid_record() const;
    // Reports an approach type the run cannot handle on on_error.
    void report_unsupported_approach_type(std::int32_t type);

    // ---- the moves outside a run (automated_spec_workflow_moves.cpp)
    // Posts a task that may move the stage. From the request until the task
    // has ended the workflow is not ready to start: the controller looks
    // idle before the move begins and between its withdraw and its move, and
    // a start let in then would be refused a moment later or run into the
    // move. Both ends emit on_readiness_changed.
    void post_move(const std::function<void()>& task);
    void end_move();
    // One positioning move; logs `reached` or `failed` by how it ended.
    // False when teardown ended the wait.
    bool move_stage_and_wait(const stage_point& target, const std::string& reached, const std::string& failed);
    // The stage position of the list's only grid when it is still to be
    // measured and has one: where a change of the list sends the stage.
    std::optional<stage_point> placed_grid_centre() const;
    // On a change of the grid list: the only grid, still to be measured and
    // with a stage position, placed while idle, is reached after a withdraw.
    // Reports failures on on_error.
    void sm_move_to_placed_grid();

    // ---- skip, failure and abort (automated_spec_workflow_abort.cpp)
    void bind_abort_bodies();
    void sm_skip_spec_a();
    void sm_setpoint_test_failed_a();
    void sm_abort_setpoint_test_a();
    void sm_abort_move_to_point_a();
    void sm_abort_approach_a();
    void sm_abort_approached_test_a();
    void sm_abort_spec_a();
    void sm_abort_withdraw_a();
    void sm_cleanup_abort_a();
    // Runs step under the machine's lock if the machine is in State of run
    // `run`; true when it ran.
    template <class State>
    bool in_run_state(std::uint64_t run, const std::function<void()>& step) {
        return machine_.sm.under_lock([&] {
            if (run_.load() != run ||
                machine_.sm.current_state() != automated_spec_workflow_sm_wrapper::state_index<State>)
                return false;
            step();
            return true;
        });
    }
    // Logs the exception being handled under `where` and emits it on on_error.
    void report_and_go_on(const std::string& where);
    // Runs the steps, reporting what they throw, and then processes Event in
    // any case: the states these bodies lead to ignore aborts.
    template <class Event>
    void guarded_then(const std::string& where, const std::function<void()>& steps);
    // Aborts a sanity check; its confirmation (after the stage's retreat,
    // if asked) processes cleanup_done_e.
    void abort_check(sanity_check_common::signal_refs check, const std::function<void()>& abort,
                     const std::string& where, bool retreat);
    // Stops the grid's spectroscopy and runs on_idle exactly once, after the
    // core has stopped.
    void stop_grid_spectroscopy(const std::function<void()>& on_idle, const std::string& where);

    // The services.
    core::approach_core& approach_core_;
    core::controller_core& controller_core_;
    core::coordinates_core& coordinates_core_;
    core::spec_core& spec_core_;
    core::stage_core& stage_core_;
    core::scan_head_core& scan_head_core_;
    core::zcontroller_core& zcontroller_core_;
    core::positioning_core& positioning_core_;
    sanity_check_approached_workflow& sanity_check_approached_workflow_;
    sanity_check_setpoint_workflow& sanity_check_setpoint_workflow_;

    stage::external_z_axis_npoint external_z_axis_;
    measurement_definition properties_;
    std::shared_ptr<grid_list> spec_maps_;
    std::atomic<std::uint64_t> current_grid_{no_grid};
    std::atomic<std::uint64_t> selected_grid_{no_grid};
    // Counted by start_a, under the machine's lock.
    std::atomic<std::uint64_t> run_{0};
    // Moves posted by post_move and not yet ended.
    std::atomic<std::uint64_t> moves_pending_{0};

    // Held by the run's actions to the cores' signals.
    tolvo::sigslot_connection approach_done_connection_;
    tolvo::sigslot_connection positioning_state_connection_;
    tolvo::sigslot_connection spec_state_connection_;
    tolvo::sigslot_connection spec_lines_connection_;
    tolvo::sigslot_connection check_connection_;
    tolvo::sigslot_connection setpoint_done_connection_;
    tolvo::sigslot_connection setpoint_failed_connection_;
    tolvo::sigslot_scoped_connections run_connections_;
    tolvo::sigslot_scoped_connections configure_connections_;
    stop_flag stop_;
    std::mutex post_mutex_;
    bool accepting_ = true;
    std::unique_ptr<mt::active_thread_object> worker_;
    signal_block signals_;
    automated_spec_workflow_bodies machine_;
    // Guards the grid list pointer and the list's own changes (not the
    // records), the picture, the configuration and the area.
    mutable std::mutex data_mutex_;
    configuration configuration_;
    spectroscopy::data_set data_set_;
    experiment_image_type experiment_image_;
    image_area measurement_image_area_;
    mutable std::mutex progress_mutex_;
    app_framework::app_progress_handle progress_;
    // The current run's unmeasured grids (index, why), cleared by its start.
    mutable std::mutex unmeasured_mutex_;
    std::vector<std::pair<std::uint64_t, std::string>> unmeasured_grids_;
    std::unique_ptr<spectroscopy::data_provider_scalar> data_provider_scalar_;
    std::unique_ptr<spectroscopy::data_provider_aggregation> data_provider_aggregation_;
    std::unique_ptr<spectroscopy::data_provider_xy> data_provider_xy_;
    std::unique_ptr<spectroscopy::writer_data_aggregation> writer_aggregation_;
    std::unique_ptr<spectroscopy::writer_data_scalar> writer_scalar_;
};

}  // namespace kelvora::kvostd::workflow
