/*
 * Drives the stage control panel through its child widgets and checks both what it shows and which
 * signals it sends. The fixture connects the panel's signals to one journal of strings, so a test
 * can compare their order and number as well as their presence. Children are looked up by object
 * name, which makes those names part of what is tested. Tests that press the move or scanner
 * buttons first call show_all, while tests of flags and state mostly work on a panel that was
 * never shown. The last test renders the panel and counts pixels to see that icons and text are
 * really drawn.
 */
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "support/qt_harness.h"
#include "view/widget_stage_control_qt.h"

namespace {

using kelvora::my_ozu::view::widget_stage_control_qt;
using journal = std::vector<std::string>;

const std::vector<const char*> move_buttons = {"stage_left", "stage_right", "stage_forth",
                                               "stage_back", "stage_up",    "stage_down"};
const std::vector<const char*> scanner_buttons = {"scanner_advance_", "scanner_retract_"};

class StageControlTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        using w = widget_stage_control_qt;
        // One table serves all these signals because they share the signature without arguments.
        // The speed signal carries an int and is connected on its own below.
        const std::vector<std::pair<void (w::*)(), const char*>> plain = {
            {&w::stage_stop, "stage_stop"},
            {&w::stage_move_left, "stage_move_left"},
            {&w::stage_move_right, "stage_move_right"},
            {&w::stage_move_forth, "stage_move_forth"},
            {&w::stage_move_back, "stage_move_back"},
            {&w::stage_move_up, "stage_move_up"},
            {&w::stage_move_down, "stage_move_down"},
            {&w::stage_do_reference, "stage_do_reference"},
            {&w::scanner_retract, "scanner_retract"},
            {&w::scanner_advance, "scanner_advance"},
            {&w::scanner_stop, "scanner_stop"},
        };
        // The lambda keeps its own std::string copy of the name, so it does not depend on this
        // local table after SetUp returns.
        for (const auto& [signal, name] : plain)
            QObject::connect(&panel_, signal, [this, name = std::string(name)] { journal_.push_back(name); });
        QObject::connect(&panel_, &w::stage_speed_changed,
                         [this](int speed) { journal_.push_back("stage_speed_changed " + std::to_string(speed)); });
    }

    // T defaults to QWidget for checks that any widget supports. Asking for a QSlider or
    // QPushButton also checks the type, since findChild only returns a child that casts to it.
    template <class T = QWidget>
    T* child(const char* name) const {
        T* found = panel_.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isHidden tells whether the widget itself was hidden, not whether it is on screen, so it
    // gives useful answers even while the panel has never been shown.
    bool hidden(const char* name) const { return child(name)->isHidden(); }

    // Shown with every group, so that the buttons can be pressed.
    bool show_all() {
        panel_.show_referenced();
        panel_.set_scanner_actions_visible(true);
        return ozu_test::show_and_activate(panel_);
    }

    widget_stage_control_qt panel_;
    journal journal_;
};

TEST_F(StageControlTest, StartsWithNeitherPartShownAndTheZGroupReady) {
    EXPECT_EQ(panel_.objectName(), QStringLiteral("widget_stage_control_qt"));
    EXPECT_EQ(panel_.size(), QSize(408, 433));
    EXPECT_TRUE(hidden("qwidget_referenced_"));
    EXPECT_TRUE(hidden("qwidget_not_referenced_"));
    EXPECT_FALSE(hidden("qwidget_z_axis_"));
    EXPECT_TRUE(hidden("qwidget_scanner_actions_"));
    auto* slider = child<QSlider>("stage_speed_slider");
    // With a minimum of 1 the slider can never report a speed of zero; stopping is left to the
    // stop signals.
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
}

TEST_F(StageControlTest, AButtonMovesWhileItIsHeld) {
    struct held_case {
        const char* button;
        journal expected;
    };
    const std::vector<held_case> cases = {
        {"stage_left", {"stage_move_left", "stage_stop"}},
        {"stage_right", {"stage_move_right", "stage_stop"}},
        {"stage_forth", {"stage_move_forth", "stage_stop"}},
        {"stage_back", {"stage_move_back", "stage_stop"}},
        {"stage_up", {"stage_move_up", "stage_stop"}},
        {"stage_down", {"stage_move_down", "stage_stop"}},
        {"scanner_advance_", {"scanner_advance", "scanner_stop"}},
        {"scanner_retract_", {"scanner_retract", "scanner_stop"}},
    };
    ASSERT_TRUE(show_all());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Each case starts from an empty journal, so its expected list holds only its own two
        // entries.
        journal_.clear();
        auto* button = child<QPushButton>(c.button);
        QTest::mousePress(button, Qt::LeftButton);
        // Exactly one entry after the press shows that the stop waits for the release. For
        // stage_left the journal holds stage_move_left here and gains stage_stop afterwards.
        ASSERT_EQ(journal_.size(), 1u);
        QTest::mouseRelease(button, Qt::LeftButton);
        EXPECT_EQ(journal_, c.expected);
    }
}

TEST_F(StageControlTest, AMoveStopsWhenThePointerLeavesAndResumesWhenItReturns) {
    ASSERT_TRUE(show_all());
    auto* button = child<QPushButton>("stage_left");
    const auto drag_to = [button](QPoint position) {
        // During a drag Qt reports no button as the cause of the move but the left one as held.
        // QAbstractButton reads the held buttons to decide whether to go up or down as the pointer
        // crosses its edge.
        QMouseEvent move(QEvent::MouseMove, position, button->mapToGlobal(position), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(button, &move);
    };
    QTest::mousePress(button, Qt::LeftButton);
    // Leaving the button stops the move, returning to its centre starts it again, and leaving once
    // more stops it. The release outside then adds nothing, because the button is already up, so
    // four entries remain.
    drag_to(QPoint(-20, -20));
    drag_to(button->rect().center());
    drag_to(QPoint(-20, -20));
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
    EXPECT_EQ(journal_, (journal{"stage_move_left", "stage_stop", "stage_move_left", "stage_stop"}));
}

TEST_F(StageControlTest, SpeedIsSetQuietlyAndReportedWhenTheUserMovesIt) {
    auto* slider = child<QSlider>("stage_speed_slider");
    panel_.set_speed(40);
    EXPECT_EQ(slider->value(), 40);
    EXPECT_TRUE(journal_.empty());
    // The quiet change must not leave the slider's signals blocked, or later moves by the user
    // would go unreported.
    EXPECT_FALSE(slider->signalsBlocked());

    // A slider action stands in for the user here. Three single steps from 40 must report 41, 42
    // and 43, which also fixes the step at 1.
    for (int i = 0; i < 3; ++i) slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(journal_, (journal{"stage_speed_changed 41", "stage_speed_changed 42", "stage_speed_changed 43"}));
}

TEST_F(StageControlTest, GroupsFollowBothFlags) {
    // The two flags are set in opposite directions and then swapped, so a setter that touched the
    // other group would be noticed.
    panel_.set_scanner_actions_visible(true);
    panel_.set_z_axis_visible(false);
    EXPECT_FALSE(hidden("qwidget_scanner_actions_"));
    EXPECT_TRUE(hidden("qwidget_z_axis_"));
    panel_.set_z_axis_visible(true);
    panel_.set_scanner_actions_visible(false);
    EXPECT_TRUE(hidden("qwidget_scanner_actions_"));
    EXPECT_FALSE(hidden("qwidget_z_axis_"));
}

TEST_F(StageControlTest, TheReferenceNoticeReplacesTheControlsUntilTheStageIsReferenced) {
    auto* search = child<QPushButton>("qpush_button_search_reference_");
    EXPECT_EQ(child<QLabel>("label")->text(),
              QStringLiteral("The stage is not referenced. A reference search must be performed."));
    EXPECT_EQ(search->text(), QStringLiteral("Search Reference"));

    struct reference_step {
        std::string name;
        void (widget_stage_control_qt::*act)();
        bool notice_shown, controls_shown, search_enabled;
    };
    // The order matters: the running search disables the button, and the second "not referenced"
    // step must enable it again. The last step expects it enabled even though its part is hidden.
    const std::vector<reference_step> steps = {
        {"not referenced", &widget_stage_control_qt::show_not_referenced, true, false, true},
        {"search running", &widget_stage_control_qt::show_reference_search_running, true, false, false},
        {"not referenced again", &widget_stage_control_qt::show_not_referenced, true, false, true},
        {"referenced", &widget_stage_control_qt::show_referenced, false, true, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        (panel_.*s.act)();
        EXPECT_EQ(!hidden("qwidget_not_referenced_"), s.notice_shown);
        EXPECT_EQ(!hidden("qwidget_referenced_"), s.controls_shown);
        EXPECT_EQ(search->isEnabled(), s.search_enabled);
    }

    // The steps above end with the controls shown, so the notice has to come back before its
    // button can be clicked.
    panel_.show_not_referenced();
    ASSERT_TRUE(ozu_test::show_and_activate(panel_));
    QTest::mouseClick(search, Qt::LeftButton);
    // A single entry also shows that none of the state changes above sent a signal.
    EXPECT_EQ(journal_, journal{"stage_do_reference"});
}

TEST_F(StageControlTest, DisablingTheControlsLeavesTheReferenceSearchAlone) {
    std::vector<const char*> controls = move_buttons;
    controls.insert(controls.end(), scanner_buttons.begin(), scanner_buttons.end());
    controls.push_back("stage_speed_slider");

    panel_.set_controls_enabled(false);
    // isEnabled is also false when a parent is disabled, so the panel may disable single widgets
    // or whole groups, as long as the reference search stays outside them.
    for (const char* name : controls) EXPECT_FALSE(child(name)->isEnabled()) << name;
    EXPECT_TRUE(child("qpush_button_search_reference_")->isEnabled());

    panel_.set_controls_enabled(true);
    for (const char* name : controls) EXPECT_TRUE(child(name)->isEnabled()) << name;
}

TEST_F(StageControlTest, TabOrderRunsFromTheArrowsToTheReferenceSearch) {
    // The scanner buttons are not in this order, so they must not take focus by tab between these
    // widgets.
    const std::vector<const char*> order = {
        "stage_back", "stage_left", "stage_forth",        "stage_right",
        "stage_up",   "stage_down", "stage_speed_slider", "qpush_button_search_reference_"};
    // The widgets that take focus by tab, in focus-chain order from the first.
    std::vector<std::string> chain;
    QWidget* w = child(order.front());
    // The focus chain is a ring, so the walk ends on returning to the first widget. The limit of
    // eight collected names also ends it.
    do {
        // TabFocus is a single bit that is also part of StrongFocus, so it is tested with a mask
        // and not by equality.
        if ((w->focusPolicy() & Qt::TabFocus) && w->window() == &panel_) chain.push_back(w->objectName().toStdString());
        w = w->nextInFocusChain();
    } while (w != child(order.front()) && chain.size() < order.size());
    EXPECT_EQ(chain, std::vector<std::string>(order.begin(), order.end()));
}

TEST_F(StageControlTest, PicturesShowTheIconsAndTheNotice) {
    panel_.resize(408, 433);
    ASSERT_TRUE(show_all());
    ozu_test::process_pending_events();
    QImage picture = ozu_test::save_picture(panel_, "stage_control_referenced");
    qreal ratio = picture.devicePixelRatio();

    std::vector<const char*> buttons = move_buttons;
    buttons.insert(buttons.end(), scanner_buttons.begin(), scanner_buttons.end());
    for (const char* name : buttons) {
        SCOPED_TRACE(name);
        QWidget* button = child(name);
        ASSERT_FALSE(button->isHidden());
        // Widget geometry is in logical units and the picture in device pixels. At a ratio of 2, a
        // button at 10, 20 starts at pixel 20, 40.
        const QRect area(button->mapTo(&panel_, QPoint(0, 0)) * ratio, button->size() * ratio);
        ASSERT_GT(area.width(), 4);
        // The button's own face, just inside its edge.
        const QColor face = picture.pixelColor(area.left() + 3, area.top() + area.height() / 2);
        // Counts the pixels that clearly differ from the face colour. The loops stay about four
        // pixels inside the button so that its frame is not taken for an icon.
        int icon = 0;
        for (int y = area.top() + 4; y < area.bottom() - 3; ++y)
            for (int x = area.left() + 4; x < area.right() - 3; ++x)
                if (!ozu_test::colors_near(picture.pixelColor(x, y), face, 80)) ++icon;
        EXPECT_GT(icon, 10);
    }

    panel_.show_not_referenced();
    ozu_test::process_pending_events();
    picture = ozu_test::save_picture(panel_, "stage_control_not_referenced");
    ratio = picture.devicePixelRatio();
    QWidget* notice = child("label");
    const QRect area(notice->mapTo(&panel_, QPoint(0, 0)) * ratio, notice->size() * ratio);
    ASSERT_FALSE(area.isEmpty());
    // The background is sampled one pixel in from the label's bottom right corner, and every pixel
    // that differs from it counts as text.
    const QColor background = picture.pixelColor(area.right() - 1, area.bottom() - 1);
    int text = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!ozu_test::colors_near(picture.pixelColor(x, y), background, 60)) ++text;
    EXPECT_GT(text, 100);
}

}  // namespace
