/*
 * Runs the Qt side of the program: it builds the session and the launcher, swaps them on a new
 * start or a restart, and catches what event handlers throw. Every event passes through notify,
 * which logs an escaped exception and gives its report to a replaceable reporter. That reporter is
 * shared by the whole process and guarded by a mutex. Replacement order matters throughout,
 * because a launcher points into its session.
 */
#include "view/my_ozu_app_qt.h"

#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QTextStream>

#include <mutex>
#include <stdexcept>
#include <utility>

#include "application/my_ozu_session.h"
#include "kvoqt/ui/init_resources.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "view/my_ozu_launcher_qt.h"

namespace kelvora::my_ozu::view {

namespace util = kvostd::util;

namespace {

constexpr const char* app_qt_logger = "my_ozu_app_qt";

void run_exception_box(const std::string& report) {
    my_ozu_app_qt::exception_box(report)->exec();
}

std::mutex& app_qt_reporter_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the shared reporter, so the caller must hold app_qt_reporter_mutex for as
// long as it uses it.
my_ozu_app_qt::exception_reporter& app_qt_reporter() {
    static my_ozu_app_qt::exception_reporter reporter = run_exception_box;
    return reporter;
}

}  // namespace

my_ozu_app_qt::my_ozu_app_qt(int& argc, char** argv) : my_ozu_app(), QApplication(argc, argv) {
    apply_style_sheet(*this, style_sheet_resource);
    setWindowIcon(QIcon(window_icon_resource));
    kvoqt::init_resources();
}

my_ozu_app_qt::~my_ozu_app_qt() {
    // Must happen here in the body, while the QApplication base still exists for the widgets to be
    // destroyed in.
    launcher_.reset();
    // Launchers that restart replaced are waiting for the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void my_ozu_app_qt::start() {
    QIcon::setThemeName(QStringLiteral("kvo"));
    // Both new objects are complete before either member is touched, so a constructor that throws
    // leaves the running pair in place.
    auto session = std::make_unique<application::my_ozu_session>(*this);
    auto launcher = std::make_unique<my_ozu_launcher_qt>(session.get(), nullptr);
    // A launcher that was there points into the session that was there: it
    // goes first.
    launcher_ = std::move(launcher);
    session_ = std::move(session);
    launcher_->show();
}

void my_ozu_app_qt::stop() {
    if (session_) session_->stop();
}

void my_ozu_app_qt::restart() {
    if (!session_) KVO_THROW(std::logic_error("my_ozu_app_qt::restart() called before start()"));
    auto launcher = std::make_unique<my_ozu_launcher_qt>(session(), nullptr);
    if (launcher_) {
        launcher_->hide();
        // Released first, so that the assignment below does not delete the old launcher at once,
        // possibly under the call that asked for the restart.
        launcher_.release()->deleteLater();
    }
    launcher_ = std::move(launcher);
    launcher_->show();
    launcher_->begin_start_up();
}

void my_ozu_app_qt::quit() {
    QCoreApplication::quit();
}

application::my_ozu_session* my_ozu_app_qt::session() const {
    // start() is the only place that makes the session.
    return static_cast<application::my_ozu_session*>(session_.get());
}

bool my_ozu_app_qt::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Called inside the handler, where the exception is still the current one.
        const auto report = util::exception_report();
        util::log(util::log_level::error, app_qt_logger, "Default exception handler:\n" + report);
        exception_reporter reporter;
        {
            // Copied under the lock but called after it is released. The default reporter runs a
            // nested event loop, so another exception can enter notify while the box is open, and
            // a lock still held would then block on itself.
            std::lock_guard lock(app_qt_reporter_mutex());
            reporter = app_qt_reporter();
        }
        // An exception from the reporter is logged and goes no further, since it must not leave an
        // event handler through Qt.
        try {
            reporter(report);
        } catch (...) {
            util::log(util::log_level::error, app_qt_logger,
                      "The exception report failed: " + util::exception_report());
        }
        return false;
    }
}

void my_ozu_app_qt::apply_style_sheet(QApplication& application, const QString& resource) {
    QFile file(resource);
    if (file.exists() && file.open(QFile::ReadOnly | QFile::Text)) {
        QTextStream stream(&file);
        application.setStyleSheet(stream.readAll());
        return;
    }
    // A resource that exists but cannot be opened ends here too.
    util::log(util::log_level::error, app_qt_logger, "Unable to set stylesheet, file not found");
    application.setStyleSheet(QString());
}

my_ozu_app_qt::exception_reporter my_ozu_app_qt::set_exception_reporter(exception_reporter reporter) {
    std::lock_guard lock(app_qt_reporter_mutex());
    // Taking the old reporter and storing the new one happen under one lock, so notify cannot copy
    // the moved-from value in between. Passing the returned reporter back in restores it.
    auto previous = std::move(app_qt_reporter());
    app_qt_reporter() = reporter ? std::move(reporter) : exception_reporter(run_exception_box);
    return previous;
}

std::unique_ptr<QMessageBox> my_ozu_app_qt::exception_box(const std::string& report) {
    // The box has no parent, so the returned pointer is its sole owner.
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Unexpected Behavior"), QString(),
                                             QMessageBox::NoButton, nullptr);
    box->setInformativeText(
        QMessageBox::tr("Something unexpected happened.\n\nPlease contact Kelvora Support and provide information "
                        "below, it will help us to understand it better."));
    box->setDetailedText(QString::fromStdString(report));
    box->setStyleSheet(
        QStringLiteral("QTextEdit{min-width:800 px; height: 600px; min-height: 600px; max-height: 600px;}"));
    return box;
}

}  // namespace kelvora::my_ozu::view
