/*
 * Runs one of the two head cameras on vizo_base, with the format table it shares with
 * vexa_vizo_top and with unflipped frames. Its focus goes through the motor passed in, under
 * number 0 where the top camera uses 1.
 */
#include "kvostd/camera/device/vexa_vizo_side.h"

#include "kvostd/camera/device/vexa_vizo_top.h"

#include <string>
#include <utility>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::device {

namespace {

const std::string vexa_vizo_side_logger = "camera::device::vexa_vizo_side";

}  // namespace

vexa_vizo_side::vexa_vizo_side(const camera_info& info, std::weak_ptr<property::focus_vexa_vizo_head_impl> motor)
    : vizo_base(info, vexa_vizo_head_formats()),
      focus_(std::make_shared<property::focus_vexa_vizo_head>(std::move(motor), 0)) {
    util::log(util::log_level::debug, vexa_vizo_side_logger, "vexa_vizo_side() " + std::to_string(info.index));
    set_flip(0);
}

vexa_vizo_side::~vexa_vizo_side() {
    // Ends the worker and the driver while focus_ still exists.
    shut_down();
    util::log(util::log_level::debug, vexa_vizo_side_logger, "~vexa_vizo_side() " + std::to_string(info().index));
}

camera_property vexa_vizo_side::do_focus() {
    return camera_property(focus_);
}

}  // namespace kelvora::kvostd::camera::device
