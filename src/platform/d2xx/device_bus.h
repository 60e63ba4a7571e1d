#pragma once

// The simulated USB bus behind the D2XX stand-in: the FTDI devices attached
// to this process, in attach order (their list order), the handles open on
// them, and what a test scripts for them:
// - a status per function, once, n times or always, for every call of that
//   function on the bus or only for the calls that reach one device; a
//   scripted status replaces the call's effect (nothing opens, closes,
//   changes or is written);
// - how many bytes a device accepts per FT_Write: all, a fixed number, none;
// - a device that appears only from the n-th list call after its attach on
//   (FT_CreateDeviceInfoList and FT_GetDeviceInfoList both count, so a count
//   can grow between the two); until then it cannot be opened either;
// - a log of every call: function, arguments, status, calling thread.
//
// Process-wide and thread-safe: one lock guards the bus, and a device's
// behaviour runs under it, so a device sees its bytes in call order. The
// driver's callers still serialise their own calls; the bus does not rely
// on that.
//
// A handle's device stops being driven when the handle is closed or the
// device detached: its behaviour hears `released`.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostd/util/non_copyable.h"
#include "kvowin32/mt/event.h"
#include "platform/camera_grabber/call_log.h"
#include "platform/d2xx/d2xx.h"

namespace kelvora::platform::d2xx {

using camera_grabber::call_log;
using camera_grabber::call_record;

struct device_description {
    std::uint32_t flags = 0;
    std::uint32_t type = 0;
    std::uint32_t id = 0;  // vendor id in the high, product id in the low 16 bits
    std::uint32_t location_id = 0;
    std::string serial_number;
    std::string description;
};

// What a device does with what it is sent. Called under the bus lock: it
// must not call the driver functions.
class device_behaviour {
public:
    virtual ~device_behaviour() = default;
    virtual void bit_mode_set(std::uint8_t mask, std::uint8_t mode);
    // The bytes the device accepted, in order.
    virtual void bytes_received(const std::uint8_t* data, std::size_t size);
    // Its handle was closed or the device detached.
    virtual void released();
};

// Statuses planned for the calls of functions, by function name.
class status_script {
public:
    static constexpr int always = -1;

    // `times` calls answer `status` (always: every call); replaces an
    // earlier plan for the function.
    void plan(std::string_view function, std::uint32_t status, int times = 1);
    // The status planned for this call, taking one.
    std::optional<std::uint32_t> take(std::string_view function);
    void clear();

private:
    struct planned {
        std::uint32_t status = 0;
        int remaining = 0;
    };
    std::map<std::string, planned, std::less<>> plans_;
};

class attached_device : kvostd::util::non_copyable {
public:
    attached_device(device_description description, std::shared_ptr<device_behaviour> behaviour,
                    std::int64_t first_visible_list_call);

    const device_description& description() const { return description_; }

    // Statuses for this device's calls (FT_OpenEx of it included).
    void script_status(std::string_view function, std::uint32_t status, int times = 1);
    // Bytes accepted per FT_Write: nothing means all of them, 0 none.
    void accept_bytes_per_write(std::optional<std::uint32_t> count);

private:
    friend class device_bus;

    const device_description description_;
    const std::shared_ptr<device_behaviour> behaviour_;
    const std::int64_t first_visible_list_call_;
    // Guarded by the bus lock.
    status_script script_;
    std::optional<std::uint32_t> accepted_per_write_;
    bool detached_ = false;
};

class device_bus : kvostd::util::non_copyable {
public:
    static device_bus& instance();

    // `appears_at_list_call`: the device shows up from the n-th list call
    // after this one on (1: at the next). Throws std::invalid_argument for a
    // location id already attached, or a serial number or description that
    // does not fit a list node's field. Logs the simulated attach under "d2xx".
    std::shared_ptr<attached_device> attach(device_description description,
                                            std::shared_ptr<device_behaviour> behaviour = {},
                                            int appears_at_list_call = 1);
    // Detaches every device, closes every handle and forgets the scripts and
    // the list-call count. The call log stays (see calls()).
    void detach_all();

    std::vector<std::shared_ptr<attached_device>> devices() const;

    // Statuses for every call of a function, whichever device it reaches;
    // taken before a device's own.
    void script_status(std::string_view function, std::uint32_t status, int times = 1);

    call_log& calls() { return calls_; }

    // The event registered for an open handle; null when none is.
    kvowin32::mt::event::native_handle_type notification_event(ft_handle handle) const;
    // The handles open right now.
    std::size_t open_handle_count() const;

private:
    device_bus() = default;
    friend class attached_device;

    struct session {
        std::shared_ptr<attached_device> device;
        std::uint32_t event_mask = 0;
        kvowin32::mt::event::native_handle_type event;
        std::uint32_t baud = 9600;
        std::uint8_t bit_mask = 0;
        std::uint8_t bit_mode = bit_mode_reset;
    };

    friend std::uint32_t FT_CreateDeviceInfoList(std::uint32_t*);
    friend std::uint32_t FT_GetDeviceInfoList(ft_device_list_info_node*, std::uint32_t*);
    friend std::uint32_t FT_OpenEx(const void*, std::uint32_t, ft_handle*);
    friend std::uint32_t FT_SetEventNotification(ft_handle, std::uint32_t, kvowin32::mt::event::native_handle_type);
    friend std::uint32_t FT_SetBaudRate(ft_handle, std::uint32_t);
    friend std::uint32_t FT_SetBitMode(ft_handle, std::uint8_t, std::uint8_t);
    friend std::uint32_t FT_Write(ft_handle, const void*, std::uint32_t, std::uint32_t*);
    friend std::uint32_t FT_Close(ft_handle);
    friend std::uint32_t SPI_Close(std::uint32_t);

    // Under mutex_. A device is there once the next list call would show
    // it; a list call counts itself before it asks.
    std::vector<std::shared_ptr<attached_device>> visible_devices(bool listing) const;
    session* find_session(ft_handle handle);
    ft_handle handle_of(const attached_device& device) const;
    std::optional<std::uint32_t> scripted(std::string_view function, attached_device* device);
    // A call on an open handle: status::invalid_handle for any other, a
    // scripted status in place of `act`, else what `act` answers; logged.
    std::uint32_t call_on_handle(std::string_view function, ft_handle handle, const std::string& arguments,
                                 const std::function<std::uint32_t(session&)>& act);
    static device_behaviour& behaviour_of(const attached_device& device) { return *device.behaviour_; }
    static std::uint32_t accepted_of(const attached_device& device, std::uint32_t size) {
        return std::min(size, device.accepted_per_write_.value_or(size));
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<attached_device>> devices_;
    std::map<ft_handle, session> sessions_;
    std::uintptr_t next_token_ = 1;
    std::int64_t list_calls_ = 0;
    status_script script_;
    call_log calls_;
};

}  // namespace kelvora::platform::d2xx
