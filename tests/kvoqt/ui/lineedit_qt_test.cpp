/*
 * Tests a line edit that turns raw Qt events into signals of its own, writes its style sheet from
 * colour properties, and formats parts of its text through input-method events. Events are sent
 * directly to an edit that isn't shown, so the results don't depend on window activation or on a
 * real pointer. Signals are counted with spies, and the formatting events are caught by a filter
 * on the edit. The tables build a fresh edit for each case, so no state is carried from one to the
 * next.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

#include <functional>
#include <string>
#include <vector>

#include "kvoqt/ui/lineedit_qt.h"
#include "support/qt_harness.h"

namespace {

using kelvora::kvoqt::ui::lineedit_qt;

class LineeditQtTest : public ozu_test::widget_test {};

// Counts of the six Qt signals after one input.
struct signal_counts {
    int focused_in = 0, focused_out = 0, clicked = 0, double_clicked = 0, hover_enter = 0, hover_leave = 0;
    // Lets a case compare the six counts at once, so an unexpected extra signal fails it as surely
    // as a missing one.
    bool operator==(const signal_counts& o) const {
        return focused_in == o.focused_in && focused_out == o.focused_out && clicked == o.clicked &&
               double_clicked == o.double_clicked && hover_enter == o.hover_enter && hover_leave == o.hover_leave;
    }
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// signal_counts. Without it a failure would print raw bytes.
void PrintTo(const signal_counts& c, std::ostream* os) {
    *os << "{in " << c.focused_in << ", out " << c.focused_out << ", click " << c.clicked << ", double "
        << c.double_clicked << ", enter " << c.hover_enter << ", leave " << c.hover_leave << "}";
}

void send_mouse(lineedit_qt& edit, QEvent::Type type, QPoint position) {
    // A release reports no button as still held, while a press, a move and a double click report
    // the left one.
    QMouseEvent event(type, position, edit.mapToGlobal(position), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&edit, &event);
}

TEST_F(LineeditQtTest, InputsBecomeItsSignals) {
    struct input_case {
        std::string name;
        std::function<void(lineedit_qt&)> input;
        signal_counts expected;
    };
    const QPoint inside(5, 5);
    // Far beyond the 120 by 24 size of the edit, to the left of it and below.
    const QPoint outside(-40, 300);
    // A click needs a press followed by a release, wherever the release happens. A release alone
    // gives nothing, and a bare double-click event counts as a double click without adding a
    // click.
    const std::vector<input_case> cases = {
        {"press inside, move out, release outside",
         [&](lineedit_qt& e) {
             // The press inside is what makes this a click, so moving out and releasing outside
             // must not cancel it.
             send_mouse(e, QEvent::MouseButtonPress, inside);
             send_mouse(e, QEvent::MouseMove, outside);
             send_mouse(e, QEvent::MouseButtonRelease, outside);
         },
         {.clicked = 1}},
        {"release without an earlier press",
         [&](lineedit_qt& e) { send_mouse(e, QEvent::MouseButtonRelease, inside); }, {}},
        {"two clicks",
         [&](lineedit_qt& e) {
             for (int i = 0; i < 2; ++i) {
                 send_mouse(e, QEvent::MouseButtonPress, inside);
                 send_mouse(e, QEvent::MouseButtonRelease, inside);
             }
         },
         {.clicked = 2}},
        {"double click", [&](lineedit_qt& e) { send_mouse(e, QEvent::MouseButtonDblClick, inside); },
         {.double_clicked = 1}},
        {"pointer enters and leaves",
         [](lineedit_qt& e) {
             QEvent enter(QEvent::Enter);
             QCoreApplication::sendEvent(&e, &enter);
             QEvent leave(QEvent::Leave);
             QCoreApplication::sendEvent(&e, &leave);
         },
         {.hover_enter = 1, .hover_leave = 1}},
        {"focus comes and goes",
         [](lineedit_qt& e) {
             // Focus events are sent by hand, as real focus would need an active window.
             QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
             QCoreApplication::sendEvent(&e, &in);
             QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
             QCoreApplication::sendEvent(&e, &out);
         },
         {.focused_in = 1, .focused_out = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lineedit_qt edit;
        edit.resize(120, 24);
        QSignalSpy focused(&edit, &lineedit_qt::focused);
        QSignalSpy clicked(&edit, &lineedit_qt::clicked);
        QSignalSpy double_clicked(&edit, &lineedit_qt::double_clicked);
        QSignalSpy hover_enter(&edit, &lineedit_qt::hover_enter);
        QSignalSpy hover_leave(&edit, &lineedit_qt::hover_leave);
        c.input(edit);
        signal_counts seen{.clicked = static_cast<int>(clicked.count()),
                           .double_clicked = static_cast<int>(double_clicked.count()),
                           .hover_enter = static_cast<int>(hover_enter.count()),
                           .hover_leave = static_cast<int>(hover_leave.count())};
        // One signal reports both directions, and its bool argument tells gaining focus from
        // losing it.
        for (const auto& arguments : focused) ++(arguments.at(0).toBool() ? seen.focused_in : seen.focused_out);
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(LineeditQtTest, ColourPropertiesWriteTheStyleSheetOfTheLastPairSet) {
    struct step {
        const char* property;
        QVariant value;
    };
    struct style_case {
        std::string name;
        std::vector<step> steps;
        QString expected_style;
        int expected_changes;
    };
    const QColor plot_background("#2b2d30");
    const QColor foreground("#eff0f1");
    const QColor red("#bd0000");
    // Text and background form a normal pair and an intermediate pair, and the style sheet shows
    // the pair that was written to last. The intermediate case falls back to black text because
    // its own text colour is unset. Setting an intermediate colour isn't counted as a change, and
    // neither is repeating a value: the last case sets four colours but reports three. Writing
    // "kept" into the style sheet in the second case reveals whether a repeated colour rewrites
    // it.
    const std::vector<style_case> cases = {
        {"background alone: the unset text colour is black",
         {{"background_color", plot_background}},
         "color: #000000; background-color: #2b2d30;",
         1},
        {"the same background again is no change (style sheet left alone)",
         {{"background_color", plot_background}, {"styleSheet", QString("kept")}, {"background_color", plot_background}},
         "kept",
         1},
        {"text and background",
         {{"text_color", foreground}, {"background_color", plot_background}},
         "color: #eff0f1; background-color: #2b2d30;",
         2},
        {"an intermediate colour wins, silently",
         {{"text_color", foreground}, {"background_color", plot_background}, {"intermediate_background_color", red}},
         "color: #000000; background-color: #bd0000;",
         2},
        {"a normal colour set after it wins again",
         {{"background_color", plot_background}, {"intermediate_background_color", red}, {"text_color", foreground}},
         "color: #eff0f1; background-color: #2b2d30;",
         2},
        {"disabled and deactivated colours only report the change",
         {{"background_color_disabled", red}, {"background_color_deactivated", red}, {"text_color_disabled", red},
          {"text_color_disabled", red}},
         "",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lineedit_qt edit;
        QSignalSpy changes(&edit, &lineedit_qt::custom_property_changed);
        // setProperty returns false for a name that isn't a declared property, so a misspelt or
        // removed property stops the test here instead of passing unnoticed.
        for (const auto& s : c.steps) ASSERT_TRUE(edit.setProperty(s.property, s.value)) << s.property;
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(edit.styleSheet().toStdString(), c.expected_style.toStdString());
        EXPECT_EQ(changes.count(), c.expected_changes);
    }
}

TEST_F(LineeditQtTest, TextMarginsChangeOnlyTheirOwnSide) {
    lineedit_qt edit;
    // Four different margins, so that a side that was swapped or overwritten shows: 7 and 9
    // replace 1 and 3, while 2 and 4 stay.
    edit.setTextMargins(1, 2, 3, 4);
    ASSERT_TRUE(edit.setProperty("text_margin_left", 7));
    ASSERT_TRUE(edit.setProperty("text_margin_right", 9));
    EXPECT_EQ(edit.textMargins(), QMargins(7, 2, 9, 4));
    EXPECT_EQ(edit.property("text_margin_left").toInt(), 7);
}

// Records the format attributes of the input-method events the line edit
// receives.
class attribute_recorder : public QObject {
public:
    struct seen {
        int start, length;
        bool italic;
    };
    std::vector<seen> events;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::InputMethod) {
            const auto* im = static_cast<QInputMethodEvent*>(event);
            for (const auto& a : im->attributes()) {
                // Other attributes, such as the cursor or a selection, carry no text format and
                // are skipped.
                if (a.type != QInputMethodEvent::TextFormat) continue;
                events.push_back({a.start, a.length, qvariant_cast<QTextFormat>(a.value).toCharFormat().fontItalic()});
            }
        }
        // Returning false lets the event go on to the edit, so recording doesn't change what the
        // edit does.
        return false;
    }
};

TEST_F(LineeditQtTest, TextFormatsAreSentRelativeToTheCursor) {
    struct format_case {
        std::string name;
        int cursor;
        std::function<void(lineedit_qt&)> action;
        int expected_start, expected_length;
        bool expected_italic;
    };
    // Qt counts the start of a format from the cursor, not from the beginning of the text.
    // Position 2 with the cursor at 6 becomes 2 - 6 = -4, and with the cursor at 0 it stays 2.
    // Clearing with the cursor at 4 starts at -4 and covers the six characters of "5.0 mN".
    const std::vector<format_case> cases = {
        {"italic with the cursor at the end", 6, [](lineedit_qt& e) { e.set_text_italic(2, 3); }, 2 - 6, 3, true},
        {"italic with the cursor at the start", 0, [](lineedit_qt& e) { e.set_text_italic(2, 3); }, 2, 3, true},
        {"clearing covers the whole text", 4, [](lineedit_qt& e) { e.clear_text_formats(); }, -4, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lineedit_qt edit;
        edit.setText(QStringLiteral("5.0 mN"));
        edit.setCursorPosition(c.cursor);
        attribute_recorder recorder;
        // Installed after the text and the cursor are set, so that only events caused by the
        // action are recorded.
        edit.installEventFilter(&recorder);
        c.action(edit);
        ASSERT_EQ(recorder.events.size(), 1u);
        EXPECT_EQ(recorder.events[0].start, c.expected_start);
        EXPECT_EQ(recorder.events[0].length, c.expected_length);
        EXPECT_EQ(recorder.events[0].italic, c.expected_italic);
        // Input-method events can also insert text, so the content is checked to be untouched.
        EXPECT_EQ(edit.text(), QStringLiteral("5.0 mN"));
    }
}

TEST_F(LineeditQtTest, UserEditsArriveAsUtf8AndProgrammaticChangesDoNot) {
    lineedit_qt edit;
    std::vector<std::string> received;
    auto connection = edit.signal_text_edited().connect([&](std::string text) { received.push_back(text); });
    QTest::keyClicks(&edit, QStringLiteral("5 "));
    // A key event that carries the micro sign as its text, the way a keyboard layout would deliver
    // it. The sign is the two bytes C2 B5 in UTF-8.
    QKeyEvent mu(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xC2\xB5"));
    QCoreApplication::sendEvent(&edit, &mu);
    QTest::keyClick(&edit, 'm');
    edit.setText(QStringLiteral("not typed"));

    // Four keystrokes give four notifications: "5", the space, the micro sign and "m". The setText
    // call adds none.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received.back(), "5 \xC2\xB5m");
    // Four characters but five bytes, as the micro sign takes two.
    EXPECT_EQ(received.back().size(), 5u);
}

}  // namespace
