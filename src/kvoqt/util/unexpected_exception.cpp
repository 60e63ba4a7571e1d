/*
 * Passes a reported exception to one replaceable sink, which by default queues a rethrow on the
 * application object, so the reporter returns before anything is thrown.
 */
#include "kvoqt/util/unexpected_exception.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"

namespace kelvora::kvoqt::util {
namespace {

void rethrow_on_application(std::exception_ptr error) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        // No event loop to hand it to: at least it is not lost.
        kvostd::util::log(kvostd::util::log_level::error, "unexpected_exception",
                          "No application for the exception: " + kvostd::util::exception_report(error));
        return;
    }
    // The lambda's copy of the pointer keeps the exception alive until the event loop runs it.
    // Without the queued connection, a call on the GUI thread would throw straight into the
    // reporter.
    QMetaObject::invokeMethod(
        application, [error] { std::rethrow_exception(error); }, Qt::QueuedConnection);
}

unexpected_exception_sink& unexpected_exception_current_sink() {
    static unexpected_exception_sink sink = rethrow_on_application;
    return sink;
}

}  // namespace

void report_unexpected_exception(std::exception_ptr error) {
    if (!error) return;
    unexpected_exception_current_sink()(std::move(error));
}

unexpected_exception_sink set_unexpected_exception_sink(unexpected_exception_sink sink) {
    // Moving leaves the stored function in an unspecified state, so the next line assigns in both
    // cases.
    auto previous = std::move(unexpected_exception_current_sink());
    unexpected_exception_current_sink() = sink ? std::move(sink) : unexpected_exception_sink(rethrow_on_application);
    return previous;
}

}  // namespace kelvora::kvoqt::util
