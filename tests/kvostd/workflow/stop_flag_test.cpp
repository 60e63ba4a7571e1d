// The stop flag that ends a workflow task's waits at teardown.

#include "kvostd/workflow/stop_flag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace {

using kelvora::kvostd::util::log_level;
using kelvora::kvostd::workflow::stop_flag;
using namespace std::chrono_literals;

TEST(stop_flag, waits_hold_until_their_condition_and_end_false_once_set) {
    // Time runs a thousand times faster, so the 100 ms between polls takes about 0.1 ms.
    kelvora::kvostd::mt::scoped_time_source fast(std::make_shared<kelvora::kvostd::mt::scaled_time_source>(1000.0));
    struct wait_case {
        const char* name;
        bool set_before;
        // With 5, the first five checks see 0 to 4 and fail, and the sixth sees 5 and holds.
        int ready_after;  // polls until the condition holds
        bool result;
    };
    // In the last case the condition would hold at its first check, so the false result shows that
    // a set flag outranks a condition that is met.
    for (const auto& c : {wait_case{"ready at once", false, 0, true}, wait_case{"ready after polls", false, 5, true},
                          wait_case{"set before", true, 0, false}}) {
        SCOPED_TRACE(c.name);
        // A new flag for each case, so that one set earlier cannot end a later wait.
        stop_flag flag("owner");
        if (c.set_before) flag.set();
        int polls = 0;
        // Starts as the wrong answer, so the check below fails if the wait never assigns it.
        bool result = !c.result;
        const auto warnings = ozu_test::records_logged_while("owner", log_level::warning, [&] {
            result = flag.poll_until([&] { return polls++ >= c.ready_after; }, 100ms, "poll");
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(warnings.size(), c.result ? 0u : 1u);
        if (!c.result) {
            // The name in the message is the last argument given to poll_until.
            EXPECT_EQ(warnings[0].message, "poll() interrupted by shutdown");
        }
    }
}

TEST(stop_flag, setting_it_wakes_a_waiter_on_a_future) {
    stop_flag flag("owner");
    // Must outlive the waiter: destroying a promise without a value makes its future ready with an
    // error.
    std::promise<int> never;
    auto future = never.get_future();
    // A value neither outcome writes, so 0 can only come from a wait that returned false.
    std::atomic<int> result{-1};
    // A poll period far beyond the test's limit: only set() can end the wait.
    std::thread waiter([&] { result = flag.poll_until([&] { return false; }, std::chrono::hours(1), "task") ? 1 : 0; });
    std::thread future_waiter([&] { EXPECT_FALSE(flag.wait_for(future, "task")); });
    // Gives both threads time to be waiting before the flag is set, so that it has to wake them.
    std::this_thread::sleep_for(20ms);
    flag.set();
    waiter.join();
    future_waiter.join();
    EXPECT_EQ(result.load(), 0);

    // The opposite case: a value that is already there ends the wait with true, on a flag that was
    // never set.
    std::promise<int> kept;
    auto ready = kept.get_future();
    kept.set_value(1);
    stop_flag fresh("owner");
    EXPECT_TRUE(fresh.wait_for(ready, "task"));
}

}  // namespace
