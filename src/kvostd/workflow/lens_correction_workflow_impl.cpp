#include "kvostd/workflow/lens_correction_workflow_impl.h"

#include <cfloat>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/stream_text.h"

namespace kelvora::kvostd::workflow {

namespace {

using namespace std::chrono_literals;
using lens_sm = lens_correction_workflow_sm;
using lens_state = lens_correction_workflow_common::state;
using lens_outcome = lens_correction_workflow_common::outcome;

const char* const lens_logger = "lens_correction_workflow_impl";

// The board's pose changes with every frame only through the stage, so each
// view is one more translated copy of the same plane.
constexpr int lens_search_flags =
    cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK;     // 11
constexpr int lens_calibration_flags = cv::CALIB_RATIONAL_MODEL | cv::CALIB_THIN_PRISM_MODEL;  // 49152

// The calibration format: large enough to find 54 corners on the board,
// small enough to search a frame while the next one comes.
constexpr unsigned lens_calibration_format = 2;
constexpr std::int32_t lens_calibration_fps = 2;

constexpr double lens_sweep_inset = 0.0003;  // stage units per lap
constexpr int lens_sweep_laps = 10;
constexpr unsigned lens_approach_speed = 25;
constexpr unsigned lens_sweep_speed = 92;
constexpr double lens_stage_z = -1.0;

constexpr auto lens_reference_poll = 50ms;
constexpr auto lens_after_target = 25ms;
constexpr auto lens_stall_poll = 200ms;
constexpr auto lens_grace_poll = 500ms;
constexpr auto lens_sweep_grace = 180s;
constexpr auto lens_calculation_poll = 50ms;

// Sleeps for `period` on the program's time line; false when the
// destruction ended the sleep early.
bool lens_sleep(stop_flag& stop, std::chrono::milliseconds period, const std::string& function) {
    const auto until = mt::now() + period;
    return stop.poll_until([until] { return mt::now() >= until; }, period, function);
}

}  // namespace

lens_correction_workflow_impl::lens_correction_workflow_impl(core::stage_core& stage)
    : stage_core_(stage),
      stop_(lens_logger),
      worker_(std::make_unique<mt::active_thread_object>(
          "lens_correction_workflow_impl_sm_ato",
          [this](std::exception_ptr failure) { on_worker_exception(failure); })),
      machine_(*this, [this](std::function<void()> task) { post(std::move(task)); }) {}

lens_correction_workflow_impl::~lens_correction_workflow_impl() {
    {
        std::lock_guard lock(lifecycle_mutex_);
        closing_ = true;
    }
    stop_.set();
    // No search starts after this: the handler is gone (a frame being handled
    // is waited for) and launches check closing_.
    {
        std::lock_guard lock(connection_mutex_);
        frame_connection_.disconnect();
    }
    // Stops the stage; the abort task it would post is dropped.
    machine_.process_event(lens_sm::abort_e{});
    // A move the sweep commanded just before it saw the flag would run to
    // its target: stop it until the sweep has ended.
    if (stage_sweep_.valid()) {
        while (stage_sweep_.wait_for(0s) != std::future_status::ready) {
            stage_core_.stop();
            mt::sleep_for(lens_reference_poll);
        }
    }
    if (pattern_search_.valid()) pattern_search_.wait();
    // Drops the queued tasks and waits for the running one, whose waits end
    // at once now.
    worker_.reset();
    release_camera();
    std::lock_guard lock(progress_mutex_);
    progress_.finish();
}

// ------------------------------------------------------------- operations

void lens_correction_workflow_impl::start(camera::camera_device device) {
    {
        std::lock_guard lock(camera_mutex_);
        camera_ = device;
    }
    if (!device.supports_lens_correction())
        KVO_THROW(std::runtime_error("Selected camera_device does not support lens correction " + device.name()));
    machine_.process_event(lens_sm::start_e{});
}

void lens_correction_workflow_impl::abort() {
    machine_.process_event(lens_sm::abort_e{});
}

bool lens_correction_workflow_impl::calibrated() const {
    return in_state<lens_sm::idle_s>() && calibrated_.load();
}

lens_correction_workflow_common::state lens_correction_workflow_impl::state_at(std::uint8_t current) {
    if (current == machine::state_index<lens_sm::idle_s>) return lens_state::idle;
    if (current == machine::state_index<lens_sm::calculating_s>) return lens_state::calculating;
    return lens_state::running;
}

lens_correction_workflow_common::state lens_correction_workflow_impl::state() const {
    return state_at(machine_.current_state());
}

// The camera/stage wizard asks from its locked handlers, while this workflow
// may be emitting into it under its own locks: never waits.
lens_correction_workflow_common::state lens_correction_workflow_impl::published_state() const {
    return state_at(machine_.current_state_unlocked());
}

camera::camera_device lens_correction_workflow_impl::camera() const {
    std::lock_guard lock(camera_mutex_);
    return camera_;
}

void lens_correction_workflow_impl::set_calculation(calculation computed) {
    calculation_ = std::move(computed);
}

// ------------------------------------------------------- machine bodies

bool lens_correction_workflow_impl::idle_for_start() const {
    return state() == lens_state::idle;
}

void lens_correction_workflow_impl::start_action() {
    state_changed_.emit(state());
    post([this] { initialize_task(); });
}

void lens_correction_workflow_impl::capture_action() {
    post([this] { capture_wait_task(); });
}

void lens_correction_workflow_impl::process_frame_action() {
    post([this] { process_frame_task(); });
}

void lens_correction_workflow_impl::calculate_action() {
    post([this] { calculate_task(); });
}

void lens_correction_workflow_impl::done_action() {
    calibrated_.store(true);
    release_camera();
    calibration_finished_.emit(static_cast<std::int32_t>(lens_outcome::succeeded));
    state_changed_.emit(state());
}

void lens_correction_workflow_impl::abort_action() {
    stage_core_.stop();
    // The calculation runs on the worker ahead of the abort task, which can
    // only say so once it is over: tell it, and the operator, now.
    if (calculating_.load()) {
        abort_requested_.store(true);
        std::lock_guard lock(progress_mutex_);
        progress_.set_message("Aborting Calculations");
    }
    post([this] { abort_task(); });
}

void lens_correction_workflow_impl::abort_done_action() {
    state_changed_.emit(state());
    calibration_finished_.emit(static_cast<std::int32_t>(lens_outcome::aborted));
}

// ------------------------------------------------------------------ tasks

void lens_correction_workflow_impl::initialize_task() {
    // Two sweeps would command the stage at once.
    if (!wait_for_sweep("initialize_task")) return;
    prepare_camera(camera());
    {
        std::lock_guard lock(progress_mutex_);
        progress_ = app_framework::app_progress::instance().add_item("Camera Lens Calibration");
        progress_.set_step_count(static_cast<std::int32_t>(properties_.frame_count + 2));
        progress_.start();
        progress_.set_message("Initializing");
    }
    calibrated_.store(false);
    pattern_found_.store(false);
    calculating_.store(false);
    image_points_.clear();
    {
        std::lock_guard lock(image_mutex_);
        corners_.clear();
    }
    if (!prepare_stage()) return;
    properties_.search_enabled.store(true);
    machine_.process_event(lens_sm::initialize_done_e{});
    std::lock_guard lock(lifecycle_mutex_);
    if (!closing_) stage_sweep_ = std::async(std::launch::async, [this] { sweep_stage(); });
}

void lens_correction_workflow_impl::capture_wait_task() {
    if (!lens_sleep(stop_, std::chrono::milliseconds(properties_.capture_interval_ms), "capture_wait_task")) return;
    machine_.process_event(lens_sm::process_next_frame_e{});
}

void lens_correction_workflow_impl::process_frame_task() {
    {
        // A search rewrites the flag and the corners under the lock: the
        // step and the view follow the same search.
        std::lock_guard lock(image_mutex_);
        update_progress();
        if (pattern_found_.load() && !corners_.empty()) image_points_.push_back(corners_);
    }
    properties_.captured_frames.store(image_points_.size());
    if (image_points_.size() < properties_.frame_count)
        machine_.process_event(lens_sm::capture_next_frame_e{});
    else
        machine_.process_event(lens_sm::calculate_data_e{});
}

void lens_correction_workflow_impl::calculate_task() {
    state_changed_.emit(state());
    update_progress();
    properties_.search_enabled.store(false);
    calculating_.store(true);
    abort_requested_.store(false);
    // Also when the calibration throws: the abort task waits for the flag.
    struct clear_on_exit {
        std::atomic<bool>& flag;
        ~clear_on_exit() { flag.store(false); }
    } clear_calculating{calculating_};

    camera::lens_correction record;
    cv::Size image_size;
    {
        std::lock_guard lock(image_mutex_);
        image_size = preview_image_.size();
    }
    if (calculation_)
        calculation_(image_points_, image_size, record);
    else
        calibrate_camera(image_points_, image_size, properties_.pattern_size, properties_.square_size, record);
    properties_.result = record;
    {
        std::lock_guard lock(progress_mutex_);
        progress_.finish();
    }
    // An abort in the meantime ends the run through its own task, which
    // reports the outcome.
    if (abort_requested_.load()) return;
    if (!wait_for_sweep("calculate_task")) return;
    const double error = record.projection_error;
    if (error > 0.0 && error <= properties_.max_projection_error)
        machine_.process_event(lens_sm::calibration_done_e{});
    else
        machine_.process_event(lens_sm::abort_e{});
}

void lens_correction_workflow_impl::abort_task() {
    properties_.search_enabled.store(false);
    if (calculating_.load()) {
        {
            std::lock_guard lock(progress_mutex_);
            progress_.set_message("Aborting Calculations");
        }
        abort_requested_.store(true);
        if (!stop_.poll_until([this] { return !calculating_.load(); }, lens_calculation_poll, "abort_task")) return;
    }
    image_points_.clear();
    pattern_found_.store(false);
    {
        std::lock_guard lock(image_mutex_);
        corners_.clear();
    }
    release_camera();
    {
        std::lock_guard lock(progress_mutex_);
        progress_.finish();
    }
    if (!wait_for_sweep("abort_task")) return;
    machine_.process_event(lens_sm::abort_done_e{});
}

// ----------------------------------------------------------------- camera

void lens_correction_workflow_impl::prepare_camera(const camera::camera_device& device) {
    std::lock_guard lock(connection_mutex_);
    frame_connection_.disconnect();
    device.open();
    device.video_format(lens_calibration_format);
    device.fps(lens_calibration_fps);
    device.current_lens().correction_enabled(false);
    {
        // The destructor disconnects under connection_mutex_ after setting
        // closing_, so a handler connected before it is found there.
        std::lock_guard lifecycle(lifecycle_mutex_);
        if (closing_) return;
    }
    frame_connection_ = device.signals().new_frame->connect(
        [this, weak = std::weak_ptr<camera::device::base>(device.get())] { on_next_camera_frame(weak); });
}

void lens_correction_workflow_impl::release_camera() {
    {
        std::lock_guard lock(connection_mutex_);
        frame_connection_.disconnect();
    }
    camera().video_format(0);
}

void lens_correction_workflow_impl::on_next_camera_frame(const std::weak_ptr<camera::device::base>& device) {
    {
        std::unique_lock lock(image_mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        // A deep copy: the search must not work on the camera's buffer.
        preview_image_ = camera::camera_device(device.lock()).last_frame().clone();
        frame_unsearched_ = true;
    }
    std::future<void> previous;
    {
        std::lock_guard lock(lifecycle_mutex_);
        if (closing_) return;
        previous = std::exchange(pattern_search_, std::async(std::launch::async, [this] { search_task(); }));
    }
    // Leaving waits for the previous search, outside the lock.
}

void lens_correction_workflow_impl::search_task() {
    std::lock_guard lock(image_mutex_);
    // A search launched before the previous one took the lock finds that
    // one's frame, markers drawn: searching it again would count it twice,
    // and the markers can hold the search up for seconds.
    if (properties_.search_enabled.load() && frame_unsearched_) find_calibration_pattern();
    frame_unsearched_ = false;
    preview_.emit();
}

void lens_correction_workflow_impl::find_calibration_pattern() {
    pattern_found_.store(false);
    std::lock_guard lock(image_mutex_);
    if (preview_image_.empty()) return;
    corners_.clear();
    const cv::Size pattern = properties_.pattern_size;
    const bool found = cv::findChessboardCorners(preview_image_, pattern, corners_, lens_search_flags);
    pattern_found_.store(found);
    // Refined on the frame as it came: the markers drawn next would pull
    // the corners towards them.
    cv::Mat grey;
    if (found) cv::cvtColor(preview_image_, grey, cv::COLOR_BGR2GRAY);
    cv::drawChessboardCorners(preview_image_, pattern, corners_, found);
    if (found) {
        cv::cornerSubPix(grey, corners_, properties_.corner_refine_window, properties_.corner_refine_zero_zone,
                         properties_.corner_refine_criteria);
        properties_.frames_without_pattern.store(0);
    } else {
        properties_.frames_without_pattern.fetch_add(1);
    }
}

// ------------------------------------------------------------------ stage

bool lens_correction_workflow_impl::prepare_stage() {
    if (!stage_core_.is_referenced()) {
        stage_core_.reference_search();
        // Also an abort ends the wait; its task runs next.
        if (!stop_.poll_until([this] { return stage_core_.is_referenced() || !in_state<lens_sm::initializing_s>(); },
                              lens_reference_poll, "prepare_stage"))
            return false;
        if (!in_state<lens_sm::initializing_s>()) return false;
    }
    const double range_x = stage_core_.axis_range_x();
    const double range_y = stage_core_.axis_range_y();
    const double zero_x = stage_core_.current_zero_position_x();
    const double zero_y = stage_core_.current_zero_position_y();
    sweep_x_high_ = range_x - zero_x;
    sweep_x_low_ = zero_x - range_x;
    sweep_y_high_ = range_y - zero_y;
    sweep_y_low_ = zero_y - range_y;
    stage_core_.speed_percent().set_value(lens_approach_speed, true);
    stage_core_.goto_position({sweep_x_low_, sweep_y_low_, lens_stage_z}, false);
    return true;
}

bool lens_correction_workflow_impl::wait_for_sweep(const std::string& function) {
    // Once the captures have ended the sweep sends the stage home at its next
    // target. That move is this run's: reported before it, the run's end
    // would let the operator's next move be overridden by it.
    return !stage_sweep_.valid() || stop_.wait_for(stage_sweep_, function);
}

bool lens_correction_workflow_impl::capturing() const {
    // One read: a frame's turn from the one state to the other between two
    // reads would look like the end of the captures.
    const auto state = machine_.current_state();
    return state == machine::state_index<lens_sm::capture_next_frame_s> ||
           state == machine::state_index<lens_sm::find_calibration_pattern_s>;
}

void lens_correction_workflow_impl::sweep_stage() {
    std::string failure;
    try {
        sweep_laps();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // Without the sweep no view would differ from the last and the grace
    // would never come: the run ends here.
    util::log(util::log_level::error, lens_logger, "sweep_stage() failed, the run is aborted: " + failure);
    if (!stop_.is_set() && capturing()) machine_.process_event(lens_sm::abort_e{});
}

void lens_correction_workflow_impl::sweep_laps() {
    const auto stalling = [this] { return properties_.frames_without_pattern.load() >= properties_.stall_frame_limit; };
    for (int lap = 1; lap <= lens_sweep_laps; ++lap) {
        const double d = lap * lens_sweep_inset;
        const core::stage_core::position targets[] = {
            {sweep_x_low_ + d, sweep_y_low_ + d, lens_stage_z},
            {sweep_x_high_ - d, sweep_y_low_ + d, lens_stage_z},
            {sweep_x_high_ - d, sweep_y_high_ - d, lens_stage_z},
            {sweep_x_low_ + d, sweep_y_high_ - d, lens_stage_z},
        };
        for (const auto& target : targets) {
            if (stop_.is_set()) return;
            if (!capturing()) {
                stage_core_.stop();
                stage_core_.goto_position({0.0, 0.0, lens_stage_z}, false);
                return;
            }
            if (!stalling()) {
                stage_core_.speed_percent().set_value(lens_sweep_speed, true);
                stage_core_.goto_position(target, false);
                if (!lens_sleep(stop_, lens_after_target, "sweep_stage")) return;
            } else if (!stop_.poll_until([&] { return !capturing() || !stalling(); }, lens_stall_poll, "sweep_stage")) {
                return;
            }
        }
    }
    if (!capturing()) return;
    const auto deadline = mt::now() + lens_sweep_grace;
    if (!stop_.poll_until([&] { return !capturing() || mt::now() >= deadline; }, lens_grace_poll, "sweep_stage"))
        return;
    if (capturing()) machine_.process_event(lens_sm::abort_e{});
}

// -------------------------------------------------------------- progress

void lens_correction_workflow_impl::update_progress() {
    // The state before the item's lock: the abort action takes them the
    // other way round.
    const bool calculating = in_state<lens_sm::calculating_s>();
    std::lock_guard lock(progress_mutex_);
    if (calculating) {
        progress_.set_indeterminate();
        progress_.set_message("Calculating Lens Distortion");
        return;
    }
    std::string text =
        "Captured " + std::to_string(image_points_.size()) + "/" + std::to_string(properties_.frame_count);
    if (properties_.frames_without_pattern.load() >= properties_.stall_frame_limit) {
        progress_.set_message(text + " - Stalling - No Pattern Found");
        return;
    }
    progress_.set_message(text);
    if (pattern_found_.load()) progress_.step();
}

// ------------------------------------------------------------ calibration

std::vector<cv::Point3f> lens_correction_workflow_impl::object_points(cv::Size pattern_size, float square_size) {
    std::vector<cv::Point3f> points;
    for (int row = 0; row < pattern_size.height; ++row)
        for (int column = 0; column < pattern_size.width; ++column)
            points.emplace_back(static_cast<float>(column) * square_size, static_cast<float>(row) * square_size, 0.0F);
    return points;
}

bool lens_correction_workflow_impl::calibrate_camera(const std::vector<view>& views, cv::Size image_size,
                                                     cv::Size pattern_size, float square_size,
                                                     camera::lens_correction& record) {
    cv::Mat camera_matrix = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat distortion = cv::Mat::zeros(12, 1, CV_64F);
    const std::vector<std::vector<cv::Point3f>> objects(views.size(), object_points(pattern_size, square_size));
    std::vector<cv::Mat> rotations, translations;
    const double error = cv::calibrateCamera(
        objects, views, image_size, camera_matrix, distortion, rotations, translations, lens_calibration_flags,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
    util::log_debug(lens_logger, util::stream_text("Re-projection error reported by calibrateCamera: ", error));
    if (!cv::checkRange(camera_matrix, true, nullptr, -DBL_MAX, DBL_MAX) ||
        !cv::checkRange(distortion, true, nullptr, -DBL_MAX, DBL_MAX))
        return false;
    const double width = image_size.width;
    const double height = image_size.height;
    record.focal_length_x = camera_matrix.at<double>(0, 0) / width;
    record.focal_length_y = camera_matrix.at<double>(1, 1) / height;
    record.optical_center_x = camera_matrix.at<double>(0, 2) / width;
    record.optical_center_y = camera_matrix.at<double>(1, 2) / height;
    double* const factors[] = {&record.distort_factor_k1, &record.distort_factor_k2, &record.distort_factor_p1,
                               &record.distort_factor_p2, &record.distort_factor_k3, &record.distort_factor_k4,
                               &record.distort_factor_k5, &record.distort_factor_k6, &record.distort_factor_s1,
                               &record.distort_factor_s2, &record.distort_factor_s3, &record.distort_factor_s4};
    for (int i = 0; i < 12; ++i) *factors[i] = distortion.at<double>(i);
    record.projection_error = error;
    return true;
}

// -------------------------------------------------------------- plumbing

void lens_correction_workflow_impl::post(std::function<void()> task) {
    std::lock_guard lock(lifecycle_mutex_);
    if (!closing_) worker_->post(std::move(task));
}

void lens_correction_workflow_impl::on_worker_exception(std::exception_ptr failure) {
    std::string report;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        report = boost::current_exception_diagnostic_information(true);
    }
    util::log(util::log_level::error, std::string(lens_logger) + " SM", "Exception: " + report);
}

}  // namespace kelvora::kvostd::workflow
