#pragma once

// The controller connection to a simulated controller for one test: the
// simulated controller of sim_controller.h and a client with short poll and
// stage periods, destroyed before the controller.

#include <chrono>
#include <cstdint>

#include "kvoqt/com/com_client_qt.h"
#include "kvostd/mt/current_thread_id.h"
#include "sim_controller.h"

namespace ozu_test {

struct sim_connection : sim_controller {
    sim_connection()
        : client(kelvora::kvoqt::com::com_timing{.poll = std::chrono::milliseconds(1),
                                                 .stage = std::chrono::milliseconds(1)}) {}

    std::uint32_t com_thread() {
        return client.call<std::uint32_t>([] { return kelvora::kvostd::mt::current_thread_id(); });
    }

    kelvora::kvoqt::com::com_client_qt client;
};

// Moves the simulated time on the COM thread, where the controller reads it.
inline void advance(sim_connection& connection, double seconds) {
    connection.client.call<void>([&] { connection.clock.advance(seconds); });
}

}  // namespace ozu_test
