/*
 * Simulates a device driver in memory: one process-wide bus holds the attached devices, the open
 * sessions and the planned statuses, and the driver functions act on it. An attached device
 * becomes visible once enough list calls have been counted; FT_OpenEx then gives it a session
 * under a new handle. Calls on a handle go through call_on_handle, which checks the handle, then
 * looks for a planned status, and only then acts on the session and the device's behaviour. The
 * bus mutex guards all this state and stays held while a behaviour is called.
 */
#include "platform/d2xx/device_bus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kvostd/util/log.h"

namespace kelvora::platform::d2xx {

namespace {

const std::string logger = "d2xx";

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// A handle is a token number that FT_OpenEx cast to a pointer, so casting it back logs that
// number.
std::string handle_text(ft_handle handle) {
    return handle ? number(reinterpret_cast<std::uintptr_t>(handle)) : std::string("null");
}

// Two hex digits per byte with spaces between: the bytes 10 and 255 give "0a ff". A null buffer is
// accepted whatever the size, because FT_Write builds its log text before it checks its arguments.
std::string bytes_text(const void* buffer, std::uint32_t size) {
    if (!buffer) return "null";
    static constexpr char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::string text;
    for (std::uint32_t i = 0; i < size; ++i) {
        if (i) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

// Writes the whole field, so the text is terminated and nothing of the caller's old node content
// remains: "AB" in a field of 32 gives 2 characters and 30 zeros. The field size must be at least
// 1, or the subtraction wraps around.
void copy_text(const std::string& text, char* field, std::size_t field_size) {
    const std::size_t n = std::min(text.size(), field_size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, field_size - n);
}

}  // namespace

// The base behaviour ignores every event, which lets the attached_device constructor use it when
// it is given none.
void device_behaviour::bit_mode_set(std::uint8_t, std::uint8_t) {}
void device_behaviour::bytes_received(const std::uint8_t*, std::size_t) {}
void device_behaviour::released() {}

// ------------------------------------------------------------- status_script

void status_script::plan(std::string_view function, std::uint32_t status, int times) {
    // A count of zero, or one below `always`, cancels the function's plan; `always` itself is
    // stored.
    if (times == 0 || times < always) {
        plans_.erase(std::string(function));
        return;
    }
    // There is one plan per function: a new one replaces whatever was left of the old.
    plans_[std::string(function)] = planned{status, times};
}

// Uses up one planned answer. A plan for 2 times answers two calls and is erased with the second;
// the third call finds nothing and runs normally.
std::optional<std::uint32_t> status_script::take(std::string_view function) {
    const auto it = plans_.find(function);
    if (it == plans_.end()) return std::nullopt;
    // Copied out first, because the next line may erase the entry. There `always` is tested before
    // the decrement, so such a plan never runs down.
    const std::uint32_t status = it->second.status;
    if (it->second.remaining != always && --it->second.remaining == 0) plans_.erase(it);
    return status;
}

void status_script::clear() {
    plans_.clear();
}

// ----------------------------------------------------------- attached_device

attached_device::attached_device(device_description description, std::shared_ptr<device_behaviour> behaviour,
                                 std::int64_t first_visible_list_call)
    : description_(std::move(description)),
      behaviour_(behaviour ? std::move(behaviour) : std::make_shared<device_behaviour>()),
      first_visible_list_call_(first_visible_list_call) {}

void attached_device::script_status(std::string_view function, std::uint32_t status, int times) {
    // The device's script is guarded by the bus mutex and not by one of its own, since the driver
    // calls read it with that mutex held.
    std::lock_guard lock(device_bus::instance().mutex_);
    script_.plan(function, status, times);
}

void attached_device::accept_bytes_per_write(std::optional<std::uint32_t> count) {
    std::lock_guard lock(device_bus::instance().mutex_);
    accepted_per_write_ = count;
}

// ---------------------------------------------------------------- device_bus

device_bus& device_bus::instance() {
    // Never destroyed: device threads may still call the driver while the
    // process ends.
    static device_bus* const bus = new device_bus();
    return *bus;
}

std::shared_ptr<attached_device> device_bus::attach(device_description description,
                                                    std::shared_ptr<device_behaviour> behaviour,
                                                    int appears_at_list_call) {
    // The field also holds the terminator, so a serial number may have at most 31 characters in
    // its 32 bytes.
    if (description.serial_number.size() >= serial_number_size)
        throw std::invalid_argument("simulated FTDI device: serial number longer than " +
                                    number(serial_number_size - 1) + " characters");
    if (description.description.size() >= description_size)
        throw std::invalid_argument("simulated FTDI device: description longer than " + number(description_size - 1) +
                                    " characters");
    std::shared_ptr<attached_device> device;
    {
        // The check and the insertion share one lock, so two threads cannot both attach the same
        // location id. Serial numbers and descriptions may repeat.
        std::lock_guard lock(mutex_);
        for (const auto& d : devices_)
            if (d->description().location_id == description.location_id)
                throw std::invalid_argument("simulated FTDI device: location id " + number(description.location_id) +
                                            " already attached");
        // The position is counted from now: after 3 list calls, a value of 2 makes the device
        // appear at call 5. Zero and negative values count as 1, the next list call.
        device = std::make_shared<attached_device>(std::move(description), std::move(behaviour),
                                                   list_calls_ + std::max(appears_at_list_call, 1));
        devices_.push_back(device);
    }
    // The texts are read from the device because `description` has been moved from by now.
    kvostd::util::log(kvostd::util::log_level::info, logger,
                      "Simulated FTDI device attached: serial \"" + device->description().serial_number +
                          "\", description \"" + device->description().description + "\", location " +
                          number(device->description().location_id));
    return device;
}

void device_bus::detach_all() {
    // Destroyed after the lock is let go: a behaviour may hold other objects.
    std::vector<std::shared_ptr<attached_device>> detached;
    {
        // Only devices with an open session are told of their release, and that happens before the
        // sessions are dropped. Callers may still hold the device objects, which is why each is
        // marked as detached.
        std::lock_guard lock(mutex_);
        for (auto& [handle, s] : sessions_) {
            behaviour_of(*s.device).released();
        }
        sessions_.clear();
        for (const auto& d : devices_) d->detached_ = true;
        detached.swap(devices_);
        // Positions of devices attached later count from zero again. The token counter is not
        // reset, so a handle from before cannot match a later session.
        list_calls_ = 0;
        script_.clear();
    }
}

// Returns a copy that the caller can walk without the lock. It includes devices that no list call
// shows yet.
std::vector<std::shared_ptr<attached_device>> device_bus::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

void device_bus::script_status(std::string_view function, std::uint32_t status, int times) {
    std::lock_guard lock(mutex_);
    script_.plan(function, status, times);
}

// Null means either that the handle is not open or that its session holds no event.
kvowin32::mt::event::native_handle_type device_bus::notification_event(ft_handle handle) const {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second.event;
}

std::size_t device_bus::open_handle_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

// Needs the lock held. A list call has already counted itself, so it compares with the count as it
// stands; an open is not counted and looks one call ahead. A device due at list call 4 can
// therefore be opened after 3 calls, before any list has shown it.
std::vector<std::shared_ptr<attached_device>> device_bus::visible_devices(bool listing) const {
    const std::int64_t call = listing ? list_calls_ : list_calls_ + 1;
    std::vector<std::shared_ptr<attached_device>> visible;
    for (const auto& d : devices_)
        if (call >= d->first_visible_list_call_) visible.push_back(d);
    return visible;
}

// The result points into `sessions_`: use it only under the lock and not after the session is
// erased.
device_bus::session* device_bus::find_session(ft_handle handle) {
    const auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : &it->second;
}

// Compares object identity, not ids. FT_OpenEx allows one session per device, so at most one can
// match.
ft_handle device_bus::handle_of(const attached_device& device) const {
    for (const auto& [handle, s] : sessions_)
        if (s.device.get() == &device) return handle;
    return nullptr;
}

// A bus-wide plan goes first, and the device's own plan stays untouched until that one is used up.
// Taking a status consumes it, so ask once per driver call.
std::optional<std::uint32_t> device_bus::scripted(std::string_view function, attached_device* device) {
    if (auto status = script_.take(function)) return status;
    if (device) return device->script_.take(function);
    return std::nullopt;
}

// ------------------------------------------------------- the driver functions

std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* count) {
    device_bus& bus = device_bus::instance();
    std::lock_guard lock(bus.mutex_);
    // Counted before anything can fail, so a refused or scripted call also brings a waiting device
    // closer to appearing.
    ++bus.list_calls_;
    std::uint32_t result = status::ok;
    if (!count) {
        result = status::invalid_parameter;
    } else if (auto planned = bus.scripted("FT_CreateDeviceInfoList", nullptr)) {
        result = *planned;
    } else {
        *count = static_cast<std::uint32_t>(bus.visible_devices(true).size());
    }
    bus.calls_.record("FT_CreateDeviceInfoList", "", number(result));
    return result;
}

std::uint32_t FT_GetDeviceInfoList(ft_device_list_info_node* nodes, std::uint32_t* count) {
    device_bus& bus = device_bus::instance();
    std::lock_guard lock(bus.mutex_);
    // Counts as a list call of its own, so a device can appear between the counting call and this
    // one: attached with position 2, it is missing from the first count but present here.
    ++bus.list_calls_;
    // Taken now because `*count` is overwritten below; the log shows the room the caller offered.
    const std::string arguments = count ? number(*count) : std::string("null");
    std::uint32_t result = status::ok;
    // Null nodes are allowed with no room offered, which asks for the number of devices alone.
    if (!count || (!nodes && *count > 0)) {
        result = status::invalid_parameter;
    } else if (auto planned = bus.scripted("FT_GetDeviceInfoList", nullptr)) {
        result = *planned;
    } else {
        const auto visible = bus.visible_devices(true);
        // With 3 visible devices and room for 2, two nodes are filled and `*count` becomes 3,
        // which tells the caller that the list is incomplete.
        const std::size_t filled = std::min<std::size_t>(visible.size(), *count);
        for (std::size_t i = 0; i < filled; ++i) {
            const device_description& d = visible[i]->description();
            ft_device_list_info_node& node = nodes[i];
            node.flags = d.flags;
            node.type = d.type;
            node.id = d.id;
            node.location_id = d.location_id;
            copy_text(d.serial_number, node.serial_number, serial_number_size);
            copy_text(d.description, node.description, description_size);
            node.handle = bus.handle_of(*visible[i]);
        }
        *count = static_cast<std::uint32_t>(visible.size());
    }
    bus.calls_.record("FT_GetDeviceInfoList", arguments, number(result));
    return result;
}

std::uint32_t FT_OpenEx(const void* argument, std::uint32_t flags, ft_handle* handle) {
    device_bus& bus = device_bus::instance();
    std::lock_guard lock(bus.mutex_);
    // A text argument is compared within a field's size only: the caller's
    // buffer may end right after its terminator, and anything longer cannot
    // match a device anyway.
    std::string text;
    std::string arguments;
    // Here the pointer's value is the location id itself and must never be dereferenced.
    if (flags == open_by_location) {
        arguments = number(reinterpret_cast<std::uintptr_t>(argument));
    } else if (argument) {
        const auto* chars = static_cast<const char*>(argument);
        // The limit is 64 characters while an attached text has at most 63, so a text cut off here
        // still equals none.
        text.assign(chars, strnlen(chars, std::max(serial_number_size, description_size)));
        arguments = text;
    } else {
        arguments = "null";
    }
    arguments += ", " + number(flags);

    std::uint32_t result = status::ok;
    ft_handle opened = nullptr;
    if (!handle || (flags != open_by_location && !argument)) {
        result = status::invalid_parameter;
    } else {
        std::shared_ptr<attached_device> found;
        // Devices are searched in the order they were attached, so the first one wins when a
        // serial number or description repeats.
        for (const auto& d : bus.visible_devices(false)) {
            const device_description& desc = d->description();
            const bool match = flags == open_by_location
                                   ? desc.location_id == reinterpret_cast<std::uintptr_t>(argument)
                               : flags == open_by_serial_number ? desc.serial_number == text
                               : flags == open_by_description   ? desc.description == text
                                                                : false;
            if (match) {
                found = d;
                break;
            }
        }
        // The search comes first because a device's own script can only be asked once the device
        // is known. Bad flags are refused before any plan is taken, and a bus-wide plan answers
        // even when no device matched.
        if (flags != open_by_location && flags != open_by_serial_number && flags != open_by_description) {
            result = status::invalid_parameter;
        } else if (auto planned = bus.scripted("FT_OpenEx", found.get())) {
            result = *planned;
        } else if (!found) {
            result = status::device_not_found;
        } else if (bus.handle_of(*found)) {
            // One handle per device, as the driver allows.
            result = status::device_not_opened;
        } else {
            // The token must not be zero, since a null handle stands for "not open" in handle_of
            // and in the list nodes.
            opened = reinterpret_cast<ft_handle>(bus.next_token_++);
            device_bus::session opened_session;
            opened_session.device = found;
            bus.sessions_.emplace(opened, std::move(opened_session));
        }
    }
    // Also written on failure, so the caller is left with null and not with an old handle.
    if (handle) *handle = opened;
    bus.calls_.record("FT_OpenEx", arguments, number(result));
    return result;
}

// The common path of the calls on an open handle. `act` runs only for a live session without a
// planned status, so a scripted failure changes neither session nor device. The lock covers the
// action and its record, which keeps the log in the order the calls took effect.
std::uint32_t device_bus::call_on_handle(std::string_view function, ft_handle handle, const std::string& arguments,
                                         const std::function<std::uint32_t(session&)>& act) {
    std::lock_guard lock(mutex_);
    std::uint32_t result = status::ok;
    session* s = find_session(handle);
    if (!s) {
        result = status::invalid_handle;
    } else if (auto planned = scripted(function, s->device.get())) {
        result = *planned;
    } else {
        result = act(*s);
    }
    // `s` must not be used from here on: the action of FT_Close erases the session.
    calls_.record(std::string(function), arguments, number(result));
    return result;
}

std::uint32_t FT_SetEventNotification(ft_handle handle, std::uint32_t mask,
                                      kvowin32::mt::event::native_handle_type event) {
    // Built before the action moves `event` away; the log tells only whether there was one.
    const std::string arguments = handle_text(handle) + ", " + number(mask) + ", " + (event ? "event" : "null");
    return device_bus::instance().call_on_handle("FT_SetEventNotification", handle, arguments,
                                                 [&](device_bus::session& s) {
                                                     // Kept, never signalled: the simulated devices send
                                                     // no characters.
                                                     s.event_mask = mask;
                                                     s.event = std::move(event);
                                                     return status::ok;
                                                 });
}

std::uint32_t FT_SetBaudRate(ft_handle handle, std::uint32_t baud) {
    return device_bus::instance().call_on_handle("FT_SetBaudRate", handle, handle_text(handle) + ", " + number(baud),
                                                 [&](device_bus::session& s) {
                                                     // A refused rate leaves the session's previous one
                                                     // in place.
                                                     if (baud == 0) return status::invalid_baud_rate;
                                                     s.baud = baud;
                                                     return status::ok;
                                                 });
}

std::uint32_t FT_SetBitMode(ft_handle handle, std::uint8_t mask, std::uint8_t mode) {
    return device_bus::instance().call_on_handle("FT_SetBitMode", handle,
                                                 handle_text(handle) + ", " + number(mask) + ", " + number(mode),
                                                 [&](device_bus::session& s) {
                                                     s.bit_mask = mask;
                                                     s.bit_mode = mode;
                                                     // The behaviour is told on every call that gets this
                                                     // far, even if mask and mode are unchanged.
                                                     device_bus::behaviour_of(*s.device).bit_mode_set(mask, mode);
                                                     return status::ok;
                                                 });
}

std::uint32_t FT_Write(ft_handle handle, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    // Stays 0 if the handle is not open, a status is planned or the arguments are refused, so
    // `*written` never keeps an old value.
    std::uint32_t accepted = 0;
    const std::uint32_t result = device_bus::instance().call_on_handle(
        "FT_Write", handle, handle_text(handle) + ", " + bytes_text(buffer, size) + ", " + number(size),
        [&](device_bus::session& s) {
            if (!written || (!buffer && size > 0)) return status::invalid_parameter;
            // A short write still answers ok: if 2 of 5 bytes are accepted, the behaviour gets the
            // first 2 and `*written` is 2, so callers must compare the counts.
            accepted = device_bus::accepted_of(*s.device, size);
            if (accepted > 0)
                device_bus::behaviour_of(*s.device).bytes_received(static_cast<const std::uint8_t*>(buffer), accepted);
            return status::ok;
        });
    if (written) *written = accepted;
    return result;
}

std::uint32_t FT_Close(ft_handle handle) {
    device_bus& bus = device_bus::instance();
    return bus.call_on_handle("FT_Close", handle, handle_text(handle), [&](device_bus::session& s) {
        // Must come before the erase, which destroys `s`. A planned status skips both steps, and
        // the handle then stays open.
        device_bus::behaviour_of(*s.device).released();
        bus.sessions_.erase(handle);
        return status::ok;
    });
}

std::uint32_t SPI_Close(std::uint32_t spi_handle) {
    device_bus& bus = device_bus::instance();
    std::lock_guard lock(bus.mutex_);
    // No SPI handle is ever valid here, so without a bus-wide plan the answer is invalid_handle.
    // There is no device whose own script could be asked.
    const std::uint32_t result = bus.scripted("SPI_Close", nullptr).value_or(status::invalid_handle);
    bus.calls_.record("SPI_Close", number(spi_handle), number(result));
    return result;
}

}  // namespace kelvora::platform::d2xx
