#pragma once

// The simulated head focus module: an FT232R in asynchronous bit-bang mode
// whose output lines run the two focus drives of the head cameras in the
// simulated world.
//
// After FT_SetBitMode(mask, 1) every byte written sets the output lines that
// the mask makes outputs; a drive runs while its line is set:
//
// | byte | line                      |
// |------|---------------------------|
// | 0x01 | motor 0 (side camera) in  |
// | 0x02 | motor 0 out               |
// | 0x04 | motor 1 (top camera) in   |
// | 0x08 | motor 1 out               |
// | 0x00 | both stop                 |
//
// "In" raises the world's focus position, "out" lowers it, at 0.5 mm per
// second of the world's time, up to the end stops. A byte with more than one
// motor line set runs no motor (the module's driver refuses opposing or
// shared commands). Bytes sent before the bit mode, after a reset of the mode
// or after the handle is closed move nothing; closing stops both motors.
//
// The positions live in the world, so the head cameras see them.

#include <cstdint>
#include <memory>

#include "platform/d2xx/d2xx.h"
#include "platform/d2xx/device_bus.h"
#include "simulator/instrument/world.h"

namespace kelvora::simulator::focus {

using platform::d2xx::attached_device;
using platform::d2xx::device_behaviour;
using platform::d2xx::device_description;

inline constexpr double focus_drive_speed = 0.5e-3;  // m/s
inline constexpr char focus_module_description[] = "Focus Module";

class focus_module final : public device_behaviour {
public:
    explicit focus_module(instrument::world& world) : world_(world) {}

    void bit_mode_set(std::uint8_t mask, std::uint8_t mode) override;
    void bytes_received(const std::uint8_t* data, std::size_t size) override;
    void released() override;

private:
    void drive(std::uint8_t lines);

    instrument::world& world_;
    bool bit_bang_ = false;
    std::uint8_t output_mask_ = 0;
};

// The list entry of the focus module: FT232R, the given serial, "Focus Module".
device_description focus_module_description_of(std::string serial_number, std::uint32_t location_id);

// Attaches the focus module of the simulated head cameras (serial: their
// names without the last character) over `world`.
std::shared_ptr<attached_device> install_default_focus_module(instrument::world& world);

}  // namespace kelvora::simulator::focus
