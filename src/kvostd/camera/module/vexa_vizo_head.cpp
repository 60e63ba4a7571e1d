#include "kvostd/camera/module/vexa_vizo_head.h"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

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
    : focus_(std::make_shared<property::focus_vexa_vizo_head_impl>()),
      top_(device::base::make<device::vexa_vizo_top>(top, focus_)),
      side_(device::base::make<device::vexa_vizo_side>(side, focus_)),
      focus_worker_("vexa_vizo_head_focus_ato", [](std::exception_ptr failure) {
          util::log(util::log_level::error, vexa_vizo_head_module_logger,
                    "Exception: " + util::exception_report(failure));
      }) {
    util::log_debug(vexa_vizo_head_module_logger, "vexa_vizo_head()");
    if (top_->is_open() && side_->is_open()) open_focus_later(top_->name());
}

vexa_vizo_head::~vexa_vizo_head() {
    util::log_debug(vexa_vizo_head_module_logger, "~vexa_vizo_head()");
    // An attempt under way ends at its next listing; the worker is joined first.
    focus_stop_ = true;
    focus_worker_.clear_queue(false);
}

void vexa_vizo_head::open_focus_later(const std::string& camera_name) {
    focus_stop_ = false;
    focus_worker_.post([this, camera_name] { reinit_focus(camera_name); });
}

bool vexa_vizo_head::reinit_focus(const std::string& camera_name) {
    // The focus module's serial is what the top and side serial texts share.
    const std::string name = camera_name.empty() ? camera_name : camera_name.substr(0, camera_name.size() - 1);
    for (int attempt = 0; attempt < focus_attempts && !focus_->is_connected() && !focus_stop_; ++attempt) {
        try {
            focus_->init(name, [this] { return focus_stop_.load(); });
        } catch (...) {
            if (attempt == 0 && !focus_stop_)
                util::log(util::log_level::error, vexa_vizo_head_module_logger,
                          "ERROR vexa_vizo_head do_connect failed to reinit focus " + camera_name +
                              ", going on without focus: " + util::exception_report(std::current_exception()));
            // A module that opened but could not be set up would count as
            // connected; close it so that the next attempt starts afresh.
            close_focus();
        }
        mt::sleep_for(focus_retry_pause);
    }
    return focus_->is_connected();
}

void vexa_vizo_head::close_focus_now() {
    focus_stop_ = true;
    focus_worker_.clear_queue(false);
    // Behind an attempt under way, which ends at its next listing.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    focus_worker_.post([this, closed] {
        close_focus();
        closed->set_value();
    });
    done.wait();
}

void vexa_vizo_head::close_focus() {
    try {
        focus_->disconnect();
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
    // The cameras serve with or without focus; the motor is looked for
    // meanwhile, on the focus worker.
    open_focus_later(group.cameras[0].name);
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
    if (top_->is_connected() && side_->is_connected() && !focus_->is_connected()) open_focus_later(top_->name());
}

void vexa_vizo_head::do_disconnect(const camera_info& info) {
    top_->prepare_disconnect();
    side_->prepare_disconnect();
    close_focus_now();
    if (info.device_path == top_->info().device_path)
        top_->disconnect();
    else if (info.device_path == side_->info().device_path)
        side_->disconnect();
}

}  // namespace kelvora::kvostd::camera::module
