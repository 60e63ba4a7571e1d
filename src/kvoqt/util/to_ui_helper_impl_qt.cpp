#include "kvoqt/util/to_ui_helper_impl_qt.h"

#include <QCoreApplication>
#include <QThread>

#include <deque>
#include <stdexcept>
#include <utility>

#include "kvostd/mt/current_thread_id.h"
#include "kvostd/util/kvo_throw.h"

namespace kelvora::kvoqt::util {

to_ui_helper_impl_qt::to_ui_helper_impl_qt() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) KVO_THROW(std::logic_error("to_ui_helper_impl_qt needs a QCoreApplication"));
    moveToThread(application->thread());
    connect(this, &to_ui_helper_impl_qt::signal_to_ui_thread, this, &to_ui_helper_impl_qt::slot_in_ui_thread,
            Qt::QueuedConnection);
}

to_ui_helper_impl_qt::~to_ui_helper_impl_qt() {
    disconnect(this, &to_ui_helper_impl_qt::signal_to_ui_thread, this, &to_ui_helper_impl_qt::slot_in_ui_thread);
    // Destroyed after the queue's lock is released: a task's captures may
    // post again in their destructors (such posts find no hand-off).
    std::deque<std::function<void()>> dropped = queue_.take_all();
}

void to_ui_helper_impl_qt::set_ui_thread_id(std::uint32_t id) {
    ui_thread_id_ = id;
}

void to_ui_helper_impl_qt::post(std::function<void()> task) {
    const std::uint32_t ui_thread = ui_thread_id_;
    const std::uint32_t caller = kvostd::mt::current_thread_id();
    queue_.push(std::move(task));
    if (caller != ui_thread) {
        Q_EMIT signal_to_ui_thread();
    } else if (draining_) {
        // The running drain reaches this task once the current one returns.
        drain_left_ = queue_.size();
    } else {
        slot_in_ui_thread();
    }
}

void to_ui_helper_impl_qt::post_later(std::function<void()> task) {
    const std::uint32_t ui_thread = ui_thread_id_;
    const std::uint32_t caller = kvostd::mt::current_thread_id();
    queue_.push(std::move(task));
    if (caller == ui_thread && draining_) {
        drain_left_ = queue_.size();
    } else {
        Q_EMIT signal_to_ui_thread();
    }
}

void to_ui_helper_impl_qt::slot_in_ui_thread() {
    if (draining_.exchange(true)) return;

    struct clear_on_exit {
        std::atomic<bool>& flag;
        ~clear_on_exit() { flag = false; }
    } clear{draining_};

    // A drain runs the tasks queued by its start and those this thread posts
    // while they run. Draining until the queue is empty let a producer that
    // posts faster than its tasks run (a camera whose frames come faster
    // than the view shows them) keep this thread from its event loop for
    // good. Only this thread takes tasks out, so the queue holds at least
    // `drain_left_` tasks and wait_and_pop never blocks here.
    drain_left_ = queue_.size();
    while (drain_left_ > 0) {
        --drain_left_;
        std::function<void()> task;
        queue_.wait_and_pop(task, busy_);
        try {
            task();
        } catch (...) {
            // A failing task must not stop the ones behind it; the task's own
            // code reports what it needs to.
        }
    }
    // Tasks other threads queued meanwhile run at the event loop's next turn,
    // after the events that came before them; their own deliveries may have
    // been spent inside a task's nested event loop.
    if (!queue_.empty()) Q_EMIT signal_to_ui_thread();
}

}  // namespace kelvora::kvoqt::util
