#include "kvostd/mt/active_thread_object.h"

#include <pthread.h>

#include <deque>
#include <utility>

#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::mt {
namespace {

// Linux keeps at most 15 characters of a thread name.
constexpr std::size_t max_thread_name_length = 15;

}  // namespace

active_thread_object::active_thread_object(std::string name, error_handler handler)
    : state_(std::make_shared<loop_state>(std::move(name), std::move(handler))),
      thread_([state = state_] { run(state); }) {}

active_thread_object::~active_thread_object() {
    // Dropped tasks may post from their destructors; those posts land before
    // the stop task and still run.
    clear_queue(false);

    loop_state* state = state_.get();
    state_->queue.push([state] { state->stop = true; });

    if (thread_.get_id() == std::this_thread::get_id()) {
        // Joining ourselves would throw out of a destructor and end the
        // process. The thread owns its share of the loop state and ends on the
        // stop task once the current task returns.
        util::log(util::log_level::error, state_->name, "active_thread_object destroyed from its own thread: detached");
        thread_.detach();
    } else {
        thread_.join();
    }
}

void active_thread_object::post(task t) {
    state_->queue.push(std::move(t));
}

void active_thread_object::post_copy(const task& t) {
    state_->queue.push_copy(t);
}

void active_thread_object::clear_queue(bool wait) {
    {
        // Destroyed here, after the queue's lock is released.
        std::deque<task> dropped = state_->queue.take_all();
    }
    if (!wait) return;
    if (is_worker_thread()) {
        // The running task is the caller: waiting for it would never end.
        util::log(util::log_level::error, state_->name,
                  "clear_queue(true) called from the worker's own task: not waiting");
        return;
    }
    state_->queue.wait_until_idle(state_->busy);
}

bool active_thread_object::is_worker_thread() const {
    return thread_.get_id() == std::this_thread::get_id();
}

void active_thread_object::run(const std::shared_ptr<loop_state>& state) {
    pthread_setname_np(pthread_self(), state->name.substr(0, max_thread_name_length).c_str());

    task current;
    while (!state->stop) {
        try {
            state->queue.wait_and_pop(current, state->busy);
            current();
            current = nullptr;
            state->busy = false;
        } catch (...) {
            // busy stays set until the next wait_and_pop, as after any task.
            current = nullptr;
            try {
                state->handler(std::current_exception());
            } catch (...) {
                std::string report;
                try {
                    report = util::exception_report();
                } catch (...) {
                    report = "Unknown exception";
                }
                util::log(util::log_level::error, state->name, "Exception thrown by the error handler: " + report);
            }
        }
    }
}

}  // namespace kelvora::kvostd::mt
