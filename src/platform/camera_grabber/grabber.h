#pragma once

// The grabber of the simulated camera library: it lists the devices of the
// device table, opens one of them, sets its video format and frame rate,
// and while live hands every frame to its listeners through a frame-handler
// sink. Members are spelt as the camera code calls them.
//
// States: no device; device open (valid and open, not live); live. Opening
// another device closes the current one first. A device that is detached
// from the table turns invalid: its frames stop and `isDevValid` and
// `isLive` answer false until another device is opened.
//
// Frames: after `startLive`, a thread of the grabber draws frame n from the
// device's frame source into a free buffer of the sink and calls every
// listener's `frameReady` with it, at the set rate on the time line of the
// time source installed when streaming started. The buffer is locked while
// the callbacks run, and a buffer that a listener keeps locked is not
// reused; when no buffer is free the frame is dropped. Frame numbers count
// the delivered frames from 0 at each start.
//
// Before each frame every frame listener is asked `frameWanted`; a frame
// that none of them wants is skipped: not drawn, not delivered, not counted.
// The vendor's library has no such question (its camera's frames cost the
// program nothing until a listener copies them), but a simulated camera
// draws every frame on this thread, and drawing frames nobody keeps would
// cost the program more than all else it does at rest.
//
// Scripts of the device decide whether an open fails or throws and how
// often `startLive`, `stopLive` and `closeDev` refuse. Every call is recorded in the
// process-wide `calls()` log with the grabber's id.
//
// One thread at a time calls a grabber (the camera driver's rule); frame
// threads run beside it. The destructor stops streaming and joins the
// frame thread before the grabber goes away.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/util/non_copyable.h"
#include "platform/camera_grabber/call_log.h"
#include "platform/camera_grabber/guid.h"
#include "platform/camera_grabber/vcd_properties.h"

namespace kelvora::platform::camera_grabber {

class attached_device;
class grabber;

// A frame type: media subtype and size; 0 x 0 accepts any size.
struct frame_type_info {
    guid subtype;
    int width = 0;
    int height = 0;
};

// The header the camera code reads width, height and bit depth from. The
// height is positive and the pixel rows start with the top row.
struct bitmap_info_header {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bit_count = 24;
    std::uint32_t compression = 0;  // uncompressed
    std::uint32_t size_image = 0;
};

std::shared_ptr<bitmap_info_header> createBitmapInfoHeader(const frame_type_info& type);

// One frame buffer of a sink: B, G, R bytes, top row first, no row padding.
class mem_buffer : kvostd::util::non_copyable {
public:
    explicit mem_buffer(const frame_type_info& type);

    // Locks nest; a locked buffer is not written.
    void lock();
    void unlock();
    bool isLocked() const;

    std::uint8_t* getPtr() { return bytes_.data(); }
    std::size_t getBufferSize() const { return bytes_.size(); }
    const frame_type_info& getFrameType() const { return type_; }

private:
    const frame_type_info type_;
    std::vector<std::uint8_t> bytes_;
    mutable std::mutex mutex_;
    int locks_ = 0;
};

// Receives the frames of a live grabber. Events not overridden are ignored.
class grabber_listener {
public:
    virtual ~grabber_listener() = default;
    virtual void frameReady(grabber& caller, std::shared_ptr<mem_buffer> buffer, std::uint32_t frame_number);
    // Asked on the frame thread before each frame; by default every frame is wanted.
    virtual bool frameWanted(grabber& caller);
};

// Listener event mask bits.
inline constexpr std::uint32_t frame_ready_event = 0x1;
inline constexpr std::uint32_t all_events = 0xFFFFFFFF;

// Where a live grabber puts its frames: `buffer_count` buffers of the
// accepted type, RGB24 only. In snap mode no frame is delivered (snapping
// single frames is not simulated).
class frame_handler_sink : kvostd::util::non_copyable {
public:
    // Throws std::invalid_argument for a subtype other than RGB24 or no buffers.
    static std::shared_ptr<frame_handler_sink> create(const frame_type_info& accepted, std::size_t buffer_count);

    void setSnapMode(bool snap);
    bool getSnapMode() const;
    std::size_t buffer_count() const { return buffer_count_; }

    frame_handler_sink(const frame_type_info& accepted, std::size_t buffer_count);

private:
    friend class grabber;
    // A free buffer of the given size, reallocating the set when the size
    // changed; null when every buffer is locked.
    std::shared_ptr<mem_buffer> free_buffer(int width, int height);

    const frame_type_info accepted_;
    const std::size_t buffer_count_;
    std::atomic<bool> snap_{false};
    std::mutex mutex_;
    std::vector<std::shared_ptr<mem_buffer>> buffers_;
};

// One entry of the device list.
class video_capture_device_item {
public:
    explicit video_capture_device_item(std::shared_ptr<attached_device> device);

    std::wstring getUniqueName() const;
    std::wstring getFriendlyName() const;
    // The device's own serial number; false (and 0) when it reports none.
    bool getSerialNumber(std::int64_t& serial) const;

    const std::shared_ptr<attached_device>& device() const { return device_; }

private:
    std::shared_ptr<attached_device> device_;
};

class grabber : kvostd::util::non_copyable {
public:
    grabber();
    ~grabber();

    std::vector<video_capture_device_item> getAvailableVideoCaptureDevices() const;

    // Both close the open device first; may throw as scripted.
    bool openDev(const video_capture_device_item& item);
    // "@device:pnp:" followed by a device path of the table.
    bool openDevByDisplayName(const std::string& display_name);

    bool isDevValid() const;
    bool isDevOpen() const;
    bool isLive() const;

    // True when streaming runs afterwards; needs a valid open device.
    bool startLive(bool show_video_window = true);
    // True when streaming was stopped by this call; no frame callback runs
    // after it returns true. False when not live or refused.
    bool stopLive();
    // Stops streaming and closes; true when closed by this call.
    bool closeDev();

    // A format of the open device; any other text (or no device, or a live
    // one) keeps the previous format and answers false.
    bool setVideoFormat(const std::string& format);
    // True for a positive rate, which applies from the next frame on.
    bool setFPS(double frames_per_second);
    bool setSinkType(std::shared_ptr<frame_handler_sink> sink);
    // The listener stays the caller's and must outlive the grabber's streaming.
    bool addListener(grabber_listener* listener, std::uint32_t event_mask);

    // The property items of the open device; null without one.
    std::shared_ptr<vcd_property_items> getAvailableVCDProperties() const;

    std::uint64_t id() const { return id_; }
    static call_log& calls();

private:
    struct listener_entry {
        grabber_listener* listener;
        std::uint32_t mask;
    };

    bool open(const std::shared_ptr<attached_device>& device);
    bool stop_stream();  // joins the frame thread; the caller decided to stop
    void run_frames();
    void record(std::string call, std::string arguments, std::string result) const;

    const std::uint64_t id_;

    mutable std::mutex mutex_;
    std::condition_variable stop_requested_;
    bool stopping_ = false;
    std::shared_ptr<attached_device> device_;
    bool open_ = false;
    bool live_ = false;
    std::string format_;
    double fps_ = 15.0;
    std::shared_ptr<frame_handler_sink> sink_;
    std::vector<listener_entry> listeners_;
    std::thread frames_;
};

}  // namespace kelvora::platform::camera_grabber
