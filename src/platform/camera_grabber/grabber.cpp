/*
 * Plays a camera grabber over simulated devices. Opening picks a device, startLive launches a
 * thread that runs `run_frames`, and `stop_stream` ends and joins it. For each deadline that
 * thread asks the listeners whether they want the frame, has the device's source draw it into a
 * sink buffer and passes the buffer round. Whenever `open_` or `live_` is true `device_` is set,
 * so the stream is stopped before the device is dropped. The device calls leave their outcome in
 * one log shared by all grabbers.
 */
#include "platform/camera_grabber/grabber.h"

#include <algorithm>
#include <shared_mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <opencv2/core/mat.hpp>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "platform/camera_grabber/device_registry.h"
#include "platform/camera_grabber/identifiers.h"
#include "platform/camera_grabber/video_format.h"

namespace kelvora::platform::camera_grabber {

namespace {

constexpr std::string_view display_name_prefix = "@device:pnp:";
const std::string grabber_logger = "camera_grabber";

std::string yes_no(bool value) {
    return value ? "true" : "false";
}

std::uint64_t next_grabber_id() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

std::shared_ptr<bitmap_info_header> createBitmapInfoHeader(const frame_type_info& type) {
    auto header = std::make_shared<bitmap_info_header>();
    header->width = type.width;
    header->height = type.height;
    // Three bytes per pixel with no row padding: 640 by 480 gives 921600.
    header->size_image = static_cast<std::uint32_t>(type.width) * static_cast<std::uint32_t>(type.height) * 3u;
    return header;
}

// Each side is widened to size_t before the multiplication, so the product is not computed in int.
mem_buffer::mem_buffer(const frame_type_info& type)
    : type_(type), bytes_(static_cast<std::size_t>(type.width) * static_cast<std::size_t>(type.height) * 3u) {}

void mem_buffer::lock() {
    std::lock_guard guard(mutex_);
    ++locks_;
}

// Locks are counted, so the buffer becomes free only when every holder has unlocked it. An unlock
// without a matching lock is ignored and cannot push the count below zero.
void mem_buffer::unlock() {
    std::lock_guard guard(mutex_);
    if (locks_ > 0) --locks_;
}

bool mem_buffer::isLocked() const {
    std::lock_guard guard(mutex_);
    return locks_ > 0;
}

void grabber_listener::frameReady(grabber&, std::shared_ptr<mem_buffer>, std::uint32_t) {}

bool grabber_listener::frameWanted(grabber&) {
    return true;
}

std::shared_ptr<frame_handler_sink> frame_handler_sink::create(const frame_type_info& accepted,
                                                               std::size_t buffer_count) {
    if (accepted.subtype != media_subtype_rgb24())
        throw std::invalid_argument("simulated frame sink: only RGB24 frames are delivered");
    if (buffer_count == 0) throw std::invalid_argument("simulated frame sink: no buffers");
    return std::make_shared<frame_handler_sink>(accepted, buffer_count);
}

frame_handler_sink::frame_handler_sink(const frame_type_info& accepted, std::size_t buffer_count)
    : accepted_(accepted), buffer_count_(buffer_count) {}

void frame_handler_sink::setSnapMode(bool snap) {
    snap_ = snap;
}

bool frame_handler_sink::getSnapMode() const {
    return snap_;
}

std::shared_ptr<mem_buffer> frame_handler_sink::free_buffer(int width, int height) {
    std::lock_guard lock(mutex_);
    // Looking at the first buffer is enough, since all of them are created together with one size.
    if (buffers_.empty() || buffers_.front()->getFrameType().width != width ||
        buffers_.front()->getFrameType().height != height) {
        // Buffers a listener still holds stay alive with it; the sink moves on.
        buffers_.clear();
        for (std::size_t i = 0; i < buffer_count_; ++i)
            buffers_.push_back(std::make_shared<mem_buffer>(frame_type_info{media_subtype_rgb24(), width, height}));
    }
    // Oldest first: the buffer just delivered goes to the back.
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        // With buffers A, B, C and A locked, B is returned and the order becomes A, C, B. The
        // buffer is handed over unlocked; the frame loop locks it before the listeners see it.
        if (!buffers_[i]->isLocked()) {
            auto buffer = buffers_[i];
            buffers_.erase(buffers_.begin() + static_cast<std::ptrdiff_t>(i));
            buffers_.push_back(buffer);
            return buffer;
        }
    }
    // Every buffer is locked by someone. The frame loop then drops the frame instead of waiting
    // for one.
    return nullptr;
}

video_capture_device_item::video_capture_device_item(std::shared_ptr<attached_device> device)
    : device_(std::move(device)) {}

std::wstring video_capture_device_item::getUniqueName() const {
    return device_->description().unique_name;
}

std::wstring video_capture_device_item::getFriendlyName() const {
    return device_->description().friendly_name;
}

bool video_capture_device_item::getSerialNumber(std::int64_t& serial) const {
    const auto& reported = device_->description().serial_number;
    // `serial` is set to 0 when the device reports none, so only the return value tells that apart
    // from a real 0.
    serial = reported.value_or(0);
    return reported.has_value();
}

grabber::grabber() : id_(next_grabber_id()) {}

// The frame thread uses this object, so it must have ended before the members go. Because of the
// join, a grabber must not be destroyed from inside one of its own frame callbacks.
grabber::~grabber() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    lock.unlock();
    stop_requested_.notify_all();
    if (frames_.joinable()) frames_.join();
}

call_log& grabber::calls() {
    static call_log log;
    return log;
}

// The id tells grabbers apart in the shared log: for grabber 2, empty arguments become "grabber 2"
// and "false" becomes "grabber 2, false".
void grabber::record(std::string call, std::string arguments, std::string result) const {
    calls().record(std::move(call), "grabber " + std::to_string(id_) + (arguments.empty() ? "" : ", " + arguments),
                   std::move(result));
}

std::vector<video_capture_device_item> grabber::getAvailableVideoCaptureDevices() const {
    std::vector<video_capture_device_item> items;
    if (const auto* registry = installed_device_registry())
        for (const auto& device : registry->devices()) items.emplace_back(device);
    record("getAvailableVideoCaptureDevices", {}, std::to_string(items.size()));
    return items;
}

// Whatever was open is closed first, so a failed or throwing open leaves the grabber closed, not
// on its former device.
bool grabber::open(const std::shared_ptr<attached_device>& device) {
    if (open_) {
        // Called before the lock, as it takes the mutex itself and waits for a thread that needs
        // it. It also clears `live_`, without which `isLive` would go through the reset `device_`.
        stop_stream();
        std::lock_guard lock(mutex_);
        open_ = false;
        device_.reset();
    }
    // Returns before an outcome is taken, so trying to open a detached device does not use up a
    // scripted one.
    if (!device || !device->is_attached()) return false;
    switch (device->take_open_outcome()) {
        case open_outcome::succeed: break;
        case open_outcome::fail: return false;
        case open_outcome::throw_std_exception: throw std::runtime_error("simulated open failure");
        case open_outcome::throw_other: throw simulated_open_fault{};
    }
    std::lock_guard lock(mutex_);
    device_ = device;
    open_ = true;
    // Every successful open goes back to the device's first format; one chosen earlier with
    // setVideoFormat does not carry over.
    format_ = device->description().formats.empty() ? std::string() : device->description().formats.front();
    return true;
}

bool grabber::openDev(const video_capture_device_item& item) {
    const std::string name = kvostd::util::wide_to_utf8(item.getUniqueName());
    try {
        const bool opened = open(item.device());
        record("openDev", name, yes_no(opened));
        return opened;
    } catch (...) {
        // A throwing open is logged too, and then passed on unchanged, including objects that are
        // no std::exception.
        record("openDev", name, "throws");
        throw;
    }
}

bool grabber::openDevByDisplayName(const std::string& display_name) {
    std::shared_ptr<attached_device> device;
    const auto* registry = installed_device_registry();
    // The rest after the prefix is the device path: "@device:pnp:cam1" looks up "cam1". A name
    // without the prefix, or no installed registry, leaves `device` null.
    if (registry && display_name.starts_with(display_name_prefix))
        device = registry->find(std::string_view(display_name).substr(display_name_prefix.size()));
    try {
        // An unknown name still closes the open device, as any open does.
        const bool opened = open(device);
        record("openDevByDisplayName", display_name, yes_no(opened));
        return opened;
    } catch (...) {
        record("openDevByDisplayName", display_name, "throws");
        throw;
    }
}

bool grabber::isDevValid() const {
    std::lock_guard lock(mutex_);
    // A detached device stays open until it is closed or replaced, so after a detach this answers
    // false while `isDevOpen` still answers true.
    const bool valid = open_ && device_->is_attached();
    record("isDevValid", {}, yes_no(valid));
    return valid;
}

bool grabber::isDevOpen() const {
    std::lock_guard lock(mutex_);
    record("isDevOpen", {}, yes_no(open_));
    return open_;
}

bool grabber::isLive() const {
    std::lock_guard lock(mutex_);
    // `live_` stays set when the frame loop ends because of a detach, so the device has to be
    // asked as well.
    const bool live = live_ && device_->is_attached();
    record("isLive", {}, yes_no(live));
    return live;
}

bool grabber::startLive(bool show_video_window) {
    bool started = false;
    {
        std::unique_lock lock(mutex_);
        const bool valid = open_ && device_->is_attached();
        // Starting a live grabber again succeeds without a second thread and without using up a
        // scripted refusal.
        if (valid && live_) {
            started = true;
        } else if (valid && !device_->take_start_live_refusal()) {
            // A stream that ended because its device went away left its thread.
            if (frames_.joinable()) {
                // The loop takes this mutex on its way to its exit, so joining with it held could
                // wait forever.
                lock.unlock();
                frames_.join();
                lock.lock();
            }
            live_ = true;
            // An earlier `stop_stream` leaves this set. It must be cleared before the thread
            // starts, or the new loop would return at its first wait.
            stopping_ = false;
            frames_ = std::thread([this] { run_frames(); });
            started = true;
        }
    }
    record("startLive", yes_no(show_video_window), yes_no(started));
    return started;
}

// Once this returns, no frame callback of this grabber is running or will start until the next
// startLive. The join is made without the mutex, which the loop needs to finish. It must not be
// reached from a frame callback, because the thread would be joining itself; that holds for open,
// stopLive and closeDev too.
bool grabber::stop_stream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_requested_.notify_all();
    if (frames_.joinable()) frames_.join();
    std::lock_guard lock(mutex_);
    const bool was_live = live_;
    live_ = false;
    return was_live;
}

bool grabber::stopLive() {
    bool live = false;
    {
        std::lock_guard lock(mutex_);
        live = live_ && device_->is_attached();
    }
    bool stopped = false;
    // A refusal is taken only while live, and the stream then runs on untouched.
    if (live && !device_->take_stop_live_refusal()) stopped = stop_stream();
    // The device went away under the stream: the leftover thread is joined and `live_` cleared,
    // but the answer stays false because nothing live was stopped.
    if (!live && frames_.joinable()) stop_stream();
    record("stopLive", {}, yes_no(stopped));
    return stopped;
}

bool grabber::closeDev() {
    bool closed = false;
    // Closing a grabber that is not open uses up no refusal. A refused close leaves both the
    // device and its stream as they were.
    if (open_ && !device_->take_close_refusal()) {
        stop_stream();
        std::lock_guard lock(mutex_);
        open_ = false;
        device_.reset();
        closed = true;
    }
    record("closeDev", {}, yes_no(closed));
    return closed;
}

bool grabber::setVideoFormat(const std::string& format) {
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        // The frame loop reads the format once when it starts, so a change during a stream would
        // not reach it and is refused.
        if (open_ && !live_) {
            const auto& formats = device_->description().formats;
            accepted = std::find(formats.begin(), formats.end(), format) != formats.end();
            if (accepted) format_ = format;
        }
    }
    record("setVideoFormat", format, yes_no(accepted));
    return accepted;
}

bool grabber::setFPS(double frames_per_second) {
    // Also refuses NaN.
    const bool accepted = frames_per_second > 0.0;
    if (accepted) {
        std::lock_guard lock(mutex_);
        // Allowed during a stream: the loop reads the rate anew for each frame, so it applies from
        // the next one.
        fps_ = frames_per_second;
    }
    record("setFPS", fmt::format("{}", frames_per_second), yes_no(accepted));
    return accepted;
}

bool grabber::setSinkType(std::shared_ptr<frame_handler_sink> sink) {
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        // Refused while live for the same reason as a format: the loop fetches its sink once at
        // the start.
        if (sink && !live_) {
            sink_ = std::move(sink);
            accepted = true;
        }
    }
    record("setSinkType", {}, yes_no(accepted));
    return accepted;
}

bool grabber::addListener(grabber_listener* listener, std::uint32_t event_mask) {
    bool added = false;
    if (listener) {
        std::lock_guard lock(mutex_);
        // Only the pointer is kept, so the listener must outlive any stream that may call it. It
        // can be added during a stream and is then asked from the next frame on; one added twice
        // is called twice.
        listeners_.push_back({listener, event_mask});
        added = true;
    }
    record("addListener", fmt::format("{:#x}", event_mask), yes_no(added));
    return added;
}

std::shared_ptr<vcd_property_items> grabber::getAvailableVCDProperties() const {
    std::shared_ptr<vcd_property_items> items;
    {
        std::lock_guard lock(mutex_);
        // `vcd()` belongs to the device, so a closed grabber or a detached device yields null and
        // the log says "none".
        if (open_ && device_->is_attached()) items = device_->vcd().items();
    }
    record("getAvailableVCDProperties", {}, items ? "items" : "none");
    return items;
}

// Body of the frame thread. It ends when `stopping_` is set or the device is detached, and works
// on its own shares of device and sink, so both live at least as long as the loop.
void grabber::run_frames() {
    // One time line for the whole stream: deadlines of another source would
    // mean nothing.
    const auto time = kvostd::mt::current_time_source();
    std::shared_ptr<attached_device> device;
    std::shared_ptr<frame_handler_sink> sink;
    frame_size size;
    {
        std::lock_guard lock(mutex_);
        device = device_;
        sink = sink_;
        size = parse_video_format(format_).value_or(frame_size{});
    }
    std::uint64_t number = 0;
    // The first frame is due at once, not one period after the start.
    auto due = time->now();
    for (;;) {
        std::vector<listener_entry> listeners;
        double fps = 0.0;
        {
            std::unique_lock lock(mutex_);
            if (time->wait_until(stop_requested_, lock, due, [this] { return stopping_; })) return;
            // Copied so that the callbacks run without `mutex_`; a listener may therefore call
            // methods that lock it, such as `isLive` or `setFPS`.
            listeners = listeners_;
            fps = fps_;
        }
        {
            // Held until the last listener has returned, which is what a detach waits for. The
            // attached test must come after it: tested earlier, a detach could complete in between
            // and a callback would still follow.
            std::shared_lock running_frame(device->frame_gate());
            if (!device->is_attached()) return;
            // Every listener is asked, so that each knows the frame passed it by.
            bool wanted = false;
            for (const auto& entry : listeners) {
                // Listeners whose mask lacks the frame-ready bit are neither asked nor given
                // frames.
                if ((entry.mask & frame_ready_event) == 0) continue;
                try {
                    // The call stands left of the `||` so that it is made even when an earlier
                    // listener has already said yes.
                    wanted = entry.listener->frameWanted(*this) || wanted;
                } catch (...) {
                    // A listener that throws counts as wanting the frame, so its failure does not
                    // take the frame from the others.
                    wanted = true;
                    kvostd::util::log(kvostd::util::log_level::error, grabber_logger,
                                      "frame listener failed to answer");
                }
            }
            // Without a sink, or in snap mode, the listeners have been asked but no frame is drawn
            // or delivered.
            auto buffer = wanted && sink && !sink->getSnapMode() && size.width > 0
                              ? sink->free_buffer(size.width, size.height)
                              : nullptr;
            if (buffer) {
                // Wraps the buffer's memory without copying, so the source draws straight into
                // what the listeners receive.
                cv::Mat target(size.height, size.width, CV_8UC3, buffer->getPtr());
                // The frame carries its planned time, not the moment it is drawn, so the times
                // stay evenly spaced while the loop keeps up.
                device->source().render({number, due}, target);
                // Keeps the buffer from being reused during the callbacks. A listener that wants
                // the picture afterwards must add its own lock; holding the pointer alone keeps
                // the memory alive but not the content.
                buffer->lock();
                for (const auto& entry : listeners) {
                    if ((entry.mask & frame_ready_event) == 0) continue;
                    try {
                        entry.listener->frameReady(*this, buffer, static_cast<std::uint32_t>(number));
                    } catch (const std::exception& e) {
                        kvostd::util::log(kvostd::util::log_level::error, grabber_logger,
                                          std::string("frame listener failed: ") + e.what());
                    } catch (...) {
                        kvostd::util::log(kvostd::util::log_level::error, grabber_logger, "frame listener failed");
                    }
                }
                buffer->unlock();
                // Only delivered frames are counted: if the second of three is unwanted, the
                // listeners see numbers 0 and 1, without a gap.
                ++number;
            }
        }
        // Added to the last deadline, not to the current time, so drawing and callbacks do not
        // slow the rate. At 25 frames per second the step is 40 ms.
        due += std::chrono::duration_cast<kvostd::mt::time_source::duration>(std::chrono::duration<double>(1.0 / fps));
        // With the next frame due at 40 ms and the clock already at 130 ms, it runs at 130 and the
        // following one at 170.
        const auto now = time->now();
        if (due < now) due = now;  // a late frame does not cause a burst of catch-up frames
    }
}

}  // namespace kelvora::platform::camera_grabber
