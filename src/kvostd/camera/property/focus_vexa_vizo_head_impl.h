#pragma once

// The head camera module's focus motor: one FTDI FT232R focus module in
// asynchronous bit-bang mode whose output lines run the side camera's
// (motor 0) and the top camera's (motor 1) focus drive in or out while set.
//
// | operation        | motor 0 | motor 1 |
// |------------------|---------|---------|
// | focus_in         | 0x01    | 0x04    |
// | focus_out        | 0x02    | 0x08    |
// | stop (both)      | 0x00    | 0x00    |
//
// Each command replaces the output byte, so a command for one motor also
// stops the other; the moving flags only record what was last commanded per
// motor. Motion commands never throw: without a connection they log
// " No connection", a failed write logs "send_command() Exception", both at
// debug level under "focus_vexa_vizo_head_impl".
//
// Its driver calls are serialised by the FTDI call lock; a lock of its own
// guards only which module it holds, since `init` may run on another thread
// than the motion commands. `init` blocks for up to about nine seconds while
// it waits for the module to appear, unless its stop request says stop
// (checked before each listing).

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kvostd/hw/ftdi_device.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::camera::property {

// Between two listings that found no module.
inline constexpr std::chrono::seconds focus_module_list_retry_pause{1};
inline constexpr int focus_module_list_attempts = 10;

class focus_vexa_vizo_head_impl : util::non_copyable {
public:
    focus_vexa_vizo_head_impl() = default;
    ~focus_vexa_vizo_head_impl();

    // Finds the FT232R whose serial number is `name`, opens it, switches all
    // eight lines to outputs in asynchronous bit-bang mode and sets 57600
    // baud. Throws std::runtime_error "Already connected to Vexa Camera
    // Focus Module" while connected, "No Vexa Camera Focus Module found with
    // name: <name>" after ten listings without it, "Multiple Vexa Camera Focus
    // Modules found with name: <name>", "Vexa Camera Focus Module search
    // stopped" when `stop_requested` answers true before a listing, and the
    // FTDI layer's failures (the new module is then held, not connected).
    void init(const std::string& name, const std::function<bool()>& stop_requested = {});

    void focus_in(int motor);
    void focus_out(int motor);
    void stop();

    // False for a motor index other than 0 and 1.
    bool is_moving(int motor) const;
    // A module is held and open.
    bool is_connected() const;
    // Closes and drops the module; a failing close is passed on after the
    // module is dropped (the destructor swallows it).
    void disconnect();

private:
    void move(const char* operation, int motor, unsigned char motor_0_command, unsigned char motor_1_command);
    // Both under module_mutex_.
    bool connected_locked() const;
    void send_command(unsigned char command);

    mutable std::mutex module_mutex_;
    std::unique_ptr<hw::ftdi_device> module_;  // under module_mutex_
    std::array<std::atomic<bool>, 2> moving_{};
};

}  // namespace kelvora::kvostd::camera::property
