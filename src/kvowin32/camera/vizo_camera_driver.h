#pragma once

// The camera driver over the camera library's grabber. Frames arrive as
// RGB24 in a frame-handler sink of 3 buffers in continuous mode, and the
// frame listener hands each one, without a copy, to the frame handler while
// the library's buffer stays locked.
//
// Connecting tries up to 10 times with 2 s after every failed attempt, then
// throws. Stopping streaming and closing the device retry a refusing library
// every 200 ms, 50 times at most: a library that never gives in must not
// hold the device's worker and lock for ever.
//
// Logs under "win32::driver::vizo_camera". Waits go through the installed
// time source.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kvostd/camera/driver/vizo_camera.h"
#include "platform/camera_grabber/grabber.h"

namespace kelvora::kvowin32::camera {

class vizo_camera_driver_property;

// Receives the grabber's frames and hands them to the frame handler.
//
// The handler is called on the grabber's thread under a lock of its own, so
// that replacing it from another thread waits for a call in progress: once
// `set_handler` has returned, the old handler (and whatever it captured) is
// never called again. A handler must therefore not replace the handler.
// The demand is asked under the same lock before each frame: a frame is
// wanted when a handler is set and the demand, if any, wants it.
class frame_listener : public platform::camera_grabber::grabber_listener {
public:
    void frameReady(platform::camera_grabber::grabber& caller,
                    std::shared_ptr<platform::camera_grabber::mem_buffer> buffer, std::uint32_t frame_number) override;

    bool frameWanted(platform::camera_grabber::grabber& caller) override;

    void set_handler(kvostd::camera::driver::vizo_camera::frame_handler handler);
    void set_demand(kvostd::camera::driver::vizo_camera::frame_demand demand);

    // Overwritten for every frame, on the grabber's thread.
    kvostd::camera::driver::vizo_binary_frame frame;

private:
    std::mutex handler_mutex_;
    kvostd::camera::driver::vizo_camera::frame_handler handler_;  // under handler_mutex_
    kvostd::camera::driver::vizo_camera::frame_demand demand_;    // under handler_mutex_
};

class vizo_camera_driver final : public kvostd::camera::driver::vizo_camera {
public:
    vizo_camera_driver();
    ~vizo_camera_driver() override;

    bool is_open() override;
    bool is_live() override;
    property_ptr gain() override;
    property_ptr exposure() override;
    property_ptr focus() override;
    void do_connect(const std::string& name) override;
    bool do_disconnect() override;
    void start_live() override;
    bool do_close() override;
    void set_video_format(const std::string& format) override;
    bool set_fps(std::uint64_t frames_per_second) override;
    void set_frame_handler(frame_handler&& handler) override;
    void set_frame_demand(frame_demand&& demand) override;

    // The steps of one connect attempt.
    bool connect_impl(const std::string& name);
    bool connect_by_device_path(const std::string& path);
    bool connect_by_device_name(const std::string& name);

    // The serial number in a device name: "dshowdeviceservice:" and an
    // integer, or a model ("ABC 1234567 ") and an integer, matched from the
    // first character; 0 when the name does not match or the number is
    // below 1.
    static std::int64_t parse_name_to_serial(const std::string& text);

    // The name under which the current device was opened (or was tried by path).
    const std::string& device_name() const;

private:
    struct block;
    std::unique_ptr<block> block_;
};

}  // namespace kelvora::kvowin32::camera
