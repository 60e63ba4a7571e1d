#pragma once

// The log window: every record that the logging facade's signal sink
// publishes, one line each, in a read-only text view.
//
// A line reads "[<time, padded to 24>] [<level, centred in 6>] [<logger>] -
// <message>", so an info record of 12:00:00.123 starts
// "[2024-05-01 12:00:00.123 ] [ info ]". Nothing is filtered, coloured or
// limited; the view keeps every line while it lives, also while it is
// hidden.
//
// Records arrive on the logging thread, which only formats the line and
// hands it to the GUI thread. A line handed over for a window that is gone
// by the time it runs is dropped. The main window calls
// disconnect_log_records before it destroys the window; destroying it
// disconnects as well.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "kvostd/util/log.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

class QCloseEvent;

namespace kelvora::kvoqt::util {

class log_widget_qt : public QWidget {
    Q_OBJECT

public:
    explicit log_widget_qt(QWidget* parent = nullptr);
    ~log_widget_qt() override;

    log_widget_qt(const log_widget_qt&) = delete;
    log_widget_qt& operator=(const log_widget_qt&) = delete;

    // Called on every close event; the slot stays connected while the window
    // lives.
    void connect_closed(std::function<void()> slot);

    // Stops new records from reaching the window; a second call does nothing.
    void disconnect_log_records();

    // The text of one record as the window shows it.
    static std::string format_line(const std::string& time_text, kvostd::util::log_level level,
                                   const std::string& logger_name, const std::string& message);

protected:
    // The window only hides; the event stays accepted.
    void closeEvent(QCloseEvent* event) override;

private:
    struct form;

    void append_line(const std::string& line);

    std::unique_ptr<form> form_;
    tolvo::sigslot_connection log_connection_;
    tolvo::sigslot_unorderedslots::signal<void()> closed_;
};

}  // namespace kelvora::kvoqt::util
