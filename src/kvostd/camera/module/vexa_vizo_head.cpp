#include "kvostd/camera/module/vexa_vizo_head.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include <boost/throw_exception.hpp>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::module {

namespace {

const std::string vexa_vizo_head_module_logger = "camera::module::vexa_vizo_head";

constexpr int focus_attempts = 3;
constexpr std::chrono::milliseconds focus_retry_pause{100};

}  // namespace

vexa_vizo_head::vexa_vizo_head(const camera_info& top, const camera_info& side)
    : top_(std::make_shared<device::vexa_vizo_top>(top, &focus_)),
      side_(std::make_shared<device::vexa_vizo_side>(side, &focus_)) {
    util::log_debug(vexa_vizo_head_module_logger, "vexa_vizo_head()");
    if (top_->is_open() && side_->is_open()) reinit_focus(top_->name());
}

vexa_vizo_head::~vexa_vizo_head() {
    util::log_debug(vexa_vizo_head_module_logger, "~vexa_vizo_head()");
}

bool vexa_vizo_head::reinit_focus(const std::string& camera_name) {
    // The focus module's serial is what the top and side serial texts share.
    const std::string name = camera_name.empty() ? camera_name : camera_name.substr(0, camera_name.size() - 1);
    for (int attempt = 0; attempt < focus_attempts && !focus_.is_connected(); ++attempt) {
        try {
            focus_.init(name);
        } catch (...) {
            // A module that opened but could not be set up would count as
            // connected; close it so that the next attempt starts afresh.
            close_focus();
        }
        mt::sleep_for(focus_retry_pause);
    }
    return focus_.is_connected();
}

void vexa_vizo_head::close_focus() {
    try {
        focus_.disconnect();
    } catch (...) {
        // The motor is dropped even when closing fails; the cameras must
        // still be served.
        util::log(util::log_level::error, vexa_vizo_head_module_logger,
                  "close_focus() failed: " + util::exception_report(std::current_exception()));
    }
}

bool vexa_vizo_head::do_is_open() const {
    return top_->is_open() && side_->is_open();
}

void vexa_vizo_head::do_assign(const camera_module_group& group) {
    if (group.cameras.size() < 2) KVO_THROW(std::invalid_argument("do_assign() camera group too small"));
    if (!reinit_focus(group.cameras[0].name)) return;
    top_->init(group.cameras[0]);
    side_->init(group.cameras[1]);
}

void vexa_vizo_head::do_release() {
    top_->shutdown();
    side_->shutdown();
}

void vexa_vizo_head::do_frame_tick(unsigned rate) {
    top_->frame_tick(rate);
    side_->frame_tick(rate);
}

const std::string& vexa_vizo_head::do_name() const {
    static const std::string name = "vexa vizo head";
    return name;
}

camera_module_category vexa_vizo_head::do_category() const {
    return camera_module_category::vexa_vizo_head;
}

camera_device vexa_vizo_head::do_camera(camera_device_category category) const {
    if (category == top_->category()) return camera_device(top_);
    if (category == side_->category()) return camera_device(side_);
    // Asking for a role is a question, not a fault: nothing is logged.
    BOOST_THROW_EXCEPTION(std::runtime_error("ERROR vexa_vizo_head camera_device_category not supported " +
                                             std::to_string(static_cast<int>(category))));
}

camera_device vexa_vizo_head::do_main_camera() const {
    return camera_device(top_);
}

std::vector<camera_info> vexa_vizo_head::do_cameras() const {
    return {top_->info(), side_->info()};
}

void vexa_vizo_head::do_connect(const camera_info& info) {
    top_->prepare_connection();
    side_->prepare_connection();
    if (info.device_path == top_->info().device_path) {
        top_->set_camera_index(info.index);
        top_->connect();
    } else if (info.device_path == side_->info().device_path) {
        side_->set_camera_index(info.index);
        side_->connect();
    }
    if (top_->is_connected() && side_->is_connected() && !reinit_focus(top_->name()))
        KVO_THROW(std::runtime_error("ERROR vexa_vizo_head do_connect failed to reinit focus " + top_->name()));
}

void vexa_vizo_head::do_disconnect(const camera_info& info) {
    top_->prepare_disconnect();
    side_->prepare_disconnect();
    close_focus();
    if (info.device_path == top_->info().device_path)
        top_->disconnect();
    else if (info.device_path == side_->info().device_path)
        side_->disconnect();
}

}  // namespace kelvora::kvostd::camera::module
