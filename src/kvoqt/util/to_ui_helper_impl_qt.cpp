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
    if (caller == ui_thread)
        slot_in_ui_thread();
    else
        Q_EMIT signal_to_ui_thread();
}

void to_ui_helper_impl_qt::slot_in_ui_thread() {
    if (draining_.exchange(true)) return;

    struct clear_on_exit {
        std::atomic<bool>& flag;
        ~clear_on_exit() { flag = false; }
    } clear{draining_};

    // Only this thread takes tasks out, so a queue found non-empty here still
    // holds a task when wait_and_pop looks (it would block on an empty one).
    while (!queue_.empty()) {
        std::function<void()> task;
        queue_.wait_and_pop(task, busy_);
        try {
            task();
        } catch (...) {
            // A failing task must not stop the ones behind it; the task's own
            // code reports what it needs to.
        }
    }
}

}  // namespace kelvora::kvoqt::util
