#pragma once

// The driver of one of the maker's USB cameras: it opens the camera by its
// device path (or, for names starting with "dshowdeviceservice:", by the
// serial number in the name), streams its frames as 24-bit RGB to one frame
// handler, and offers gain, exposure and focus as camera properties.
//
// Each camera device creates its own driver through `create()` and owns it.
// The driver takes no lock: one thread at a time calls it (the device does so
// under its own lock). The frame handler runs on the camera library's frame
// thread; it is replaced only while the camera is not live.
//
// The frame demand, when set, is asked on the frame thread before each
// frame; a frame it does not want is not handed to the handler, and the
// camera library is spared taking it where it can be. It is replaced, as
// the handler, only while the camera is not live.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kvostd/camera/driver/vizo_binary_frame.h"
#include "kvostd/camera/property/property_base.h"
#include "kvostd/util/platform_factory_base.h"

namespace kelvora::kvostd::camera::driver {

class vizo_camera : public util::platform_factory_base<vizo_camera> {
public:
    using frame_handler = std::function<void(const vizo_binary_frame&)>;
    using frame_demand = std::function<bool()>;
    using property_ptr = std::shared_ptr<property::property_base>;

    // A new driver of this platform, with no device open; the caller owns it.
    // Defined by the platform's unit; every call makes its own driver.
    static std::unique_ptr<vizo_camera> create();

    virtual ~vizo_camera() = default;

    virtual bool is_open() = 0;
    virtual bool is_live() = 0;
    // The same objects for the driver's whole life.
    virtual property_ptr gain() = 0;
    virtual property_ptr exposure() = 0;
    virtual property_ptr focus() = 0;
    // Opens the camera, retrying; throws std::runtime_error when it cannot.
    virtual void do_connect(const std::string& name) = 0;
    // True when this call closed the device.
    virtual bool do_disconnect() = 0;
    virtual void start_live() = 0;
    // True when this call stopped streaming; the device stays open.
    virtual bool do_close() = 0;
    virtual void set_video_format(const std::string& format) = 0;
    virtual bool set_fps(std::uint64_t frames_per_second) = 0;
    virtual void set_frame_handler(frame_handler&& handler) = 0;
    virtual void set_frame_demand(frame_demand&& demand) = 0;
};

}  // namespace kelvora::kvostd::camera::driver
