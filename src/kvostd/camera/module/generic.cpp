/*
 * Runs one camera as a module around a single device::generic, which the constructor makes and the
 * base class holds. Each operation first takes its own shared pointer to that device, so a release
 * on another thread cannot destroy it in mid-call. Once released, the module ignores ticks and
 * connection events and answers with empty handles.
 */
#include "kvostd/camera/module/generic.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/throw_exception.hpp>

#include "kvostd/camera/device/generic.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::module {

namespace {

const std::string generic_module_logger = "camera::module::generic";

}  // namespace

generic::generic(const camera_info& info) {
    set_device(device::base::make<device::generic>(info));
    util::log(util::log_level::debug, generic_module_logger, "generic()");
}

generic::~generic() {
    util::log(util::log_level::debug, generic_module_logger, "~generic()");
}

void generic::do_frame_tick(unsigned rate) {
    if (const auto current = device()) current->frame_tick(rate);
}

const std::string& generic::do_name() const {
    static const std::string name = "Generic camera module";
    return name;
}

camera_module_category generic::do_category() const {
    return camera_module_category::generic;
}

camera_device generic::do_camera(camera_device_category category) const {
    const auto current = device();
    // This comes before the category test, so after release even an unsupported category gives an
    // empty handle instead of an exception.
    if (!current) return {};
    if (category != current->category())
        BOOST_THROW_EXCEPTION(std::runtime_error("camera_device_category not supported"));
    return camera_device(current);
}

void generic::do_connect(const camera_info& info) {
    const auto current = device();
    if (!current) return;
    current->prepare_connection();
    // The device's stored path decides, not the index: an event with the same path but another
    // index still connects.
    if (is_path_of(*current, info)) current->connect();
}

void generic::do_disconnect(const camera_info& info) {
    const auto current = device();
    if (!current) return;
    current->prepare_disconnect();
    if (is_path_of(*current, info)) current->disconnect();
}

}  // namespace kelvora::kvostd::camera::module
