#include "kvostd/camera/device/vizo_base.h"

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::device {

namespace {

const std::string vizo_base_logger = "camera::device::vizo_base";
// The open failure has a channel of its own.
const std::string open_logger = "camera::vizo_base";

std::size_t default_index(const video_format_table& formats) {
    std::size_t index = 0;
    for (std::size_t i = 0; i < formats.size(); ++i)
        if (formats[i].is_default) index = i;
    return index;
}

}  // namespace

vizo_base::vizo_base(const camera_info& info, const video_format_table& formats)
    : base(info), driver_(driver::vizo_camera::create()), settings_{5, 1024, 768}, formats_(formats) {
    util::log_debug(vizo_base_logger, "vizo_base() " + std::to_string(info.index));
    std::vector<std::string> labels;
    for (const auto& format : formats_) labels.push_back(format.label);
    set_video_formats(std::move(labels));
    const std::size_t index = default_index(formats_);
    set_video_format_index(index);
    if (driver_ && index < formats_.size()) driver_->set_video_format(formats_[index].format);
}

vizo_base::~vizo_base() {
    shut_down();
    util::log_debug(vizo_base_logger, "~vizo_base() " + std::to_string(info().index));
}

void vizo_base::shut_down() {
    stop_worker();
    // Disconnecting joins the frame thread, so no frame arrives afterwards.
    driver_.reset();
}

void vizo_base::set_flip(std::int32_t flip) {
    video_settings settings;
    {
        std::lock_guard lock(mutex_);
        settings = do_video_settings();
    }
    settings.flip = flip;
    set_video_settings(settings);
}

bool vizo_base::do_supports_lens_correction() {
    return false;
}

bool vizo_base::do_is_open() {
    // One snapshot: the state and the index are read together.
    const camera_info current = info();
    return current.state != event_reason::unknown && current.index != -1 && driver_ && driver_->is_open();
}

void vizo_base::do_init(const camera_info& info) {
    if (info.category != category() || !driver_ || do_is_open()) return;
    set_camera_info(info);
    driver_->do_connect(info.device_path);
    driver_->set_frame_handler([this](const driver::vizo_binary_frame& frame) { handle_frame(frame); });
    driver_->set_frame_demand([this] { return frame_wanted(); });
}

bool vizo_base::do_is_live() {
    return driver_ && driver_->is_live();
}

bool vizo_base::do_is_connected() {
    return info().state == event_reason::connected;
}

void vizo_base::do_set_video_settings(const video_settings& settings) {
    settings_ = settings;
    flip_.store(settings.flip);
}

const video_settings& vizo_base::do_video_settings() {
    return settings_;
}

void vizo_base::do_video_format(unsigned index) {
    if (driver_) driver_->do_close();
    const auto& row = formats_.at(index);
    if (driver_) {
        driver_->set_video_format(row.format);
        driver_->set_fps(static_cast<std::uint64_t>(row.fps));
        driver_->start_live();
    }
    settings_.fps = static_cast<std::int32_t>(row.fps);
}

std::int32_t vizo_base::do_fps() {
    return settings_.fps;
}

void vizo_base::do_fps(std::int32_t fps) {
    // Only ever lowers: a higher rate comes with a video format. A rate below
    // one would reach the driver as a huge unsigned number.
    if (fps < 1 || fps >= do_fps()) return;
    if (driver_) driver_->set_fps(static_cast<std::uint64_t>(fps));
    settings_.fps = fps;
}

camera_property vizo_base::do_focus() {
    return driver_ ? camera_property(driver_->focus()) : camera_property();
}

camera_property vizo_base::do_exposure() {
    return driver_ ? camera_property(driver_->exposure()) : camera_property();
}

camera_property vizo_base::do_gain() {
    return driver_ ? camera_property(driver_->gain()) : camera_property();
}

void vizo_base::do_start_live() {
    if (!driver_) return;
    if (!driver_->is_open()) do_connect();
    driver_->start_live();
    if (!driver_->is_live())
        util::log_debug(open_logger, "ERROR failed to open camera vizo_base id " + std::to_string(info().index));
}

void vizo_base::do_stop_live() {
    if (driver_) driver_->do_close();
    frames_ended();
}

void vizo_base::do_grab_frame() {}

void vizo_base::do_prepare_connection() {}

void vizo_base::do_connect() {
    if (!driver_) return;
    driver_->do_connect(info().device_path);
    open();
}

void vizo_base::do_prepare_disconnect() {}

void vizo_base::do_close() {
    do_stop_live();
}

void vizo_base::do_process_frame(cv::Mat&) {}

void vizo_base::handle_frame(const driver::vizo_binary_frame& frame) {
    // A frame whose size does not match its buffer would be read past its end.
    const std::int64_t needed = std::int64_t{frame.width} * frame.height * 3;
    if (!frame.data || frame.width <= 0 || frame.height <= 0 || frame.size < needed) return;
    const cv::Mat wrapped(frame.height, frame.width, CV_8UC3, const_cast<std::uint8_t*>(frame.data));
    // The driver's buffer is valid only during this call, so the frame is
    // copied as it came; it is converted when somebody reads it, which most
    // frames of a camera nobody watches never are.
    set_undeveloped_frame([this, raw = wrapped.clone(), flip = flip_.load()] { return develop(raw, flip); });
    signals().new_frame->emit();
}

cv::Mat vizo_base::develop(const cv::Mat& raw, std::int32_t flip) {
    // Converting copies: the raw frame stays as it came.
    cv::Mat image;
    cv::cvtColor(raw, image, cv::COLOR_BGR2RGB);
    switch (flip) {
    case 1: cv::flip(image, image, 0); break;
    case 2: cv::flip(image, image, 1); break;
    case 3: cv::flip(image, image, -1); break;
    default: break;
    }
    do_process_frame(image);
    return image;
}

}  // namespace kelvora::kvostd::camera::device
