/*
 * Checks the log window by sending records through emit_log_record and reading the text back from
 * its QPlainTextEdit child. A record emitted on the GUI thread is in the text when the call
 * returns, while records from a worker wait for the event loop, so those tests join the thread and
 * then process events. A new window may first receive records of earlier tests, so tests that
 * compare whole sets of lines emit a marker and look only at what follows it.
 */
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/util/log_widget_qt.h"
#include "kvostd/util/log_sink_sigslot.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "support/qt_harness.h"

namespace {

using kelvora::kvoqt::util::log_widget_qt;
using kelvora::kvostd::util::emit_log_record;
using kelvora::kvostd::util::log_level;

// Has 23 characters; the expected lines show it with one blank of padding behind it.
constexpr const char* time_text = "2024-05-01 12:00:00.123";

class LogWidgetTest : public ozu_test::widget_test {
protected:
    // Looks the child up by object name and gives null if there is none. The form test asserts
    // that it exists; lines_of uses it unchecked.
    static QPlainTextEdit* text_of(log_widget_qt& widget) {
        return widget.findChild<QPlainTextEdit*>(QStringLiteral("plainTextEdit_log_sink_"));
    }

    static QStringList lines_of(log_widget_qt& widget) {
        // Skipping empty parts makes an empty view give an empty list and not one empty string. A
        // blank line in the text would be dropped as well.
        return text_of(widget)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The lines after the last one that carries `marker`: the sink replays
    // earlier records to the first slot that connects.
    static std::vector<std::string> lines_after(log_widget_qt& widget, const std::string& marker) {
        const QStringList lines = lines_of(widget);
        // Ends up behind the last match: for the lines old, marker, a, b it becomes 2 and the
        // result is a, b. If no line carries the marker it stays 0 and all lines are returned, so
        // a test has to emit its marker while the window is connected.
        int start = 0;
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].endsWith(QString::fromStdString(" - " + marker))) start = i + 1;
        std::vector<std::string> after;
        for (int i = start; i < lines.size(); ++i) after.push_back(lines[i].toStdString());
        return after;
    }

    static void emit_marker(const std::string& marker) {
        emit_log_record(time_text, log_level::info, "log_widget_qt_test", marker);
    }
};

TEST_F(LogWidgetTest, FormIsAReadOnlyTextViewInA640By480Window) {
    log_widget_qt widget;
    EXPECT_EQ(widget.objectName(), QStringLiteral("log_widget_qt"));
    EXPECT_EQ(widget.size(), QSize(640, 480));
    EXPECT_EQ(widget.windowTitle(), QStringLiteral("Log"));
    QPlainTextEdit* text = text_of(widget);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->parentWidget(), &widget);
}

TEST_F(LogWidgetTest, EachRecordIsOneLineOfPaddedTimeCentredLevelLoggerAndMessage) {
    struct line_case {
        log_level level;
        std::string logger_name;
        std::string message;
        std::string expected;
    };
    const std::string long_name(40, 'n');
    // The level is centred in six characters, with an odd blank going to the right: "info" gets
    // one on each side, "trace" one behind it, "off" one before and two behind. A value outside
    // the enumeration, here 42, is written as critical. Braces and blanks in a message are kept as
    // they are. The umlaut literal is split after \x9F because the e behind it would be read as
    // another hex digit.
    const std::vector<line_case> cases = {
        {log_level::info, "camera_core", "Connected", "[2024-05-01 12:00:00.123 ] [ info ] [camera_core] - Connected"},
        {log_level::trace, "a", "x", "[2024-05-01 12:00:00.123 ] [trace ] [a] - x"},
        {log_level::debug, "a", "x", "[2024-05-01 12:00:00.123 ] [debug ] [a] - x"},
        {log_level::error, "a", "x", "[2024-05-01 12:00:00.123 ] [error ] [a] - x"},
        {log_level::off, "a", "x", "[2024-05-01 12:00:00.123 ] [ off  ] [a] - x"},
        // Names longer than the field are written in full.
        {log_level::warning, "a", "x", "[2024-05-01 12:00:00.123 ] [warning] [a] - x"},
        {log_level::critical, "a", "x", "[2024-05-01 12:00:00.123 ] [critical] [a] - x"},
        {static_cast<log_level>(42), "a", "x", "[2024-05-01 12:00:00.123 ] [critical] [a] - x"},
        {log_level::info, long_name, "  spaced {} message - kept ",
         "[2024-05-01 12:00:00.123 ] [ info ] [" + long_name + "] -   spaced {} message - kept "},
        {log_level::info, "umlaut",
         "Kalibrierung gr\xC3\xBC\xC3\x9F"
         "e 5 \xC2\xB5m",
         "[2024-05-01 12:00:00.123 ] [ info ] [umlaut] - Kalibrierung gr\xC3\xBC\xC3\x9F"
         "e 5 \xC2\xB5m"},
    };
    log_widget_qt widget;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // On the GUI thread the line is appended before the emit returns.
        emit_log_record(time_text, c.level, c.logger_name, c.message);
        // Asserted, because last() must not be called on an empty list.
        ASSERT_FALSE(lines_of(widget).isEmpty());
        EXPECT_EQ(lines_of(widget).last().toStdString(), c.expected);
        // The static formatter has to give the same text as the line in the window.
        EXPECT_EQ(log_widget_qt::format_line(time_text, c.level, c.logger_name, c.message), c.expected);
    }
}

TEST_F(LogWidgetTest, RecordsFromAWorkerThreadFollowTheLinesAlreadyThereInOrder) {
    log_widget_qt widget;
    emit_marker("worker test begins");
    emit_log_record(time_text, log_level::info, "gui", "before");

    std::thread worker([] {
        for (int i = 0; i < 100; ++i) emit_log_record(time_text, log_level::debug, "worker", std::to_string(i));
    });
    worker.join();
    // 101 lines are the one from the GUI thread and the 100 from the worker.
    ASSERT_TRUE(
        ozu_test::process_events_until([&] { return lines_after(widget, "worker test begins").size() == 101; }));

    const auto lines = lines_after(widget, "worker test begins");
    EXPECT_EQ(lines.front(), "[2024-05-01 12:00:00.123 ] [ info ] [gui] - before");
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(lines[i + 1], "[2024-05-01 12:00:00.123 ] [debug ] [worker] - " + std::to_string(i));
}

TEST_F(LogWidgetTest, ClosingOnlyHidesTheWindowAndSignalsEachClose) {
    log_widget_qt widget;
    int closed = 0;
    widget.connect_closed([&closed] { ++closed; });

    widget.show();
    // The widget is a local object, so closing may hide it but must not delete it.
    EXPECT_TRUE(widget.close());
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(widget.isHidden());

    // The window is hidden by now and still takes records.
    emit_marker("window closed");
    emit_log_record(time_text, log_level::info, "still", "arriving");
    EXPECT_EQ(lines_after(widget, "window closed"),
              std::vector<std::string>{"[2024-05-01 12:00:00.123 ] [ info ] [still] - arriving"});

    widget.show();
    widget.close();
    widget.close();  // a close event reaches a hidden window too
    // One close from the first part and two from here, the second of them on a window already
    // hidden.
    EXPECT_EQ(closed, 3);
}

TEST_F(LogWidgetTest, AfterDisconnectingNoRecordArrivesAndASecondDisconnectDoesNothing) {
    log_widget_qt widget;
    // Another listener, so that records after the disconnect are emitted
    // rather than kept for a later window.
    log_widget_qt other;
    // Has to come before the disconnect: without the marker in its text, lines_after would return
    // every line of the widget.
    emit_marker("disconnect test");
    widget.disconnect_log_records();
    emit_log_record(time_text, log_level::info, "after", "disconnect");
    widget.disconnect_log_records();
    emit_log_record(time_text, log_level::info, "after", "second disconnect");

    EXPECT_TRUE(lines_after(widget, "disconnect test").empty());
    // The other window receives both records, which shows that they were really emitted.
    EXPECT_EQ(lines_after(other, "disconnect test").size(), 2u);
}

TEST_F(LogWidgetTest, LinesQueuedForAWindowThatIsThenDestroyedAreDropped) {
    auto widget = std::make_unique<log_widget_qt>();
    log_widget_qt survivor;
    emit_marker("destroyed test");

    std::thread worker([] {
        for (int i = 0; i < 50; ++i) emit_log_record(time_text, log_level::info, "worker", std::to_string(i));
    });
    worker.join();
    // The 50 appends of each window wait in the GUI thread's queue.
    EXPECT_TRUE(lines_after(survivor, "destroyed test").empty());
    // Destroyed while its appends are still queued; the survivor's must arrive all the same.
    widget.reset();

    bool drained = false;
    // Posted after the 50 records, this task marks how far events are processed before the lines
    // are counted. It comes from a thread because a task posted on the GUI thread would run at
    // once, without the event loop.
    std::thread([&drained] { kelvora::kvostd::util::run_in_ui_thread([&drained] { drained = true; }); }).join();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return drained; }));
    EXPECT_EQ(lines_after(survivor, "destroyed test").size(), 50u);
}

}  // namespace
