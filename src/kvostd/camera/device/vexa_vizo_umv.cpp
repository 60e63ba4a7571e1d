/*
 * Runs a camera on vizo_base that turns its frames upside down and narrows those of its larger
 * format. When a frame is developed, vizo_base flips it first and then calls do_process_frame
 * here.
 */
#include "kvostd/camera/device/vexa_vizo_umv.h"

#include <string>

#include <opencv2/core.hpp>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::device {

namespace {

const std::string vexa_vizo_umv_logger = "camera::device::vexa_vizo_umv";

const video_format_table& umv_formats() {
    // Row 0's label names 648 columns; the camera delivers 640.
    static const video_format_table table{
        {"648x480 25fps", "RGB24 (640x480)", 25, false},
        {"1920x1200 25fps", "RGB24 (1920x1200)", 25, true},
    };
    return table;
}

}  // namespace

vexa_vizo_umv::vexa_vizo_umv(const camera_info& info) : vizo_base(info, umv_formats()) {
    util::log(util::log_level::debug, vexa_vizo_umv_logger, "vexa_vizo_umv() " + std::to_string(info.index));
    set_flip(1);
}

vexa_vizo_umv::~vexa_vizo_umv() {
    shut_down();
    util::log(util::log_level::debug, vexa_vizo_umv_logger, "~vexa_vizo_umv() " + std::to_string(info().index));
}

bool vexa_vizo_umv::do_supports_lens_correction() {
    return true;
}

void vexa_vizo_umv::do_process_frame(cv::Mat& frame) {
    // Dropping 160 columns on each side leaves 1600 of 1920; a 640 x 480 frame passes unchanged.
    // The clone frees the result from the full-width buffer.
    if (frame.cols == 1920 && frame.rows == 1200) frame = frame(cv::Rect(160, 0, 1600, 1200)).clone();
}

}  // namespace kelvora::kvostd::camera::device
