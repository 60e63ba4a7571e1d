/*
 * A flag, a waiter count and an alive mark, all under one mutex, carry the whole state. Waiters
 * and the destructor sleep on the same condition and tell their cases apart by these fields.
 */
#include "kvowin32/mt/event.h"

#include <stdexcept>
#include <system_error>

#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_throw.h"

namespace kelvora::kvowin32::mt {

void event::native_event::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    // Waiters and a destructor waiting for them share the condition; only
    // one waiter can take the signal, the rest go back to sleep.
    condition_.notify_all();
}

event::event() {
    try {
        native_ = std::make_shared<native_event>();
    } catch (const std::system_error&) {
        KVO_THROW(std::runtime_error("Unable to create win32 event handle"));
    }
}

event::~event() {
    native_event& n = *native_;
    std::unique_lock lock(n.mutex_);
    // Both fields change under the lock before the wake-up: with three threads waiting, one
    // returns true and two return false.
    n.alive_ = false;
    n.signalled_ = true;
    n.condition_.notify_all();
    n.condition_.wait(lock, [&n] { return n.waiters_ == 0; });
}

int event::waiting_threads() const {
    std::lock_guard lock(native_->mutex_);
    return native_->waiters_;
}

void event::release() {
    try {
        native_->set();
    } catch (const std::system_error&) {
        KVO_THROW(std::runtime_error("Unable to set win32 event"));
    }
}

bool event::wait_for(std::chrono::milliseconds timeout) {
    native_event& n = *native_;
    std::unique_lock lock(n.mutex_);
    ++n.waiters_;
    kvostd::mt::wait_for(n.condition_, lock, timeout, [&n] { return n.signalled_ || !n.alive_; });
    // Reading and clearing under one lock keeps two waiters from taking the same signal.
    const bool taken = n.signalled_;
    n.signalled_ = false;
    --n.waiters_;
    // The last waiter out wakes the destructor, which would otherwise sleep on.
    if (!n.alive_ && n.waiters_ == 0) n.condition_.notify_all();
    return taken;
}

}  // namespace kelvora::kvowin32::mt
