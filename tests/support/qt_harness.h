#pragma once

// What every Qt test program shares: one QApplication for the whole run
// (offscreen unless QT_QPA_PLATFORM says otherwise), bounded waits on the
// event loop, and for widget tests a fixture, window activation, a colour
// comparison tolerant of antialiasing, and saved pictures.
//
// Like the program's application object, the test application catches what
// escapes an event handler, so that no test ends the program through Qt's
// dispatch: it logs the report under "test_application" and records it. A
// test takes the records it expects; widget_test fails a test that leaves
// one.

#include <gtest/gtest.h>

#include <QAnimationDriver>
#include <QApplication>
#include <QBasicTimer>
#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvostd/mt/current_thread_id.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"

namespace ozu_test {

namespace detail {

struct escaped_exception_records {
    std::mutex mutex;
    std::vector<std::string> reports;
};

inline escaped_exception_records& escaped_exceptions() {
    static escaped_exception_records records;
    return records;
}

// The test programs' QApplication.
class recording_application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            const std::string report = kelvora::kvostd::util::exception_report();
            kelvora::kvostd::util::log(kelvora::kvostd::util::log_level::error, "test_application",
                                       "Default exception handler:\n" + report);
            std::lock_guard lock(escaped_exceptions().mutex);
            escaped_exceptions().reports.push_back(report);
            return false;
        }
    }
};

}  // namespace detail

// Created once, on the thread that runs the tests, and kept for the whole
// run: that thread is the GUI thread. An application that the test program's
// own main made stays in charge, and its own handler reports.
inline QApplication& test_application() {
    static QApplication* application = []() -> QApplication* {
        if (auto* made = qobject_cast<QApplication*>(QCoreApplication::instance())) return made;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ozu_qt_tests";
        static char* argv[] = {name, nullptr};
        return new detail::recording_application(argc, argv);
    }();
    return *application;
}

// The reports of the exceptions that escaped event handlers since the last
// call, oldest first.
inline std::vector<std::string> take_escaped_exceptions() {
    std::lock_guard lock(detail::escaped_exceptions().mutex);
    return std::exchange(detail::escaped_exceptions().reports, {});
}

// Processes events until `done` holds or `limit` has passed; true if done.
inline bool process_events_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QDeadlineTimer deadline(limit.count());
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Outside a running event loop, deleteLater is only carried out on
        // request.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Processes the events that are pending now, and those they cause, for a
// short while.
inline void process_pending_events() {
    // A round handles what was posted before it; a layout that settles in
    // steps (a wrapped label's height for its width, then its parents) needs
    // several. A slow build can spend the whole short while below in one
    // round, so the rounds come first, however long they take.
    for (int round = 0; round < 16; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    process_events_until([] { return false; }, std::chrono::milliseconds(20));
}

// Shows the widget's window and makes it the active one; true once it is.
inline bool show_and_activate(QWidget& widget) {
    QWidget* window = widget.window();
    window->show();
    window->activateWindow();
    window->raise();
    return process_events_until([window] { return window->isActiveWindow(); });
}

// Distance of two colours in RGBA space (0 for equal colours).
inline double color_distance(const QColor& a, const QColor& b) {
    const double dr = a.red() - b.red();
    const double dg = a.green() - b.green();
    const double db = a.blue() - b.blue();
    const double da = a.alpha() - b.alpha();
    return std::sqrt(dr * dr + dg * dg + db * db + da * da);
}

// Antialiased edges and blending move a drawn colour a little.
inline bool colors_near(const QColor& a, const QColor& b, double tolerance = 24.0) {
    return color_distance(a, b) <= tolerance;
}

// A picture not of one colour: text and frames differ from the first pixel
// in a few per cent of it, a blank one nowhere.
inline ::testing::AssertionResult shows_something(const QImage& picture) {
    if (picture.isNull()) return ::testing::AssertionFailure() << "no picture";
    const QColor first = picture.pixelColor(0, 0);
    int differing = 0;
    int sampled = 0;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4) {
            ++sampled;
            if (!colors_near(picture.pixelColor(x, y), first, 30.0)) ++differing;
        }
    if (differing * 100 < sampled) return ::testing::AssertionFailure() << differing << " of " << sampled << " differ";
    return ::testing::AssertionSuccess();
}

// A grabbed widget: as large as the widget and not of one colour.
inline ::testing::AssertionResult shows_something(const QImage& picture, const QWidget& widget) {
    if (picture.isNull()) return ::testing::AssertionFailure() << "no picture";
    if (picture.size() != widget.size())
        return ::testing::AssertionFailure() << "picture " << picture.width() << "x" << picture.height()
                                             << ", widget " << widget.width() << "x" << widget.height();
    return shows_something(picture);
}

#ifdef OZU_TEST_PICTURES_DIR
// Grabs the widget as the screen would show it, saves it as
// <build>/test-pictures/<name>.png and returns the picture.
inline QImage save_picture(QWidget& widget, const std::string& name) {
    const QImage picture = widget.grab().toImage();
    const QString folder = QString::fromUtf8(OZU_TEST_PICTURES_DIR);
    QDir().mkpath(folder);
    picture.save(folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png"));
    return picture;
}
#endif

// Runs every Qt animation `factor` times faster than real time while it
// exists, for tests that go through many animations. Created and destroyed
// on the GUI thread.
class fast_animations : public QAnimationDriver {
public:
    explicit fast_animations(int factor) : factor_(factor) { install(); }
    ~fast_animations() override { uninstall(); }

    qint64 elapsed() const override { return clock_.isValid() ? clock_.elapsed() * factor_ : 0; }

protected:
    void start() override {
        clock_.start();
        // The frame interval of Qt's own driver.
        ticks_.start(16, this);
        QAnimationDriver::start();
    }
    void stop() override {
        ticks_.stop();
        QAnimationDriver::stop();
    }
    void timerEvent(QTimerEvent* /*event*/) override { advance(); }

private:
    int factor_;
    QElapsedTimer clock_;
    QBasicTimer ticks_;
};

// Runs Qt animations on a clock the test moves, so that a fade stands where
// its milliseconds say however late a loaded machine runs the event loop.
// Created and destroyed on the GUI thread.
class manual_animations : public QAnimationDriver {
public:
    manual_animations() { install(); }
    ~manual_animations() override { uninstall(); }

    qint64 elapsed() const override { return now_ - started_at_; }

    // Starts what was asked to start, moves the clock on and lets the
    // animations follow.
    void move_on(qint64 milliseconds) {
        ozu_test::process_pending_events();
        now_ += milliseconds;
        advance();
        ozu_test::process_pending_events();
    }

protected:
    void start() override {
        started_at_ = now_;
        QAnimationDriver::start();
    }

private:
    qint64 now_ = 0;
    qint64 started_at_ = 0;
};

// For widget tests: the application, the GUI-thread hand-off installed for
// each test, the library's icon theme selected as the program selects it,
// and a failure for every exception that escaped an event handler and that
// the test did not take.
class widget_test : public ::testing::Test {
protected:
    // Before any widget a derived fixture holds as a member.
    widget_test() { test_application(); }

    void SetUp() override {
        for (const auto& report : take_escaped_exceptions())
            ADD_FAILURE() << "An earlier test left an exception that escaped an event handler:\n" << report;
        kelvora::kvostd::util::install_ui_thread_helper(kelvora::kvostd::mt::current_thread_id());
        QIcon::setThemeSearchPaths({QStringLiteral(":/icons")});
        QIcon::setThemeName(QStringLiteral("kvo"));
    }
    void TearDown() override {
        kelvora::kvostd::util::uninstall_ui_thread_helper();
        for (const auto& report : take_escaped_exceptions())
            ADD_FAILURE() << "An exception escaped an event handler:\n" << report;
    }
};

}  // namespace ozu_test
