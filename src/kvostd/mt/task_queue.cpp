/*
 * Passes tasks from pushing threads to the consumer through a deque under one mutex, with one
 * condition variable for new work and another for idleness.
 */
#include "kvostd/mt/task_queue.h"

#include <utility>

namespace kelvora::kvostd::mt {

void task_queue::push(task t) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(t));
    }
    // Notified after unlocking, so the woken consumer need not wait for this thread's lock.
    condition_.notify_one();
}

void task_queue::push_copy(const task& t) {
    push(task(t));
}

void task_queue::wait_and_pop(task& out, std::atomic<bool>& busy) {
    std::unique_lock lock(mutex_);
    busy = false;
    // The only place that wakes wait_until_idle; clearing busy elsewhere does not end that wait by
    // itself.
    if (tasks_.empty()) idle_.notify_all();
    condition_.wait(lock, [this] { return !tasks_.empty(); });
    busy = true;
    out = std::move(tasks_.front());
    tasks_.pop_front();
}

std::deque<task_queue::task> task_queue::take_all() {
    std::deque<task> taken;
    std::lock_guard lock(mutex_);
    taken.swap(tasks_);
    return taken;
}

void task_queue::wait_until_idle(const std::atomic<bool>& busy) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return tasks_.empty() && !busy; });
}

bool task_queue::empty() const {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
}

std::size_t task_queue::size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace kelvora::kvostd::mt
