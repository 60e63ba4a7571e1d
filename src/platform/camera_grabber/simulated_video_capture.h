#pragma once

// OpenCV's video capture over the simulated devices, for the generic camera
// device through the capture seam (video_capture.h).
//
// The simulated capture opens the device at an index of the device table
// (its enumeration order) and reads that device's frames, 8-bit BGR at the
// set width and height, frame n being the n-th read since opening. It keeps
// the capture properties the generic device uses, each within a range; a
// value outside it, or an unknown property, is refused (set answers false
// and get of an unknown property answers 0, as OpenCV does):
//
// | id | property      | range      | after open                      |
// |----|---------------|------------|---------------------------------|
// | 3  | frame width   | 1 .. 4096  | the device's first format, else 640 |
// | 4  | frame height  | 1 .. 4096  | the device's first format, else 480 |
// | 5  | frame rate    | 1 .. 120   | 30                              |
// | 14 | gain          | 0 .. 63    | 1                               |
// | 15 | exposure      | -13 .. -2  | -5                              |
// | 28 | focus         | 0 .. 1000  | 5                               |
// | 39 | autofocus     | 0 .. 1     | 0                               |
//
// A detached device fails every read. The capture is thread-safe: the
// device reads frames while its properties are ramped on another thread.

#include <map>
#include <memory>
#include <mutex>

#include <opencv2/videoio.hpp>

#include "platform/camera_grabber/video_capture.h"

namespace kelvora::platform::camera_grabber {

class attached_device;

class simulated_video_capture : public cv::VideoCapture {
public:
    simulated_video_capture() = default;
    ~simulated_video_capture() override;

    bool open(int index, int api_preference = cv::CAP_ANY) override;
    bool open(int index, int api_preference, const std::vector<int>& params) override;
    // Files and streams are not simulated: false.
    bool open(const cv::String& filename, int api_preference = cv::CAP_ANY) override;
    bool open(const cv::String& filename, int api_preference, const std::vector<int>& params) override;
    bool isOpened() const override;
    void release() override;

    bool grab() override;
    bool retrieve(cv::OutputArray image, int flag = 0) override;
    bool read(cv::OutputArray image) override;

    bool set(int property, double value) override;
    double get(int property) const override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<attached_device> device_;
    std::map<int, double> properties_;
    std::uint64_t frames_read_ = 0;
    bool grabbed_ = false;
};

// A factory for `install_video_capture_factory`.
std::unique_ptr<cv::VideoCapture> make_simulated_video_capture();

}  // namespace kelvora::platform::camera_grabber
