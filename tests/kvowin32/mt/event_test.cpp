#include "kvowin32/mt/event.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/mt/time_source.h"

namespace mt = kelvora::kvowin32::mt;

namespace {

using namespace std::chrono_literals;

// A thread that waits on the event; the event counts the threads inside
// wait_for, which tells when the wait has really begun.
class waiter {
public:
    waiter(mt::event& e, std::chrono::milliseconds timeout)
        : event_(e), thread_([this, &e, timeout] {
              result_ = e.wait_for(timeout) ? 1 : 0;
          }) {}
    ~waiter() {
        if (thread_.joinable()) thread_.join();
    }

    // Returns once `count` threads are inside the event's wait_for.
    void wait_until_blocked(int count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (event_.waiting_threads() < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the waiter never blocked";
            std::this_thread::yield();
        }
    }

    int join() {
        thread_.join();
        return result_;
    }

private:
    mt::event& event_;
    std::atomic<int> result_{-1};
    std::thread thread_;
};

TEST(event, is_auto_reset_and_starts_unsignalled) {
    mt::event e;
    EXPECT_FALSE(e.wait_for(0ms));

    e.release();
    EXPECT_TRUE(e.wait_for(0ms));
    EXPECT_FALSE(e.wait_for(10ms));

    // Two signals before a wait count once.
    e.release();
    e.release();
    EXPECT_TRUE(e.wait_for(0ms));
    EXPECT_FALSE(e.wait_for(0ms));
}

TEST(event, release_and_the_native_handle_wake_a_waiting_thread) {
    mt::event e;
    {
        waiter w(e, 60s);
        w.wait_until_blocked();
        e.release();
        EXPECT_EQ(w.join(), 1);
    }
    {
        waiter w(e, 60s);
        w.wait_until_blocked();
        e.native_handle()->set();
        EXPECT_EQ(w.join(), 1);
    }
    EXPECT_FALSE(e.wait_for(0ms));
}

TEST(event, destruction_wakes_every_waiter_and_returns_when_they_are_out) {
    auto e = std::make_unique<mt::event>();
    waiter first(*e, 60s);
    waiter second(*e, 60s);
    second.wait_until_blocked(2);

    const auto started = std::chrono::steady_clock::now();
    e.reset();
    // Both are out of wait_for now; exactly one took the final signal.
    const int taken = first.join() + second.join();
    EXPECT_EQ(taken, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(event, the_time_out_runs_on_the_programs_time_source) {
    namespace kmt = kelvora::kvostd::mt;
    const auto time = std::make_shared<kmt::instant_time_source>();
    const kmt::scoped_time_source scope(time);
    mt::event e;
    waiter w(e, 30s);
    w.wait_until_blocked();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (time->waiting_threads() < 1) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the wait does not run on the time source";
        std::this_thread::yield();
    }
    // Only the time source's time ends the wait, and no sleep of its own.
    time->advance(30s);
    EXPECT_EQ(w.join(), 0);
    EXPECT_TRUE(time->sleeps().empty());
}

TEST(event, a_signal_through_a_handle_that_outlived_its_event_is_harmless) {
    mt::event::native_handle_type handle;
    {
        mt::event e;
        handle = e.native_handle();
    }
    // The handle alone keeps the signalled object alive...
    EXPECT_EQ(handle.use_count(), 1);
    mt::event fresh;
    EXPECT_NO_THROW(handle->set());
    // ...and a signal through it reaches no other event.
    EXPECT_FALSE(fresh.wait_for(0ms));
    EXPECT_NE(fresh.native_handle(), handle);
}

}  // namespace
