#include "kvostd/camera/device/base.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "kvostd/camera/lens/factories.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::device {

namespace {

const std::string logger = "camera::device::base";
const std::string worker_name = "camera::device::base::ato";

}  // namespace

base::base(const camera_info& info)
    : signals_{&event_signal_, &frame_signal_, &lens_changed_signal_},
      camera_info_(info),
      worker_(std::make_unique<mt::active_thread_object>(worker_name, [](std::exception_ptr failure) {
          util::log(util::log_level::error, worker_name, "Exception: " + util::exception_report(failure));
      })) {
    util::log_debug(logger, "base() " + std::to_string(info.index));
}

base::~base() {
    util::log_debug(logger, "~base() " + std::to_string(info().index));
    stop_worker();
}

void base::stop_worker() {
    // Set before anything waits: a task that starts from now on returns
    // without taking `mutex_`, and one that took it returns at its second
    // look. The wait itself must not hold `mutex_`, or a task that passed
    // its first look would wait for it for ever.
    stopping_.store(true);
    if (!worker_) return;
    if (worker_->is_worker_thread()) {
        // The running task is this destruction's own caller: it cannot be
        // waited for here. A thread of its own joins the worker once that
        // task has returned; the task touches nothing of the device after.
        util::log_debug(logger, "stop_worker() inside a task of the worker: joined from another thread");
        worker_->clear_queue(false);
        std::thread([worker = std::move(worker_)]() mutable { worker.reset(); }).detach();
        return;
    }
    worker_->clear_queue(true);
    worker_.reset();
}

void base::destroy(base* device) {
    if (device->worker_ && device->worker_->is_worker_thread()) {
        // The task that let the device go still runs on it; no other task
        // starts before the device is deleted.
        device->stopping_.store(true);
        device->worker_->post([device] { delete device; });
        return;
    }
    delete device;
}

void base::post_task(std::function<void()> body) {
    if (stopping_.load() || !worker_) return;
    worker_->post([this, body = std::move(body)] {
        if (stopping_.load()) return;
        std::lock_guard lock(mutex_);
        if (stopping_.load()) return;
        body();
    });
}

// ---------------------------------------------------------------- queries

bool base::is_open() {
    std::lock_guard lock(mutex_);
    return do_is_open();
}

bool base::is_live() {
    std::lock_guard lock(mutex_);
    return do_is_live();
}

bool base::is_connected() {
    std::lock_guard lock(mutex_);
    return do_is_connected();
}

bool base::supports_lens_correction() {
    std::lock_guard lock(mutex_);
    return do_supports_lens_correction();
}

void base::set_video_settings(const video_settings& settings) {
    std::lock_guard lock(mutex_);
    do_set_video_settings(settings);
}

camera_info base::info() const {
    std::lock_guard lock(info_mutex_);
    return camera_info_;
}

std::string base::name() const {
    std::lock_guard lock(info_mutex_);
    return camera_info_.name;
}

camera_device_category base::category() const {
    std::lock_guard lock(info_mutex_);
    return camera_info_.category;
}

void base::set_camera_info(camera_info info) {
    std::lock_guard lock(info_mutex_);
    camera_info_ = std::move(info);
}

// ----------------------------------------------------------------- frames

cv::Mat base::last_frame() const {
    std::unique_lock lock(frame_mutex_);
    if (frame_out_of_date_) {
        // The frame thread takes the next frame for a waiting reader.
        const std::uint64_t seen = frames_published_;
        ++readers_waiting_;
        const bool fresh = mt::wait_for(frame_arrived_, lock, fresh_frame_timeout,
                                        [&] { return frames_published_ != seen || !frame_out_of_date_; });
        --readers_waiting_;
        if (!fresh)
            util::log(util::log_level::warning, logger, "last_frame() no fresh frame came; an older one is read");
    }
    frames_for_reader_ = frames_kept_after_read;
    if (!undeveloped_) return last_frame_;
    // Developed under the lock: a second reader waits for this frame rather
    // than take the one before it.
    auto develop = std::exchange(undeveloped_, nullptr);
    try {
        last_frame_ = develop();
    } catch (...) {
        // A frame that cannot be developed is lost, as it would have been on
        // the frame thread; the reader gets the frame before it.
        util::log(util::log_level::error, logger, "last_frame() Exception: " + util::exception_report());
    }
    return last_frame_;
}

void base::set_frame(cv::Mat&& frame) {
    camera_lens lens = current_lens();
    // The frame is nobody else's yet, so it is corrected in place without a
    // lock of ours; the lens guards its own matrices.
    lens.undistort(frame);
    publish_frame(std::move(frame));
}

void base::publish_frame(cv::Mat&& frame) {
    cv::Mat previous;
    std::function<cv::Mat()> passed;
    {
        std::lock_guard lock(frame_mutex_);
        previous = std::exchange(last_frame_, std::move(frame));
        passed = std::exchange(undeveloped_, nullptr);
        ++frames_published_;
        frame_out_of_date_ = false;
    }
    frame_arrived_.notify_all();
    // The old buffers are released outside the lock; readers holding a copy
    // keep them alive.
}

void base::set_undeveloped_frame(std::function<cv::Mat()> develop) {
    // The lens of the frame's time, as `set_frame` would have used.
    auto corrected = [develop = std::move(develop), lens = current_lens()]() mutable {
        cv::Mat frame = develop();
        lens.undistort(frame);
        return frame;
    };
    std::function<cv::Mat()> passed;
    {
        std::lock_guard lock(frame_mutex_);
        passed = std::exchange(undeveloped_, std::move(corrected));
        ++frames_published_;
        frame_out_of_date_ = false;
    }
    frame_arrived_.notify_all();
}

bool base::frame_wanted() {
    // Asked before the frame lock is taken: an emit holds the signal's lock
    // while its slots read the last frame.
    const bool listened = frame_signal_.connected_slot_count() > 0;
    std::lock_guard lock(frame_mutex_);
    if (listened || readers_waiting_ > 0) return true;
    if (frames_for_reader_ > 0) {
        --frames_for_reader_;
        return true;
    }
    frame_out_of_date_ = true;
    return false;
}

bool base::last_frame_out_of_date() const {
    std::lock_guard lock(frame_mutex_);
    return frame_out_of_date_;
}

void base::frames_ended() {
    {
        std::lock_guard lock(frame_mutex_);
        frame_out_of_date_ = false;
    }
    frame_arrived_.notify_all();
}

// ------------------------------------------------------ direct operations

camera_property base::focus() {
    return do_focus();
}

camera_property base::exposure() {
    return do_exposure();
}

camera_property base::gain() {
    return do_gain();
}

// The stream settings take the device lock: an `open` still queued on the
// worker finds the stream stopped in the middle of a format change and
// would start it again in the stored format.
std::int32_t base::fps() {
    std::lock_guard lock(mutex_);
    return do_fps();
}

void base::fps(std::int32_t fps) {
    std::lock_guard lock(mutex_);
    do_fps(fps);
}

void base::video_format(unsigned index) {
    std::lock_guard lock(mutex_);
    do_video_format(index);
}

void base::set_video_formats(std::vector<std::string> formats) {
    video_formats_ = std::move(formats);
}

void base::set_video_format_index(std::uint64_t index) {
    video_format_index_ = index;
}

tolvo::sigslot_connection base::connect_lens_changed(std::function<void()> function) {
    return lens_changed_signal_.connect(std::move(function));
}

// ----------------------------------------------------------------- lenses

std::vector<camera_lens> base::lenses() const {
    std::lock_guard lock(lens_mutex_);
    return lenses_;
}

camera_lens base::current_lens() const {
    std::lock_guard lock(lens_mutex_);
    return current_lens_;
}

void base::add_lens(camera_lens lens) {
    camera_lens known;
    {
        std::lock_guard lock(lens_mutex_);
        auto found =
            std::find_if(lenses_.begin(), lenses_.end(), [&](const camera_lens& l) { return l.uid() == lens.uid(); });
        if (found == lenses_.end()) {
            lenses_.push_back(lens);
            if (lenses_.size() == 1) current_lens_ = lens;
        } else {
            known = *found;
        }
    }
    if (!known) {
        emit_lens_changed();
        return;
    }
    // The lens object guards its corrections itself.
    for (const auto& correction : lens.corrections()) known.update_correction(correction);
}

void base::select_lens(const lens_uid& uid) {
    {
        std::lock_guard lock(lens_mutex_);
        auto found = std::find_if(lenses_.begin(), lenses_.end(), [&](const camera_lens& l) { return l.uid() == uid; });
        if (found == lenses_.end()) return;
        current_lens_ = *found;
    }
    emit_lens_changed();
}

void base::remove_lens(const camera_lens& lens) {
    const lens_uid uid = lens.uid();
    // The default lens (nil uid) stays: it is what a camera falls back to.
    if (uid == lens_uid{}) return;
    {
        std::lock_guard lock(lens_mutex_);
        std::erase_if(lenses_, [&](const camera_lens& l) { return l.uid() == uid; });
        if (current_lens_.uid() == uid) current_lens_ = lens::create_default(category());
    }
    emit_lens_changed();
}

void base::emit_lens_changed() {
    lens_changed_signal_.emit();
}

void base::emit_event(event_reason reason) {
    event_signal_.emit(reason);
}

// ------------------------------------------------------------ worker tasks

void base::init(const camera_info& info) {
    post_task([this, info] {
        do_init(info);
        if (video_format_index_ < video_formats_.size()) do_video_format(static_cast<unsigned>(video_format_index_));
        emit_event(do_is_open() ? event_reason::opened : event_reason::open_failed);
    });
}

void base::open() {
    util::log_debug(logger, "open() " + name());
    post_task([this] {
        if (do_is_open() && do_is_connected() && !do_is_live()) {
            emit_event(event_reason::opening);
            if (video_format_index_ < video_formats_.size())
                do_video_format(static_cast<unsigned>(video_format_index_));
            do_start_live();
        }
        if (do_is_live()) emit_event(event_reason::opened);
    });
}

void base::stop_live() {
    post_task([this] {
        if (!do_is_live()) return;
        emit_event(event_reason::disconnected);
        do_stop_live();
        emit_event(event_reason::disconnected);
    });
}

// -------------------------------------------------- on the caller's thread

void base::connect() {
    if (is_live() && is_connected()) return;
    {
        std::lock_guard lock(info_mutex_);
        camera_info_.state = event_reason::connected;
    }
    // Under the device lock like the other connection operations: the
    // worker's initialisation connects the same driver, and two connections
    // at once overwrite each other's driver state.
    std::lock_guard lock(mutex_);
    do_connect();
}

void base::prepare_connection() {
    if (is_live() && is_connected()) return;
    {
        std::lock_guard lock(mutex_);
        do_prepare_connection();
    }
    emit_event(event_reason::opening);
}

void base::prepare_disconnect() {
    if (!is_live() && !is_connected()) return;
    {
        std::lock_guard lock(mutex_);
        do_prepare_disconnect();
    }
    emit_event(event_reason::disconnected);
}

void base::disconnect() {
    if (!is_live() && !is_connected()) return;
    {
        std::lock_guard lock(mutex_);
        {
            std::lock_guard info_lock(info_mutex_);
            camera_info_.state = event_reason::disconnected;
        }
        do_close();
    }
    emit_event(event_reason::closed);
}

void base::shutdown() {
    event_signal_.disconnect_all();
    frame_signal_.disconnect_all();
    disconnect();
}

void base::set_camera_index(std::int32_t index) {
    const bool was_live = is_live();
    if (was_live) stop_live();
    {
        std::lock_guard lock(info_mutex_);
        camera_info_.index = index;
    }
    if (was_live) open();
}

void base::frame_tick(unsigned rate) {
    if (!do_uses_frame_tick(rate)) return;
    bool grabbed = false;
    {
        std::lock_guard lock(mutex_);
        const bool listened = frame_signal_.connected_slot_count() > 0;
        const bool live = do_is_live();
        if (listened && live) {
            ++frame_counter_;
            const std::int32_t fps = do_fps();
            // A device without a frame rate has nothing to grab; dividing by
            // it would end the program.
            if (fps > 0 && frame_counter_ >= rate / static_cast<unsigned>(fps)) {
                frame_counter_ = 1;
                do_grab_frame();
                grabbed = true;
            }
        } else if (listened && !live && is_connected()) {
            open();
        } else if (!listened && live) {
            stop_live();
        }
    }
    if (grabbed) frame_signal_.emit();
}

bool base::do_uses_frame_tick(unsigned) {
    return false;
}

bool base::do_supports_lens_correction() {
    return false;
}

}  // namespace kelvora::kvostd::camera::device
