#pragma once

// The cores' wait for the controller to become idle (its system state reads
// 1) before they report a motion or a run as over.
//
// The controller may never get there: it may have lost its connection, or
// hang in a busy state. So the wait also ends when the connection probe
// reports the client not connected, and after 60 s on the program's time
// source. Without the controller software the client counts as connected
// and reads state 0, so only the bound ends the wait then. The caller learns
// which of the three ended it and logs its own lines; each poll that finds
// the controller busy hands the state read to the caller's callback first.

#include <chrono>
#include <functional>

#include "kvostd/controller/controller_accessor.h"

namespace kelvora::kvostd::core {

enum class controller_idle_wait_result { idle, not_connected, timed_out };

// The controller's system state that means idle.
inline constexpr int controller_idle_state = 1;
// The pause between two reads of the system state.
inline constexpr std::chrono::milliseconds controller_idle_poll{250};
// How long the controller may stay busy before the wait gives up.
inline constexpr std::chrono::seconds controller_idle_bound{60};

// Each round: asks `connected` (not connected ends the wait before any
// read), reads the system state (idle ends it), checks the bound, then calls
// `busy_state` with the state read (when given) and sleeps the poll pause.
// Exceptions of the accessor, the probe or the callback reach the caller.
controller_idle_wait_result wait_for_controller_idle(controller::controller_accessor& controller,
                                                     const std::function<bool()>& connected,
                                                     const std::function<void(int)>& busy_state = {});

}  // namespace kelvora::kvostd::core
