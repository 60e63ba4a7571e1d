#include "platform/d2xx/focus_module.h"

#include <bit>
#include <cstdlib>
#include <string_view>

#include "platform/camera_grabber/default_cameras.h"

namespace kelvora::platform::d2xx {

namespace {

using instrument_sim::focus_camera;

constexpr std::uint8_t motor_lines = 0x0f;
// A made-up vendor id, as the simulated cameras use.
constexpr std::uint32_t default_module_id = 0x1a2b0010;
constexpr std::uint32_t default_module_location = 0x2131;

}  // namespace

void focus_module::bit_mode_set(std::uint8_t mask, std::uint8_t mode) {
    bit_bang_ = mode == bit_mode_async_bitbang;
    output_mask_ = mask;
    // Leaving bit-bang mode, or making a line an input, lets go of it.
    drive(0);
}

void focus_module::bytes_received(const std::uint8_t* data, std::size_t size) {
    if (!bit_bang_ || size == 0) return;
    // The bytes of one write follow each other within microseconds: only the
    // last one sets the lines for any time worth simulating.
    drive(data[size - 1]);
}

void focus_module::released() {
    drive(0);
    bit_bang_ = false;
}

void focus_module::drive(std::uint8_t byte) {
    const std::uint8_t lines = byte & output_mask_ & motor_lines;
    double side = 0.0;
    double top = 0.0;
    if (std::popcount(lines) == 1) {
        switch (lines) {
            case 0x01:
                side = focus_drive_speed;
                break;
            case 0x02:
                side = -focus_drive_speed;
                break;
            case 0x04:
                top = focus_drive_speed;
                break;
            case 0x08:
                top = -focus_drive_speed;
                break;
        }
    }
    world_.set_focus_drive(focus_camera::side, side);
    world_.set_focus_drive(focus_camera::top, top);
}

device_description focus_module_description_of(std::string serial_number, std::uint32_t location_id) {
    device_description d;
    d.type = device_type_ft232r;
    d.id = default_module_id;
    d.location_id = location_id;
    d.serial_number = std::move(serial_number);
    d.description = focus_module_description;
    return d;
}

std::shared_ptr<attached_device> install_default_focus_module(instrument_sim::world& world) {
    const char* instrument = std::getenv("OZU_INSTRUMENT");
    if (instrument && std::string_view(instrument) == "absent") return nullptr;
    return device_bus::instance().attach(
        focus_module_description_of(std::string(camera_grabber::head_module_serial), default_module_location),
        std::make_shared<focus_module>(world));
}

}  // namespace kelvora::platform::d2xx
