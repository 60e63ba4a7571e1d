/*
 * Keeps one process-wide capture factory under a mutex and makes captures from it, so installing
 * and making may happen on different threads.
 */
#include "platform/camera_grabber/video_capture.h"

#include <mutex>
#include <utility>

namespace kelvora::platform::camera_grabber {

namespace {

std::mutex factory_mutex;
video_capture_factory installed_factory;

}  // namespace

std::unique_ptr<cv::VideoCapture> make_video_capture() {
    video_capture_factory factory;
    {
        std::lock_guard lock(factory_mutex);
        // Copied so that the factory runs after the lock is released, however long opening takes.
        factory = installed_factory;
    }
    return factory ? factory() : nullptr;
}

video_capture_factory install_video_capture_factory(video_capture_factory factory) {
    std::lock_guard lock(factory_mutex);
    std::swap(installed_factory, factory);
    return factory;
}

}  // namespace kelvora::platform::camera_grabber
