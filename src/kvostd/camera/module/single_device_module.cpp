/*
 * Implements what modules of one camera share: they load the device from an atomic slot, return
 * early or empty when it is null, and otherwise forward the call. The maker's variant adds
 * stricter rules, passing ticks only to a live device and ignoring discovery events for other
 * paths.
 */
#include "kvostd/camera/module/single_device_module.h"

#include <stdexcept>
#include <string>

#include <boost/throw_exception.hpp>

#include "kvostd/util/kvo_throw.h"

namespace kelvora::kvostd::camera::module {

single_device_module::~single_device_module() = default;

bool single_device_module::is_path_of(const device::base& device, const camera_info& info) {
    // An exact string comparison, so paths that differ only in case do not match.
    return device.info().device_path == info.device_path;
}

bool single_device_module::do_is_open() const {
    const auto current = device();
    return current && current->is_open();
}

void single_device_module::do_assign(const camera_module_group& group) {
    // Checked before the device is loaded, so an empty group throws even after release. Cameras
    // beyond the first are ignored.
    if (group.cameras.empty()) KVO_THROW(std::invalid_argument("do_assign() camera group too small"));
    if (const auto current = device()) current->init(group.cameras[0]);
}

void single_device_module::do_release() {
    // The exchange hands the pointer to one caller only: a second release gets null and does not
    // shut the device down again. The slot is already empty while shutdown runs.
    const auto current = device_.exchange(nullptr);
    if (current) current->shutdown();
}

camera_device single_device_module::do_main_camera() const {
    return camera_device(device());
}

std::vector<camera_info> single_device_module::do_cameras() const {
    const auto current = device();
    if (!current) return {};
    return {current->info()};
}

void maker_camera_module::do_frame_tick(unsigned rate) {
    const auto current = device();
    // One loaded pointer serves both the test and the tick; loading twice could give null the
    // second time.
    if (current && current->is_live()) current->frame_tick(rate);
}

camera_device maker_camera_module::do_camera(camera_device_category category) const {
    const auto current = device();
    if (!current) return {};
    if (category != current->category())
        // Asking for a role is a question, not a fault: nothing is logged.
        BOOST_THROW_EXCEPTION(std::runtime_error("ERROR " + class_name_ + " camera_device_category not supported " +
                                                 std::to_string(static_cast<int>(category))));
    return camera_device(current);
}

void maker_camera_module::do_connect(const camera_info& info) {
    const auto current = device();
    if (!current || !is_path_of(*current, info)) return;
    // The index is updated before connecting, so the device does not connect with the one it had
    // before this event.
    current->set_camera_index(info.index);
    current->prepare_connection();
    current->connect();
}

void maker_camera_module::do_disconnect(const camera_info& info) {
    const auto current = device();
    if (!current || !is_path_of(*current, info)) return;
    current->prepare_disconnect();
    current->disconnect();
}

}  // namespace kelvora::kvostd::camera::module
