#pragma once

// The program's Qt application: the settings half of the application object
// (loaded before Qt starts, stored after Qt has gone) together with the
// QApplication. It sets the dark style sheet, the window icon and the icon
// theme "kvo", owns the session and the launcher window, and is the last
// resort for exceptions: one that escapes an event handler is logged under
// "my_ozu_app_qt", reported to the operator, and the event loop goes on.
//
// GUI thread only, one per process (it is the QApplication). The launcher
// and its windows go first when it is destroyed, then Qt, then the settings
// are stored and the session goes; the session therefore must not need Qt
// when it is destroyed.

#include <QApplication>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "application/my_ozu_app.h"

class QMessageBox;

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::my_ozu::view {

class my_ozu_launcher_qt;

class my_ozu_app_qt : public application::my_ozu_app, public QApplication {
public:
    // Shows the report of an exception that escaped an event handler.
    using exception_reporter = std::function<void(const std::string& report)>;

    inline static const QString style_sheet_resource = QStringLiteral(":qdarkstyle/style.qss");
    inline static const QString window_icon_resource = QStringLiteral(":/my_ozu/rc/my_ozu/my_ozu_icon_64.png");

    my_ozu_app_qt(int& argc, char** argv);
    ~my_ozu_app_qt() override;

    my_ozu_app_qt(const my_ozu_app_qt&) = delete;
    my_ozu_app_qt& operator=(const my_ozu_app_qt&) = delete;

    // Icon theme "kvo", a new session for this object and a new launcher for
    // it, shown. A second call replaces both.
    void start() override;
    // Stops the session (which ends the event loop).
    void stop() override;
    // A new launcher over the same session, shown, which begins the start at
    // once (returning when the start job has ended); the old one (with its
    // windows) is deleted once control is back in the event loop, since
    // restart may be called from one of those windows. std::logic_error
    // before start.
    void restart() override;
    void quit() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Null before start.
    my_ozu_launcher_qt* launcher() const { return launcher_.get(); }
    application::my_ozu_session* session() const;

    // Sets the text of the resource as the application's style sheet, or an
    // empty sheet and an error line when the resource does not exist.
    static void apply_style_sheet(QApplication& application, const QString& resource);

    // Returns the reporter replaced; an empty one restores the default,
    // which runs exception_box modally.
    static exception_reporter set_exception_reporter(exception_reporter reporter);
    // The box the default reporter shows, not yet shown.
    static std::unique_ptr<QMessageBox> exception_box(const std::string& report);

private:
    std::unique_ptr<my_ozu_launcher_qt> launcher_;
};

}  // namespace kelvora::my_ozu::view
