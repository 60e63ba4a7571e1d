#pragma once

// This platform's camera discovery listener: a thin front of the process-wide
// discovery worker. Only one listener at a time drives the worker; the last
// one started installs its callback. Destroying a listener does not stop the
// worker; its owner calls `stop()` first.

#include <atomic>

#include "kvostd/camera/camera_discovery_listener.h"
#include "kvowin32/camera/detail/win32_camera_discovery_listener.h"

namespace kelvora::kvowin32::camera {

class camera_discovery_listener : public kvostd::camera::camera_discovery_listener {
public:
    camera_discovery_listener();
    // Over a worker of the caller's, which must outlive the listener.
    explicit camera_discovery_listener(detail::win32_camera_discovery_listener& worker);

    void start() override;
    void stop() override;
    std::vector<kvostd::camera::camera_info> cameras() override;

private:
    detail::win32_camera_discovery_listener& worker_;
    std::atomic<bool> started_{false};
};

}  // namespace kelvora::kvowin32::camera
