#pragma once

// The GUI-thread hand-off: how code that knows no window gets work onto the
// GUI thread.
//
// run_in_ui_thread hands a task to the installed hand-off object (a Qt object
// living in the Qt library; nothing here depends on Qt). Called on the GUI
// thread it runs the task, after every task queued before it, before it
// returns; called there from inside a task of the hand-off, the new task runs
// right after the current one instead. Called on any other thread it returns
// at once and the task runs later in the GUI thread's event loop. Tasks run
// one at a time in the order they were handed over, across all threads; one
// that throws (or is empty) is dropped and the next one runs.
//
// Before install_ui_thread_helper and after uninstall_ui_thread_helper tasks
// are destroyed unrun, without an error.
//
// main installs the hand-off on its own thread once the application object
// exists and before the event loop starts, and uninstalls it, on the same
// thread, after the event loop has ended. Uninstalling waits until no other
// thread is still handing a task to the object, then destroys it with every
// queued task unrun; it must not be called from inside a task of the hand-off.

#include <cstdint>
#include <functional>

namespace kelvora::kvostd::util {

void run_in_ui_thread(std::function<void()> task);

// As run_in_ui_thread, in the same order with every other task, but never
// before it returns: on the GUI thread the task waits for the event loop's
// next turn (from inside a task of the hand-off, for the end of that task).
// For work that must not run inside the caller's locks, such as a wizard's
// page switch that its machine reports while its lock is held.
void run_in_ui_thread_later(std::function<void()> task);

// Creates and installs a new hand-off for the GUI thread with the given
// identifier (mt::current_thread_id() of that thread), destroying one
// installed before together with its unrun tasks.
void install_ui_thread_helper(std::uint32_t ui_thread_id);

// Removes and destroys the installed hand-off; does nothing when none is.
void uninstall_ui_thread_helper();

}  // namespace kelvora::kvostd::util
