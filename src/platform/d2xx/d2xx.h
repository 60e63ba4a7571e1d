#pragma once

// Our stand-in for the FTDI D2XX driver and the SPI library's close call:
// the few functions the FTDI device code calls, with the driver's status
// codes, over the simulated device bus (device_bus.h).
//
// Every value the driver means as a 32-bit DWORD or ULONG is std::uint32_t
// here: `unsigned long` has 64 bits on this platform. Handles are opaque;
// a closed handle is never handed out again, so using it answers
// status::invalid_handle instead of reaching another device.

#include <cstddef>
#include <cstdint>

#include "kvowin32/mt/event.h"

namespace kelvora::platform::d2xx {

// Never defined: a handle is a token, not an object to look into.
struct ft_device_token;
using ft_handle = ft_device_token*;

namespace status {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t invalid_handle = 1;
inline constexpr std::uint32_t device_not_found = 2;
inline constexpr std::uint32_t device_not_opened = 3;
inline constexpr std::uint32_t io_error = 4;
inline constexpr std::uint32_t insufficient_resources = 5;
inline constexpr std::uint32_t invalid_parameter = 6;
inline constexpr std::uint32_t invalid_baud_rate = 7;
inline constexpr std::uint32_t failed_to_write_device = 10;
inline constexpr std::uint32_t other_error = 18;
}  // namespace status

// FT_OpenEx: what its argument is.
inline constexpr std::uint32_t open_by_serial_number = 1;
inline constexpr std::uint32_t open_by_description = 2;
inline constexpr std::uint32_t open_by_location = 4;

// FT_SetEventNotification: signal on received characters.
inline constexpr std::uint32_t event_rx_char = 1;

inline constexpr std::uint32_t device_type_ft232r = 5;

// FT_SetBitMode modes.
inline constexpr std::uint8_t bit_mode_reset = 0;
inline constexpr std::uint8_t bit_mode_async_bitbang = 1;

// Text fields of a list node, terminator included. Devices whose texts do
// not fit cannot be attached, so a node's texts are never cut short.
inline constexpr std::size_t serial_number_size = 32;
inline constexpr std::size_t description_size = 64;

struct ft_device_list_info_node {
    std::uint32_t flags = 0;
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t location_id = 0;
    char serial_number[serial_number_size] = {};
    char description[description_size] = {};
    ft_handle handle = nullptr;  // the open handle of the device, else null
};

// Counts the devices attached now (and builds the list the next call reads).
std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* count);
// `*count` in: the nodes there is room for; out: the devices attached now,
// which may be more than were filled.
std::uint32_t FT_GetDeviceInfoList(ft_device_list_info_node* nodes, std::uint32_t* count);
// `argument`: for open_by_location the location id itself, cast to a
// pointer; otherwise a NUL-terminated serial number or description.
std::uint32_t FT_OpenEx(const void* argument, std::uint32_t flags, ft_handle* handle);
std::uint32_t FT_SetEventNotification(ft_handle handle, std::uint32_t mask,
                                      kvowin32::mt::event::native_handle_type event);
std::uint32_t FT_SetBaudRate(ft_handle handle, std::uint32_t baud);
std::uint32_t FT_SetBitMode(ft_handle handle, std::uint8_t mask, std::uint8_t mode);
std::uint32_t FT_Write(ft_handle handle, const void* buffer, std::uint32_t size, std::uint32_t* written);
std::uint32_t FT_Close(ft_handle handle);
// The SPI library keeps handles of its own; nothing here opens one.
std::uint32_t SPI_Close(std::uint32_t spi_handle);

}  // namespace kelvora::platform::d2xx
