/*
 * Derives the mapping between points of the camera image and stage positions from three measured
 * pairs, stores it in both directions, and uses it to bring a clicked image point to a reference
 * position. Public calls become machine events; the machine's actions do the short part and post
 * the lasting part to one worker, whose procedures report back with the next event. Camera frames
 * arrive on the camera's thread and are handed to a waiting procedure through frame_signal_. The
 * automatic run tracks an object over three stage positions, the manual run takes points the user
 * confirms, and both end in create_transformation_matrix().
 */
#include "kvostd/workflow/lens_stage_correlation_workflow.h"

#include <array>
#include <future>
#include <utility>

#include <fmt/format.h>
#include <boost/exception/diagnostic_information.hpp>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/camera/camera_lens.h"
#include "kvostd/camera/device/base.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "kvostd/util/stream_text.h"
#include "kvostd/workflow/lens_stage_correlation_workflow_impl.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::workflow {

namespace {

// The public class logs each call under the first name; the work behind it logs under the second,
// so the two can be told apart in the log.
const char* const lens_correlation_logger = "lens_stage_correlation_workflow";
const char* const lens_correlation_impl_logger = "lens_stage_correlation_workflow_impl";
const char* const progress_name = "Correlating Camera Lens with Stage";

// How often a bounded wait looks at what it waits for, on the time source.
constexpr std::chrono::milliseconds lens_stage_poll_period{100};
// Used for the frame wait and the centring move, where the end should be noticed soon; the wait
// for a standing stage asks only every 100 ms.
constexpr std::chrono::milliseconds wait_poll_period{10};

// A free function without access to the object, so the worker's exception handler can use it
// without capturing this.
void lens_impl_error(const std::string& message) {
    util::log(util::log_level::error, lens_correlation_impl_logger, message);
}

template <class T>
bool lens_future_ready(const std::future<T>& future) {
    // A wait of zero length turns the future into a plain query, which lets the caller combine it
    // with a deadline and the stop flag instead of blocking in get().
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

// ---------------------------------------------------------------- lifetime

lens_stage_correlation_workflow_impl::lens_stage_correlation_workflow_impl(core::coordinates_core& coordinates,
                                                                           core::stage_core& stage,
                                                                           core::positioning_core& positioning)
    : coordinates_core_(coordinates),
      stage_core_(stage),
      positioning_core_(positioning),
      properties_(stage.speed_percent(), stage.z_axis()),
      worker_(std::make_unique<mt::active_thread_object>(
          "lens_stage_correlation_workflow_impl_ato",
          [](std::exception_ptr failure) {
              // An exception that leaves a task ends here and is only logged. No event is sent to
              // the machine, so a task that is the only way out of a state has to catch for
              // itself, as the one in abort_automatic_a() does.
              std::string report;
              try {
                  std::rethrow_exception(failure);
              } catch (...) {
                  // The diagnostic text is made from the exception being handled, hence the
                  // rethrow and the catch around it.
                  report = boost::current_exception_diagnostic_information(true);
              }
              lens_impl_error("Exception: " + report);
          })),
      sm_(*this, [this](std::function<void()> task) { post(std::move(task)); }) {}

// The order matters: first the source of frames goes, then the acceptance of new tasks, then the
// waiting ones, and only then are the running task's loops and waits told to end, before the
// worker itself is destroyed.
lens_stage_correlation_workflow_impl::~lens_stage_correlation_workflow_impl() {
    // No frame reaches the workflow after this; a handler running now (and
    // a tracking task in it) is waited for.
    camera_.disconnect();
    {
        // Taken under the same lock as the test in post(), so a post is either complete before
        // this point or refused after it.
        std::lock_guard lock(post_mutex_);
        stopping_ = true;
    }
    worker_->clear_queue(false);
    // The flag ends the automatic run between two steps, and stop_ ends the polling waits. Both
    // are set before the worker is destroyed, since a task still waiting would hold that up.
    abort_requested_ = true;
    stop_.set();
    // post() tests stopping_ before it touches worker_, so the pointer emptied here is not used by
    // a late call.
    worker_.reset();
    // A run ended by the teardown must not stay on the status bar.
    progress_finish();
}

// A task posted after the teardown began is dropped without a message. The lock covers both the
// test and the post; with the test alone under it, worker_ could be destroyed in between.
void lens_stage_correlation_workflow_impl::post(std::function<void()> task) {
    std::lock_guard lock(post_mutex_);
    if (!stopping_) worker_->post(std::move(task));
}

// ---------------------------------------------------------------- operations

void lens_stage_correlation_workflow_impl::init(const lens_stage_correlation_config& config) {
    {
        // The lock covers only the copy, so init_mode() does not have to wait for the stage call
        // that follows.
        std::lock_guard lock(mutex_);
        config_ = config;
    }
    stage_core_.init(config.invert_x);
}

// Ignored during a run, because the procedures take device and lens from camera_ at several points
// and would otherwise mix two cameras in one measurement.
void lens_stage_correlation_workflow_impl::camera(camera::camera_device device) {
    if (state() >= state_type::correlating) return;
    // The slot runs only inside the device's own frame emit, so the device
    // is alive whenever it runs; holding it would keep the device alive
    // through its own signal.
    camera::device::base* const emitter = device.get().get();
    auto connection = device.signals().new_frame->connect([this, emitter] { on_camera_frame(emitter); });
    // Device and connection are handed over together, after the signal has been reached through
    // the device, which is moved from here.
    camera_.set(std::move(device), std::move(connection));
}

void lens_stage_correlation_workflow_impl::enable_object_detection(bool enabled) {
    if (state() >= state_type::correlating) return;
    detection_enabled_ = enabled;
}

void lens_stage_correlation_workflow_impl::start_automatic() {
    sm_.process_event(sm_type::start_automatic_e{});
}

void lens_stage_correlation_workflow_impl::start_manual() {
    sm_.process_event(sm_type::start_manual_e{});
}

void lens_stage_correlation_workflow_impl::confirm_image_position() {
    sm_.process_event(sm_type::manual_confirm_position_e{});
}

void lens_stage_correlation_workflow_impl::abort() {
    // Set before the event: the event's action stops the stage, and a procedure whose move ends
    // because of that must already find the flag, or it would go on to the next step.
    abort_requested_ = true;
    sm_.process_event(sm_type::abort_e{});
}

void lens_stage_correlation_workflow_impl::stage_move(int direction) {
    if (state() >= state_type::correlating) return;
    stage_core_.jog(direction);
}

void lens_stage_correlation_workflow_impl::stage_stop() {
    // Not tied to the state, unlike stage_move(), so the stage can be stopped during a run as
    // well. It leaves abort_requested_ alone, so it does not end the run.
    stage_core_.stop();
}

void lens_stage_correlation_workflow_impl::move_to_center(const image_point& image_point) {
    // Goes to the worker without passing through the machine and takes its turn behind tasks
    // already queued. The point is captured by value, and whether the move is allowed is decided
    // when the task runs, not here.
    post([this, image_point] { move_to_center_task(image_point); });
}

// ---------------------------------------------------------------- queries

core::system_key lens_stage_correlation_workflow_impl::lens_system() const {
    // Asked anew at each call, so the key follows a change of lens. Code that needs the same key
    // in several steps keeps it in a local, as sm_manual_done_a() does.
    return camera_.device().current_lens().uid();
}

std::vector<cv::Rect_<double>> lens_stage_correlation_workflow_impl::detected_objects() const {
    // Returns a copy made under the lock, since the frame thread replaces the list with each
    // frame.
    std::lock_guard lock(detected_mutex_);
    return properties_.detected_objects;
}

lens_stage_correlation_workflow_common::state lens_stage_correlation_workflow_impl::state_at(std::uint8_t index) const {
    using wrapper = app_framework::state_machine_wrapper<sm_type>;
    // One machine state stands for two public ones: an idle machine reports idle or
    // idle_without_lens depending on the current lens, so the answer can change without any event.
    if (index == wrapper::state_index<sm_type::idle_s>)
        return lens_system().is_nil() ? state_type::idle_without_lens : state_type::idle;
    if (index == wrapper::state_index<sm_type::manual_wait_for_pos_s>) return state_type::waiting_for_position;
    // Every remaining machine state, the cleanup after a run included, counts as correlating,
    // which keeps the operations that test for it locked until the machine is idle again.
    return state_type::correlating;
}

lens_stage_correlation_workflow_common::state lens_stage_correlation_workflow_impl::state() const {
    // Reads through the machine's locked query; published_state() is the variant for callers that
    // must not wait on a processing under way.
    return state_at(sm_.current_state());
}

// The camera/stage wizard asks from its locked guards and handlers, while
// this workflow may be emitting into it under its own locks: never waits.
lens_stage_correlation_workflow_common::state lens_stage_correlation_workflow_impl::published_state() const {
    return state_at(sm_.current_state_unlocked());
}

std::int32_t lens_stage_correlation_workflow_impl::init_mode() const {
    std::lock_guard lock(mutex_);
    return config_.mode;
}

bool lens_stage_correlation_workflow_impl::correlated() const {
    // Only the direction from lens to stage is asked for; the manual run checks both directions
    // before it accepts its result.
    return coordinates_core_.has_transformation(lens_system(), stage_system());
}

bool lens_stage_correlation_workflow_impl::any_lens_correlated() const {
    const auto camera_device = camera_.device();
    // Without a ready camera there are no lenses to ask, and the answer is true as if one were
    // correlated. A ready camera with an empty lens list gives false.
    if (!camera_device.is_ready()) return true;
    const auto stage_key = stage_system();
    for (const auto& lens : camera_device.lenses())
        if (coordinates_core_.has_transformation(lens.uid(), stage_key)) return true;
    return false;
}

lens_stage_correlation_workflow_impl::stage_point lens_stage_correlation_workflow_impl::stage_position() {
    // Three separate reads, so the point is consistent only while the stage stands still. That is
    // why on_next_camera_frame() waits for the end of the movement before it lets track() run on a
    // frame.
    return {stage_core_.position_x(), stage_core_.position_y(), stage_core_.position_z()};
}

// ---------------------------------------------------------------- progress

void lens_stage_correlation_workflow_impl::progress_begin() {
    // The item is used from the actions, from worker tasks and from the destructor, hence a lock
    // of its own. An item left from an earlier run is finished first, so that replacing the handle
    // does not leave it open.
    std::lock_guard lock(progress_mutex_);
    progress_.finish();
    progress_ = app_framework::app_progress::instance().add_item(progress_name);
    progress_.set_step_count(6);
    progress_.start();
    progress_.step();
}

void lens_stage_correlation_workflow_impl::progress_step() {
    std::lock_guard lock(progress_mutex_);
    progress_.step();
}

void lens_stage_correlation_workflow_impl::progress_finish() {
    std::lock_guard lock(progress_mutex_);
    progress_.finish();
}

// ---------------------------------------------------------------- actions

void lens_stage_correlation_workflow_impl::emit_state() {
    on_state_changed_.emit(state());
}

void lens_stage_correlation_workflow_impl::start_automatic_a() {
    progress_begin();
    emit_state();
    tracker_.reset();
    properties_.automatic_stage_positions.clear();
    // Cleared before the procedure is posted. Clearing it inside the procedure would lose an abort
    // that arrives while the task still waits in the queue.
    abort_requested_ = false;
    sm_.post([this] { sm_start_automatic_a(); });
}

void lens_stage_correlation_workflow_impl::start_manual_a() {
    progress_begin();
    sm_.post([this] { sm_start_manual_a(); });
}

void lens_stage_correlation_workflow_impl::done_a() {
    sm_.post([this] {
        // Here the event goes first, so on_done_ and the emitted state follow the machine's step;
        // the abort and failure actions emit before they send it.
        sm_.process_event(sm_type::cleanup_done_e{});
        on_done_.emit();
        emit_state();
        progress_finish();
    });
}

void lens_stage_correlation_workflow_impl::abort_automatic_a() {
    // Called directly and not in the task: the worker may still be inside the procedure that is to
    // be ended, and a queued stop would have to wait for it. The retreat below does wait, so it
    // does not cross the procedure's own moves.
    stage_core_.stop();
    sm_.post([this] {
        // running_cleanup_s has no way out but this task's event: a stage
        // that fails its retreat must not keep the workflow there.
        try {
            move_stage_to_secure_position();
        } catch (...) {
            lens_impl_error("abort_automatic_a() Exception: " + util::exception_report());
        }
        progress_finish();
        on_failed_.emit();
        emit_state();
        sm_.process_event(sm_type::cleanup_done_e{});
    });
}

void lens_stage_correlation_workflow_impl::abort_manual_correlation_a() {
    // The manual abort leaves the stage where it stopped; it neither retreats to the secure
    // position nor emits on_failed_, as the automatic abort does.
    stage_core_.stop();
    sm_.post([this] {
        emit_state();
        sm_.process_event(sm_type::cleanup_done_e{});
        progress_finish();
    });
}

void lens_stage_correlation_workflow_impl::manual_failed_a() {
    stage_core_.stop();
    sm_.post([this] {
        on_failed_.emit();
        emit_state();
        sm_.process_event(sm_type::cleanup_done_e{});
        progress_finish();
    });
}

void lens_stage_correlation_workflow_impl::manual_ready_next_position_a() {
    emit_state();
    // The index is 0 after sm_start_manual_a() and grows by one with each confirmed pair, so the
    // listener learns how many positions are already stored.
    on_next_position_.emit(manual_index_);
}

void lens_stage_correlation_workflow_impl::manual_next_position_a() {
    sm_.post([this] { sm_manual_next_position_a(); });
}

void lens_stage_correlation_workflow_impl::manual_done_a() {
    sm_.post([this] { sm_manual_done_a(); });
}

// ---------------------------------------------------------------- camera frames

void lens_stage_correlation_workflow_impl::on_camera_frame(camera::device::base* emitter) {
    try {
        std::vector<cv::Rect_<double>> found;
        // Detection runs before the lock is taken, so readers of the list do not wait for it. With
        // detection off the empty list is stored too, which removes rectangles of an earlier
        // frame.
        if (detection_enabled_.load()) found = camera::object_tracker::detect(emitter->last_frame());
        std::lock_guard lock(detected_mutex_);
        properties_.detected_objects = std::move(found);
    } catch (...) {
        // Nothing may escape into the camera's frame thread.
        lens_impl_error("on_camera_frame() Exception: " + util::exception_report());
    }
    // Emitted for each frame, also after a failed detection, because a procedure waiting in
    // on_next_camera_frame() counts these emissions and would otherwise run into its time limit.
    frame_signal_.emit();
}

bool lens_stage_correlation_workflow_impl::on_next_camera_frame(const camera::camera_device& device,
                                                                const std::function<bool()>& task) {
    // A task that throws counts as a failed one: the worker goes on.
    auto guarded = [task] {
        try {
            return task();
        } catch (...) {
            lens_impl_error("on_next_camera_frame() Exception: " + util::exception_report());
            return false;
        }
    };
    // Without a running camera no frame would arrive to wait for, so the task runs at once on the
    // calling thread and its answer is returned, without the check that the stage stands.
    if (!camera_.connected() || !device.is_live()) {
        lens_impl_error("on_next_camera_frame() Cannot connect to overview");
        return guarded();
    }

    // A false answer means that stop_ ended the wait. There is no time limit here; an abort ends
    // the wait indirectly, because its action stops the stage.
    if (!stop_.poll_until([this] { return !stage_core_.is_moving(); }, lens_stage_poll_period, "on_next_camera_frame"))
        return false;
    // The frame under way when the stage stopped may have been taken while it
    // moved: the task runs on the second frame from now, on the frame thread.
    const auto end =
        run_on_frame(frame_signal_, 2, guarded, frame_wait_limit, wait_poll_period, stop_, "on_next_camera_frame");
    // Only the time-out is reported here. A task that fails and a wait ended by stop_ also give
    // false, but the caller is not told which of them it was.
    if (end == frame_task_end::timed_out) lens_impl_error("on_next_camera_frame() timed out waiting for a frame");
    return end == frame_task_end::succeeded;
}

bool lens_stage_correlation_workflow_impl::track(const camera::camera_device& device, std::size_t index) {
    progress_step();
    const stage_point position = stage_position();
    const bool ok = tracker_.track(device.last_frame(), position);
    // Stored even when tracking failed. Positions and trajectory still match by index, because the
    // caller ends the run at the first failure and uses the lists only after three successes.
    properties_.automatic_stage_positions.push_back(position);
    util::log_info(lens_correlation_impl_logger,
                   util::stream_text("Object racking idx ", index, " success ", ok ? 1 : 0));
    return ok;
}

// ---------------------------------------------------------------- procedures

void lens_stage_correlation_workflow_impl::sm_start_automatic_a() {
    const auto camera_device = camera_.device();
    saved_stage_speed_ = properties_.stage_speed.get_value();
    properties_.stage_speed.set_value(100u, true);
    // Stays after the run: a manual run that follows steps as far.
    properties_.move_distance.set_value(0.015, true);
    // The corner from which the three positions are reached. With steps of 0.015 in y and then in
    // x, the stage stands at (-0.0075, -0.0075), (-0.0075, 0.0075) and (0.0075, 0.0075). The three
    // must not lie on one line, or they would not determine a mapping of the plane.
    stage_core_.goto_position({-0.0075, -0.0075, 0.0}, false);
    bool failed = false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (abort_requested_) break;
        const double distance = properties_.move_distance.get_value();
        const stage_point step = i == 0   ? stage_point{0.0, 0.0, 0.0}
                                 : i == 1 ? stage_point{0.0, distance, 0.0}
                                          : stage_point{distance, 0.0, 0.0};
        stage_core_.goto_position(step, true);
        // The flag is asked again after each call that can take long, so that an aborted run does
        // not measure at a position it may not have reached.
        if (abort_requested_) break;
        const bool ok =
            on_next_camera_frame(camera_device, [this, camera_device, i] { return track(camera_device, i); });
        // Tested before the result: an abort can also make the frame wait fail, and that must not
        // be sent to the machine as a tracking failure.
        if (abort_requested_) break;
        if (!ok) {
            failed = true;
            sm_.process_event(sm_type::tracking_failed_e{});
            break;
        }
    }
    // Has to come before any retreat, because move_stage_to_secure_position() saves the current
    // speed in the same member. Otherwise 100 would be saved there and restored at the end in
    // place of the user's value.
    properties_.stage_speed.set_value(saved_stage_speed_, true);
    // The abort's or the failure's task finishes the run.
    if (abort_requested_ || failed) return;

    move_stage_to_secure_position();
    const auto points = tracker_.trajectory();
    progress_step();
    // create_transformation_matrix() uses the first three entries of each list, so fewer points
    // cannot give a mapping.
    if (points.size() >= 3) {
        util::log_info(lens_correlation_impl_logger, "CALIBRATION SET ");
        for (const auto& p : points)
            util::log_info(lens_correlation_impl_logger, util::stream_text("cam item ", p.x, ", ", p.y));
        for (const auto& p : properties_.automatic_stage_positions)
            util::log_info(lens_correlation_impl_logger, util::stream_text("stage item ", p.x, ", ", p.y, ", ", p.z));
        progress_step();
        create_transformation_matrix(points, properties_.automatic_stage_positions, lens_system(), stage_system());
        progress_step();
        log_automatic_diagnostics(camera_device);
        progress_finish();
        sm_.process_event(sm_type::done_e{});
    } else {
        lens_impl_error(util::stream_text("video_stage_calibration_workflow not enought data positions_z_min.size() ",
                                          points.size()));
        sm_.process_event(sm_type::tracking_failed_e{});
    }
    emit_state();
}

void lens_stage_correlation_workflow_impl::move_stage_to_secure_position() {
    // Ends any movement, then lowers the stage in a move that changes only z, and travels sideways
    // to the origin afterwards. saved_stage_speed_ is overwritten, so a caller must have put its
    // own speed back before.
    stage_core_.stop();
    saved_stage_speed_ = properties_.stage_speed.get_value();
    properties_.stage_speed.set_value(40u, true);
    try {
        // Down to the end of the z travel: the stage clamps the target.
        stage_core_.goto_position({stage_core_.position_x(), stage_core_.position_y(), -1.0}, false);
        stage_core_.goto_position({0.0, 0.0, 0.0}, false);
    } catch (...) {
        // Without this a failing move would leave the stage at 40. The exception goes on to the
        // caller, since only abort_automatic_a() catches it and still has its event to send.
        properties_.stage_speed.set_value(saved_stage_speed_, true);
        throw;
    }
    properties_.stage_speed.set_value(saved_stage_speed_, true);
}

void lens_stage_correlation_workflow_impl::sm_start_manual_a() {
    manual_index_ = 0;
    manual_image_points_.clear();
    manual_stage_points_.clear();
    // Saved before the speed is set to 5, and kept over all confirmations until sm_manual_done_a()
    // restores it.
    saved_stage_speed_ = properties_.stage_speed.get_value();
    progress_step();
    emit_state();
    properties_.stage_speed.set_value(5u, true);
    stage_core_.goto_position({0.0, 0.0, 0.0}, true);
    sm_.process_event(sm_type::manual_move_done_e{});
}

void lens_stage_correlation_workflow_impl::sm_manual_next_position_a() {
    // Stage position and selected image point are read together when the confirmation is processed
    // and stored under the same index, which is how create_transformation_matrix() pairs them
    // later.
    const stage_point position = stage_position();
    const image_point image = properties_.selected_image_position;
    manual_image_points_.push_back(image);
    manual_stage_points_.push_back(position);
    util::log_debug(lens_correlation_impl_logger,
                    fmt::format("sm_manual_next_position_a() stage_position: {}  image: {}", position, image));
    ++manual_index_;
    // After the first confirmation the index is 1 and the stage moves in y, after the second it is
    // 2 and the stage moves in x. The third makes it 3: all pairs are there, no further move is
    // needed and done_e starts the calculation.
    if (manual_index_ >= 3) {
        sm_.process_event(sm_type::done_e{});
        return;
    }
    progress_step();
    emit_state();
    properties_.stage_speed.set_value(5u, true);
    const double distance = properties_.move_distance.get_value();
    stage_core_.goto_position(manual_index_ == 1 ? stage_point{0.0, distance, 0.0} : stage_point{distance, 0.0, 0.0},
                              true);
    sm_.process_event(sm_type::manual_move_done_e{});
}

void lens_stage_correlation_workflow_impl::sm_manual_done_a() {
    properties_.stage_speed.set_value(saved_stage_speed_, true);
    progress_step();
    bool stored = false;
    if (manual_image_points_.size() < 3) {
        lens_impl_error(util::stream_text("video_stage_calibration_workflow not enought data positions_z_min.size() ",
                                          manual_image_points_.size()));
    } else {
        progress_step();
        const auto lens = lens_system();
        const auto stage = stage_system();
        create_transformation_matrix(manual_image_points_, manual_stage_points_, lens, stage);
        // create_transformation_matrix() catches its own exceptions and returns nothing, so the
        // presence of both directions decides which event follows.
        if (coordinates_core_.has_transformation(lens, stage) && coordinates_core_.has_transformation(stage, lens)) {
            progress_step();
            log_manual_diagnostics(camera_.device());
            sm_.process_event(sm_type::cleanup_done_e{});
            stored = true;
        } else {
            lens_impl_error("video_stage_calibration_workflow failed to create transformation matrix");
        }
    }
    if (!stored) sm_.process_event(sm_type::manual_failed_e{});
    progress_finish();
    on_done_.emit();
    emit_state();
}

// ---------------------------------------------------------------- geometry

void lens_stage_correlation_workflow_impl::create_transformation_matrix(const std::vector<image_point>& image_points,
                                                                        const std::vector<stage_point>& stage_points,
                                                                        const core::system_key& source,
                                                                        const core::system_key& destination) {
    // Both transformers are calculated before the first is added, so an exception from either
    // calculation leaves the coordinates core unchanged. It is logged and not passed on.
    try {
        std::array<image_point, 3> image{};
        std::array<image_point, 3> stage{};
        for (std::size_t i = 0; i < 3; ++i) {
            image[i] = tolvo::crt::vector_at(image_points, i);
            const auto& position = tolvo::crt::vector_at(stage_points, i);
            // The mapping is between two planes, so the height of the stage is dropped.
            stage[i] = {position.x, position.y};
        }
        auto forward =
            std::make_unique<util::coordinates_transformer>(image[0], image[1], image[2], stage[0], stage[1], stage[2]);
        // The way back is not an inversion of this one: a second transformer is built from the
        // same pairs with the two sides exchanged.
        forward->calculate();
        auto backward =
            std::make_unique<util::coordinates_transformer>(stage[0], stage[1], stage[2], image[0], image[1], image[2]);
        backward->calculate();
        coordinates_core_.add(source, destination, std::move(forward));
        coordinates_core_.add(destination, source, std::move(backward));
    } catch (...) {
        lens_impl_error("create_transformation_matrix() exception: " + util::exception_report());
    }
}

void lens_stage_correlation_workflow_impl::log_automatic_diagnostics(const camera::camera_device& device) {
    const auto lens = lens_system();
    const auto stage = stage_system();
    const image_point at{stage_core_.position_x(), stage_core_.position_y()};
    const cv::Mat frame = device.last_frame();
    const double width = frame.cols;
    const double height = frame.rows;
    const auto p0 = coordinates_core_.transform(lens, stage, {0.0, 0.0});
    const auto p1 = coordinates_core_.transform(lens, stage, {width, height});
    // Taken as first corner minus opposite corner, so the sign shows the direction. With p0.x =
    // 0.01, p1.x = 0.02 and a width of 1000 pixels, dx is -0.01 and the logged value per pixel is
    // -0.00001.
    const double dx = p0.x - p1.x;
    const double dy = p0.y - p1.y;
    const auto centre = coordinates_core_.transform(lens, stage, {width * 0.5, height * 0.5});
    const auto stage_on_image = coordinates_core_.transform(stage, lens, at);
    util::log_debug(lens_correlation_impl_logger, util::stream_text("image size : ", width, "px, ", height, "px"));
    util::log_debug(lens_correlation_impl_logger,
                    util::stream_text("image center : ", width * 0.5, "px, ", height * 0.5, "px"));
    util::log_debug(lens_correlation_impl_logger,
                    util::stream_text("image_z_min in meter: ", "[", dx, " x ", dy, " from (", p0.x, ", ", p0.y, ")]"));
    util::log_debug(lens_correlation_impl_logger, util::stream_text("image_z_min with meter/px: ", dx / width));
    util::log_debug(lens_correlation_impl_logger, util::stream_text("image_z_min height meter/px: ", dy / height));
    util::log_debug(lens_correlation_impl_logger,
                    util::stream_text("stage_image_center_z_min: ", centre.x, ", ", centre.y));
    util::log_debug(lens_correlation_impl_logger,
                    util::stream_text("stage_on_image: ", stage_on_image.x, ", ", stage_on_image.y));
}

void lens_stage_correlation_workflow_impl::log_manual_diagnostics(const camera::camera_device& device) {
    const auto lens = lens_system();
    const auto stage = stage_system();
    const cv::Mat frame = device.last_frame();
    const image_point stage_zero{0.0, 0.0};
    const image_point stage_position{stage_core_.position_x(), stage_core_.position_y()};
    const image_point image_root{0.0, 0.0};
    const image_point image_size{static_cast<double>(frame.cols), static_cast<double>(frame.rows)};
    const image_point image_center{image_size.x * 0.5, image_size.y * 0.5};
    const auto stage_image_root = coordinates_core_.transform(lens, stage, image_root);
    const auto stage_image_size = coordinates_core_.transform(lens, stage, image_size);
    const auto stage_image_center = coordinates_core_.transform(lens, stage, image_center);
    const auto image_stage_position = coordinates_core_.transform(stage, lens, stage_position);
    const auto image_stage_zero = coordinates_core_.transform(stage, lens, stage_zero);
    // Opposite corner minus first corner, the reverse of the order in log_automatic_diagnostics():
    // the same numbers, 0.01 and 0.02 over 1000 pixels, give +0.00001 per pixel here.
    const image_point image_physical_size = stage_image_size - stage_image_root;
    const image_point image_pixel_size{image_physical_size.x / image_size.x, image_physical_size.y / image_size.y};
    const std::pair<const char*, image_point> values[] = {
        {"stage_zero", stage_zero},
        {"stage_position", stage_position},
        {"image_root", image_root},
        {"image_size", image_size},
        {"image_center", image_center},
        {"stage_image_root", stage_image_root},
        {"stage_image_size", stage_image_size},
        {"stage_image_center", stage_image_center},
        {"image_stage_position", image_stage_position},
        {"image_stage_zero", image_stage_zero},
        {"image_physical_size", image_physical_size},
        {"image_pixel_size", image_pixel_size},
    };
    for (const auto& [name, value] : values)
        util::log_debug(lens_correlation_impl_logger, fmt::format("sm_manual_done_a() {}: {}", name, value));
}

// Moves the stage by the distance between the reference and the clicked point, both in stage
// coordinates. With the stage at x = 0.010, the click at 0.002 and the reference at 0.005, the
// target is 0.005 - 0.002 + 0.010 = 0.013.
void lens_stage_correlation_workflow_impl::move_to_center_task(const image_point& clicked) {
    const auto stage = stage_system();
    const auto lens = lens_system();
    // Needs a stored mapping for the current lens and no run under way; both are tested on the
    // worker, because a run may have started since the click.
    if (!coordinates_core_.has_transformation(lens, stage) || state() >= state_type::correlating) {
        lens_impl_error("Error cannot transform ");
        return;
    }
    const image_point at{stage_core_.position_x(), stage_core_.position_y()};
    const double z = stage_core_.position_z();
    const auto to_stage = [&](const image_point& p) { return coordinates_core_.transform(lens, stage, p); };

    // This value, the two sums with it and the delta "with offset" go only into the log; the
    // target does not depend on them.
    const image_point stage_zero_on_image = coordinates_core_.transform(stage, lens, {0.0, 0.0});
    const image_point pos_in_image_plus_stage = clicked + stage_zero_on_image;
    const image_point pos_in_image_plus_stage_as_stage = to_stage(pos_in_image_plus_stage);
    const image_point pos_in_image_as_stage = to_stage(clicked);
    const image_point delta_to_stage_zero_with_offset = pos_in_image_plus_stage_as_stage - at;
    const image_point delta_to_stage_zero = pos_in_image_as_stage - at;
    // Subtracting and adding the same position cancels out, so apart from rounding this is the
    // clicked point in stage coordinates.
    const image_point new_stage_position = delta_to_stage_zero + at;

    // The cantilever, or the picture's centre where none is placed.
    image_point reference{0.0, 0.0};
    if (coordinates_core_.has_position_for(core::cantilever_element_key, stage))
        reference = coordinates_core_.position_for(core::cantilever_element_key, stage);
    // The value (0, 0) doubles as the sign for no cantilever, so one placed exactly at the origin
    // is also replaced by the picture's centre. The centre is halved in whole pixels: 1281 columns
    // give 640.
    if (reference.x == 0.0 && reference.y == 0.0) {
        const cv::Mat frame = camera_.device().last_frame();
        reference = to_stage({static_cast<double>(frame.cols / 2), static_cast<double>(frame.rows / 2)});
    }
    // The height is the present one and serves only the log, since the move below is given x and y
    // alone.
    const stage_point target{reference.x - new_stage_position.x + at.x, reference.y - new_stage_position.y + at.y, z};

    // A click during a movement is dropped, not queued.
    if (positioning_core_.state() == core::positioning_core_common::state::moving) {
        util::log_debug(lens_correlation_impl_logger, "lens_stage_correlation_workflow_impl: Movement in progress...");
        return;
    }
    // Shared with the slot, so the promise lives as long as either side still holds it.
    auto finished = std::make_shared<std::promise<void>>();
    auto move_end = finished->get_future();
    // Connected before the move is ordered, or the end of a very short move could be missed. Idle
    // and failed both fulfil the promise, because the waiting side only needs to know that the
    // move is over.
    auto connection = positioning_core_.signals_pi().connect_extended(
        [finished, target](tolvo::sigslot_connection& self, core::positioning_core_common::state moved) {
            if (moved == core::positioning_core_common::state::idle) {
                util::log_debug(lens_correlation_impl_logger,
                                util::stream_text("lens_stage_correlation_workflow_impl::move_to_center() moving "
                                                  "succesfully done x:",
                                                  target.x, "  y:", target.y));
                // Disconnected before the promise is set: a later state change would otherwise set
                // it a second time, which throws.
                self.disconnect();
                finished->set_value();
            } else if (moved == core::positioning_core_common::state::failed) {
                self.disconnect();
                util::log_debug(lens_correlation_impl_logger, "lens_stage_correlation_workflow_impl TEST: failed move");
                finished->set_value();
            }
        });
    positioning_core_.move({target.x, target.y});

    const auto log_value = [](const char* name, const auto& value) {
        util::log_debug(lens_correlation_impl_logger, fmt::format("move_to_center {}:  {}", name, value));
    };
    log_value("pos_in_image", clicked);
    log_value("stage_position_xy", at);
    log_value("pos_in_image_as_stage", pos_in_image_as_stage);
    log_value("stage_zero_on_image", stage_zero_on_image);
    log_value("pos_in_image_plus_stage", pos_in_image_plus_stage);
    log_value("pos_in_image_plus_stage_as_stage", pos_in_image_plus_stage_as_stage);
    log_value("delta_to_stage_zero_with_offset", delta_to_stage_zero_with_offset);
    log_value("delta_to_stage_zero", delta_to_stage_zero);
    log_value("new_stage_position", new_stage_position);
    log_value("img_center_pos", reference);
    log_value("abs_stage_position", target);

    // The limit is measured on the same time source as the other waits and counts from after the
    // move was ordered and the values were logged.
    const auto deadline = mt::now() + centre_move_limit;
    const bool waited = stop_.poll_until([&] { return lens_future_ready(move_end) || mt::now() >= deadline; },
                                         wait_poll_period, "move_to_center");
    // After a time-out or a teardown the slot is still connected and would otherwise react to the
    // end of some later move.
    connection.disconnect();
    // The future is asked again instead of the clock, so a move that ended just at the limit is
    // not reported. When stop_ ended the wait, waited is false and nothing is logged.
    if (waited && !lens_future_ready(move_end))
        lens_impl_error("lens_stage_correlation_workflow_impl::move_to_center() timed out");
}

// ---------------------------------------------------------------- public module

lens_stage_correlation_workflow::lens_stage_correlation_workflow(core::coordinates_core& coordinates,
                                                                 core::stage_core& stage,
                                                                 core::positioning_core& positioning)
    : workflow_module_base("lens_stage_correlation_workflow"),
      impl_(std::make_unique<lens_stage_correlation_workflow_impl>(coordinates, stage, positioning)),
      signals_{signal_ref<void()>(impl_->on_done_), signal_ref<void()>(impl_->on_failed_),
               signal_ref<void()>(impl_->unused_), signal_ref<void(std::uint64_t)>(impl_->on_next_position_),
               signal_ref<void(lens_stage_correlation_workflow_common::state)>(impl_->on_state_changed_)} {
    // signals_ refers to signals that live in impl_, so impl_ must be constructed before it and
    // must not be replaced while the module exists.
    util::log_debug(lens_correlation_logger, "lens_stage_correlation_workflow()");
}

// Defined here, where the implementation class is complete, as the deleter of the unique_ptr
// requires.
lens_stage_correlation_workflow::~lens_stage_correlation_workflow() = default;

void lens_stage_correlation_workflow::init(const lens_stage_correlation_config& config) {
    util::log_debug(lens_correlation_logger, "init()");
    impl_->init(config);
}

void lens_stage_correlation_workflow::camera(camera::camera_device device) {
    util::log_debug(lens_correlation_logger, "camera()");
    impl_->camera(std::move(device));
}

void lens_stage_correlation_workflow::enable_object_detection(bool enabled) {
    util::log_debug(lens_correlation_logger, "enable_object_detection()");
    impl_->enable_object_detection(enabled);
}

void lens_stage_correlation_workflow::start_automatic() {
    util::log_debug(lens_correlation_logger, "start_automatic()");
    impl_->start_automatic();
}

void lens_stage_correlation_workflow::start_maual() {
    util::log_debug(lens_correlation_logger, "start_maual()");
    impl_->start_manual();
}

void lens_stage_correlation_workflow::confirm_image_position() {
    util::log_debug(lens_correlation_logger, "confirm_image_position()");
    impl_->confirm_image_position();
}

void lens_stage_correlation_workflow::abort() {
    util::log_debug(lens_correlation_logger, "abort()");
    impl_->abort();
}

void lens_stage_correlation_workflow::stage_move(int direction) {
    util::log_debug(lens_correlation_logger, "stage_move()");
    impl_->stage_move(direction);
}

void lens_stage_correlation_workflow::stage_stop() {
    util::log_debug(lens_correlation_logger, "stage_stop()");
    impl_->stage_stop();
}

void lens_stage_correlation_workflow::move_to_center(const math::point_xy_template<double>& image_point) {
    util::log_debug(lens_correlation_logger, "move_to_center()");
    // Returns before the move has begun. A refusal, a failure or a time-out shows only in the log;
    // none of this module's signals reports it.
    impl_->move_to_center(image_point);
}

lens_stage_correlation_workflow::signals& lens_stage_correlation_workflow::signals_pi() {
    return signals_;
}

lens_stage_correlation_properties& lens_stage_correlation_workflow::properties() {
    // Hands out a reference without a lock. The detected rectangles change on the frame thread and
    // are to be read through detected_objects(), which copies them under the lock.
    return impl_->properties();
}

std::vector<cv::Rect_<double>> lens_stage_correlation_workflow::detected_objects() const {
    return impl_->detected_objects();
}

lens_stage_correlation_workflow_common::state lens_stage_correlation_workflow::state() const {
    // The unlocked reading, which idle() and running() share because they build on this function.
    return impl_->published_state();
}

bool lens_stage_correlation_workflow::idle() const {
    // Rests on the order of the state enum: each value declared below correlating counts as idle,
    // so a new state has to be placed with that in mind.
    return state() < lens_stage_correlation_workflow_common::state::correlating;
}

bool lens_stage_correlation_workflow::running() const {
    return !idle();
}

std::int32_t lens_stage_correlation_workflow::init_mode() const {
    return impl_->init_mode();
}

bool lens_stage_correlation_workflow::correlated() const {
    return impl_->correlated();
}

bool lens_stage_correlation_workflow::any_lens_correlated() const {
    return impl_->any_lens_correlated();
}

}  // namespace kelvora::kvostd::workflow
