#pragma once

// The controller connection's thread: the one thread on which every call of
// the program into the controller software's automation objects runs.
//
// The thread is a single-threaded apartment from each connection to the next
// disconnection. Tasks run one at a time in posting order; callers that need
// an answer hand the task a promise and wait on its future. The derived
// client creates and deletes the automation objects (do_init_com,
// do_exit_com), always on this thread.
//
// A caller whose task is dropped unrun (stop() drops the queue, and so does
// destruction) is released with std::runtime_error
// "COM call dropped: the controller connection was stopped" instead of
// waiting for ever. A call made from a task on this thread would wait for a
// task queued behind itself; it throws std::logic_error instead.
//
// start() and stop() are called by one caller at a time.

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvowin32::com {

// The error that releases the caller of a dropped task.
inline constexpr const char* dropped_call_message = "COM call dropped: the controller connection was stopped";

class com_client : kvostd::util::non_copyable {
public:
    using task = std::function<void()>;

    virtual ~com_client();

    // Connects (apartment, then do_init_com) unless connected; returns once
    // the COM thread has done so. A failing do_init_com is logged by the COM
    // error handler and start() returns all the same.
    void start();
    // Disconnects unless disconnected: drops the queued tasks, lets
    // prepare_exit() bring the derived client to rest, then runs do_exit_com
    // and releases the apartment on the COM thread.
    void stop();

    // Appends a task to the COM thread's queue and returns.
    void post(task t);

    // Runs `body` on the COM thread and returns its result; its exception is
    // rethrown here. `then`, when given, runs on the COM thread after the
    // result has been handed over. Throws std::logic_error when called on the
    // COM thread.
    template <class Result>
    Result call(std::function<Result()> body, std::function<void()> then = {});

    bool on_com_thread() const { return std::this_thread::get_id() == com_thread_id_; }

    virtual bool is_connected() const = 0;
    // Only on the COM thread while connected.
    virtual std::string version() const = 0;
    // The image name of the controller software's process.
    virtual std::string process_name() const = 0;

protected:
    com_client();

    // On the COM thread only.
    virtual void do_init_com() = 0;
    virtual void do_exit_com() = 0;

    // Called by stop() on the calling thread, before the exit task is
    // posted. Must at least drop the queued COM tasks (the default).
    virtual void prepare_exit();
    void drop_queued_tasks();
    // Drops the queued tasks and waits until the COM thread is idle; a
    // derived destructor calls it before its members go.
    void drop_queued_tasks_and_wait();

private:
    template <class Result>
    class pending_call;

    void throw_if_on_com_thread() const;
    void handle_com_error(std::exception_ptr failure) noexcept;

    kvostd::mt::active_thread_object com_thread_;
    std::thread::id com_thread_id_;
};

// A task's promise that releases its caller with the dropped-call error when
// the task is destroyed without having run.
template <class Result>
class com_client::pending_call {
public:
    pending_call() = default;
    pending_call(const pending_call&) = delete;
    pending_call& operator=(const pending_call&) = delete;
    ~pending_call() {
        if (!settled_) promise_.set_exception(std::make_exception_ptr(std::runtime_error(dropped_call_message)));
    }

    std::future<Result> future() { return promise_.get_future(); }

    void run(const std::function<Result()>& body) {
        try {
            if constexpr (std::is_void_v<Result>) {
                body();
                promise_.set_value();
            } else {
                promise_.set_value(body());
            }
        } catch (...) {
            promise_.set_exception(std::current_exception());
        }
        settled_ = true;
    }

private:
    std::promise<Result> promise_;
    bool settled_ = false;
};

template <class Result>
Result com_client::call(std::function<Result()> body, std::function<void()> then) {
    throw_if_on_com_thread();
    auto pending = std::make_shared<pending_call<Result>>();
    std::future<Result> result = pending->future();
    // The task holds the only reference: dropping it releases this caller.
    com_thread_.post([pending = std::move(pending), body = std::move(body), then = std::move(then)] {
        pending->run(body);
        if (then) then();
    });
    return result.get();
}

}  // namespace kelvora::kvowin32::com
