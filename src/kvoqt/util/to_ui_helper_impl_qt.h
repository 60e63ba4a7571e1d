#pragma once

// The Qt object that carries tasks onto the GUI thread for run_in_ui_thread.
//
// post appends a task to a first-in-first-out queue and either drains the
// queue at once (the caller is the GUI thread) or emits signal_to_ui_thread,
// which a queued connection delivers to slot_in_ui_thread in the GUI thread's
// event loop. Order is decided by the queue's lock, so tasks run in the order
// they were appended, whatever thread appended them. A drain runs the tasks
// queued by its start, so later deliveries may find nothing; tasks other
// threads queue while it runs wait for the event loop's next turn, so that a
// producer faster than its tasks cannot keep the GUI thread from its events.
//
// post_later never drains at once: on the GUI thread outside a drain it
// emits the signal as another thread would.
//
// Drains never nest: a post from the GUI thread inside a task returns at once
// and the running drain reaches the new task after the current one returns;
// a queued delivery inside a nested event loop that a task runs (a modal
// dialog, processEvents) returns at once and leaves its tasks for the turn
// after the drain. A task that throws, or an empty one, is dropped silently
// and the drain goes on.
//
// The object lives in the QCoreApplication's thread, which must exist when it
// is constructed. Destroying it (on that thread) drops every queued task
// unrun; posts must have ended by then (the installer makes sure of that).

#include <QObject>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "kvostd/mt/task_queue.h"

namespace kelvora::kvoqt::util {

class to_ui_helper_impl_qt : public QObject {
    Q_OBJECT

public:
    to_ui_helper_impl_qt();
    ~to_ui_helper_impl_qt() override;

    to_ui_helper_impl_qt(const to_ui_helper_impl_qt&) = delete;
    to_ui_helper_impl_qt& operator=(const to_ui_helper_impl_qt&) = delete;

    // The kernel thread id of the GUI thread (0 until set: nobody matches).
    void set_ui_thread_id(std::uint32_t id);

    // Callable from any thread; never waits for the task.
    void post(std::function<void()> task);
    // The same, but on the GUI thread too the task runs only after the
    // caller has returned: at the event loop's next turn, or after the task
    // of the running drain.
    void post_later(std::function<void()> task);

Q_SIGNALS:
    void signal_to_ui_thread();

private Q_SLOTS:
    void slot_in_ui_thread();

private:
    std::atomic<std::uint32_t> ui_thread_id_{0};
    kvostd::mt::task_queue queue_;
    // Set by the queue while a taken task runs; kept for the queue's contract.
    std::atomic<bool> busy_{false};
    // Read and written on the GUI thread only.
    std::atomic<bool> draining_{false};
    // Tasks the running drain still takes; GUI thread only.
    std::size_t drain_left_ = 0;
};

}  // namespace kelvora::kvoqt::util
