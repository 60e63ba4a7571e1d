#pragma once

// The QCoreApplication the hand-off tests need (created once, on the thread
// that runs the tests, and kept for the whole run) and a way to let its event
// loop deliver queued signals for a bounded time.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace ozu_test {

inline QCoreApplication& test_application() {
    static int argc = 1;
    static char name[] = "kvoqt_util_tests";
    static char* argv[] = {name, nullptr};
    static auto* application = new QCoreApplication(argc, argv);
    return *application;
}

// Processes events until `done` holds or `limit` has passed; true if done.
inline bool process_events_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QDeadlineTimer deadline(limit.count());
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Processes the events that are pending now, and those they cause, for a
// short while.
inline void process_pending_events() {
    process_events_until([] { return false; }, std::chrono::milliseconds(20));
}

}  // namespace ozu_test
