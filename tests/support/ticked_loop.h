#pragma once

// Drives a loop on another thread that does one unit of work and then
// waits one tick on an instant time source, one tick at a time, so a test
// can see exactly which work each tick did. The loop must wait on the
// source through a timed wait (which the source releases only when its time
// is moved on) and must do at least one countable unit of work per tick.
//
// Real time serves only as a limit against a loop that never gets there.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "kvostd/mt/time_source.h"
#include "support/eventually.h"

namespace ozu_test {

inline constexpr std::chrono::seconds ticked_loop_limit{10};

// Lets the loop run until `done()` has counted `n` units of work and the
// loop waits for its next tick, moving the time on by `tick` once per unit
// (never twice for the same count, so no tick is skipped). False when the
// loop does not get there in time or counts past `n`.
inline bool tick_until(kelvora::kvostd::mt::instant_time_source& time, kelvora::kvostd::mt::time_source::duration tick,
                       const std::function<std::size_t()>& done, std::size_t n) {
    std::optional<std::size_t> ticked_at;
    std::size_t count = 0;
    const bool reached = eventually([&] {
        // The count first: once it has moved on, a waiting thread waits for
        // the tick after that unit of work. Read again after the wait was
        // seen: the loop may have done a unit and begun waiting between the
        // two reads, and a tick given for the stale count would be one too many.
        const std::size_t before = done();
        const bool waiting = time.waiting_threads() > 0;
        count = done();
        if (count >= n) return waiting && count == before;
        if (count != before) return false;
        if (waiting && ticked_at != count) {
            ticked_at = count;
            time.advance(tick);
        }
        return false;
    });
    return reached && count == n;
}

// Runs `call` on a thread of its own and waits for it up to the limit of
// real time. A call still running then can neither be joined nor left
// behind (it uses the test's objects), so the test program ends at once
// with a failure: a hang becomes a failure instead of a stuck suite.
inline void must_return(const std::string& what, const std::function<void()>& call,
                        std::chrono::steady_clock::duration limit = ticked_loop_limit) {
    std::packaged_task<void()> task(call);
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "Failure: %s did not return in time\n", what.c_str());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    runner.join();
    done.get();
}

}  // namespace ozu_test
