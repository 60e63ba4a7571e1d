#pragma once

// The common base of every camera device: the camera it drives, one device
// lock, one worker on which opening, initialising and stopping run, the
// event, frame and lens signals, the last frame, the lenses with the current
// one, and the video formats with the one opening selects.
//
// Public operations come in three kinds:
// - locked queries (`is_open`, `is_live`, `is_connected`,
//   `supports_lens_correction`, `set_video_settings`) hold `mutex_` for the
//   virtual call;
// - `init`, `open` and `stop_live` post a task and return at once; a task
//   holds `mutex_` while it runs and emits while holding it, and does nothing
//   once destruction has begun;
// - the connection operations run on the caller's thread, hold `mutex_`
//   around the virtual call and emit after releasing it.
//
// Locks besides `mutex_`, each taken only briefly and never around a driver
// call (a task holding `mutex_` may stop a driver that waits for its frame
// thread, and that thread calls `set_frame`):
// - the lens lock guards the lens list and the current lens;
// - the frame lock guards the last frame. `set_frame` corrects the new frame
//   before publishing it and `last_frame()` hands out a copy of the header,
//   so a reader keeps a buffer nobody writes to any more. A frame kept
//   undeveloped (`set_undeveloped_frame`) is developed under this lock by
//   the first reader that needs it: a camera nobody watches streams all the
//   same, and converting and correcting every frame of it would cost more
//   than the rest of the program at rest.
//   A device whose driver asks `frame_wanted()` before each frame takes
//   frames only while a slot listens to the frame signal, a reader waits,
//   or a few frames after the last read. Once it has let a frame pass, its
//   last frame is out of date: the next `last_frame()` waits for a fresh
//   one (a frame interval, at most `fresh_frame_timeout`), so that no reader
//   gets a picture from before, say, a stage move. When the stream ends
//   (`frames_ended`), the last frame is the newest there is.
// - the info lock guards `camera_info_`: `do_init` replaces it on the worker
//   while the camera core lists cameras on its own thread, so `info()`,
//   `name()` and `category()` hand out copies.
// The video-format list has no lock and `video_formats()` hands out a
// reference: constructors and `do_init` fill it.
//
// Destruction: every concrete device calls `stop_worker()` first in its own
// destructor, so that no task ever runs on a half-destroyed device (a pure
// virtual call or a freed driver). Tasks still queued then never run; a
// running task is waited for without holding `mutex_`.
//
// A device made by `make` may lose its last owner inside one of its own
// tasks (a slot of its event signal that drops the camera): it is then
// destroyed by a task of its own, once the task that let it go has
// returned, since that task still holds `mutex_` and the signal it emits.
// A destructor running inside one of the worker's tasks cannot wait for
// that task: the worker is then stopped and joined from a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "kvostd/camera/camera_info.h"
#include "kvostd/camera/camera_lens.h"
#include "kvostd/camera/camera_property.h"
#include "kvostd/camera/device/device_signals.h"
#include "kvostd/camera/device/video_settings.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::camera::device {

class base : util::non_copyable {
public:
    explicit base(const camera_info& info);
    virtual ~base();

    // A device owned by shared pointers whose last owner may let go inside
    // one of the device's own tasks.
    template <class Device, class... Arguments>
    static std::shared_ptr<Device> make(Arguments&&... arguments) {
        return std::shared_ptr<Device>(new Device(std::forward<Arguments>(arguments)...),
                                       [](Device* device) { destroy(device); });
    }

    // Locked queries.
    bool is_open();
    bool is_live();
    bool is_connected();
    bool supports_lens_correction();
    void set_video_settings(const video_settings& settings);

    camera_info info() const;
    std::string name() const;
    camera_device_category category() const;
    void set_camera_info(camera_info info);

    // A copy of the header: the buffer stays as it is for the holder. The
    // newest frame, developed first when it has not been yet; waits for a
    // fresh frame when the last one is out of date. Not to be called with
    // the device lock held.
    cv::Mat last_frame() const;
    // Asked on the frame thread before each frame of a driver that can skip
    // frames: whether somebody will take it. A `false` leaves the last frame
    // out of date.
    bool frame_wanted();
    // Whether frames passed since the last one, so that the next read waits.
    bool last_frame_out_of_date() const;
    // The longest a reader waits for a fresh frame; after it, it gets the
    // out-of-date one.
    static constexpr std::chrono::seconds fresh_frame_timeout{3};
    // Frames taken after a read without a listener, for a reader that comes
    // back for the next one.
    static constexpr int frames_kept_after_read = 3;
    // Corrects the frame with the current lens, then makes it the last frame.
    void set_frame(cv::Mat&& frame);

    camera_property focus();
    camera_property exposure();
    camera_property gain();

    // On the caller's thread under the device lock, not through the worker;
    // `video_format` leaves the stored format index alone.
    std::int32_t fps();
    void fps(std::int32_t fps);
    void video_format(unsigned index);

    const std::vector<std::string>& video_formats() const { return video_formats_; }
    void set_video_formats(std::vector<std::string> formats);
    void set_video_format_index(std::uint64_t index);

    const device_signals& signals() const { return signals_; }
    tolvo::sigslot_connection connect_lens_changed(std::function<void()> function);

    std::vector<camera_lens> lenses() const;
    camera_lens current_lens() const;
    void add_lens(camera_lens lens);
    void select_lens(const lens_uid& uid);
    void remove_lens(const camera_lens& lens);

    // Posted to the worker.
    void init(const camera_info& info);
    void open();
    void stop_live();

    // On the caller's thread.
    void connect();
    void prepare_connection();
    void prepare_disconnect();
    void disconnect();
    void shutdown();
    void set_camera_index(std::int32_t index);
    void frame_tick(unsigned rate);

protected:
    virtual bool do_uses_frame_tick(unsigned rate);
    virtual bool do_supports_lens_correction();
    virtual bool do_is_open() = 0;
    virtual void do_init(const camera_info& info) = 0;
    virtual bool do_is_live() = 0;
    virtual bool do_is_connected() = 0;
    virtual void do_set_video_settings(const video_settings& settings) = 0;
    virtual const video_settings& do_video_settings() = 0;
    virtual void do_video_format(unsigned index) = 0;
    virtual std::int32_t do_fps() = 0;
    virtual void do_fps(std::int32_t fps) = 0;
    virtual camera_property do_focus() = 0;
    virtual camera_property do_exposure() = 0;
    virtual camera_property do_gain() = 0;
    virtual void do_start_live() = 0;
    virtual void do_stop_live() = 0;
    virtual void do_grab_frame() = 0;
    virtual void do_prepare_connection() = 0;
    virtual void do_connect() = 0;
    virtual void do_prepare_disconnect() = 0;
    virtual void do_close() = 0;

    // Ends the worker: no task starts afterwards, queued ones are dropped and
    // a running one is waited for. Idempotent; concrete devices call it first
    // in their destructors, while everything a task may touch still exists.
    void stop_worker();
    // True once destruction has begun.
    bool stopping() const { return stopping_.load(); }

    // Makes the frame the last frame as it is, for a device that corrects
    // (or must not correct) its frames itself.
    void publish_frame(cv::Mat&& frame);
    // Makes a frame the newest one without developing it yet: `develop`
    // gives what `set_frame` would have been given, and the current lens of
    // now corrects it. It runs at the first `last_frame()` after this call,
    // on the reader's thread, or never when a newer frame comes first. It
    // must not call `last_frame()` or take the device lock.
    void set_undeveloped_frame(std::function<cv::Mat()> develop);
    // The stream stopped: no fresh frame is coming, so a reader gets the
    // last frame without waiting.
    void frames_ended();

    // Runs body on the worker under `mutex_`, unless destruction has begun by
    // the time the task starts or has taken the lock.
    void post_task(std::function<void()> body);

    std::recursive_mutex mutex_;

private:
    // The deleter of `make`: deletes at once, or from a task of the device's
    // own worker when called inside one.
    static void destroy(base* device);

    void emit_event(event_reason reason);
    void emit_lens_changed();

    event_signal event_signal_;
    frame_signal frame_signal_;
    lens_changed_signal lens_changed_signal_;
    const device_signals signals_;
    std::vector<std::string> video_formats_;
    std::uint64_t video_format_index_ = 0;
    std::uint64_t frame_counter_ = 0;  // under mutex_
    mutable std::mutex info_mutex_;
    camera_info camera_info_;
    mutable std::mutex frame_mutex_;
    mutable std::condition_variable frame_arrived_;  // with frame_mutex_
    mutable cv::Mat last_frame_;                   // under frame_mutex_
    mutable std::function<cv::Mat()> undeveloped_;  // under frame_mutex_; empty once developed
    // Under frame_mutex_: frames published, whether frames passed since the
    // last one, readers waiting for a fresh one, frames still taken for the
    // last reader.
    std::uint64_t frames_published_ = 0;
    bool frame_out_of_date_ = false;
    mutable int readers_waiting_ = 0;
    mutable int frames_for_reader_ = 0;
    mutable std::mutex lens_mutex_;
    camera_lens current_lens_;
    std::vector<camera_lens> lenses_;
    std::unique_ptr<mt::active_thread_object> worker_;
    std::atomic<bool> stopping_{false};
};

}  // namespace kelvora::kvostd::camera::device
