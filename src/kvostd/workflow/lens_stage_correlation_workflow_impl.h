#pragma once

// lens_stage_correlation_workflow_impl: finds the affine maps between the
// pixels of the camera's current lens (L) and the stage system (K) from
// three pairs of image point and stage position, and stores both directions
// in the coordinates core.
//
// Automatic procedure: the worker moves the stage to (-7.5 mm, -7.5 mm), then
// by `move_distance` in +y and in +x; at each position the object tracker
// follows the sample's bright object on the second camera frame after the
// stage has stopped. Manual procedure: after each step the operator clicks
// the feature (the live view stores the click in `selected_image_position`)
// and confirms. Either ends with the stage where the map was taken from: the
// automatic run at (0, 0, 0) after its secure move, the manual one at its
// third position.
//
// move_to_center(q) shifts the feature seen at image point q onto the
// cantilever's stored stage position, or onto the picture's centre when none
// is stored, through the positioning core.
//
// Threads and locks
// - Public operations process their event at once on the caller's thread
//   under the machine's two recursive locks; actions that take time post to
//   the worker "lens_stage_correlation_workflow_impl_ato".
// - The frame handler runs on the camera's frame thread: the object
//   detection, and the tracking task while the worker waits for it. The
//   camera is replaced (which waits for a running handler) outside the lock
//   of `camera_`, so holding nothing the handler needs.
// - `detected_objects` is written by the frame thread and read through
//   detected_objects() under `detected_mutex_`.
// - Waits of the worker are bounded and end at once when the teardown sets
//   `stop_`: 5 s for a tracking frame, 60 s for a move to the centre.
//
// Teardown: the frame handler is disconnected, queued tasks are dropped and
// no new ones are taken, `abort_requested_` and `stop_` end the running task,
// the worker is joined; only then do the machine, the signals and the rest go.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/camera/object_tracker.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/workflow/camera_frame_link.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/stop_flag.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::workflow {

class lens_stage_correlation_workflow_impl;

// The machine: five states, nine events, one guard that always passes.
class lens_stage_correlation_workflow_sm
    : public app_framework::machine_definition<lens_stage_correlation_workflow_impl> {
public:
    struct idle_s {};
    struct automatic_correlataion_s {};
    struct manual_move_stage_s {};
    struct running_cleanup_s {};
    struct manual_wait_for_pos_s {};

    struct start_automatic_e {};
    struct start_manual_e {};
    struct abort_e {};
    struct manual_confirm_position_e {};
    struct manual_move_done_e {};
    struct tracking_failed_e {};
    struct manual_failed_e {};
    struct done_e {};
    struct cleanup_done_e {};

    struct start_g {
        bool operator()(const auto&, const auto&) const { return true; }
    };

    struct start_automatic_a {
        void operator()(auto& owner, const auto&) const { owner.start_automatic_a(); }
    };
    struct start_manual_a {
        void operator()(auto& owner, const auto&) const { owner.start_manual_a(); }
    };
    struct done_a {
        void operator()(auto& owner, const auto&) const { owner.done_a(); }
    };
    struct tracking_failed_a {
        void operator()(auto& owner, const auto&) const { owner.abort_automatic_a(); }
    };
    struct abort_automatic_correlataion_a {
        void operator()(auto& owner, const auto&) const { owner.abort_automatic_a(); }
    };
    struct abort_manual_correlation_a {
        void operator()(auto& owner, const auto&) const { owner.abort_manual_correlation_a(); }
    };
    struct manual_failed_a {
        void operator()(auto& owner, const auto&) const { owner.manual_failed_a(); }
    };
    struct manual_ready_next_position_a {
        void operator()(auto& owner, const auto&) const { owner.manual_ready_next_position_a(); }
    };
    struct manual_next_position_a {
        void operator()(auto& owner, const auto&) const { owner.manual_next_position_a(); }
    };
    struct manual_done_a {
        void operator()(auto& owner, const auto&) const { owner.manual_done_a(); }
    };
    struct only_update_state_a {
        void operator()(auto& owner, const auto&) const { owner.emit_state(); }
    };

    using states =
        state_list<idle_s, automatic_correlataion_s, manual_move_stage_s, running_cleanup_s, manual_wait_for_pos_s>;
    // clang-format off
    using table = transition_table<
        //  source                    event                      guard           target                    action
        row<idle_s,                   start_automatic_e,         guard<start_g>, automatic_correlataion_s, start_automatic_a>,
        row<idle_s,                   start_manual_e,            guard<start_g>, manual_move_stage_s,      start_manual_a>,
        row<automatic_correlataion_s, done_e,                                    running_cleanup_s,        done_a>,
        row<automatic_correlataion_s, tracking_failed_e,                         running_cleanup_s,        tracking_failed_a>,
        row<automatic_correlataion_s, abort_e,                                   running_cleanup_s,        abort_automatic_correlataion_a>,
        row<manual_move_stage_s,      manual_move_done_e,                        manual_wait_for_pos_s,    manual_ready_next_position_a>,
        row<manual_move_stage_s,      done_e,                                    running_cleanup_s,        manual_done_a>,
        row<manual_move_stage_s,      manual_failed_e,                           running_cleanup_s,        manual_failed_a>,
        row<manual_move_stage_s,      abort_e,                                   running_cleanup_s,        abort_manual_correlation_a>,
        row<manual_wait_for_pos_s,    manual_confirm_position_e,                 manual_move_stage_s,      manual_next_position_a>,
        row<manual_wait_for_pos_s,    manual_failed_e,                           running_cleanup_s,        manual_failed_a>,
        row<manual_wait_for_pos_s,    abort_e,                                   running_cleanup_s,        abort_manual_correlation_a>,
        row<running_cleanup_s,        cleanup_done_e,                            idle_s,                   only_update_state_a>,
        row<running_cleanup_s,        tracking_failed_e,                         idle_s,                   only_update_state_a>,
        row<running_cleanup_s,        manual_failed_e,                           idle_s,                   only_update_state_a>>;
    // clang-format on

    explicit lens_stage_correlation_workflow_sm(name_registry& names) {
        names.set<start_g>("start_g");
        names.set<start_automatic_a>("start_automatic_a");
        names.set<start_manual_a>("start_manual_a");
        names.set<done_a>("done_a");
        names.set<tracking_failed_a>("tracking_failed_a");
        names.set<abort_automatic_correlataion_a>("abort_automatic_correlataion_a");
        names.set<abort_manual_correlation_a>("abort_manual_correlation_a");
        names.set<manual_failed_a>("manual_failed_a");
        names.set<manual_ready_next_position_a>("manual_ready_next_position_a");
        names.set<manual_next_position_a>("manual_next_position_a");
        names.set<manual_done_a>("manual_done_a");
        names.set<only_update_state_a>("only_update_state_a");
    }
};

class lens_stage_correlation_workflow_impl : util::non_copyable {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using state_type = lens_stage_correlation_workflow_common::state;
    using sm_type = lens_stage_correlation_workflow_sm;
    using image_point = math::point_xy_template<double>;
    using stage_point = math::point_xyz_template<double>;

    // The longest wait for the tracking frame, and for the end of a move to
    // the centre; both on the program's time source.
    static constexpr std::chrono::seconds frame_wait_limit{5};
    static constexpr std::chrono::seconds centre_move_limit{60};

    lens_stage_correlation_workflow_impl(core::coordinates_core& coordinates, core::stage_core& stage,
                                         core::positioning_core& positioning);
    ~lens_stage_correlation_workflow_impl();

    void init(const lens_stage_correlation_config& config);
    // Ignored while running.
    void camera(camera::camera_device device);
    void enable_object_detection(bool enabled);
    void start_automatic();
    void start_manual();
    void confirm_image_position();
    void abort();
    void stage_move(int direction);
    void stage_stop();
    // Posts the move; returns at once.
    void move_to_center(const image_point& image_point);

    lens_stage_correlation_properties& properties() { return properties_; }
    std::vector<cv::Rect_<double>> detected_objects() const;
    state_type state() const;
    // The same without waiting for a processing under way; for other workflows.
    state_type published_state() const;
    // The public value of a machine state.
    state_type state_at(std::uint8_t index) const;
    std::int32_t init_mode() const;
    bool correlated() const;
    bool any_lens_correlated() const;

    // Both maps between `source` and `destination` from the first three
    // pairs; a failure is logged, and what was stored before it stays.
    void create_transformation_matrix(const std::vector<image_point>& image_points,
                                      const std::vector<stage_point>& stage_points, const core::system_key& source,
                                      const core::system_key& destination);

    signal<void()> on_done_;
    signal<void()> on_failed_;
    signal<void()> unused_;
    signal<void(std::uint64_t)> on_next_position_;
    signal<void(state_type)> on_state_changed_;

    // The machine's actions, on the thread that processes the event.
    void start_automatic_a();
    void start_manual_a();
    void done_a();
    void abort_automatic_a();
    void abort_manual_correlation_a();
    void manual_failed_a();
    void manual_ready_next_position_a();
    void manual_next_position_a();
    void manual_done_a();
    void emit_state();

    // The worker's tasks.
    void sm_start_automatic_a();
    void sm_start_manual_a();
    void sm_manual_next_position_a();
    // Evaluates the manual points: stores the maps, or reports why not.
    void sm_manual_done_a();

private:
    // The current lens's uid; null without a camera or lens.
    core::system_key lens_system() const;
    core::system_key stage_system() const { return properties_.stage_system_key.get_value(); }
    stage_point stage_position();

    void post(std::function<void()> task);
    void on_camera_frame(camera::device::base* emitter);
    // Runs `task` on the second frame after the stage has stopped and waits
    // for it; false when it failed, threw or no frame came in time.
    bool on_next_camera_frame(const camera::camera_device& device, const std::function<bool()>& task);
    bool track(const camera::camera_device& device, std::size_t index);
    void move_stage_to_secure_position();
    void log_automatic_diagnostics(const camera::camera_device& device);
    void log_manual_diagnostics(const camera::camera_device& device);
    void move_to_center_task(const image_point& clicked);

    void progress_begin();
    void progress_step();
    void progress_finish();

    core::coordinates_core& coordinates_core_;
    core::stage_core& stage_core_;
    core::positioning_core& positioning_core_;
    lens_stage_correlation_properties properties_;
    // Reset first by the destructor, so that no task outlives what it uses.
    std::unique_ptr<mt::active_thread_object> worker_;
    app_framework::state_machine_wrapper<sm_type> sm_;
    signal<void()> frame_signal_;
    camera::object_tracker tracker_;

    camera_frame_link camera_;
    // Guards the configuration: the wizard and the views ask from other
    // threads.
    mutable std::mutex mutex_;
    lens_stage_correlation_config config_;

    mutable std::mutex detected_mutex_;
    std::atomic<bool> detection_enabled_{false};
    std::atomic<bool> abort_requested_{false};

    std::mutex progress_mutex_;
    app_framework::app_progress_handle progress_;

    // Worker only.
    unsigned int saved_stage_speed_ = 100;
    std::uint64_t manual_index_ = 0;
    std::vector<image_point> manual_image_points_;
    std::vector<stage_point> manual_stage_points_;

    // Set by the teardown under `post_mutex_`: no task is queued afterwards.
    std::mutex post_mutex_;
    bool stopping_ = false;
    stop_flag stop_{"lens_stage_correlation_workflow_impl"};
};

}  // namespace kelvora::kvostd::workflow
