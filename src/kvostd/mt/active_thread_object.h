#pragma once

// A named worker thread with a first-in-first-out task queue.
//
// Long-lived services own one of these and do their work on it: public
// operations post a task and return (or hand a promise into the task and wait
// on its future). Tasks run one at a time, in posting order, without any lock
// of the worker held, so a task may post to its own worker; such a task runs
// after everything already queued.
//
// An exception escaping a task never ends the thread: it goes, as an
// exception_ptr, to the owner's error handler on the worker thread, and the
// next task runs. A handler that throws in turn is logged under the worker's
// name and the loop goes on.
//
// Destroying the worker drops the tasks that have not started, lets the
// running one finish and joins the thread; a service that must be idle
// before it tears down other members calls clear_queue(true) first. Destroying the worker from one
// of its own tasks cannot join: the thread is then detached (and an error
// logged) and ends by itself after that task, holding the queue on its own
// and touching nothing of the destroyed object.
//
// The name (by convention ending in "_ato") identifies the worker in logs;
// its first 15 characters also name the operating-system thread.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kvostd/mt/task_queue.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::mt {

class active_thread_object : util::non_copyable {
public:
    using task = std::function<void()>;
    using error_handler = std::function<void(std::exception_ptr)>;

    // Starts the thread. The handler must hold a target and must not throw.
    active_thread_object(std::string name, error_handler handler);
    ~active_thread_object();

    void post(task t);
    void post_copy(const task& t);

    // Destroys every task that has not started. With wait, then blocks until
    // the queue is empty and no task runs, also waiting for tasks other
    // threads post meanwhile. Called with wait from the worker's own task it
    // cannot wait for that task: it drops the queue, logs an error and
    // returns.
    void clear_queue(bool wait);

    // True on the worker's own thread, inside one of its tasks.
    bool is_worker_thread() const;

private:
    // Everything the loop touches. The thread holds its own reference, so a
    // detached thread can finish without the object that created it.
    struct loop_state {
        loop_state(std::string n, error_handler h) : handler(std::move(h)), name(std::move(n)) {}

        bool stop = false;  // set and read on the worker thread only
        task_queue queue;
        std::atomic<bool> busy{false};
        error_handler handler;
        std::string name;
    };

    static void run(const std::shared_ptr<loop_state>& state);

    std::shared_ptr<loop_state> state_;
    std::thread thread_;
};

}  // namespace kelvora::kvostd::mt
