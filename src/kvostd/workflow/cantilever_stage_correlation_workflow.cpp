/*
 * Finds where the cantilever sits in stage coordinates and uses that to place a camera picture on
 * the stage. Public calls are forwarded to the implementation, which turns the operator's steps
 * into state machine events; the actions report the state and post the longer procedures to one
 * worker. One path centres a clicked marker and then adds the stage travel up to the point where
 * the cantilever stands on it; the absolute path converts the click directly. init() has to supply
 * the keys first, as positions and transformations are looked up by them. Marker, configuration,
 * picture and progress each have their own mutex.
 */
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/camera/camera_lens.h"
#include "kvostd/core/approach_core.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "kvostd/util/stream_text.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {

// The public class logs its calls under the first name and the implementation its values and
// errors under the second, so the two can be told apart in the log.
const char* const cantilever_correlation_logger = "cantilever_stage_correlation_workflow";
const char* const cantilever_correlation_impl_logger = "cantilever_stage_correlation_workflow_impl";

// How often the wait for the picture's frame looks at it, on the time source.
constexpr std::chrono::milliseconds picture_poll_period{10};

void cantilever_impl_error(const std::string& message) {
    util::log(util::log_level::error, cantilever_correlation_impl_logger, message);
}

// "(0, 0) means missing": a NaN coordinate counts as set.
bool cantilever_point_set(const math::point_xy_template<double>& p) {
    // One coordinate other than zero is enough: (0, 5) counts as set, while -0.0 compares equal to
    // zero and does not.
    return p.x != 0.0 || p.y != 0.0;
}

}  // namespace

// ---------------------------------------------------------------- lifetime

cantilever_stage_correlation_workflow_impl::cantilever_stage_correlation_workflow_impl(
    core::approach_core& approach, core::camera_core& camera, core::coordinates_core& coordinates,
    core::stage_core& stage)
    : approach_core_(approach),
      camera_core_(camera),
      coordinates_core_(coordinates),
      stage_core_(stage),
      properties_(stage.speed_percent()),
      worker_(std::make_unique<mt::active_thread_object>("cantilever_stage_correlation_workflow_impl_ato",
                                                         [](std::exception_ptr failure) {
                                                             // A failure handed over by the worker is only
                                                             // logged. No state event is sent from here, so a
                                                             // procedure that must leave its state on failure has
                                                             // to send the event itself, as
                                                             // sm_cantilever_moved_to_feature_done_a() does in
                                                             // its catch.
                                                             cantilever_impl_error("Exception in ato: " +
                                                                                   util::exception_report(failure));
                                                         })),
      sm_(*this, [this](std::function<void()> task) { post(std::move(task)); }) {
    // Each reported stage position moves the tip's point on the picture; z plays no part. The slot
    // captures this, so it must be disconnected before the members it uses go away.
    stage_position_connection_ = stage_core_.stage_position_signal().connect([this](core::stage_core::position p) {
        calculate_image_cantilever_position({p.x, p.y});
    });
}

cantilever_stage_correlation_workflow_impl::~cantilever_stage_correlation_workflow_impl() {
    // Neither the stage core nor a camera reaches the workflow after these;
    // a slot running now is waited for.
    stage_position_connection_.disconnect();
    camera_.disconnect();
    {
        // post() tests the flag under the same mutex, so once this block is left no thread can
        // reach worker_ through post() while it is being destroyed below.
        std::lock_guard lock(post_mutex_);
        stopping_ = true;
    }
    // The order matters: waiting tasks are dropped first, then the stop flag is set, and only then
    // is the worker destroyed. The frame wait in on_next_camera_frame() is given that flag, so a
    // task waiting there need not run to its time limit first.
    worker_->clear_queue(false);
    stop_.set();
    worker_.reset();
    // The worker is gone by now, so none of its procedures can start another progress item after
    // this finish().
    std::lock_guard lock(progress_mutex_);
    progress_.finish();
}

// The way tasks get from the state machine to the worker. The check and the hand-over happen under
// one lock, which the destructor takes as well; a task that arrives after stopping_ is set is
// dropped without notice.
void cantilever_stage_correlation_workflow_impl::post(std::function<void()> task) {
    std::lock_guard lock(post_mutex_);
    if (!stopping_) worker_->post(std::move(task));
}

// ---------------------------------------------------------------- operations

void cantilever_stage_correlation_workflow_impl::init(const cantilever_stage_correlation_config& config) {
    // The configuration is replaced as a whole and config() returns a copy, so a procedure that
    // calls config() once works with keys from one and the same init() call.
    std::lock_guard lock(config_mutex_);
    config_ = config;
}

// Opens the device, links its frames to frame_signal_ and hands device and connection to camera_.
// The frame wait listens to frame_signal_ and not to a device, so it need not know which camera is
// connected. The connection is made before device is moved from.
void cantilever_stage_correlation_workflow_impl::connect_camera(camera::camera_device device) {
    device.open();
    auto connection = device.signals().new_frame->connect([this] { frame_signal_.emit(); });
    camera_.set(std::move(device), std::move(connection));
}

void cantilever_stage_correlation_workflow_impl::start(camera::camera_device device, bool relative) {
    util::log_debug(cantilever_correlation_impl_logger,
                    "start() cd.current_lens().uid().to_string(): " + device.current_lens().uid().to_string());
    // Must come before the event: the actions it sets off read the lens of the connected camera
    // through camera_system(). The log line has to precede this one, because device is moved away
    // here.
    connect_camera(std::move(device));
    if (relative)
        sm_.process_event(sm_type::start_relative_e{});
    else
        sm_.process_event(sm_type::start_absolute_e{});
}

void cantilever_stage_correlation_workflow_impl::abort() {
    sm_.process_event(sm_type::abort_e{});
}

// Takes a click only in the two states that wait for a marker. In the others it is dropped before
// the stored marker is touched, so that a click during a running procedure leaves that procedure's
// marker alone.
void cantilever_stage_correlation_workflow_impl::set_reference_marker_position(const point& cam_reference_position) {
    const auto now = state();
    if (now != state_type::select_marker && now != state_type::select_absolute_marker) return;
    // Stored before the event, since the actions that follow read the point through marker().
    set_marker(cam_reference_position);
    sm_.process_event(sm_type::marker_selected_e{});
}

void cantilever_stage_correlation_workflow_impl::cantilever_marker_selected() {
    sm_.process_event(sm_type::marker_position_valid_e{});
}

// Only raises the event. The position is worked out and stored by a procedure posted to the
// worker, so it need not be there yet when this returns.
void cantilever_stage_correlation_workflow_impl::store_cantilever_position() {
    sm_.process_event(sm_type::cantilever_moved_to_feature_e{});
}

void cantilever_stage_correlation_workflow_impl::remove_cantilever_position() {
    coordinates_core_.remove_position_for(config().cantilever_key, core::system_key{});
    // (0, 0) stands for a missing point. It is set before picture_mutex_ is taken, so whatever the
    // change sets off does not run under that lock.
    properties_.image_cantilever_position.set_value({0.0, 0.0}, true);
    std::lock_guard lock(picture_mutex_);
    properties_.experiment_picture.reset();
}

void cantilever_stage_correlation_workflow_impl::stage_move(int direction) {
    // The cast turns negative values into large ones, so -1 ends in the default branch and is
    // ignored like 6. The moves are sent as events and not as direct stage calls, which leaves it
    // to the state machine whether a jog may begin.
    switch (static_cast<unsigned>(direction)) {
        case 0:
            sm_.process_event(sm_type::stage_move_left_e{});
            break;
        case 1:
            sm_.process_event(sm_type::stage_move_right_e{});
            break;
        case 2:
            sm_.process_event(sm_type::stage_move_forward_e{});
            break;
        case 3:
            sm_.process_event(sm_type::stage_move_backward_e{});
            break;
        case 4:
            sm_.process_event(sm_type::stage_move_up_e{});
            break;
        case 5:
            sm_.process_event(sm_type::stage_move_down_e{});
            break;
        default:
            break;
    }
}

void cantilever_stage_correlation_workflow_impl::stage_stop() {
    // The stage is stopped directly, whatever the state, and the event follows. In the other order
    // the move could be reported as done while the stage had not yet been told to stop.
    stage_core_.stop();
    sm_.process_event(sm_type::stage_move_done_e{});
}

// Goes straight to the approach core, with no event and no look at the state, unlike stage_move().
// Values outside 0 to 2 do nothing.
void cantilever_stage_correlation_workflow_impl::scanner_move(int kind) {
    switch (kind) {
        case 0:
            approach_core_.abort();
            break;
        case 1:
            approach_core_.retract();
            break;
        case 2:
            approach_core_.advance();
            break;
        default:
            break;
    }
}

void cantilever_stage_correlation_workflow_impl::take_experiment_picture(camera::camera_device device) {
    util::log_debug(
        cantilever_correlation_impl_logger,
        "take_experiment_picture() cd.current_lens().uid().to_string(): " + device.current_lens().uid().to_string());
    // Pictures are taken in idle only: connect_camera() would otherwise exchange the camera whose
    // lens a running correlation uses for its coordinates.
    if (state() != state_type::idle) return;
    // Asked before the camera is opened: opening runs on the camera's own
    // worker, and a picture must not depend on whether it has got there.
    const bool streaming = device.is_ready() && device.is_live();
    connect_camera(device);
    // A camera that was not live beforehand is opened and connected, but this call takes no
    // picture with it. If it was live, the call waits on the caller's thread for a frame, within
    // the limit set in on_next_camera_frame().
    if (streaming) on_next_camera_frame([this] { take_picture(); });
}

// ---------------------------------------------------------------- queries

cantilever_stage_correlation_config cantilever_stage_correlation_workflow_impl::config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

// The uid of the lens in use serves as the key of the camera's coordinate system, so another lens
// means other transformations and positions.
core::system_key cantilever_stage_correlation_workflow_impl::camera_system() const {
    return camera_.device().current_lens().uid();
}

cantilever_stage_correlation_workflow_impl::stage_point cantilever_stage_correlation_workflow_impl::stage_position() {
    return {stage_core_.position_x(), stage_core_.position_y(), stage_core_.position_z()};
}

// Returned by value under the lock, since clicks arrive on the caller's thread while procedures
// read the point on the worker. The centred stage position shares the same mutex.
cantilever_stage_correlation_workflow_impl::point cantilever_stage_correlation_workflow_impl::marker() const {
    std::lock_guard lock(marker_mutex_);
    return cantilever_marker_on_cam_;
}

void cantilever_stage_correlation_workflow_impl::set_marker(const point& marker) {
    std::lock_guard lock(marker_mutex_);
    cantilever_marker_on_cam_ = marker;
}

// The stage target of the last centring move, against which
// sm_cantilever_moved_to_feature_done_a() measures the marker. start_a() sets it back to (0, 0).
cantilever_stage_correlation_workflow_impl::point cantilever_stage_correlation_workflow_impl::centered_stage_position()
    const {
    std::lock_guard lock(marker_mutex_);
    return centered_stage_position_;
}

void cantilever_stage_correlation_workflow_impl::set_centered_stage_position(const point& position) {
    std::lock_guard lock(marker_mutex_);
    centered_stage_position_ = position;
}

experiment_image_type cantilever_stage_correlation_workflow_impl::experiment_picture() const {
    std::lock_guard lock(picture_mutex_);
    return properties_.experiment_picture;
}

// Folds the state machine's states into the five the outside sees: idle, three in which the
// operator has to act, and busy for whatever is left. A state added to the machine shows as busy
// until it gets a case here.
cantilever_stage_correlation_workflow_common::state cantilever_stage_correlation_workflow_impl::state_at(
    std::uint8_t index) {
    using wrapper = app_framework::state_machine_wrapper<sm_type>;
    switch (index) {
        case wrapper::state_index<sm_type::idle_s>:
            return state_type::idle;
        case wrapper::state_index<sm_type::user_select_marker_s>:
            return state_type::select_marker;
        case wrapper::state_index<sm_type::user_select_absolute_marker_s>:
            return state_type::select_absolute_marker;
        case wrapper::state_index<sm_type::user_move_to_marker_s>:
            return state_type::move_to_marker;
        default:
            return state_type::busy;
    }
}

// The variant that may wait for the state machine. The implementation uses it for its own
// decisions, such as accepting a click, and for the state it emits.
cantilever_stage_correlation_workflow_common::state cantilever_stage_correlation_workflow_impl::state() const {
    return state_at(sm_.current_state());
}

// The camera/stage wizard asks from its locked guards and handlers, while
// this workflow may be emitting into it under its own locks: never waits.
cantilever_stage_correlation_workflow_common::state cantilever_stage_correlation_workflow_impl::published_state()
    const {
    return state_at(sm_.current_state_unlocked());
}

bool cantilever_stage_correlation_workflow_impl::has_cantilever_position() const {
    const auto keys = config();
    // Nil keys are ruled out first, so with either key unset the answer is false and the
    // coordinates core is not asked. Both keys come from one copy of the configuration.
    const bool has = !keys.cantilever_key.is_nil() && !keys.stage_system_key.is_nil() &&
                     coordinates_core_.has_position_for(keys.cantilever_key, keys.stage_system_key);
    util::log(util::log_level::info, cantilever_correlation_impl_logger,
              has ? "has_cantilever_position() true" : "has_cantilever_position() false");
    return has;
}

bool cantilever_stage_correlation_workflow_impl::has_cantilever_marker() const {
    const auto m = marker();
    return m.x != 0.0 && m.y != 0.0;
}

// Gives (0, 0) both when no position is stored and when that is the stored value; a caller cannot
// tell the two apart.
math::point_xy_template<double> cantilever_stage_correlation_workflow_impl::cantilever_position(
    const core::system_key& system) const {
    // The constant key, whatever the configuration names.
    if (!coordinates_core_.has_position_for(core::cantilever_element_key, system)) return {0.0, 0.0};
    return coordinates_core_.position_for(core::cantilever_element_key, system);
}

// Where the marker is to be brought, in the given system: onto the cantilever if its position
// there is known and not (0, 0), else to default_centre, which is a stage position and has to be
// converted. shown_centring_target() tests for that transformation before it calls this.
math::point_xy_template<double> cantilever_stage_correlation_workflow_impl::centring_target(
    const core::system_key& system) const {
    if (coordinates_core_.has_position_for(core::cantilever_element_key, system)) {
        const point cantilever = coordinates_core_.position_for(core::cantilever_element_key, system);
        if (cantilever_point_set(cantilever)) return cantilever;
    }
    return coordinates_core_.transform(config().stage_system_key, system, default_centre);
}

// For display: the same point as centring_target(), but (0, 0) where the data for it is missing. A
// cantilever position known in this system needs no conversion, so the stage key and the
// transformation matter only when there is none.
math::point_xy_template<double> cantilever_stage_correlation_workflow_impl::shown_centring_target(
    const core::system_key& system) const {
    if (system.is_nil()) return {0.0, 0.0};
    const auto stage = config().stage_system_key;
    const bool cantilever_known = coordinates_core_.has_position_for(core::cantilever_element_key, system) &&
                                  cantilever_point_set(coordinates_core_.position_for(core::cantilever_element_key, system));
    if (!cantilever_known && (stage.is_nil() || !coordinates_core_.has_transformation(stage, system))) return {0.0, 0.0};
    return centring_target(system);
}

std::int32_t cantilever_stage_correlation_workflow_impl::reference_marker_value() const {
    return config().absolute_selection;
}

// ---------------------------------------------------------------- actions

void cantilever_stage_correlation_workflow_impl::emit_state() {
    on_state_changed_.emit(state());
}

void cantilever_stage_correlation_workflow_impl::start_a() {
    // Reset before the state is reported: the operator's first click may
    // follow the report at once and must not be wiped out.
    set_marker({0.0, 0.0});
    set_centered_stage_position({0.0, 0.0});
    // Posted, so the report and the geometry run as a task and not inside the transition. The
    // state is read when the task runs, not when it is queued.
    sm_.post([this] {
        emit_state();
        const auto at = stage_position();
        calculate_image_cantilever_position({at.x, at.y});
    });
}

// The state is reported within the action, while the procedure is posted: it moves the stage and
// sends events of its own, which should not happen inside the transition that set it off.
// cantilever_moved_to_feature_done_a() and absolute_marker_valid_a() follow the same pattern.
void cantilever_stage_correlation_workflow_impl::marker_move_to_center_a() {
    emit_state();
    sm_.post([this] { sm_marker_move_to_center_a(); });
}

void cantilever_stage_correlation_workflow_impl::cantilever_moved_to_feature_done_a() {
    emit_state();
    sm_.post([this] { sm_cantilever_moved_to_feature_done_a(); });
}

void cantilever_stage_correlation_workflow_impl::absolute_marker_selected_a() {
    // Neither the state nor the camera is looked at: the operator has just
    // clicked in its live picture.
    sm_.post([this] {
        emit_state();
        // The wait for the frame takes place inside this task, after the state has been reported.
        // Its result is not used; a timeout is logged in on_next_camera_frame() and nothing more.
        on_next_camera_frame([this] { take_picture(); });
    });
}

void cantilever_stage_correlation_workflow_impl::absolute_marker_valid_a() {
    emit_state();
    sm_.post([this] { sm_absolute_marker_valid_a(); });
}

// Does its work at once within the action, unlike start_a(), which posts the same two steps.
void cantilever_stage_correlation_workflow_impl::only_update_state_a() {
    emit_state();
    const auto at = stage_position();
    calculate_image_cantilever_position({at.x, at.y});
}

void cantilever_stage_correlation_workflow_impl::stop_and_emit_state() {
    stage_core_.stop();
    emit_state();
}

// The stage is told to stop before anything is reported, and on_aborted_ comes last, so its
// listeners hear of the abort after the new state has been announced.
void cantilever_stage_correlation_workflow_impl::abort_move_marker_to_center_a() {
    stage_core_.stop();
    sm_.process_event(sm_type::stage_move_done_e{});
    emit_state();
    on_aborted_.emit();
}

void cantilever_stage_correlation_workflow_impl::jog(int direction) {
    stage_core_.jog(direction);
}

// ---------------------------------------------------------------- procedures

void cantilever_stage_correlation_workflow_impl::sm_marker_move_to_center_a() {
    const auto cam = camera_system();
    const auto stage = config().stage_system_key;
    // Without this transformation the marker cannot be placed on the stage. abort_e is sent
    // because the stage_move_done_e at the end will not come and the state machine would go on
    // waiting for it.
    if (!coordinates_core_.has_transformation(cam, stage)) {
        cantilever_impl_error("sm_marker_move_to_center_a() error cannot transform coordinates camera_system_key: " +
                              cam.to_string() + "  : " + stage.to_string());
        sm_.process_event(sm_type::abort_e{});
        return;
    }
    const auto at = stage_position();
    const point stage_position_xy{at.x, at.y};
    const point center_image_pos = centring_target(cam);
    const point center_stage_pos = coordinates_core_.transform(cam, stage, center_image_pos);
    const point reference_marker_in_stage_system = coordinates_core_.transform(cam, stage, marker());
    // The stage has to travel by the difference between target and marker, both in stage
    // coordinates. In x, with the target at 5, the marker at 2 and the stage at 10, the delta is 3
    // and the new position 13.
    const point delta_current = center_stage_pos - reference_marker_in_stage_system;
    const point abs_new_stage_pos = delta_current + stage_position_xy;
    // z keeps the value read above, so the centring moves in x and y only.
    const stage_point abs_new_stage_pos_xyz{abs_new_stage_pos.x, abs_new_stage_pos.y, at.z};

    const auto log_value = [](const char* name, const auto& value) {
        util::log_debug(cantilever_correlation_impl_logger,
                        fmt::format("sm_marker_move_to_center_a() {}: {}", name, value));
    };
    log_value("stage_position", stage_position_xy);
    log_value("center_image_pos", center_image_pos);
    log_value("center_stage_pos", center_stage_pos);
    log_value("reference_marker_in_stage_system", reference_marker_in_stage_system);
    log_value("delta_current", delta_current);
    log_value("abs_new_stage_pos", abs_new_stage_pos);
    log_value("abs_new_stage_pos_xyz", abs_new_stage_pos_xyz);

    stage_core_.goto_position(abs_new_stage_pos_xyz, false);
    // After the move the feature lies at the target, so the marker now names that picture point.
    // Together with the new stage position it is the starting point for
    // sm_cantilever_moved_to_feature_done_a(). Both are stored before the event, since the
    // operator may go on as soon as the state changes.
    set_marker(center_image_pos);
    set_centered_stage_position(abs_new_stage_pos);
    sm_.process_event(sm_type::stage_move_done_e{});
}

void cantilever_stage_correlation_workflow_impl::sm_cantilever_moved_to_feature_done_a() {
    // The whole procedure is inside the try: on a failure the catch logs it, closes the progress
    // item and sends abort_e, so the state machine is not left waiting. A position stored before
    // the failure is not taken back.
    try {
        const auto keys = config();
        const auto cam = camera_system();
        const auto& stage = keys.stage_system_key;
        const auto at = stage_position();
        const point stage_position_xy{at.x, at.y};
        const point marker_on_cam = marker();
        const point shifted_cantilever_marker_on_stage = coordinates_core_.transform(cam, stage, marker_on_cam);
        // The stage has moved on since the centring, and that extra travel belongs to the
        // cantilever's place. In x, if the marker converts to 5, the centred position is 13 and
        // the stage now stands at 14, the delta is -8 and the result 6: the 5 plus 1 of travel.
        const point delta_cantilever_marker = shifted_cantilever_marker_on_stage - centered_stage_position();
        const point cantilever_position_stage = delta_cantilever_marker + stage_position_xy;
        // With a third argument position_for() stores a position; with two it reads one.
        coordinates_core_.position_for(keys.cantilever_key, stage, cantilever_position_stage);
        const point cantilever_position_image = coordinates_core_.transform(stage, cam, cantilever_position_stage);
        const auto log_value = [](const char* name, const point& value) {
            util::log_debug(cantilever_correlation_impl_logger,
                            fmt::format("sm_cantilever_moved_to_feature_done_a  {}: {}", name, value));
        };
        log_value("stage_position", stage_position_xy);
        log_value("cantilever_marker_on_cam_", marker_on_cam);
        log_value("shifted_cantilever_marker_on_stage", shifted_cantilever_marker_on_stage);
        log_value("delta_cantilever_marker", delta_cantilever_marker);
        log_value("cantilever_position_stage", cantilever_position_stage);
        log_value("cantilever_position_image", cantilever_position_image);
        set_marker(cantilever_position_image);
        // Comes after the new position has been stored, because it reads the cantilever's stage
        // position back from the coordinates core.
        calculate_possible_experiment_area();

        {
            std::lock_guard lock(progress_mutex_);
            // An item left from an earlier run is finished before the new one replaces it. The
            // lock covers only this setup and not the moves that follow.
            progress_.finish();
            progress_ = app_framework::app_progress::instance().add_item("Moving Stage to Secure Position");
            progress_.set_expected_duration(4);
            progress_.start();
        }
        stage_core_.stop();
        // Stays at 50 % afterwards.
        properties_.stage_speed.set_value(50u, true);
        // Down to the end of the z travel: the stage clamps the target.
        stage_core_.goto_position({stage_core_.position_x(), stage_core_.position_y(), -1.0}, false);
        // A separate second move: the first keeps x and y as they are, so the sideways travel to
        // zero is not combined with the way down into one slanted path.
        stage_core_.goto_position({0.0, 0.0, 0.0}, false);
        // Disconnected before on_done_, so by the time listeners hear of the end this camera no
        // longer feeds frame_signal_.
        camera_.disconnect();
        on_done_.emit();
        const auto end = stage_position();
        calculate_image_cantilever_position({end.x, end.y});
        {
            std::lock_guard lock(progress_mutex_);
            progress_.finish();
        }
        // Sent last, after the moves, on_done_ and the end of the progress item, because the state
        // machine takes the procedure as finished from here on.
        sm_.process_event(sm_type::cleanup_done_e{});
    } catch (...) {
        cantilever_impl_error("sm_cantilever_moved_to_feature_done_a() exception: " + util::exception_report());
        {
            std::lock_guard lock(progress_mutex_);
            progress_.finish();
        }
        sm_.process_event(sm_type::abort_e{});
    }
}

void cantilever_stage_correlation_workflow_impl::sm_absolute_marker_valid_a() {
    const auto keys = config();
    const auto cam = camera_system();
    const auto& stage = keys.stage_system_key;
    if (!coordinates_core_.has_transformation(cam, stage)) {
        cantilever_impl_error("sm_absolute_marker_valid_a() error cannot transform coordinates camera_system_key: " +
                              cam.to_string() + "  : " + stage.to_string());
        return;
    }
    const auto at = stage_position();
    const point stage_position_xy{at.x, at.y};
    const point marker_on_cam = marker();
    const point shifted_cantilever_marker_on_stage = coordinates_core_.transform(cam, stage, marker_on_cam);
    const point delta_cantilever_marker = shifted_cantilever_marker_on_stage - stage_position_xy;
    // The stage position cancels out: with the marker converting to 5 and the stage at 10, the
    // delta is -5 and the sum is 5 again. The stored position is thus the converted click itself,
    // and no earlier centring is needed.
    const point cantilever_position_stage = delta_cantilever_marker + stage_position_xy;
    coordinates_core_.position_for(keys.cantilever_key, stage, cantilever_position_stage);
    const point cantilever_position_image = coordinates_core_.transform(stage, cam, cantilever_position_stage);
    const auto log_value = [](const char* name, const point& value) {
        util::log_debug(cantilever_correlation_impl_logger,
                        fmt::format("sm_absolute_marker_valid_a  {}: {}", name, value));
    };
    log_value("stage_position", stage_position_xy);
    log_value("cantilever_marker_on_cam_", marker_on_cam);
    log_value("shifted_cantilever_marker_on_stage", shifted_cantilever_marker_on_stage);
    log_value("delta_cantilever_marker", delta_cantilever_marker);
    log_value("cantilever_position_stage", cantilever_position_stage);
    log_value("cantilever_position_image", cantilever_position_image);
    // The approach core is called before on_done_, so listeners hear of the end only once that
    // call has returned.
    approach_core_.home();
    on_done_.emit();
}

// ---------------------------------------------------------------- picture and geometry

bool cantilever_stage_correlation_workflow_impl::on_next_camera_frame(const std::function<void()>& task) {
    // A failing task is reported, frees the waiter at once and is thrown on
    // with this function as its origin.
    const auto run = [task]() -> bool {
        try {
            task();
            return true;
        } catch (...) {
            cantilever_impl_error("on_next_camera_frame() Exception: " + util::exception_report());
            // The original exception stays nested in the new one, so a handler further up can
            // still unpack the cause.
            std::throw_with_nested(std::runtime_error("on_next_camera_frame()"));
        }
    };
    // With no camera connected there is no frame to wait for: this is logged, the task runs
    // straight away on the calling thread, and the result is true if it does not throw.
    if (!camera_.connected()) {
        cantilever_impl_error("on_next_camera_frame() Cannot connect to overview");
        run();
        return true;
    }
    const auto end =
        run_on_frame(frame_signal_, 3, run, frame_wait_limit, picture_poll_period, stop_, "on_next_camera_frame");
    if (end == frame_task_end::timed_out) cantilever_impl_error("on_next_camera_frame() timed out waiting for a frame");
    // True only if the task ran to its end; a wait that timed out gives false, as does any other
    // outcome.
    return end == frame_task_end::succeeded;
}

void cantilever_stage_correlation_workflow_impl::take_picture() {
    const auto keys = config();
    // Taken once, so that lens and frame come from the same device throughout, even if another
    // camera is connected meanwhile.
    const auto camera_device = camera_.device();
    const auto cam = camera_device.current_lens().uid();
    const auto& stage = keys.stage_system_key;
    // Both are needed below: the transformation to place the picture's corners, the cantilever
    // position as their reference. Leaving here means that nothing has been changed yet.
    if (!coordinates_core_.has_transformation(cam, stage) ||
        !coordinates_core_.has_position_for(keys.cantilever_key, stage)) {
        cantilever_impl_error("take_experiment_picture() cannot transform coordiantes");
        return;
    }
    const point at{stage_core_.position_x(), stage_core_.position_y()};
    // What a refused picture gives back (below).
    const auto previous_picture = experiment_picture();
    const auto previous_area = properties_.possible_experiment_area.get_value();
    const auto previous_tip = properties_.image_cantilever_position.get_value();
    // Optional, because no earlier place and a place at (0, 0) have to be restored differently:
    // the first by removing the entry, the second by writing it back.
    const std::optional<point> previous_place =
        coordinates_core_.has_position_for(keys.experiment_picture_key, stage)
            ? std::optional<point>(coordinates_core_.position_for(keys.experiment_picture_key, stage))
            : std::nullopt;
    // The picture's place is the stage position at which it was taken. It has to be stored before
    // the two calculations further down, which look it up under this key.
    coordinates_core_.position_for(keys.experiment_picture_key, stage, at);
    const cv::Mat frame = camera_device.last_frame();
    const point cantilever = coordinates_core_.position_for(keys.cantilever_key, stage);
    const point taken_at = coordinates_core_.position_for(keys.experiment_picture_key, stage);
    const point origin_seen = coordinates_core_.transform(cam, stage, {0.0, 0.0});
    const point end_seen =
        coordinates_core_.transform(cam, stage, {static_cast<double>(frame.cols), static_cast<double>(frame.rows)});
    // A corner gets the stage position at which the cantilever would stand over it: the picture's
    // place plus the way from the corner to the cantilever. In x, a picture taken at 10, a
    // cantilever at 2 and a corner converting to 1 give 11; a corner converting to 4 gives 8, so
    // the direction is reversed.
    const point origin = taken_at + (cantilever - origin_seen);
    const point end = taken_at + (cantilever - end_seen);
    auto picture = util::experiment_image::create(frame, cam, origin, end);
    {
        // Only the exchange is done under the lock. Listeners of on_experiment_picture_ can then
        // fetch the picture through experiment_picture(), which takes the same mutex.
        std::lock_guard lock(picture_mutex_);
        properties_.experiment_picture = std::move(picture);
    }
    util::log_debug(cantilever_correlation_impl_logger,
                    util::stream_text("take_experiment_picture() stage_experiment_image: ", at.x, ", ", at.y));
    calculate_possible_experiment_area();
    // The tip's point on the picture moves with the picture, not only with
    // the stage.
    calculate_image_cantilever_position(at);
    try {
        on_experiment_picture_.emit();
    } catch (...) {
        // A listener that could not keep the picture (the measurement could
        // not store it) refuses it: the previous picture comes back with its
        // place and is announced again, so that nothing shows a picture that
        // was not stored. The refusal then goes on to the caller.
        if (previous_place)
            coordinates_core_.position_for(keys.experiment_picture_key, stage, *previous_place);
        else
            coordinates_core_.remove_position_for(keys.experiment_picture_key, stage);
        {
            std::lock_guard lock(picture_mutex_);
            properties_.experiment_picture = previous_picture;
        }
        // The saved values are written back and not worked out anew: the area depends on the
        // camera's last frame, which may have changed since.
        properties_.possible_experiment_area.set_value(previous_area, true);
        properties_.image_cantilever_position.set_value(previous_tip, true);
        // Announced only after picture, place, area and tip are all back, so listeners that fetch
        // them find a matching set.
        on_experiment_picture_.emit();
        throw;
    }
}

void cantilever_stage_correlation_workflow_impl::calculate_image_cantilever_position(const point& stage_position) {
    const auto keys = config();
    const auto cam = camera_system();
    const auto& stage = keys.stage_system_key;
    // All three are asked for in the direction of the camera system, because the sum below is
    // formed in picture coordinates.
    if (coordinates_core_.has_transformation(stage, cam) &&
        coordinates_core_.has_position_for(keys.cantilever_key, cam) &&
        coordinates_core_.has_position_for(keys.experiment_picture_key, cam)) {
        const point cantilever_on_image = coordinates_core_.position_for(keys.cantilever_key, cam);
        const point picture_on_image = coordinates_core_.position_for(keys.experiment_picture_key, cam);
        // The tip's point moves against the stage. In x, with the picture's place at 100 and the
        // cantilever at 320, a stage converting to 100 gives 320, the cantilever's own point; once
        // the stage converts to 110, the result is 310.
        const point result =
            picture_on_image + (cantilever_on_image - coordinates_core_.transform(stage, cam, stage_position));
        properties_.image_cantilever_position.set_value(result, true);
        return;
    }
    cantilever_impl_error(
        "calculate_image_cantilever_position() Cannot calculate position, missing transformation data");
    // Set back and not left alone: the old point would belong to an earlier stage position.
    properties_.image_cantilever_position.set_value({0.0, 0.0}, true);
}

void cantilever_stage_correlation_workflow_impl::calculate_possible_experiment_area() {
    const auto keys = config();
    const auto camera_device = camera_.device();
    const auto cam = camera_device.current_lens().uid();
    const auto& stage = keys.stage_system_key;
    // With data missing the area keeps its last value, unlike the tip's point, which is set back
    // to (0, 0).
    if (!coordinates_core_.has_transformation(stage, cam) ||
        !coordinates_core_.has_position_for(keys.cantilever_key, stage) ||
        !coordinates_core_.has_position_for(keys.experiment_picture_key, stage))
        return;
    // Read in this order, each once.
    const double zero_x = stage_core_.current_zero_position_x();
    const double zero_y = stage_core_.current_zero_position_y();
    const double range_x = stage_core_.axis_range_x();
    const double range_y = stage_core_.axis_range_y();
    const point stage_min_raw{zero_x, zero_y};
    // The travel is counted from the zero position towards lower values. A zero position of 5 and
    // a range of 20 give the raw ends 5 and -15, which the next two lines sort into a minimum of
    // -15 and a maximum of 5.
    const point stage_max_raw{zero_x - range_x, zero_y - range_y};
    const point stage_min{std::min(stage_min_raw.x, stage_max_raw.x), std::min(stage_min_raw.y, stage_max_raw.y)};
    const point stage_max{std::max(stage_min_raw.x, stage_max_raw.x), std::max(stage_min_raw.y, stage_max_raw.y)};
    const cv::Mat frame = camera_device.last_frame();
    const point image_min{0.0, 0.0};
    const point image_max{static_cast<double>(frame.cols), static_cast<double>(frame.rows)};
    const point taken_at = coordinates_core_.position_for(keys.experiment_picture_key, stage);
    const point cantilever = coordinates_core_.position_for(keys.cantilever_key, stage);
    // Gives the picture point over which the cantilever stands when the stage is at p. It is the
    // corner formula of take_picture() solved for the picture point, so the two have to be changed
    // together.
    const auto on_picture = [&](const point& p) {
        return coordinates_core_.transform(stage, cam, taken_at + cantilever - p);
    };
    const point stage_min_image = on_picture(stage_min);
    const point stage_max_image = on_picture(stage_max);
    // Sorted once more, because subtracting p reverses the order and the transformation may do so
    // too: the larger stage value can end up as the smaller picture coordinate.
    const point image_max_position{std::max(stage_min_image.x, stage_max_image.x),
                                   std::max(stage_min_image.y, stage_max_image.y)};
    const point image_min_position{std::min(stage_min_image.x, stage_max_image.x),
                                   std::min(stage_min_image.y, stage_max_image.y)};
    const point calculated_image_size = image_max_position - image_min_position;
    const std::pair<const char*, point> values[] = {
        {"stage_min_raw", stage_min_raw},
        {"stage_max_raw", stage_max_raw},
        {"stage_min", stage_min},
        {"stage_max", stage_max},
        {"image_min", image_min},
        {"image_max", image_max},
        {"stage_min_image", stage_min_image},
        {"stage_max_image", stage_max_image},
        {"image_max_position", image_max_position},
        {"image_min_position", image_min_position},
        {"calculated_image_size", calculated_image_size},
    };
    for (const auto& [name, value] : values)
        util::log_debug(cantilever_correlation_impl_logger,
                        fmt::format("calculate_possible_experiment_area()  {}: {}", name, value));
    cv::Rect_<double> area;
    // The full picture is used only if the reachable size exceeds it in both directions. With a
    // 640 by 480 frame, 800 by 600 gives the whole frame, while 800 by 400 takes the other branch
    // and keeps the calculated rectangle unclipped.
    if (calculated_image_size.x > image_max.x && calculated_image_size.y > image_max.y) {
        util::log_debug(cantilever_correlation_impl_logger,
                        "calculate_possible_experiment_area() calculated_image_size > image_max  use "
                        "image_max");
        area = cv::Rect_<double>(0.0, 0.0, image_max.x, image_max.y);
    } else {
        util::log_debug(cantilever_correlation_impl_logger,
                        "calculate_possible_experiment_area() calculated_image_size <= image_max  use "
                        "image_max_position and image_min_position");
        area = cv::Rect_<double>(image_min_position.x, image_min_position.y, calculated_image_size.x,
                                 calculated_image_size.y);
    }
    properties_.possible_experiment_area.set_value(area, true);
}

// ---------------------------------------------------------------- public module

cantilever_stage_correlation_workflow::cantilever_stage_correlation_workflow(core::approach_core& approach,
                                                                             core::camera_core& camera,
                                                                             core::coordinates_core& coordinates,
                                                                             core::stage_core& stage,
                                                                             core::core_config&)
    : workflow_module_base("cantilever_stage_correlation_workflow"),
      impl_(std::make_unique<cantilever_stage_correlation_workflow_impl>(approach, camera, coordinates, stage)),
      signals_{signal_ref<void()>(impl_->on_done_), signal_ref<void()>(impl_->on_aborted_),
               signal_ref<void()>(impl_->on_experiment_picture_),
               signal_ref<void(cantilever_stage_correlation_workflow_common::state)>(impl_->on_state_changed_)} {
    util::log_debug(cantilever_correlation_logger, "cantilever_stage_correlation_workflow()");
}

// Defined here, where the implementation type is complete and can be destroyed.
cantilever_stage_correlation_workflow::~cantilever_stage_correlation_workflow() = default;

// Only stores the keys and settings for later calls; it moves nothing and sends no event.
void cantilever_stage_correlation_workflow::init(const cantilever_stage_correlation_config& config) {
    util::log_debug(cantilever_correlation_logger, "init()");
    impl_->init(config);
}

void cantilever_stage_correlation_workflow::start(camera::camera_device device, bool relative) {
    util::log_debug(cantilever_correlation_logger, "start()");
    impl_->start(std::move(device), relative);
}

void cantilever_stage_correlation_workflow::abort() {
    util::log_debug(cantilever_correlation_logger, "abort()");
    impl_->abort();
}

// The second argument is not used: the point is taken to be in the system of the connected
// camera's lens, from which the procedures convert it.
void cantilever_stage_correlation_workflow::set_reference_marker_position(
    const math::point_xy_template<double>& cam_reference_position, const core::system_key&) {
    util::log_debug(cantilever_correlation_logger, "set_reference_marker_position(cam_reference_position, cam_key)");
    impl_->set_reference_marker_position(cam_reference_position);
}

void cantilever_stage_correlation_workflow::cantilever_marker_selected() {
    util::log_debug(cantilever_correlation_logger, "cantilever_marker_selected()");
    impl_->cantilever_marker_selected();
}

void cantilever_stage_correlation_workflow::store_cantilever_position() {
    util::log_debug(cantilever_correlation_logger, "store_cantilever_position()");
    impl_->store_cantilever_position();
}

void cantilever_stage_correlation_workflow::remove_cantilever_position() {
    util::log_debug(cantilever_correlation_logger, "remove_cantilever_position()");
    impl_->remove_cantilever_position();
}

void cantilever_stage_correlation_workflow::stage_move(int direction) {
    util::log_debug(cantilever_correlation_logger, "stage_move()");
    impl_->stage_move(direction);
}

void cantilever_stage_correlation_workflow::stage_stop() {
    util::log_debug(cantilever_correlation_logger, "stage_stop()");
    impl_->stage_stop();
}

void cantilever_stage_correlation_workflow::scanner_move(int kind) {
    util::log_debug(cantilever_correlation_logger, "scanner_move()");
    impl_->scanner_move(kind);
}

void cantilever_stage_correlation_workflow::take_experiment_picture(camera::camera_device device) {
    util::log_debug(cantilever_correlation_logger, "take_experiment_picture()");
    impl_->take_experiment_picture(std::move(device));
}

experiment_image_type cantilever_stage_correlation_workflow::experiment_picture() const {
    return impl_->experiment_picture();
}

// These refer to signals owned by the implementation, so they are of use only as long as the
// workflow lives.
cantilever_stage_correlation_workflow::signals& cantilever_stage_correlation_workflow::signals_pi() {
    util::log_debug(cantilever_correlation_logger, "signals_pi()");
    return signals_;
}

// The picture among these properties is guarded by a mutex of the implementation.
// experiment_picture() reads it under that lock; access through this reference does not take it.
cantilever_stage_correlation_properties& cantilever_stage_correlation_workflow::properties() {
    return impl_->properties();
}

// Uses the variant that does not wait for the state machine, so listeners may call it while a
// state is being reported. idle() and running() are built on it and behave likewise.
cantilever_stage_correlation_workflow_common::state cantilever_stage_correlation_workflow::state() const {
    return impl_->published_state();
}

bool cantilever_stage_correlation_workflow::idle() const {
    return state() == cantilever_stage_correlation_workflow_common::state::idle;
}

// True also while the workflow waits for the operator's click, not just while something moves.
bool cantilever_stage_correlation_workflow::running() const {
    return !idle();
}

bool cantilever_stage_correlation_workflow::has_cantilever_position() const {
    return impl_->has_cantilever_position();
}

bool cantilever_stage_correlation_workflow::has_cantilever_marker() const {
    return impl_->has_cantilever_marker();
}

math::point_xy_template<double> cantilever_stage_correlation_workflow::cantilever_position(
    const core::system_key& system) const {
    return impl_->cantilever_position(system);
}

// Goes to the checked variant, so a caller may pass a nil key or a system without a transformation
// and gets (0, 0).
math::point_xy_template<double> cantilever_stage_correlation_workflow::centring_target(
    const core::system_key& system) const {
    return impl_->shown_centring_target(system);
}

std::int32_t cantilever_stage_correlation_workflow::reference_marker_value() const {
    return impl_->reference_marker_value();
}

}  // namespace kelvora::kvostd::workflow
