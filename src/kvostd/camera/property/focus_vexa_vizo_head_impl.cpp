/*
 * Drives two focus motors by writing single command bytes to an FT232R found by its serial number.
 * init must succeed before motion commands reach the device; focus_in and focus_out choose a byte
 * through move, stop writes zero, and when connected they end in send_command. The module pointer
 * is guarded by one mutex, while the moving flags are atomics that is_moving reads without it.
 */
#include "kvostd/camera/property/focus_vexa_vizo_head_impl.h"

#include <stdexcept>
#include <vector>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::property {

namespace {

const std::string logger = "focus_vexa_vizo_head_impl";

constexpr std::uint32_t ft232r_type = 5;
constexpr unsigned char all_lines_output = 0xff;
constexpr unsigned char async_bit_bang = 1;
constexpr int module_baud_rate = 57600;
constexpr unsigned char stop_command = 0x00;

std::vector<hw::ftdi_device_info> modules_named(const std::string& name) {
    std::vector<hw::ftdi_device_info> found;
    // An empty serial number never matches, so an empty name finds no module.
    for (auto& entry : hw::ftdi_device::device_list())
        if (entry.type == ft232r_type && !entry.serial_number.empty() && entry.serial_number == name)
            found.push_back(std::move(entry));
    return found;
}

}  // namespace

focus_vexa_vizo_head_impl::~focus_vexa_vizo_head_impl() {
    try {
        disconnect();
    } catch (...) {
        // Logged by the FTDI layer; a destructor must not throw.
    }
}

void focus_vexa_vizo_head_impl::init(const std::string& name, const std::function<bool()>& stop_requested) {
    if (is_connected()) KVO_THROW(std::runtime_error("Already connected to Vexa Camera Focus Module"));
    std::vector<hw::ftdi_device_info> found;
    for (int attempt = 0; attempt < focus_module_list_attempts; ++attempt) {
        // The module may still be enumerating right after its cameras arrived.
        if (attempt > 0) mt::sleep_for(focus_module_list_retry_pause);
        if (stop_requested && stop_requested())
            KVO_THROW(std::runtime_error("Vexa Camera Focus Module search stopped"));
        found = modules_named(name);
        if (!found.empty()) break;
    }
    if (found.empty()) KVO_THROW(std::runtime_error("No Vexa Camera Focus Module found with name: " + name));
    if (found.size() > 1) KVO_THROW(std::runtime_error("Multiple Vexa Camera Focus Modules found with name: " + name));
    // Taken only after the search, so its pauses do not block motion commands or is_connected on
    // other threads.
    std::lock_guard lock(module_mutex_);
    module_ = std::make_unique<hw::ftdi_device>(found.front());
    module_->open();
    module_->set_bit_mode(all_lines_output, async_bit_bang);
    module_->set_baud_rate(module_baud_rate);
}

void focus_vexa_vizo_head_impl::focus_in(int motor) {
    move("focus_in", motor, 0x01, 0x04);
}

void focus_vexa_vizo_head_impl::focus_out(int motor) {
    move("focus_out", motor, 0x02, 0x08);
}

void focus_vexa_vizo_head_impl::move(const char* operation, int motor, unsigned char motor_0_command,
                                     unsigned char motor_1_command) {
    std::lock_guard lock(module_mutex_);
    if (!connected_locked()) {
        util::log(util::log_level::debug, logger,
                  std::string(operation) + "() module: " + std::to_string(motor) + " No connection");
        return;
    }
    // Checked before the flag is indexed: with index 2, no flag changes and no byte is written.
    if (motor != 0 && motor != 1) return;
    moving_[static_cast<std::size_t>(motor)] = true;
    // After focus_in(0) has written 0x01, focus_out(1) writes 0x08 alone, which clears bit 0.
    send_command(motor == 0 ? motor_0_command : motor_1_command);
}

void focus_vexa_vizo_head_impl::stop() {
    // Cleared before the connection check, so is_moving turns false for both motors even when no
    // module is held.
    moving_[0] = false;
    moving_[1] = false;
    std::lock_guard lock(module_mutex_);
    if (connected_locked())
        send_command(stop_command);
    else
        util::log(util::log_level::debug, logger, "stop() No connection");
}

bool focus_vexa_vizo_head_impl::is_moving(int motor) const {
    return (motor == 0 || motor == 1) && moving_[static_cast<std::size_t>(motor)];
}

bool focus_vexa_vizo_head_impl::is_connected() const {
    std::lock_guard lock(module_mutex_);
    return connected_locked();
}

// For callers that already hold module_mutex_: the mutex is not recursive, so calling is_connected
// there would lock it twice.
bool focus_vexa_vizo_head_impl::connected_locked() const {
    return module_ && module_->is_open();
}

void focus_vexa_vizo_head_impl::disconnect() {
    // Dropped even when closing fails: the device is closed for us either way.
    std::unique_ptr<hw::ftdi_device> module;
    {
        std::lock_guard lock(module_mutex_);
        // Moved out under the lock but closed after it, so other threads see no connection at once
        // and need not wait for the close.
        module = std::move(module_);
    }
    if (module) module->close();
}

// Dereferences module_ unchecked, so callers test connected_locked first under the same lock. A
// failed write leaves the moving flags as move or stop set them.
void focus_vexa_vizo_head_impl::send_command(unsigned char command) {
    try {
        module_->write(&command, 1);
    } catch (...) {
        util::log(util::log_level::debug, logger, "send_command() Exception");
    }
}

}  // namespace kelvora::kvostd::camera::property
