/*
 * Sends real Qt key and wheel events to a line edit for numbers with units and checks its text,
 * value and notifications. The shared fixture puts one edit in an active, focused window, collects
 * its notifications in values_ and counts the tick requests in flashes_. A typical test sets a
 * starting value silently, clears these records, acts, and compares. Timer commits are measured in
 * real time, the tick runs on a manually moved clock, and values from worker threads arrive only
 * when the test processes events. Separate tests cover scrolling, property binding and a form.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QInputMethodEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvoqt/ui/sci_label_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_line_edit_saved_qt.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;

constexpr int milli = 9;
constexpr int automatic = 17;

// Remembers whether the last text format sent to the edit was italic.
class format_recorder : public QObject {
public:
    int formats = 0;
    bool last_italic = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::InputMethod) {
            for (const auto& a : static_cast<QInputMethodEvent*>(event)->attributes()) {
                if (a.type != QInputMethodEvent::TextFormat) continue;
                ++formats;
                last_italic = qvariant_cast<QTextFormat>(a.value).toCharFormat().fontItalic();
            }
        }
        // False passes the event on to the edit, so recording doesn't change what the edit does
        // with the format.
        return false;
    }
};

// An edit in a window, with its notifications and tick flashes counted.
class SciLineEditTest : public ozu_test::widget_test {
protected:
    // A failed ASSERT in here makes gtest skip the test body, so the tests may use edit_ and
    // saved_ without checking them.
    void SetUp() override {
        widget_test::SetUp();
        window_ = std::make_unique<QWidget>();
        window_->resize(240, 60);
        // The window owns the edit as its parent, so edit_ is a plain pointer. A test may still
        // delete the edit, because Qt then takes it off the window's child list.
        edit_ = new ui::sci_line_edit_qt(window_.get());
        edit_->setGeometry(10, 10, 200, 30);
        edit_->installEventFilter(&formats_);
        changed_ = edit_->connect_value_changed([this](double value) { values_.push_back(value); });
        // The tick is a child the edit makes for itself; it is reached by type and object name, so
        // renaming that object breaks the whole fixture.
        saved_ = edit_->findChild<ui::sci_line_edit_saved_qt*>(QStringLiteral("sci_line_edit_saved_qt"));
        ASSERT_NE(saved_, nullptr);
        flashed_ = saved_->signal_show_requested().connect([this] { ++flashes_; });
        ASSERT_TRUE(ozu_test::show_and_activate(*window_));
        edit_->setFocus();
        ASSERT_TRUE(ozu_test::process_events_until([this] { return edit_->hasFocus(); }));
    }

    // Both calls pass false for notification, so that preparing a case adds nothing to values_.
    void show(double value, const std::string& unit) {
        edit_->set_unit(unit, false);
        edit_->set_value(value, false);
    }

    // Waits for the next notification; the milliseconds it took, or -1.
    qint64 wait_for_notification(std::size_t count = 1) {
        // The clock starts here, after the caller's input was handled. Entries already in values_
        // count as well, so callers clear it before they act.
        QElapsedTimer clock;
        clock.start();
        if (!ozu_test::process_events_until([&] { return values_.size() >= count; })) return -1;
        return clock.elapsed();
    }

    double saved_opacity() const {
        // The cast is unchecked: the tick must have a QGraphicsOpacityEffect as its graphics
        // effect.
        return static_cast<QGraphicsOpacityEffect*>(saved_->graphicsEffect())->opacity();
    }

    // Declared first and so destroyed last, after formats_, which Qt drops from the edit's event
    // filters when it goes.
    std::unique_ptr<QWidget> window_;
    ui::sci_line_edit_qt* edit_ = nullptr;
    ui::sci_line_edit_saved_qt* saved_ = nullptr;
    format_recorder formats_;
    std::vector<double> values_;
    int flashes_ = 0;
    tolvo::sigslot_connection changed_;
    tolvo::sigslot_connection flashed_;
};

TEST_F(SciLineEditTest, TypedTextIsCommittedByTheTimerOrByEnter) {
    struct typing_case {
        std::string name;
        double initial;
        std::function<void(ui::sci_line_edit_qt&)> type;
        QString text_at_once;
        qint64 earliest_ms;  // of the timer commit; -1: the timer commits nothing
        bool press_enter;
        double expected_value;
        QString expected_text;
        std::size_t expected_notifications;
    };
    const std::vector<typing_case> cases = {
        {"a digit over the whole text", 0.0125,
         [](auto& e) {
             // The selection includes the unit, yet typing 3 gives "3mV": the prefix and unit
             // shown stay behind the digit. The commit therefore stores 3 * 0.001 = 0.003 and
             // rewrites the text with a space.
             e.selectAll();
             QTest::keyClick(&e, Qt::Key_3);
         },
         QStringLiteral("3mV"), 700, false, 0.003, QStringLiteral("3 mV"), 1},
        {"a prefix key keeps the number", 5.0, [](auto& e) { QTest::keyClick(&e, Qt::Key_M); },
         QStringLiteral("5 mV"), 350, false, 0.005, QStringLiteral("5 mV"), 1},
        {"an expression before the suffix", 1.0,
         [](auto& e) {
             // While it is typed the expression stays as text in front of the unit; only the
             // commit works it out, 2*3 giving 6 V.
             e.selectAll();
             QTest::keyClicks(&e, QStringLiteral("2*3"));
         },
         QStringLiteral("2*3V"), 700, false, 6.0, QStringLiteral("6 V"), 1},
        {"a leading zero waits for Enter", 0.01,
         [](auto& e) {
             // 0.01 V is shown as "10 mV", and deleting the 1 leaves "0 mV". The timer must not
             // commit this, since the user may be about to type more digits; Enter takes it as
             // zero, which is shown without a prefix.
             e.setCursorPosition(0);
             QTest::keyClick(&e, Qt::Key_Delete);
         },
         QStringLiteral("0 mV"), -1, true, 0.0, QStringLiteral("0 V"), 1},
        {"Enter on unchanged text", 5.0, [](auto&) {}, QStringLiteral("5 V"), -1, true, 5.0, QStringLiteral("5 V"),
         0},
    };
    // All cases share one edit, so each begins by setting its own value and unit, and only then
    // clears the records.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.initial, "V");
        values_.clear();
        flashes_ = 0;
        c.type(*edit_);
        EXPECT_EQ(edit_->text(), c.text_at_once);
        // The keys alone must not notify; that is left to the timer or to Enter.
        EXPECT_TRUE(values_.empty());
        if (c.earliest_ms >= 0) {
            // The wait is measured from after the last key, so it can be a little shorter than the
            // timer's delay; the lower limits leave room for that. A wait that times out returns
            // -1 and fails the first check.
            const qint64 waited = wait_for_notification();
            EXPECT_GE(waited, c.earliest_ms);
            EXPECT_LT(waited, c.earliest_ms + 1000);
        } else {
            // Past the 750 ms of a digit or a deletion.
            ozu_test::process_events_until([] { return false; }, std::chrono::milliseconds(900));
            EXPECT_TRUE(values_.empty());
        }
        if (c.press_enter) QTest::keyClick(edit_, Qt::Key_Return);
        EXPECT_NEAR(edit_->value(), c.expected_value, 1e-15);
        EXPECT_EQ(edit_->text(), c.expected_text);
        EXPECT_EQ(values_.size(), c.expected_notifications);
        // The tick is requested once per notification, and not at all when Enter finds the text
        // unchanged.
        EXPECT_EQ(flashes_, static_cast<int>(c.expected_notifications));
    }
}

TEST_F(SciLineEditTest, PrefixKeysFixAndReleaseThePrefix) {
    show(0.005, "V");
    QTest::keyClick(edit_, Qt::Key_M);  // the prefix shown: fixed from now on
    EXPECT_EQ(edit_->sci().unit_prefix(), milli);
    EXPECT_EQ(edit_->text(), QStringLiteral("5 mV"));
    // A fixed prefix is shown in italics. This is read from the format sent to the edit, as the
    // text "5 mV" is the same either way.
    EXPECT_TRUE(formats_.last_italic);

    QTest::keyClick(edit_, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(edit_->sci().unit_prefix(), automatic);
    EXPECT_FALSE(formats_.last_italic);

    // Letters go by key code: Ctrl+Z is zepto; Ctrl+X is swallowed.
    show(5.0, "V");
    QTest::keyClick(edit_, Qt::Key_Z, Qt::ControlModifier);
    // 5 V becomes 5 * 1e-21 V. The tolerance has to be this tiny, because a usual one such as
    // 1e-15 would accept zero too.
    EXPECT_NEAR(edit_->value(), 5e-21, 1e-35);
    EXPECT_EQ(edit_->text(), QStringLiteral("5 zV"));
    // With everything selected an ordinary cut would empty the edit, so unchanged text proves that
    // the key was swallowed.
    edit_->selectAll();
    QTest::keyClick(edit_, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit_->text(), QStringLiteral("5 zV"));
}

TEST_F(SciLineEditTest, TwentyCharactersRefuseDigitsButNotOperators) {
    show(1.0, "V");
    // Nineteen digits and the V make exactly twenty characters; the cursor then goes between the
    // last digit and the unit.
    edit_->setText(QStringLiteral("1234567890123456789V"));
    edit_->setCursorPosition(19);
    QTest::keyClick(edit_, Qt::Key_5);
    EXPECT_EQ(edit_->text(), QStringLiteral("1234567890123456789V"));
    QTest::keyClick(edit_, Qt::Key_Plus);
    EXPECT_EQ(edit_->text(), QStringLiteral("1234567890123456789+V"));
    // The exception for operators has a limit: a minus directly after the plus is refused.
    QTest::keyClick(edit_, Qt::Key_Minus);
    EXPECT_EQ(edit_->text(), QStringLiteral("1234567890123456789+V"));
}

TEST_F(SciLineEditTest, WheelStepsOnlyWithFocusAndCtrlMakesDecadeSteps) {
    QScrollArea area;
    area.resize(200, 100);
    auto* content = new QWidget;
    content->setMinimumSize(180, 1000);
    // The fixture's edit has no scrolling parent, so this test needs its own edit inside a scroll
    // area taller than its view.
    auto* edit = new ui::sci_line_edit_qt(content);
    edit->setGeometry(10, 10, 150, 30);
    area.setWidget(content);
    ASSERT_TRUE(ozu_test::show_and_activate(area));
    // Showing the window may give the edit the focus, and the first wheel step needs it without.
    edit->clearFocus();
    ASSERT_FALSE(edit->hasFocus());
    edit->set_value(1.0, false);

    auto wheel = [edit](int delta) {
        QWheelEvent event(QPointF(20, 15), edit->mapToGlobal(QPoint(20, 15)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, QGuiApplication::keyboardModifiers(), Qt::NoScrollPhase, false);
        // As from the window system: only such wheel events go on to the parents.
        // (sendEvent would clear the flag again).
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(edit, &event);
    };
    // Without focus the edit leaves the event to its parents: the area scrolls down and the value
    // stays 1.0.
    wheel(-120);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    EXPECT_EQ(edit->value(), 1.0);

    edit->setFocus();
    ASSERT_TRUE(ozu_test::process_events_until([edit] { return edit->hasFocus(); }));
    // Read after the focus change, so that the last check concerns only the wheel steps that
    // follow.
    const int scrolled = area.verticalScrollBar()->value();
    wheel(120);
    EXPECT_DOUBLE_EQ(edit->value(), 1.1);
    // Ctrl counts as the application sees it, not as the event says.
    QTest::keyPress(area.windowHandle(), Qt::Key_Control, Qt::ControlModifier);
    ASSERT_TRUE(QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    wheel(120);
    // With Ctrl one notch adds a whole 1 to 1.1; without it the step is 0.1 again, hence 2.0 after
    // the release.
    EXPECT_DOUBLE_EQ(edit->value(), 2.1);
    QTest::keyRelease(area.windowHandle(), Qt::Key_Control);
    wheel(-120);
    EXPECT_DOUBLE_EQ(edit->value(), 2.0);
    EXPECT_EQ(area.verticalScrollBar()->value(), scrolled);
}

TEST_F(SciLineEditTest, SettersNotifyOnlyAsTheySay) {
    show(1.0, "V");
    values_.clear();
    struct setter_case {
        std::string name;
        std::function<void(ui::sci_line_edit_qt&)> act;
        std::size_t notifications;
    };
    const std::vector<setter_case> cases = {
        {"a new value without notification", [](auto& e) { e.set_value(2.0, false); }, 0},
        {"the same value with notification", [](auto& e) { e.set_value(2.0, true); }, 0},
        {"a new value with notification", [](auto& e) { e.set_value(3.0, true); }, 1},
        {"a new unit with notification", [](auto& e) { e.set_unit("A", true); }, 1},
        {"the same precision", [](auto& e) { e.set_precision(2, true); }, 0},
        {"a refused prefix still counts", [](auto& e) { e.set_unit_prefix(42, true); }, 1},
        {"an identical record", [](auto& e) { e.set_sci_value(ui::sci_value(e.sci())); }, 1},
    };
    // The order of the cases matters: the second repeats the 2.0 set by the first, and the final
    // "3 A" comes from the third and fourth. The refused prefix 42 leaves that text as it is but
    // still notifies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        values_.clear();
        flashes_ = 0;
        c.act(*edit_);
        EXPECT_EQ(values_.size(), c.notifications);
        EXPECT_EQ(flashes_, static_cast<int>(c.notifications));
    }
    EXPECT_EQ(edit_->text(), QStringLiteral("3 A"));
    edit_->set_maximum(1.5);
    // The new maximum limits the stored value at once, while the text keeps the old number.
    EXPECT_EQ(edit_->value(), 1.5);
    EXPECT_EQ(edit_->text(), QStringLiteral("3 A"));
}

TEST_F(SciLineEditTest, TheTickSitsInTheCornerAndFlashesOnce) {
    EXPECT_EQ(saved_->size(), QSize(24, 24));
    // For the 200 by 30 edit this is (175, 6): one pixel in from the right edge and flush with the
    // bottom. Resizing must move the tick along.
    EXPECT_EQ(saved_->pos(), QPoint(200 - 1 - 24, 30 - 24));
    edit_->resize(150, 40);
    EXPECT_EQ(saved_->pos(), QPoint(150 - 1 - 24, 40 - 24));
    EXPECT_EQ(saved_opacity(), 0.0);

    // Created before the first flash, so that the fades advance only through move_on and the
    // opacities can be calculated.
    ozu_test::manual_animations clock;
    saved_->flash();
    clock.move_on(100);
    // The fade-in takes 200 ms, so 100 ms give half the opacity.
    EXPECT_NEAR(saved_opacity(), 0.5, 0.01);
    saved_->flash();  // during the fade-in: ignored
    clock.move_on(99);
    EXPECT_LT(saved_opacity(), 1.0);
    clock.move_on(1);
    EXPECT_EQ(saved_opacity(), 1.0);
    clock.move_on(150);
    // The fade-out follows directly and also takes 200 ms: 1 - 150/200 = 0.25.
    const double turned_at = saved_opacity();
    EXPECT_NEAR(turned_at, 0.25, 0.01);
    saved_->flash();  // during the fade-out: back up from where it is
    clock.move_on(30);
    // The way back up covers the remaining 0.75 in a full 200 ms, so 30 ms add 0.1125 and give
    // about 0.36.
    EXPECT_NEAR(saved_opacity(), turned_at + 0.75 * 30 / 200, 0.01);
    // This makes 230 ms since the turn. The opacity is still 1, so the 30 ms too many are not
    // taken off the fade-out, which needs its own 200 ms.
    clock.move_on(200);
    EXPECT_EQ(saved_opacity(), 1.0);
    clock.move_on(200);
    EXPECT_EQ(saved_opacity(), 0.0);
}

TEST_F(SciLineEditTest, BindingFollowsThePropertyBothWays) {
    ui::sci_double_property property;
    property.set_unit("V", false);
    property.set_value(2.0, false);
    // The binding turns this clamp into the edit's range, 0 to 10.
    property.set_validator([](double v) { return std::clamp(v, 0.0, 10.0); });
    std::vector<double> property_changes;
    auto watch = property.value_changed().connect([&](double v) { property_changes.push_back(v); });

    tolvo::sigslot_scoped_connections bindings;
    ui::bind_sci_line_edit(bindings, edit_, property, 3, true);
    EXPECT_EQ(edit_->sci().minimum(), 0.0);
    EXPECT_EQ(edit_->sci().maximum(), 10.0);
    EXPECT_EQ(edit_->sci().precision(), 3);
    EXPECT_EQ(edit_->text(), QStringLiteral("2 V"));
    EXPECT_TRUE(values_.empty());

    std::thread worker([&] { property.set_value(5.0, true); });
    // After the join the property has its new value, but the edit takes it over only when this
    // thread processes its events.
    worker.join();
    EXPECT_TRUE(ozu_test::process_events_until([this] { return edit_->text() == QStringLiteral("5 V"); }));
    EXPECT_EQ(edit_->value(), 5.0);
    // Values coming from the property are set silently; a notification here would send them back
    // to it.
    EXPECT_TRUE(values_.empty());

    property_changes.clear();
    edit_->selectAll();
    QTest::keyClick(edit_, Qt::Key_7);
    QTest::keyClick(edit_, Qt::Key_Return);
    EXPECT_EQ(property.get_value(), 7.0);
    // Exactly one change on each side shows that the typed value isn't echoed between edit and
    // property.
    EXPECT_EQ(property_changes, std::vector<double>{7.0});
    EXPECT_EQ(values_, std::vector<double>{7.0});

    // Clearing the connections cuts both directions: the property's 3.0 no longer reaches the
    // edit, nor the edit's 8.0 the property.
    bindings.clear();
    property.set_value(3.0, true);
    ozu_test::process_pending_events();
    EXPECT_EQ(edit_->value(), 7.0);
    edit_->set_value(8.0, true);
    EXPECT_EQ(property.get_value(), 3.0);
}

TEST_F(SciLineEditTest, AWorkerPostedValueForADestroyedEditIsDropped) {
    std::thread worker([this] { edit_->set_value(4.0, false); });
    // Joining first makes sure the value is already waiting in the event queue when the edit is
    // deleted. Processing the events must then not touch the dead edit.
    worker.join();
    delete edit_;
    edit_ = nullptr;
    ozu_test::process_pending_events();
    SUCCEED();
}

TEST_F(SciLineEditTest, ALabelAndEditsMakeAForm) {
    ui::sci_label_qt label;
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // escape \xB0.
    label.set_unit("\xC2\xB0" "C");
    label.set_value(21.456);
    EXPECT_EQ(label.text().toStdString(), "21.46 \xC2\xB0" "C");
    label.set_unit_prefix(milli);
    EXPECT_EQ(label.sci().unit_prefix(), milli);

    QWidget form;
    form.setStyleSheet(QStringLiteral("background: #2b2d30; color: #dfe1e5;"));
    // Rows added to the layout become children of the form, which deletes them when it goes out of
    // scope.
    auto* layout = new QFormLayout(&form);
    auto* automatic_edit = new ui::sci_line_edit_qt;
    automatic_edit->set_unit("N/m", false);
    automatic_edit->set_value(0.0423, false);
    auto* fixed_edit = new ui::sci_line_edit_qt;
    fixed_edit->set_unit("m", false);
    fixed_edit->set_unit_prefix(milli, false);
    fixed_edit->set_value(0.00125, false);
    auto* form_label = new ui::sci_label_qt;
    form_label->set_unit("\xC2\xB0" "C");
    form_label->set_value(21.456);
    layout->addRow(QStringLiteral("Spring constant"), automatic_edit);
    layout->addRow(QStringLiteral("Ramp length"), fixed_edit);
    layout->addRow(QStringLiteral("Temperature"), form_label);
    form.resize(320, 120);
    ASSERT_TRUE(ozu_test::show_and_activate(form));
    EXPECT_EQ(fixed_edit->text(), QStringLiteral("1.25 mm"));
    const QImage picture = ozu_test::save_picture(form, "sci_line_edit_form");
    ASSERT_FALSE(picture.isNull());
    // Not blank: text pixels differ from the background.
    int bright = 0;
    // The background has a grey value of about 44 and the text colour about 224, so 150 separates
    // them clearly.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) > 150) ++bright;
    EXPECT_GT(bright, 50);
}

}  // namespace
