#include "simulator/focus/focus_module.h"

#include <bit>
#include <string_view>

#include "simulator/cameras/default_cameras.h"

namespace kelvora::simulator::focus {

namespace d2xx = platform::d2xx;

namespace {

using instrument::focus_camera;

constexpr std::uint8_t motor_lines = 0x0f;
// A made-up vendor id, as the simulated cameras use.
constexpr std::uint32_t default_module_id = 0x1a2b0010;
constexpr std::uint32_t default_module_location = 0x2131;

}  // namespace

void focus_module::bit_mode_set(std::uint8_t mask, std::uint8_t mode) {
    bit_bang_ = mode == d2xx::bit_mode_async_bitbang;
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
    d.type = d2xx::device_type_ft232r;
    d.id = default_module_id;
    d.location_id = location_id;
    d.serial_number = std::move(serial_number);
    d.description = focus_module_description;
    return d;
}

std::shared_ptr<attached_device> install_default_focus_module(instrument::world& world) {
    return d2xx::device_bus::instance().attach(
        focus_module_description_of(std::string(cameras::head_module_serial), default_module_location),
        std::make_shared<focus_module>(world));
}

}  // namespace kelvora::simulator::focus
