/*
 * Drives a camera through an OpenCV capture: opens it by index, passes size and rate to it, and
 * turns each grabbed BGR frame into the RGB image handed to the base. The do_ methods share
 * capture_ and settings_, and do_is_live tells them whether there is an open capture to work on.
 * Settings given before opening are kept, and do_start_live applies them.
 */
#include "kvostd/camera/device/generic.h"

#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/util/log.h"
#include "platform/camera_grabber/video_capture.h"

namespace kelvora::kvostd::camera::device {

namespace {

const std::string generic_logger = "camera::device::generic";

// OpenCV's capture property numbers.
constexpr int frame_width = 3;
constexpr int frame_height = 4;
constexpr int frame_rate = 5;

}  // namespace

// Flip and region start at zero, so frames pass whole and unturned. The three properties are built
// from capture_, which the class therefore declares before them.
generic::generic(const camera_info& info)
    : base(info),
      capture_(platform::camera_grabber::make_video_capture()),
      settings_{5, 1024, 768},
      exposure_(std::make_shared<property::opencv>(property::opencv::capture_record{15, 15, -13, -2, -5, 1}, capture_)),
      gain_(std::make_shared<property::opencv>(property::opencv::capture_record{14, 14, 0, 63, 1, 14}, capture_)),
      focus_(std::make_shared<property::opencv>(property::opencv::capture_record{28, 39, 0, 1000, 5, 300}, capture_)) {
    util::log_debug(generic_logger, "generic() " + std::to_string(info.index));
}

generic::~generic() {
    // The base's destructor would be too late for this: the members would be gone and virtual
    // calls would no longer reach this class.
    stop_worker();
    util::log_debug(generic_logger, "~generic() " + std::to_string(info().index));
    focus_.reset();
    gain_.reset();
    exposure_.reset();
    capture_.reset();
}

bool generic::do_uses_frame_tick(unsigned) {
    return true;
}

bool generic::do_is_open() {
    // One snapshot: the state and the index are read together.
    const camera_info current = info();
    // Open means only that a device is known here, not that it streams: a disconnected camera with
    // index 0 counts as open, while do_is_live asks the capture itself.
    return current.state != event_reason::unknown && current.index != -1;
}

void generic::do_init(const camera_info& info) {
    util::log_debug(generic_logger, "do_init() " + std::to_string(this->info().index));
    if (info.category == category() && !do_is_open()) set_camera_info(info);
}

bool generic::do_is_live() {
    return capture_ && capture_->isOpened();
}

bool generic::do_is_connected() {
    return info().state == event_reason::connected;
}

// Needs a capture, so both callers test do_is_live first.
void generic::apply_size_and_rate() {
    capture_->set(frame_width, settings_.width);
    capture_->set(frame_height, settings_.height);
    capture_->set(frame_rate, settings_.fps);
}

void generic::do_set_video_settings(const video_settings& settings) {
    settings_ = settings;
    if (do_is_live()) apply_size_and_rate();
}

const video_settings& generic::do_video_settings() {
    if (do_is_live()) {
        // The capture may have settled on other values than those requested, so its own replace
        // them; the casts drop fractions, 29.97 becoming 29.
        settings_.fps = static_cast<std::int32_t>(capture_->get(frame_rate));
        settings_.width = static_cast<std::int32_t>(capture_->get(frame_width));
        settings_.height = static_cast<std::int32_t>(capture_->get(frame_height));
    }
    return settings_;
}

void generic::do_video_format(unsigned) {}

std::int32_t generic::do_fps() {
    return settings_.fps;
}

void generic::do_fps(std::int32_t) {}

camera_property generic::do_focus() {
    return camera_property(focus_);
}

camera_property generic::do_exposure() {
    return camera_property(exposure_);
}

camera_property generic::do_gain() {
    return camera_property(gain_);
}

void generic::do_start_live() {
    if (capture_) capture_->open(info().index, cv::CAP_ANY);
    // Size and rate go in after opening, since a closed capture takes none. A null capture ends in
    // the logged branch too.
    if (do_is_live())
        apply_size_and_rate();
    else
        util::log_debug(generic_logger, "ERROR failed to open camera generic id " + std::to_string(info().index));
}

void generic::do_stop_live() {
    if (do_is_live()) capture_->release();
}

void generic::do_grab_frame() {
    if (!do_is_live()) return;
    cv::Mat frame;
    capture_->read(frame);
    // A failed read leaves the matrix empty, and cvtColor would throw on it.
    if (frame.empty()) return;
    // The capture's flip codes: 1 around the vertical axis, 0 the horizontal.
    switch (settings_.flip) {
    case 1: cv::flip(frame, frame, 1); break;
    case 2: cv::flip(frame, frame, 0); break;
    case 3: cv::flip(frame, frame, -1); break;
    default: break;
    }
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
    const cv::Rect region(settings_.roi_x, settings_.roi_y, settings_.roi_width, settings_.roi_height);
    // A region that reaches outside the frame counts as none: cutting it
    // would throw on the capture thread.
    const bool cut = region.x > 0 && region.y > 0 && region.width > 0 && region.height > 0 &&
                     region.width < rgb.cols && region.height < rgb.rows && region.x + region.width <= rgb.cols &&
                     region.y + region.height <= rgb.rows;
    // On a 1024 x 768 frame, a region at 100, 50 of 800 x 600 is cut; the same region at 300, 50
    // would reach column 1100, so the whole frame goes out. The clone gives the cut its own memory
    // instead of a view into the full image.
    if (cut)
        set_frame(rgb(region).clone());
    else
        publish_frame(std::move(rgb));
}

void generic::do_prepare_connection() {}

void generic::do_connect() {
    stop_live();
    open();
}

void generic::do_prepare_disconnect() {}

void generic::do_close() {
    if (do_is_live() || do_is_connected()) stop_live();
}

}  // namespace kelvora::kvostd::camera::device
