#pragma once

// One entry of the FTDI device list: where the driver lists the device, what
// it reports of it, and how `ftdi_device::open` is to find it again.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/d2xx/d2xx.h"

namespace kelvora::kvostd::hw {

class ftdi_device;

// How `open` names the device to the driver.
enum class ftdi_open_by : std::uint8_t { location_id = 0, serial_number = 1, description = 2 };

struct ftdi_device_info {
    std::int32_t index = 0;  // position in the driver's list
    std::uint32_t flags = 0;
    std::uint32_t type = 0;  // 5: FT232R
    std::uint32_t id = 0;    // vendor and product id
    std::uint64_t location_id = 0;
    std::string serial_number;
    std::string description;
    platform::d2xx::ft_handle handle = nullptr;  // null until opened
    std::uint32_t spi_handle = 0;                // for a device driven through the SPI library
    ftdi_open_by open_by = ftdi_open_by::location_id;
    // Called after every successful `ftdi_device::open`; the device list
    // leaves it empty.
    std::function<void(ftdi_device&)> on_open;
};

}  // namespace kelvora::kvostd::hw
