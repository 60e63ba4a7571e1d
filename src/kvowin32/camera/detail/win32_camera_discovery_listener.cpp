/*
 * Watches for cameras that come and go and tells one installed callback about each change. start
 * opens a source, takes a first list of cameras and launches a thread, which sets up the watch and
 * then waits for device paths. Each path is queued and handled at once by process_device_change,
 * which compares it with the known list and a fresh enumeration, updates the list and then calls
 * the callback. stop ends the source's wait and joins the thread. The source belongs to one run
 * and is replaced at the next start, while the callback stays from run to run.
 */
#include "kvowin32/camera/detail/win32_camera_discovery_listener.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <boost/throw_exception.hpp>

#include "kvostd/camera/device/video_input.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/ascii.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "platform/camera_grabber/device_registry.h"
#include "platform/linux/camera/video_device_source.h"

namespace kelvora::kvowin32::camera::detail {

namespace {

using kvostd::camera::event_reason;
using kvostd::util::log_level;
namespace grabber = platform::camera_grabber;

const char* const logger = "win32_camera_discovery_listener";

// A nameless camera is matched by its exact path only: an empty name occurs
// in every path and would make every later arrival look known.
bool matches(const kvostd::camera::camera_info& camera, const std::string& path) {
    if (camera.device_path == path) return true;
    return !camera.name.empty() && path.find(kvostd::util::ascii_lower(camera.name)) != std::string::npos;
}

// Its callers are catch handlers, so the exception is still the current one while the report is
// built.
void log_processing_failure() {
    kvostd::util::log(log_level::error, logger, "process_device_change() failed: " + kvostd::util::exception_report());
}

}  // namespace

win32_camera_discovery_listener::win32_camera_discovery_listener(source_factory open_source)
    : open_source_(std::move(open_source)) {}

win32_camera_discovery_listener::~win32_camera_discovery_listener() {
    // stop can throw, and an exception that left the destructor would end the process.
    try {
        stop();
    } catch (...) {
    }
}

win32_camera_discovery_listener& win32_camera_discovery_listener::instance() {
    // Built on the first call, and C++ makes other first callers wait until it is ready. Its
    // destructor runs at normal process exit and joins a thread that is still there.
    static win32_camera_discovery_listener worker([]() -> std::unique_ptr<grabber::discovery_source> {
        if (auto* registry = grabber::installed_device_registry()) return registry->open_discovery_source();
        return std::make_unique<kvolinux::camera::video_device_source>();
    });
    return worker;
}

void win32_camera_discovery_listener::callback(callback_type callback) {
    // process_device_change calls its own copy of the callback outside this lock, so the old
    // callback may still run briefly after the replacement.
    std::lock_guard lock(cameras_mutex_);
    callback_ = std::move(callback);
}

void win32_camera_discovery_listener::start() {
    kvostd::util::log(log_level::debug, logger, "start");
    {
        std::lock_guard lock(mutex_);
        if (thread_running_) return;
        // A thread that ended by itself (its source failed, or a slot stopped
        // it) is still joinable; a new thread must not be assigned over it.
        if (thread_.joinable()) thread_.join();
        // Set before the thread exists, because the thread clears it. Set any later, it could
        // overwrite that clearing and leave the wait below without an end.
        hide_request_ = true;
        setup_failure_ = nullptr;
        // The source must be in place before enumerate_cameras, which reads source_. If either
        // call throws, thread_running_ is still false and the next start goes through all the
        // steps again.
        source_ = open_source_();
        auto current = enumerate_cameras();
        {
            std::lock_guard list_lock(cameras_mutex_);
            cameras_ = std::move(current);
            pending_paths_.clear();
        }
        thread_running_ = true;
        // The thread only borrows the source. source_ is reset or replaced only after a join, so
        // the reference stays valid for the whole run.
        thread_ = std::thread([this, source = source_.get()] { run(*source); });
    }
    kvostd::mt::sleep_for(std::chrono::milliseconds(500));
    while (hide_request_) kvostd::mt::sleep_for(std::chrono::milliseconds(10));

    // The wait above runs without the lock, so a stop on another thread may already have joined
    // this one; hence the joinable test. The exchange empties setup_failure_, so a failure is
    // rethrown once.
    std::lock_guard lock(mutex_);
    if (setup_failure_) {
        if (thread_.joinable()) thread_.join();
        source_.reset();
        std::rethrow_exception(std::exchange(setup_failure_, nullptr));
    }
}

void win32_camera_discovery_listener::stop() {
    kvostd::util::log(log_level::debug, logger, "stop");
    if (std::this_thread::get_id() == discovery_thread_) {
        // A slot cannot wait for its own thread. It fails as a thread that
        // joins itself does, without waiting for the lock: the owner may be
        // inside stop, joining this very thread. The loop still ends.
        source_->stop();
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    std::lock_guard lock(mutex_);
    // The source is stopped before the join because the loop in run ends only when wait_for_change
    // gives no path or throws; a join without it could wait forever.
    if (source_) source_->stop();
    if (thread_.joinable()) {
        thread_.join();
        source_.reset();
    }
}

std::vector<kvostd::camera::camera_info> win32_camera_discovery_listener::cameras() const {
    std::lock_guard lock(cameras_mutex_);
    return cameras_;
}

kvostd::camera::camera_info win32_camera_discovery_listener::cam_by_path(const std::string& path,
                                                                         const std::vector<camera_info>& cameras) {
    const auto found = std::find_if(cameras.begin(), cameras.end(), [&](const auto& c) { return matches(c, path); });
    if (found == cameras.end())
        // Thrown without the usual throw-site log: the caller logs it.
        BOOST_THROW_EXCEPTION(kvostd::util::kvo_exception<win32_camera_exception_pl>(
            "Error win32_camera_discovery_listener no camera found"));
    return *found;
}

bool win32_camera_discovery_listener::contains_camera(const std::string& path,
                                                      const std::vector<camera_info>& cameras) {
    return std::any_of(cameras.begin(), cameras.end(), [&](const auto& c) { return matches(c, path); });
}

std::vector<kvostd::camera::camera_info> win32_camera_discovery_listener::enumerate_cameras() {
    std::vector<camera_info> cameras;
    // Needs source_, so it works only from the opening in start until the reset that follows the
    // join.
    for (const auto& input : source_->enumerate())
        cameras.push_back(kvostd::camera::device::describe_video_input(input.index, input.moniker));
    return cameras;
}

void win32_camera_discovery_listener::create_hwnd() {
    if (!source_->open_watch())
        KVO_THROW(kvostd::util::kvo_exception<win32_camera_exception_pl>{"Error failed to CreateWindowA"});
}

void win32_camera_discovery_listener::register_for_device_notification() {
    if (!source_->add_watch())
        KVO_THROW(kvostd::util::kvo_exception<win32_camera_exception_pl>{"Error failed to RegisterDeviceNotification"});
}

void win32_camera_discovery_listener::run(platform::camera_grabber::discovery_source& source) {
    // Stored before anything else so that stop can recognise a call from a slot, which runs on
    // this thread.
    discovery_thread_ = std::this_thread::get_id();
    try {
        create_hwnd();
        register_for_device_notification();
    } catch (...) {
        // An exception that left the thread function would end the process, so it is kept for
        // start to rethrow. hide_request_ is cleared last because that lets start go on and read
        // the failure.
        setup_failure_ = std::current_exception();
        discovery_thread_ = std::thread::id();
        thread_running_ = false;
        hide_request_ = false;
        return;
    }
    hide_request_ = false;
    try {
        while (auto path = source.wait_for_change()) {
            pending_paths_.push_back(kvostd::util::ascii_lower(std::move(*path)));
            process_device_change();
        }
    } catch (...) {
        kvostd::util::log(log_level::error, logger,
                          "discovery ended: the source failed: " + kvostd::util::exception_report());
    }
    // The system may give a finished thread's id to a new one, whose stop would then be mistaken
    // for a call from a slot.
    discovery_thread_ = std::thread::id();
    thread_running_ = false;
}

void win32_camera_discovery_listener::process_device_change() {
    if (pending_paths_.empty()) return;
    // Taken off the queue before the work, so a change whose processing fails is not tried again.
    const std::string path = std::move(pending_paths_.front());
    pending_paths_.pop_front();

    std::vector<camera_info> events;
    callback_type callback;
    try {
        // Enumerated before the lock is taken, so cameras() does not have to wait for the devices.
        const auto current = enumerate_cameras();
        std::lock_guard lock(cameras_mutex_);
        const bool present = contains_camera(path, current);
        const bool known = contains_camera(path, cameras_);
        // The changes go to a copy first: a failure halfway leaves the list
        // as it was and reports nothing.
        auto updated = cameras_;
        if (known && !present) {
            auto removed = cam_by_path(path, updated);
            removed.state = event_reason::disconnected;
            std::erase_if(updated, [&](const auto& c) { return matches(c, path); });
            events.push_back(std::move(removed));
        } else if (present && !known) {
            auto arrived = cam_by_path(path, current);
            arrived.state = event_reason::connected;
            updated.push_back(arrived);
            for (auto& camera : updated) {
                // For example, with A known at index 0, B arrives at index 0 and A moves to 1: A
                // is reported with index 1, then B as connected. B is in updated too, but its
                // index equals its own fresh one, so it gives no second event.
                const auto now = cam_by_path(camera.device_path, current);
                if (now.index != camera.index && now.index != arrived.index) {
                    camera.index = now.index;
                    events.push_back(camera);
                }
            }
            events.push_back(std::move(arrived));
        }
        // Stored before the callback runs, so a slot that calls cameras() sees the list with the
        // change in it. This happens even when no callback is installed.
        cameras_ = std::move(updated);
        callback = callback_;
    } catch (...) {
        log_processing_failure();
        return;
    }
    if (!callback) return;
    for (const auto& event : events) {
        try {
            callback(event);
        } catch (...) {
            log_processing_failure();
        }
    }
}

}  // namespace kelvora::kvowin32::camera::detail
