#pragma once

// The process-wide discovery worker behind every camera discovery listener.
//
// It keeps the list of known cameras and runs one discovery thread that waits
// on a discovery source for the device path of the next change. Each change
// is decided by that one path against a fresh enumeration, never by diffing
// whole lists:
//   - known and no longer present: the camera is removed and reported
//     `disconnected` with its last data;
//   - present and not known: the camera is appended; every known camera whose
//     enumeration index moved (to anything but the new camera's index) is
//     reported with its new index, then the new camera `connected`;
//   - otherwise nothing happens.
// A camera matches a path when its device path equals the path, or when its
// non-empty name, in lower case, occurs in the path. Notification paths are
// lower-cased (ASCII) before matching; stored device paths are not.
//
// Threads and locks: `start`/`stop` serialise on `mutex_`; the known list and
// the callback have `cameras_mutex_` of their own, taken by `cameras()` and
// by the processing, and released before the callback runs, so slots may
// call `cameras()` and `stop` never waits on a lock the thread needs. The
// callback runs on the discovery thread; a failure of the processing or of
// the callback is logged and leaves the list as it was (a failed callback
// does not hold back the other events of the change).

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/camera/camera_info.h"
#include "kvostd/util/non_copyable.h"
#include "platform/camera_grabber/discovery_source.h"

namespace kelvora::kvowin32::camera::detail {

// Payload of the worker's failures.
struct win32_camera_exception_pl {};

class win32_camera_discovery_listener : kvostd::util::non_copyable {
public:
    using camera_info = kvostd::camera::camera_info;
    using callback_type = std::function<void(const camera_info&)>;
    // Opens a fresh source for each run of the discovery thread: a stopped
    // source stays stopped.
    using source_factory = std::function<std::unique_ptr<platform::camera_grabber::discovery_source>()>;

    explicit win32_camera_discovery_listener(source_factory open_source);
    // Stops a running discovery thread; failures of that stop are ignored.
    ~win32_camera_discovery_listener();

    // The worker of the process: over the installed device registry (the
    // simulated instrument's cameras), or over the system's video devices
    // when none is installed. The choice is made at each start.
    static win32_camera_discovery_listener& instance();

    // Replaces the callback; it stays installed after `stop`.
    void callback(callback_type callback);

    // Enumerates the cameras afresh and starts the discovery thread; returns
    // once it watches for changes, or rethrows its set-up failure. While the
    // thread runs it does nothing.
    void start();
    // Ends the discovery thread and waits for it. Called from a slot it
    // raises the std::system_error of a thread joining itself, at once (the
    // owner may be stopping at the same moment), and the thread then ends.
    void stop();

    std::vector<camera_info> cameras() const;

    // The first camera that matches the path; throws kvo_exception with the
    // payload win32_camera_exception_pl when none does.
    static camera_info cam_by_path(const std::string& path, const std::vector<camera_info>& cameras);
    static bool contains_camera(const std::string& path, const std::vector<camera_info>& cameras);

    std::vector<camera_info> enumerate_cameras();

    // Processes the oldest pending notification; on the discovery thread.
    void process_device_change();

private:
    void create_hwnd();
    void register_for_device_notification();
    void run(platform::camera_grabber::discovery_source& source);

    const source_factory open_source_;

    std::recursive_mutex mutex_;  // start and stop
    std::unique_ptr<platform::camera_grabber::discovery_source> source_;
    std::thread thread_;
    std::atomic<bool> thread_running_{false};
    std::atomic<std::thread::id> discovery_thread_;  // set by the thread while it runs
    std::atomic<bool> hide_request_{false};          // set by start, cleared once the thread watches or has failed
    std::exception_ptr setup_failure_;               // written by the thread before it clears hide_request_

    mutable std::mutex cameras_mutex_;
    callback_type callback_;
    std::vector<camera_info> cameras_;
    std::deque<std::string> pending_paths_;  // lower case; only the discovery thread touches it
};

}  // namespace kelvora::kvowin32::camera::detail
