#pragma once

// The construction seam of OpenCV's video capture.
//
// The generic camera device creates its capture through
// `make_video_capture()`: the capture of the installed factory, or none
// while no factory is installed (the device then opens no camera). The
// program installs `make_device_video_capture` (the computer's video
// devices) at start-up; tests install others, such as
// `make_simulated_video_capture` (simulated_video_capture.h).
//
// Only the factories construct a capture, each in a source of its own: a
// program that installs none never loads the capture library, which brings
// over two hundred video, image and codec libraries along, at every start.

#include <functional>
#include <memory>

#include <opencv2/videoio.hpp>

namespace kelvora::platform::camera_grabber {

using video_capture_factory = std::function<std::unique_ptr<cv::VideoCapture>()>;

// Null while no factory is installed.
std::unique_ptr<cv::VideoCapture> make_video_capture();

// A plain cv::VideoCapture over the computer's video devices.
std::unique_ptr<cv::VideoCapture> make_device_video_capture();

// Installs the factory of every later `make_video_capture` (an empty one
// removes it) and returns the one it replaces.
video_capture_factory install_video_capture_factory(video_capture_factory factory);

}  // namespace kelvora::platform::camera_grabber
