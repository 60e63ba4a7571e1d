#pragma once

// First-in-first-out queue of tasks for one consuming thread.
//
// Producers on any thread push; the consumer blocks in wait_and_pop until a
// task is there (no polling). The mutex is held only while the deque
// changes, never while a task runs or is destroyed, so a task may push to the
// queue it came from and a task's destructor may push as well.
//
// The busy flag handed to wait_and_pop tells observers on other threads
// whether the consumer holds a task: it is cleared when the consumer comes
// back for the next one and set, under the same lock, as that task leaves the
// queue, so "queue empty and not busy" seen in this order means idle.
// wait_until_idle blocks until the consumer is seen so, without polling.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::mt {

class task_queue : util::non_copyable {
public:
    using task = std::function<void()>;

    void push(task t);
    void push_copy(const task& t);

    // Blocks until a task is queued, then moves the oldest into out (whose
    // previous content the caller has already released).
    void wait_and_pop(task& out, std::atomic<bool>& busy);

    // Removes every queued task and hands them back, so that the caller
    // destroys them without the lock held.
    std::deque<task> take_all();

    bool empty() const;
    std::size_t size() const;

    // Blocks until the queue is empty and the consumer has come back for
    // its next task (busy cleared); `busy` is the flag the consumer hands
    // to wait_and_pop.
    void wait_until_idle(const std::atomic<bool>& busy);

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::condition_variable idle_;
    std::deque<task> tasks_;
};

}  // namespace kelvora::kvostd::mt
