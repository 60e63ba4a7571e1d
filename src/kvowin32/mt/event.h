#pragma once

// An auto-reset event: one release() lets exactly one wait through.
//
// The FTDI device code hands the event's native handle to the driver, which
// signals it when characters arrive; the device signals it itself when it
// closes. Initially not signalled. A signal that nobody waits for stays until
// the next wait takes it; signalling twice before a wait counts once.
//
// The native handle is shared with whoever signals through it, so a driver
// that signals after the event is gone touches live memory and wakes nobody.
//
// Destruction wakes every thread inside wait_for (one of them may take the
// final signal, the others return false) and returns only when none is left
// inside; nothing stays open.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvowin32::mt {

class event : kvostd::util::non_copyable {
public:
    // The object signalled through the native handle.
    class native_event : kvostd::util::non_copyable {
    public:
        native_event() = default;
        void set();

    private:
        friend class event;

        std::mutex mutex_;
        std::condition_variable condition_;
        bool signalled_ = false;
        bool alive_ = true;
        int waiters_ = 0;
    };

    using native_handle_type = std::shared_ptr<native_event>;

    // Throws std::runtime_error "Unable to create win32 event handle" when the
    // synchronisation primitives cannot be created.
    event();
    ~event();

    // Signals the event. Throws std::runtime_error "Unable to set win32 event"
    // when the primitives fail.
    void release();

    // True when this call took the signal (resetting the event); false after
    // the time-out (on the program's time source) or when the event is being
    // destroyed. A zero time-out polls.
    bool wait_for(std::chrono::milliseconds timeout);

    native_handle_type native_handle() const { return native_; }

    // Threads inside wait_for right now; lets a caller (or a test) make sure
    // a waiter has really started waiting before it signals or destroys.
    int waiting_threads() const;

private:
    native_handle_type native_;
};

}  // namespace kelvora::kvowin32::mt
