/*
 * Defines the format table that both head cameras pass to vizo_base, and the one of them that
 * turns its frames by half a circle and focuses through motor number 1.
 */
#include "kvostd/camera/device/vexa_vizo_top.h"

#include <string>
#include <utility>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::device {

namespace {

const std::string vexa_vizo_top_logger = "camera::device::vexa_vizo_top";

}  // namespace

// Row 2 is the only default, so a new head camera starts at 1296 x 972.
const video_format_table& vexa_vizo_head_formats() {
    static const video_format_table table{
        {"2592x1944 2fps", "RGB24 (2592x1944)", 2, false},
        {"2048x1536 3fps", "RGB24 (2048x1536)", 3, false},
        {"1296x972 10fps", "RGB24 (1296x972) [Binning 2x]", 10, true},
        {"648x484 25fps", "RGB24 (648x484) [Binning 4x]", 25, false},
    };
    return table;
}

vexa_vizo_top::vexa_vizo_top(const camera_info& info, std::weak_ptr<property::focus_vexa_vizo_head_impl> motor)
    : vizo_base(info, vexa_vizo_head_formats()),
      focus_(std::make_shared<property::focus_vexa_vizo_head>(std::move(motor), 1)) {
    util::log(util::log_level::debug, vexa_vizo_top_logger, "vexa_vizo_top() " + std::to_string(info.index));
    // Mode 3 flips both ways: the pixel at column 0, row 0 of a 1296 x 972 image moves to column
    // 1295, row 971.
    set_flip(3);
}

vexa_vizo_top::~vexa_vizo_top() {
    shut_down();
    util::log(util::log_level::debug, vexa_vizo_top_logger, "~vexa_vizo_top() " + std::to_string(info().index));
}

camera_property vexa_vizo_top::do_focus() {
    return camera_property(focus_);
}

}  // namespace kelvora::kvostd::camera::device
