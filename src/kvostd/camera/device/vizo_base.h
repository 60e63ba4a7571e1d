#pragma once

// The common part of the maker's four USB camera devices: one vendor-library
// driver (none when the platform offers none, and then every driver step is
// skipped), the model's video-format table and the video settings, of which
// only the frame rate and the flip mode are used.
//
// Frames arrive on the driver's frame thread as far as the base wants them
// (`frame_wanted`): a camera nobody listens to or reads takes none. The
// handler copies them out of the driver's buffer (valid only during the
// call), keeps the copy as the base's newest, undeveloped frame and signals
// it. The first reader of the frame develops it: puts it in RGB order, flips
// it by the flip mode of its arrival, lets the model process it and has the
// lens correct it. The handler takes no device lock: a task holding the
// device lock may be stopping the driver, which waits for that thread.
//
// Destruction: a model calls `shut_down()` first, which ends the worker and
// then the driver (and with it the frame thread), while everything a task or
// a frame touches still exists.

#include <atomic>
#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "kvostd/camera/device/base.h"
#include "kvostd/camera/device/video_format.h"
#include "kvostd/camera/driver/vizo_camera.h"

namespace kelvora::kvostd::camera::device {

class vizo_base : public base {
public:
    vizo_base(const camera_info& info, const video_format_table& formats);
    ~vizo_base() override;

protected:
    bool do_supports_lens_correction() override;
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

    // What a model does to each frame after flipping, on the frame thread.
    virtual void do_process_frame(cv::Mat& frame);

    // Ends the worker, then the driver. Idempotent.
    void shut_down();
    // Sets the flip mode through the base's locked settings operation.
    void set_flip(std::int32_t flip);

private:
    void handle_frame(const driver::vizo_binary_frame& frame);
    // The frame as the model hands it to the lens: RGB, flipped, processed.
    cv::Mat develop(const cv::Mat& raw, std::int32_t flip);

    std::unique_ptr<driver::vizo_camera> driver_;
    video_settings settings_;  // under the device lock
    // The flip mode as the frame thread reads it.
    std::atomic<std::int32_t> flip_{0};
    const video_format_table formats_;
};

}  // namespace kelvora::kvostd::camera::device
