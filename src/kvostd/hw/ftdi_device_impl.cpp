/*
 * Drives one FTDI handle through the D2XX library: opening, settings, writing with retries, and
 * closing. open() stores the handle in info_ and sets open_ only once the receive event is
 * registered; the settings and the D2XX close go by that flag. The methods take the process-wide
 * driver mutex themselves, and it is not recursive, so a caller must not hold it already.
 */
#include "kvostd/hw/ftdi_device_impl.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "kvostd/hw/ftdi_error.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::hw {

namespace d2xx = platform::d2xx;

namespace {

const std::string logger = "FTDI";

std::string device_prefix(const ftdi_device_info& info) {
    return "FTDI device with id: " + std::to_string(info.id) + ", command \"FT_Write\"";
}

}  // namespace

ftdi_device_impl::ftdi_device_impl(const ftdi_device_info& info) : info_(info) {}

void ftdi_device_impl::open() {
    if (open_) return;
    std::lock_guard lock(ftdi_call_mutex());
    std::uint32_t status = 0;
    switch (info_.open_by) {
        case ftdi_open_by::location_id:
            // The driver takes the location itself in place of a pointer.
            status = d2xx::FT_OpenEx(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(info_.location_id)),
                                     d2xx::open_by_location, &info_.handle);
            break;
        case ftdi_open_by::serial_number:
            status = d2xx::FT_OpenEx(info_.serial_number.c_str(), d2xx::open_by_serial_number, &info_.handle);
            break;
        case ftdi_open_by::description:
            status = d2xx::FT_OpenEx(info_.description.c_str(), d2xx::open_by_description, &info_.handle);
            break;
        default:
            KVO_THROW(std::runtime_error("Unknown ftdi open identifier"));
    }
    // A failure here leaves open_ false, so open() can be tried again.
    ftdi_api_call_wrapper_check_error("FT_OpenEx", status);
    try {
        ftdi_api_call_wrapper_check_error(
            "FT_SetEventNotification",
            d2xx::FT_SetEventNotification(info_.handle, d2xx::event_rx_char, event_.native_handle()));
    } catch (...) {
        // The device stays closed, so nothing would ever close the handle the
        // driver just opened, and the device could not be opened again.
        d2xx::FT_Close(info_.handle);
        // The status of FT_Close is not looked at, so the caller gets the failure of the
        // notification call and not a later one.
        throw;
    }
    access_mode_ = ftdi_access_mode::d2xx;
    open_ = true;
}

void ftdi_device_impl::set_baud_rate(int baud) {
    if (!open_) return;
    std::lock_guard lock(ftdi_call_mutex());
    ftdi_api_call_wrapper_check_error("FT_SetBaudRate",
                                      d2xx::FT_SetBaudRate(info_.handle, static_cast<std::uint32_t>(baud)));
}

void ftdi_device_impl::set_bit_mode(unsigned char mask, unsigned char mode) {
    if (!open_) return;
    std::lock_guard lock(ftdi_call_mutex());
    ftdi_api_call_wrapper_check_error("FT_SetBitMode", d2xx::FT_SetBitMode(info_.handle, mask, mode));
}

// Loops until total reaches size. An attempt that delivers bytes sets idle back to 0; one that
// delivers none adds 1 and costs a pause of 500 ms, so six in a row give up after about three
// seconds. Five empty attempts and then a single byte start the count again.
void ftdi_device_impl::write(const unsigned char* data, std::uint64_t size) {
    if (size == 0) return;
    // Each chunk is cut from size - total. For 5,368,709,120 bytes the first is 4,294,967,295, and
    // when the driver takes all of it the second is the remaining 1,073,741,825.
    std::uint64_t total = 0;
    int idle = 0;
    for (;;) {
        // The driver counts in 32 bits: a larger rest goes out in parts.
        const auto chunk = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(size - total, std::numeric_limits<std::uint32_t>::max()));
        std::uint32_t written = 0;
        std::uint32_t status = 0;
        {
            // Locked for the driver call only: the pause below runs without the mutex, so other
            // devices can go on while this one waits.
            std::lock_guard lock(ftdi_call_mutex());
            status = d2xx::FT_Write(info_.handle, data + total, chunk, &written);
        }
        if (written > 0) {
            total += written;
            idle = 0;
        } else {
            mt::sleep_for(ftdi_write_retry_pause);
            ++idle;
        }
        if (status != 0) {
            util::log(util::log_level::error, logger,
                      device_prefix(info_) + " failed with status code: " + std::to_string(status));
            KVO_THROW(util::kvo_exception<expl_ft_io_error>(
                expl_ft_io_error{"FT_Write", status, ftdi_error_code_string(status)}));
        }
        if (total >= size) return;
        if (idle >= ftdi_write_idle_attempts) {
            util::log(util::log_level::error, logger,
                      device_prefix(info_) + " failed because not all data could be written");
            // The driver reported no error on this path, so the payload carries status 0 and the
            // message gives the reason.
            KVO_THROW(util::kvo_exception<expl_ft_io_error>(expl_ft_io_error{"FT_Write", 0, "FT_OK"},
                                                            "Datasize != bytes written"));
        }
        util::log(util::log_level::warning, logger,
                  device_prefix(info_) + ", not all data written, retrying. Data size: " + std::to_string(size) +
                      ", bytes written: " + std::to_string(total));
    }
}

void ftdi_device_impl::close() {
    // A device in SPI mode has a handle of its own and is closed by another library call; the
    // event and the D2XX handle are not touched.
    if (access_mode_ == ftdi_access_mode::spi) {
        open_ = false;
        std::lock_guard lock(ftdi_call_mutex());
        ftdi_api_call_wrapper_check_error("SPI_Close", d2xx::SPI_Close(info_.spi_handle));
        return;
    }
    if (access_mode_ != ftdi_access_mode::d2xx) return;
    // open_ is cleared before the driver is called, so the device counts as closed even when
    // FT_Close fails. The old value decides below whether the handle still has to be closed, which
    // makes a second close() skip the driver.
    const bool was_open = open_;
    open_ = false;
    event_.release();
    // The handle stays in the entry; once closed it is never passed to the
    // driver again, which would not know it any more.
    if (!info_.handle || !was_open) return;
    std::lock_guard lock(ftdi_call_mutex());
    ftdi_api_call_wrapper_check_error("FT_Close", d2xx::FT_Close(info_.handle));
}

void ftdi_device_impl::close_for_destruction() {
    switch (access_mode_) {
        case ftdi_access_mode::d2xx:
        case ftdi_access_mode::spi:
            close();
            break;
        default:
            // Reached only from the device's destructor, which swallows it.
            KVO_THROW(std::runtime_error("Unknown FTDI mode"));
    }
}

}  // namespace kelvora::kvostd::hw
