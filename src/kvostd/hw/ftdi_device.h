#pragma once

// An FTDI USB device through the D2XX driver: list the attached devices,
// open one by its location, serial number or description, set its baud rate
// and bit mode, write bytes to it.
//
// Every driver call of every device holds ftdi_call_mutex() (a listing for
// its whole length, a write only around each FT_Write), and every failing
// status becomes a kvo_exception naming the call and the status
// (ftdi_error.h).

#include <cstdint>
#include <memory>
#include <vector>

#include "kvostd/hw/ftdi_device_impl.h"
#include "kvostd/hw/ftdi_device_info.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::hw {

class ftdi_device : util::non_copyable {
public:
    // The attached devices, in the driver's order. Throws
    // kvo_exception<expl_ft_command_failed> when the driver fails, and
    // std::out_of_range "invalid vector<T> subscript" when more devices came
    // between counting and listing them.
    static std::vector<ftdi_device_info> device_list();

    // A closed device that owns its handle.
    explicit ftdi_device(const ftdi_device_info& info);
    // Closes an open, owning device; swallows every failure.
    ~ftdi_device();

    // Opens the device (nothing when it is open) and then calls the entry's
    // on_open. Throws kvo_exception<ft_non_owning_handler_pl> for a device
    // that does not own its handle, std::runtime_error "Unknown ftdi open
    // identifier" for an unknown open_by, and the driver's failures.
    void open();
    bool is_open() const;

    // On a closed device these call nothing and throw nothing.
    void set_baud_rate(int baud);
    void set_bit_mode(unsigned char mask, unsigned char mode);

    // Writes every byte or throws kvo_exception<expl_ft_io_error>: at once
    // when the driver fails, or after six attempts in a row (about three
    // seconds) that delivered nothing.
    void write(const unsigned char* data, std::uint64_t size);

    // Clears the open flag, signals the event and closes the driver handle.
    // The handle stays in the entry.
    void close();

    const ftdi_device_info& info() const { return impl_->info(); }
    ftdi_device_impl& implementation() { return *impl_; }

private:
    std::unique_ptr<ftdi_device_impl> impl_;
};

}  // namespace kelvora::kvostd::hw
