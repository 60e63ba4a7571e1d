// ozu: own translation unit (constructs OpenCV's capture: in a batch it would make every program
// that links the library load the capture library and its dependencies at start)
#include "platform/camera_grabber/video_capture.h"

namespace kelvora::platform::camera_grabber {

std::unique_ptr<cv::VideoCapture> make_device_video_capture() {
    return std::make_unique<cv::VideoCapture>();
}

}  // namespace kelvora::platform::camera_grabber
