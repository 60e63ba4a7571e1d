#pragma once

// cantilever_stage_correlation_workflow_impl: places the cantilever in the
// stage system (the constant cantilever key holds it) and in the camera
// picture, takes the experiment picture and computes the part of it the
// stage can reach.
//
// Systems: "stage" is the configured stage system key; "cam" the uid of the
// current lens of the camera given to start() or take_experiment_picture(),
// read again at each computation. T(a→b) is the coordinates core's map, M the
// marker point in the camera picture, R the stage position after the
// centring move, C the cantilever's and E the experiment picture's stored
// stage positions, S the stage position when a computation begins.
//
// - Centring (relative procedure, on the worker): the stage moves by
//   T(cam→stage)(centre) − T(cam→stage)(M), so that the clicked feature lands
//   on the centre: the cantilever's image point when one is known (not
//   (0, 0)), else the picture point of the stage point (0.002859, 0.00203).
// - Relative cantilever position: C = T(cam→stage)(M) − R + S, once the
//   operator has driven the feature under the cantilever; then the stage
//   goes at 50 % down to the end of its z travel and to (0, 0, 0).
// - Absolute cantilever position: C = T(cam→stage)(M), M being the tip.
// - With the stage at P the cantilever is over picture pixel
//   T(stage→cam)(E + C − P): the picture's origin and end corners, the image
//   cantilever position (after every published stage position) and the
//   reachable area all follow from it. The area is not clipped to the picture.
//
// Threads and locks
// - Public operations process their event at once on the caller's thread
//   under the machine's two recursive locks; long work goes to the worker
//   "cantilever_stage_correlation_workflow_impl_ato".
// - The experiment picture is taken on the camera's frame thread, on the
//   third frame after the requester began to wait; the requester (the GUI
//   thread, or the worker in the absolute procedure) waits at most 5 s of
//   program time. The frame thread takes the lock of `camera_` but never
//   holds it while it waits for anything; no other thread holds that lock
//   while it takes a signal's lock.
// - The stage core's position slot runs on whichever thread moved the stage.
// - M and R sit under `marker_mutex_`, the picture handle under
//   `picture_mutex_`, the configuration under `config_mutex_`.
//
// Teardown: both connections are dropped (a slot running now is waited for),
// queued tasks are dropped and no new ones are taken, `stop_` ends the
// running task's waits and the worker is joined; only then does the rest go.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/workflow/camera_frame_link.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/stop_flag.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class cantilever_stage_correlation_workflow_impl;

// The machine: six states, fourteen events, no guards. Beyond the procedure's
// rows, an abort leaves the cleanup state, so that a secure move that failed
// does not leave the workflow busy for good.
class cantilever_stage_correlation_workflow_sm
    : public app_framework::machine_definition<cantilever_stage_correlation_workflow_impl> {
public:
    struct idle_s {};
    struct user_select_marker_s {};
    struct user_select_absolute_marker_s {};
    struct move_marker_to_center_s {};
    struct user_move_to_marker_s {};
    struct cleanup_s {};

    struct start_relative_e {};
    struct start_absolute_e {};
    struct marker_selected_e {};
    struct marker_position_valid_e {};
    struct stage_move_done_e {};
    struct cantilever_moved_to_feature_e {};
    struct cleanup_done_e {};
    struct abort_e {};
    struct stage_move_left_e {};
    struct stage_move_right_e {};
    struct stage_move_forward_e {};
    struct stage_move_backward_e {};
    struct stage_move_up_e {};
    struct stage_move_down_e {};

    struct start_a {
        void operator()(auto& owner, const auto&) const { owner.start_a(); }
    };
    struct marker_move_to_center_a {
        void operator()(auto& owner, const auto&) const { owner.marker_move_to_center_a(); }
    };
    struct marker_moved_to_center_done_a {
        void operator()(auto& owner, const auto&) const { owner.emit_state(); }
    };
    struct cantilever_moved_to_feature_done_a {
        void operator()(auto& owner, const auto&) const { owner.cantilever_moved_to_feature_done_a(); }
    };
    struct absolute_marker_selected_a {
        void operator()(auto& owner, const auto&) const { owner.absolute_marker_selected_a(); }
    };
    struct absolute_marker_valid_a {
        void operator()(auto& owner, const auto&) const { owner.absolute_marker_valid_a(); }
    };
    struct only_update_state_a {
        void operator()(auto& owner, const auto&) const { owner.only_update_state_a(); }
    };
    struct abort_user_select_marker_a {
        void operator()(auto& owner, const auto&) const { owner.stop_and_emit_state(); }
    };
    struct abort_user_move_to_marker_a {
        void operator()(auto& owner, const auto&) const { owner.stop_and_emit_state(); }
    };
    struct abort_move_marker_to_center_a {
        void operator()(auto& owner, const auto&) const { owner.abort_move_marker_to_center_a(); }
    };
    struct stage_move_left_a {
        void operator()(auto& owner, const auto&) const { owner.jog(0); }
    };
    struct stage_move_right_a {
        void operator()(auto& owner, const auto&) const { owner.jog(1); }
    };
    struct stage_move_forward_a {
        void operator()(auto& owner, const auto&) const { owner.jog(2); }
    };
    struct stage_move_backward_a {
        void operator()(auto& owner, const auto&) const { owner.jog(3); }
    };
    struct stage_move_up_a {
        void operator()(auto& owner, const auto&) const { owner.jog(4); }
    };
    struct stage_move_down_a {
        void operator()(auto& owner, const auto&) const { owner.jog(5); }
    };

    using states = state_list<idle_s, user_select_marker_s, user_select_absolute_marker_s, move_marker_to_center_s,
                              user_move_to_marker_s, cleanup_s>;

    // clang-format off
    using table = transition_table<
        //  source                         event                          target                         action
        row<idle_s,                        start_relative_e,              user_select_marker_s,          start_a>,
        row<idle_s,                        start_absolute_e,              user_select_absolute_marker_s, start_a>,
        row<user_select_marker_s,          marker_selected_e,             move_marker_to_center_s,       marker_move_to_center_a>,
        row<user_select_marker_s,          marker_position_valid_e,       user_move_to_marker_s,         marker_moved_to_center_done_a>,
        row<user_select_marker_s,          abort_e,                       idle_s,                        abort_user_select_marker_a>,
        row<user_select_marker_s,          stage_move_done_e,             user_select_marker_s,          only_update_state_a>,
        row<user_select_marker_s,          stage_move_left_e,             user_select_marker_s,          stage_move_left_a>,
        row<user_select_marker_s,          stage_move_right_e,            user_select_marker_s,          stage_move_right_a>,
        row<user_select_marker_s,          stage_move_forward_e,          user_select_marker_s,          stage_move_forward_a>,
        row<user_select_marker_s,          stage_move_backward_e,         user_select_marker_s,          stage_move_backward_a>,
        row<user_select_marker_s,          stage_move_up_e,               user_select_marker_s,          stage_move_up_a>,
        row<user_select_marker_s,          stage_move_down_e,             user_select_marker_s,          stage_move_down_a>,
        row<move_marker_to_center_s,       stage_move_done_e,             user_select_marker_s,          only_update_state_a>,
        row<move_marker_to_center_s,       abort_e,                       user_select_marker_s,          abort_move_marker_to_center_a>,
        row<user_move_to_marker_s,         cantilever_moved_to_feature_e, cleanup_s,                     cantilever_moved_to_feature_done_a>,
        row<user_move_to_marker_s,         abort_e,                       user_select_marker_s,          abort_user_move_to_marker_a>,
        row<user_move_to_marker_s,         stage_move_done_e,             user_move_to_marker_s,         only_update_state_a>,
        row<user_move_to_marker_s,         stage_move_left_e,             user_move_to_marker_s,         stage_move_left_a>,
        row<user_move_to_marker_s,         stage_move_right_e,            user_move_to_marker_s,         stage_move_right_a>,
        row<user_move_to_marker_s,         stage_move_forward_e,          user_move_to_marker_s,         stage_move_forward_a>,
        row<user_move_to_marker_s,         stage_move_backward_e,         user_move_to_marker_s,         stage_move_backward_a>,
        row<user_move_to_marker_s,         stage_move_up_e,               user_move_to_marker_s,         stage_move_up_a>,
        row<user_move_to_marker_s,         stage_move_down_e,             user_move_to_marker_s,         stage_move_down_a>,
        row<user_select_absolute_marker_s, marker_selected_e,             user_select_absolute_marker_s, absolute_marker_selected_a>,
        row<user_select_absolute_marker_s, marker_position_valid_e,       idle_s,                        absolute_marker_valid_a>,
        row<user_select_absolute_marker_s, abort_e,                       idle_s,                        abort_move_marker_to_center_a>,
        row<user_select_absolute_marker_s, stage_move_done_e,             user_select_absolute_marker_s, only_update_state_a>,
        row<user_select_absolute_marker_s, stage_move_left_e,             user_select_absolute_marker_s, stage_move_left_a>,
        row<user_select_absolute_marker_s, stage_move_right_e,            user_select_absolute_marker_s, stage_move_right_a>,
        row<user_select_absolute_marker_s, stage_move_forward_e,          user_select_absolute_marker_s, stage_move_forward_a>,
        row<user_select_absolute_marker_s, stage_move_backward_e,         user_select_absolute_marker_s, stage_move_backward_a>,
        row<user_select_absolute_marker_s, stage_move_up_e,               user_select_absolute_marker_s, stage_move_up_a>,
        row<user_select_absolute_marker_s, stage_move_down_e,             user_select_absolute_marker_s, stage_move_down_a>,
        row<cleanup_s,                     cleanup_done_e,                idle_s,                        only_update_state_a>,
        row<cleanup_s,                     abort_e,                       idle_s,                        only_update_state_a>>;
    // clang-format on

    explicit cantilever_stage_correlation_workflow_sm(name_registry& names) {
        names.set<start_a>("start_a");
        names.set<marker_move_to_center_a>("marker_move_to_center_a");
        names.set<marker_moved_to_center_done_a>("marker_moved_to_center_done_a");
        names.set<cantilever_moved_to_feature_done_a>("cantilever_moved_to_feature_done_a");
        names.set<absolute_marker_selected_a>("absolute_marker_selected_a");
        names.set<absolute_marker_valid_a>("absolute_marker_valid_a");
        names.set<only_update_state_a>("only_update_state_a");
        names.set<abort_user_select_marker_a>("abort_user_select_marker_a");
        names.set<abort_user_move_to_marker_a>("abort_user_move_to_marker_a");
        names.set<abort_move_marker_to_center_a>("abort_move_marker_to_center_a");
        names.set<stage_move_left_a>("stage_move_left_a");
        names.set<stage_move_right_a>("stage_move_right_a");
        names.set<stage_move_forward_a>("stage_move_forward_a");
        names.set<stage_move_backward_a>("stage_move_backward_a");
        names.set<stage_move_up_a>("stage_move_up_a");
        names.set<stage_move_down_a>("stage_move_down_a");
    }
};

class cantilever_stage_correlation_workflow_impl : util::non_copyable {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using state_type = cantilever_stage_correlation_workflow_common::state;
    using sm_type = cantilever_stage_correlation_workflow_sm;
    using point = math::point_xy_template<double>;
    using stage_point = math::point_xyz_template<double>;

    // The longest wait for the picture's frame, on the program's time source.
    static constexpr std::chrono::seconds frame_wait_limit{5};
    // Where the centring puts a feature while no cantilever image point is
    // known, in the stage system.
    static constexpr point default_centre{0.002859, 0.00203};

    cantilever_stage_correlation_workflow_impl(core::approach_core& approach, core::camera_core& camera,
                                               core::coordinates_core& coordinates, core::stage_core& stage);
    ~cantilever_stage_correlation_workflow_impl();

    void init(const cantilever_stage_correlation_config& config);
    void start(camera::camera_device device, bool relative);
    void abort();
    void set_reference_marker_position(const point& cam_reference_position);
    void cantilever_marker_selected();
    void store_cantilever_position();
    void remove_cantilever_position();
    void stage_move(int direction);
    void stage_stop();
    void scanner_move(int kind);
    void take_experiment_picture(camera::camera_device device);

    cantilever_stage_correlation_properties& properties() { return properties_; }
    experiment_image_type experiment_picture() const;
    state_type state() const;
    // The same without waiting for a processing under way; for other workflows.
    state_type published_state() const;
    // The public value of a machine state.
    static state_type state_at(std::uint8_t index);
    bool has_cantilever_position() const;
    bool has_cantilever_marker() const;
    point cantilever_position(const core::system_key& system) const;
    // Where the centring puts a clicked feature in the picture of `system`:
    // the cantilever's point there when it is known and not (0, 0), else the
    // default target; throws when the system is not correlated with the stage.
    point centring_target(const core::system_key& system) const;
    // The same, (0, 0) where it would throw.
    point shown_centring_target(const core::system_key& system) const;
    std::int32_t reference_marker_value() const;

    // Where the cantilever points on the experiment picture with the stage at
    // `stage_position`; (0, 0) and an error line when a map or a stored
    // position is missing.
    void calculate_image_cantilever_position(const point& stage_position);
    // The picture's part that the stage's travel can bring under the
    // cantilever; nothing without the map and both stored positions.
    void calculate_possible_experiment_area();

    signal<void()> on_done_;
    signal<void()> on_aborted_;
    signal<void()> on_experiment_picture_;
    signal<void(state_type)> on_state_changed_;

    // The machine's actions, on the thread that processes the event.
    void start_a();
    void marker_move_to_center_a();
    void cantilever_moved_to_feature_done_a();
    void absolute_marker_selected_a();
    void absolute_marker_valid_a();
    void only_update_state_a();
    void stop_and_emit_state();
    void abort_move_marker_to_center_a();
    void jog(int direction);
    void emit_state();

    // The worker's tasks.
    void sm_marker_move_to_center_a();
    void sm_cantilever_moved_to_feature_done_a();
    void sm_absolute_marker_valid_a();

private:
    cantilever_stage_correlation_config config() const;
    core::system_key camera_system() const;
    stage_point stage_position();
    point marker() const;
    void set_marker(const point& marker);
    point centered_stage_position() const;
    void set_centered_stage_position(const point& position);

    void post(std::function<void()> task);
    // Opens the camera and relays its frames to `frame_signal_`.
    void connect_camera(camera::camera_device device);
    // Runs `task` on the third frame from now and waits for it; false when
    // it threw or no frame came in time.
    bool on_next_camera_frame(const std::function<void()>& task);
    void take_picture();

    core::approach_core& approach_core_;
    [[maybe_unused]] core::camera_core& camera_core_;
    core::coordinates_core& coordinates_core_;
    core::stage_core& stage_core_;
    cantilever_stage_correlation_properties properties_;
    // Reset first by the destructor, so that no task outlives what it uses.
    std::unique_ptr<mt::active_thread_object> worker_;
    app_framework::state_machine_wrapper<sm_type> sm_;
    mutable std::mutex config_mutex_;
    cantilever_stage_correlation_config config_;
    signal<void()> frame_signal_;

    camera_frame_link camera_;

    mutable std::mutex marker_mutex_;
    point cantilever_marker_on_cam_{0.0, 0.0};
    point centered_stage_position_{0.0, 0.0};

    mutable std::mutex picture_mutex_;
    std::mutex progress_mutex_;
    app_framework::app_progress_handle progress_;

    tolvo::sigslot_connection stage_position_connection_;
    // Set by the teardown under `post_mutex_`: no task is queued afterwards.
    std::mutex post_mutex_;
    bool stopping_ = false;
    stop_flag stop_{"cantilever_stage_correlation_workflow_impl"};
};

}  // namespace kelvora::kvostd::workflow
