#pragma once

// Waits until a number of the status poller's cycles have passed, for tests
// that show that something did not happen.

#include <gtest/gtest.h>

#include <atomic>

#include "com_test_server.h"
#include "kvoqt/com/com_client_qt.h"

namespace ozu_test {

inline void let_poll_cycles_pass(kelvora::kvoqt::com::com_client_qt& client, int count) {
    std::atomic<int> cycles{0};
    int witness = 0;
    client.add_poll_event([&] { return ++cycles >= count; }, [] {}, &witness);
    ASSERT_TRUE(eventually([&] { return cycles >= count; }));
    client.remove_poll_events(&witness);
}

}  // namespace ozu_test
