/*
 * Forwards each listener's start, stop and camera query to the shared discovery worker and emits
 * what the worker reports as the camera_changed_ signal; started_ lets only the first of repeated
 * starts or stops through.
 */
#include "kvowin32/camera/camera_discovery_listener.h"

namespace kelvora::kvostd::camera {

std::unique_ptr<camera_discovery_listener> camera_discovery_listener::create() {
    return std::make_unique<kvowin32::camera::camera_discovery_listener>();
}

}  // namespace kelvora::kvostd::camera

namespace kelvora::kvowin32::camera {

camera_discovery_listener::camera_discovery_listener()
    : camera_discovery_listener(detail::win32_camera_discovery_listener::instance()) {}

camera_discovery_listener::camera_discovery_listener(detail::win32_camera_discovery_listener& worker)
    : worker_(worker) {}

void camera_discovery_listener::start() {
    if (started_.exchange(true)) return;
    worker_.callback([this](const kvostd::camera::camera_info& info) { camera_changed_.emit(info); });
    try {
        worker_.start();
    } catch (...) {
        // Cleared again so that a later start tries afresh and a stop after the failure does not
        // reach the worker.
        started_ = false;
        throw;
    }
}

void camera_discovery_listener::stop() {
    if (!started_.exchange(false)) return;
    worker_.stop();
}

std::vector<kvostd::camera::camera_info> camera_discovery_listener::cameras() {
    return worker_.cameras();
}

}  // namespace kelvora::kvowin32::camera
