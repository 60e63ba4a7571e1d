#pragma once

// The handle through which the camera core, workflows, views and the video
// stream use a camera device. Copies share the device, which lives as long as
// its module or any handle holds it. An empty handle is allowed everywhere:
// it answers "No Implementation", `unknown`, false, empty lists, an empty
// frame and a signal set nobody emits, and otherwise does nothing.
//
// The handle adds no lock; each operation is as thread-safe as the device's.
// `is_ready` and `is_live` ask two locked queries one after the other, so
// their answer is a snapshot. `fps` and `video_format` reach the device
// directly; `video_format` leaves the device's stored format index alone, so
// the next `open` or `init` returns to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "kvostd/camera/camera_device_category.h"
#include "kvostd/camera/camera_lens.h"
#include "kvostd/camera/camera_property.h"
#include "kvostd/camera/device/device_signals.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::camera {

namespace device {
class base;
}

class camera_device {
public:
    camera_device() = default;
    explicit camera_device(std::shared_ptr<device::base> device);

    explicit operator bool() const { return static_cast<bool>(device_); }

    void add_lens(camera_lens lens) const;
    camera_device_category category() const;
    tolvo::sigslot_connection connect_lens_changed(std::function<void()> function) const;
    // The first lens in list order that matches; nothing when none does.
    void select_lens(const std::string& name) const;
    void select_lens(const lens_uid& uid) const;
    void select_lens(const camera_lens& lens) const;
    camera_lens current_lens() const;
    camera_property exposure() const;
    camera_property focus() const;
    void fps(std::int32_t fps) const;
    cv::Mat last_frame() const;
    camera_property gain() const;
    bool supports_lens_correction() const;
    bool is_ready() const;
    bool is_live() const;
    std::vector<camera_lens> lenses() const;
    std::string name() const;
    void open() const;
    void remove_lens(const camera_lens& lens) const;
    // Nothing unless index is below the number of the device's video formats.
    void video_format(unsigned index) const;
    const device::device_signals& signals() const;

    // The device itself, null when empty.
    const std::shared_ptr<device::base>& get() const { return device_; }

private:
    std::shared_ptr<device::base> device_;
};

}  // namespace kelvora::kvostd::camera
