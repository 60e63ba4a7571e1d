/*
 * Shows log records as text lines and tells listeners when the window closes. The constructor
 * connects a slot that turns each record into a line with format_line on the thread that delivers
 * it, then posts the line to the GUI thread, where append_line adds it to the view. Only that last
 * step touches a widget. The connection lasts until disconnect_log_records or destruction, and
 * closing the window leaves it in place.
 */
#include "kvoqt/util/log_widget_qt.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/run_in_ui_thread.h"

namespace kelvora::kvoqt::util {
namespace {
constexpr const char* logger = "log_widget_qt";

void log_operation(const char* operation) {
    kvostd::util::log(kvostd::util::log_level::debug, logger, std::string(logger) + "::" + operation + "()");
}
}  // namespace

// Holds plain pointers: both objects belong to their Qt parent, so destroying the form frees
// neither.
struct log_widget_qt::form {
    QVBoxLayout* verticalLayout = nullptr;
    QPlainTextEdit* plainTextEdit_log_sink_ = nullptr;

    void setup(QWidget* widget) {
        if (widget->objectName().isEmpty()) widget->setObjectName(QStringLiteral("log_widget_qt"));
        widget->resize(640, 480);
        verticalLayout = new QVBoxLayout(widget);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        plainTextEdit_log_sink_ = new QPlainTextEdit(widget);
        plainTextEdit_log_sink_->setObjectName(QStringLiteral("plainTextEdit_log_sink_"));
        verticalLayout->addWidget(plainTextEdit_log_sink_);
        widget->setWindowTitle(QCoreApplication::translate("log_widget_qt", "Log"));
        QMetaObject::connectSlotsByName(widget);
    }
};

log_widget_qt::log_widget_qt(QWidget* parent) : QWidget(parent), form_(std::make_unique<form>()) {
    form_->setup(this);
    form_->plainTextEdit_log_sink_->setReadOnly(true);

    // The slot outlives nothing it must not: it holds the window only
    // through a guarded pointer, which the GUI thread reads when the line
    // is appended.
    QPointer<log_widget_qt> window(this);
    log_connection_ =
        kvostd::util::connect_log_records([window](const std::string& time_text, kvostd::util::log_level level,
                                                   std::string logger_name, const std::string& message) {
            // The line is built while the record's references are still valid, and the task owns
            // the finished text, so it can run after this slot has returned.
            kvostd::util::run_in_ui_thread([window, line = format_line(time_text, level, logger_name, message)] {
                if (window) window->append_line(line);
            });
        });
}

// Defined here because unique_ptr needs the complete form type to delete it.
log_widget_qt::~log_widget_qt() = default;

std::string log_widget_qt::format_line(const std::string& time_text, kvostd::util::log_level level,
                                       const std::string& logger_name, const std::string& message) {
    // Most lines fit the inline buffer; the logging thread allocates only the
    // result.
    fmt::basic_memory_buffer<char, 500> buffer;
    // The widths are minimums, so longer text is kept whole and shifts the rest of the line. An
    // odd space goes to the right: a level named "debug" fills its six columns as "debug ".
    fmt::format_to(std::back_inserter(buffer), "[{:<24}] [{:^6}] [{}] - {}", time_text,
                   kvostd::util::log_level_name(level), logger_name, message);
    return fmt::to_string(buffer);
}

void log_widget_qt::append_line(const std::string& line) {
    form_->plainTextEdit_log_sink_->appendPlainText(QString::fromStdString(line));
}

void log_widget_qt::connect_closed(std::function<void()> slot) {
    log_operation("connect_closed");
    closed_.add_slot(std::move(slot));
}

void log_widget_qt::disconnect_log_records() {
    // Logged before the disconnect, so this record can itself still reach the window.
    log_operation("disconnect_log_records");
    log_connection_.disconnect();
}

void log_widget_qt::closeEvent(QCloseEvent* event) {
    // Slots run before the event is accepted, while the window has not yet been hidden by this
    // close.
    closed_.emit();
    event->accept();
}

}  // namespace kelvora::kvoqt::util
