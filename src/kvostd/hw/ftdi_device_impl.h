#pragma once

// The state behind one `ftdi_device`: its list entry (whose handle field
// holds the driver handle once opened), whether it is open, whether it owns
// the handle, how it is driven, and the event the driver signals when
// characters arrive.
//
// Not guarded: a device is used from one thread at a time. Driver calls are
// serialised across devices by ftdi_call_mutex().

#include <chrono>
#include <cstdint>

#include "kvostd/hw/ftdi_device_info.h"
#include "kvostd/util/non_copyable.h"
#include "kvowin32/mt/event.h"

namespace kelvora::kvostd::hw {

// How long a write waits after an attempt that delivered nothing.
inline constexpr std::chrono::milliseconds ftdi_write_retry_pause{500};
// Consecutive attempts without a byte delivered after which a write gives up.
inline constexpr int ftdi_write_idle_attempts = 6;

enum class ftdi_access_mode : std::int32_t { d2xx = 0, spi = 1 };

class ftdi_device_impl : util::non_copyable {
public:
    // Throws the event's std::runtime_error when it cannot be created.
    explicit ftdi_device_impl(const ftdi_device_info& info);

    const ftdi_device_info& info() const { return info_; }
    bool is_open() const { return open_; }
    bool is_owning() const { return owning_; }
    // Nothing in the program gives up ownership; a device that does not own
    // its handle refuses to open.
    void set_owning(bool owning) { owning_ = owning; }
    ftdi_access_mode access_mode() const { return access_mode_; }

    void open();
    void set_baud_rate(int baud);
    void set_bit_mode(unsigned char mask, unsigned char mode);
    void write(const unsigned char* data, std::uint64_t size);
    void close();
    // What the destructor of the device runs for an open, owning device.
    void close_for_destruction();

private:
    ftdi_device_info info_;
    bool open_ = false;
    bool owning_ = true;
    ftdi_access_mode access_mode_ = ftdi_access_mode::d2xx;
    kvowin32::mt::event event_;
};

}  // namespace kelvora::kvostd::hw
