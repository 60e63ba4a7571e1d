// The camera controls bar alone: its callables, what its setters change and
// what they leave silent.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/qt_harness.h"
#include "view/widget_video_stream_controls_qt.h"

namespace {

using journal = std::vector<std::string>;

// Every callable the bar can be given is bound to write one line into a shared journal, so a test
// checks both which callable ran and with what value by comparing text. An empty journal is how
// silence is proved.
class VideoStreamControlsTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        // The text is captured by value in the inner lambda, because the bound callable runs long
        // after this call has returned.
        const auto note = [this](std::string what) { return [this, what] { journal_.push_back(what); }; };
        bar_.bind_exposure([this](int v) { journal_.push_back("exposure " + std::to_string(v)); });
        bar_.bind_gain([this](int v) { journal_.push_back("gain " + std::to_string(v)); });
        bar_.bind_illumination([this](int v) { journal_.push_back("illumination " + std::to_string(v)); });
        bar_.bind_focus_in(note("focus in"));
        bar_.bind_focus_out(note("focus out"));
        bar_.bind_focus_stop(note("focus stop"));
        // What the laser callables see of the buttons when they run.
        bar_.bind_laser_on_clicked([this] { journal_.push_back("laser on clicked " + laser_buttons()); });
        bar_.bind_laser_off_clicked([this] { journal_.push_back("laser off clicked " + laser_buttons()); });
        bar_.bind_lens([this](const std::string& name) { journal_.push_back("lens " + name); });
    }

    template <class T = QWidget>
    T* child(const char* name) const {
        // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value. A wrong name therefore yields null, with the name in the failure
        // message.
        T* found = bar_.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Reads "on/-" when only the on button is showing and "-/off" when only the off button is.
    // isHidden() looks at the button's own flag, so the answer is right even while the bar itself
    // has not been shown.
    std::string laser_buttons() const {
        return std::string(child("qpush_button_laser_on_")->isHidden() ? "-" : "on") + "/" +
               (child("qpush_button_laser_off_")->isHidden() ? "-" : "off");
    }
    journal take() {
        // Swapping empties the journal, so each take() returns just what was heard since the one
        // before it. Two checks in a row never see the same line twice.
        journal taken;
        taken.swap(journal_);
        return taken;
    }

    widget_video_stream_controls_qt bar_;
    journal journal_;
};

TEST_F(VideoStreamControlsTest, StartsWithTheFormsRangesAndAPlaceholderLens) {
    EXPECT_EQ(bar_.objectName(), QStringLiteral("widget_video_stream_controls_qt"));
    EXPECT_EQ(bar_.property("widget_video_stream_controls").toBool(), true);
    EXPECT_EQ(bar_.size(), QSize(784, 28));
    auto* lenses = child<QComboBox>("qcombo_box_lense_config_");
    // Fatal, because the next line reads item 0.
    ASSERT_EQ(lenses->count(), 1);
    EXPECT_EQ(lenses->itemText(0), QStringLiteral("Hello World"));
    const struct {
        const char* name;
        int minimum, maximum, value;
    } sliders[] = {{"qslider_exposure_", -13, -2, -5}, {"qslider_gain_", 0, 63, 14}, {"illimination_slider", 0, 99, 0}};
    for (const auto& s : sliders) {
        SCOPED_TRACE(s.name);
        auto* slider = child<QSlider>(s.name);
        EXPECT_EQ(slider->minimum(), s.minimum);
        EXPECT_EQ(slider->maximum(), s.maximum);
        EXPECT_EQ(slider->value(), s.value);
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    }
    for (const char* label :
         {"qpush_button_exposure_", "qpush_button_gain_", "qpush_button_illumination_", "qpush_button_lense_config_"}) {
        // The four captions are push buttons too, used as icon carriers: disabled, so they take no
        // clicks.
        EXPECT_FALSE(child(label)->isEnabled()) << label;
        EXPECT_FALSE(child<QPushButton>(label)->icon().isNull()) << label;
    }
    // Binding the callables in SetUp must not replay the starting values to them.
    EXPECT_TRUE(journal_.empty());
}

TEST_F(VideoStreamControlsTest, ReportedValuesMoveTheSlidersWithinRangeAndReachTheCallableOnceEach) {
    // The rows run in order on one bar, and each starts from the value the row before it left:
    // exposure goes from -5 to -13, -2 and then -7. The "unchanged" and "not a number" rows only
    // mean something after that -7, so reordering breaks them.
    const struct {
        const char* what;
        std::function<void()> report;
        const char* slider;
        int value;
        journal heard;
    } cases[] = {
        {"exposure below", [&] { bar_.set_exposure(-20); }, "qslider_exposure_", -13, {"exposure -13"}},
        {"exposure above", [&] { bar_.set_exposure(0); }, "qslider_exposure_", -2, {"exposure -2"}},
        {"exposure cut to int", [&] { bar_.set_exposure(-7.9); }, "qslider_exposure_", -7, {"exposure -7"}},
        {"exposure unchanged", [&] { bar_.set_exposure(-7.0); }, "qslider_exposure_", -7, {}},
        {"exposure not a number", [&] { bar_.set_exposure(std::nan("")); }, "qslider_exposure_", -7, {}},
        {"gain above", [&] { bar_.set_gain(1e12); }, "qslider_gain_", 63, {"gain 63"}},
        {"gain unchanged", [&] { bar_.set_gain(63.0); }, "qslider_gain_", 63, {}},
        {"illumination", [&] { bar_.set_illumination(42); }, "illimination_slider", 42, {"illumination 42"}},
    };
    // Out of range values end at the nearest limit, as -20 does at -13, and fractions are cut
    // towards zero, so -7.9 gives -7 and not -8. 1e12 does not fit an int and must still end at
    // 63.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.report();
        EXPECT_EQ(child<QSlider>(c.slider)->value(), c.value);
        // The whole journal is compared, so a second call for one change fails as surely as a
        // missing one.
        EXPECT_EQ(take(), c.heard);
    }
}

TEST_F(VideoStreamControlsTest, TheLensGroupShowsForAChoiceAndOnlyTheOperatorsChoiceSelects) {
    auto* box = child<QComboBox>("qcombo_box_lense_config_");
    // The group shows from two names up; with one name or none there is nothing to choose. The
    // last list stays in the box for the steps below.
    const struct {
        std::vector<std::string> names;
        bool shown;
    } lists[] = {{{"a"}, false}, {{"a", "b"}, true}, {{}, false}, {{"10x", "20x", "50x"}, true}};
    for (const auto& l : lists) {
        bar_.set_lenses(l.names);
        EXPECT_EQ(box->count(), static_cast<int>(l.names.size()));
        EXPECT_EQ(!child("widget_lens_config_")->isHidden(), l.shown) << l.names.size() << " names";
    }
    // Setting the lens from the program moves the box but must not be reported as a choice, or the
    // camera would be told to select what it has just announced.
    bar_.set_current_lens("50x");
    EXPECT_EQ(box->currentText(), QStringLiteral("50x"));
    EXPECT_TRUE(journal_.empty());

    // Changing the index directly stands for the operator's pick: index 1 of "10x", "20x", "50x"
    // is "20x".
    box->setCurrentIndex(1);
    EXPECT_EQ(take(), journal{"lens 20x"});
    // Replacing the list also changes the box's current text, from "20x" to "only", and that has
    // to stay silent as well.
    bar_.set_lenses({"only"});
    EXPECT_TRUE(child("widget_lens_config_")->isHidden());
    EXPECT_TRUE(journal_.empty());
}

TEST_F(VideoStreamControlsTest, AFocusPressMovesAndEveryReleaseStopsOnceWhereverThePointerIs) {
    ASSERT_TRUE(ozu_test::show_and_activate(bar_));
    const struct {
        const char* button;
        const char* starts;
        bool move_out_first;
    } cases[] = {{"qpush_button_focus_in_", "focus in", false},
                 {"qpush_button_focus_in_", "focus in", true},
                 {"qpush_button_focus_out_", "focus out", false},
                 {"qpush_button_focus_out_", "focus out", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.move_out_first ? " moved out" : " let go outside"));
        auto* button = child<QPushButton>(c.button);
        const QPoint inside = button->rect().center();
        // 40 pixels past the right edge, at the same height.
        const QPoint outside(button->width() + 40, inside.y());
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
        EXPECT_EQ(take(), journal{c.starts});
        // Qt emits a held button's released signal as soon as the pointer leaves it, but a release
        // outside with no move before it takes another path. Both variants must end in one stop,
        // or the focus drive would run on or be stopped twice.
        if (c.move_out_first) {
            QMouseEvent move(QEvent::MouseMove, outside, button->mapToGlobal(outside), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(button, &move);
        }
        QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, outside);
        // Read after the move and the release together, so it does not matter which of them
        // brought the stop, only that there was one.
        EXPECT_EQ(take(), journal{"focus stop"});
        EXPECT_FALSE(button->isDown());
    }
    // A plain click presses and releases once.
    QTest::mouseClick(child("qpush_button_focus_out_"), Qt::LeftButton);
    EXPECT_EQ(take(), (journal{"focus out", "focus stop"}));
}

TEST_F(VideoStreamControlsTest, TheLaserButtonsSwapBeforeTheirCallableRuns) {
    // The on button is the one shown while the laser is on. Clicking it leaves the off button
    // showing, and the journal text proves that the swap came first, since it was composed inside
    // the callable.
    bar_.set_laser_on(true);
    EXPECT_EQ(laser_buttons(), "on/-");
    child<QPushButton>("qpush_button_laser_on_")->click();
    EXPECT_EQ(take(), journal{"laser on clicked -/off"});
    child<QPushButton>("qpush_button_laser_off_")->click();
    EXPECT_EQ(take(), journal{"laser off clicked on/-"});
    bar_.set_laser_on(false);
    EXPECT_EQ(laser_buttons(), "-/off");
}

TEST_F(VideoStreamControlsTest, GroupsShowAndHideAndTheLaserGoesWithTheIllumination) {
    // isVisibleTo() also takes the parents below the bar into account, which isHidden() does not.
    // That is what lets the checks see the laser group vanish with its parent.
    const auto shown = [&](const char* name) { return child(name)->isVisibleTo(&bar_); };
    bar_.set_focus_visible(false);
    EXPECT_FALSE(shown("qpush_button_focus_in_"));
    EXPECT_FALSE(shown("qpush_button_focus_out_"));
    bar_.set_focus_visible(true);
    EXPECT_TRUE(shown("qpush_button_focus_in_"));

    bar_.set_laser_visible(false);
    EXPECT_FALSE(shown("widget_laser_controls_"));
    EXPECT_TRUE(shown("widget_illumination_controls"));
    bar_.set_laser_visible(true);
    // The laser group was switched on just before, so it disappears here only because the
    // illumination group does. It comes back with that group below without another
    // set_laser_visible call.
    bar_.set_illumination_visible(false);
    EXPECT_FALSE(shown("widget_illumination_controls"));
    EXPECT_FALSE(shown("widget_laser_controls_"));
    bar_.set_illumination_visible(true);
    EXPECT_TRUE(shown("widget_laser_controls_"));
    EXPECT_TRUE(journal_.empty());
}

}  // namespace
