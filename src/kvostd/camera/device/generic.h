#pragma once

// Any camera that is not one of the maker's: an OpenCV video capture opened
// by the camera's index, with exposure, gain and focus as capture
// properties. It uses all of its video settings: size and frame rate go to
// the capture, and grabs are flipped and cut to the region.
//
// Frames come only from the base's frame tick, which opens the camera while
// someone listens and grabs at the device's frame rate.
//
// The capture comes from the capture seam (platform/camera_grabber/
// video_capture.h); in a program that installed no capture there is none,
// and the camera opens as a capture would that finds no device.
//
// Destruction ends the worker first, then drops the properties (which ramp
// the capture on their own workers), then the capture; a property somebody
// still holds finds the capture gone.

#include <memory>

#include <opencv2/videoio.hpp>

#include "kvostd/camera/device/base.h"
#include "kvostd/camera/property/opencv.h"

namespace kelvora::kvostd::camera::device {

class generic : public base {
public:
    explicit generic(const camera_info& info);
    ~generic() override;

protected:
    bool do_uses_frame_tick(unsigned rate) override;
    bool do_is_open() override;
    void do_init(const camera_info& info) override;
    bool do_is_live() override;
    bool do_is_connected() override;
    void do_set_video_settings(const video_settings& settings) override;
    const video_settings& do_video_settings() override;
    void do_video_format(unsigned index) override;
    std::int32_t do_fps() override;
    void do_fps(std::int32_t fps) override;
    camera_property do_focus() override;
    camera_property do_exposure() override;
    camera_property do_gain() override;
    void do_start_live() override;
    void do_stop_live() override;
    void do_grab_frame() override;
    void do_prepare_connection() override;
    void do_connect() override;
    void do_prepare_disconnect() override;
    void do_close() override;

private:
    void apply_size_and_rate();

    // Shared only with the properties, which hold it weakly; null without an
    // installed capture.
    std::shared_ptr<cv::VideoCapture> capture_;
    video_settings settings_;  // under the device lock
    std::shared_ptr<property::opencv> exposure_;
    std::shared_ptr<property::opencv> gain_;
    std::shared_ptr<property::opencv> focus_;
};

}  // namespace kelvora::kvostd::camera::device
