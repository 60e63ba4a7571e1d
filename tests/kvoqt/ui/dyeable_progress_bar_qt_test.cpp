/*
 * Checks a progress bar whose chunk changes to orange by animation, and the colour animation on
 * its own. Progress is read back through the range and value of the bar, and colours through the
 * style sheet text that the animation writes to its target. Because the colours arrive over time,
 * the tests process events until the final text appears before they look further.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "kvoqt/ui/background_animatable_qt.h"
#include "kvoqt/ui/dyeable_progress_bar_qt.h"
#include "kvoqt/ui/palette.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;

// Compared character for character with the bar's style sheet, so spaces and the order of the
// rules count too.
const QString final_bar_style = QStringLiteral(
    "*{  border-width: 0; border-radius: 0; margin:0; padding:0;} "
    "QProgressBar::chunk{ background-color:rgba(237, 114, 37, 255); }");

class DyeableProgressBarTest : public ozu_test::widget_test {};

TEST_F(DyeableProgressBarTest, ProgressSetsRangeAndValue) {
    struct progress_case {
        std::string name;
        std::function<void(ui::dyeable_progress_bar_qt&)> act;
        int minimum, maximum, value;
    };
    // A negative progress gives the range 0 to 0, which Qt shows as a busy indicator. Otherwise
    // the range is 0 to 1000, so 500 stands for 50.0 %. The third case proves that the range is
    // restored after busy, the last that a reset keeps the range and clears the value.
    const std::vector<progress_case> cases = {
        {"negative: busy", [](auto& bar) { bar.set_progress(-1); }, 0, 0, 0},
        {"tenths of a percent", [](auto& bar) { bar.set_progress(500); }, 0, 1000, 500},
        {"busy, then a value again",
         [](auto& bar) {
             bar.set_progress(-5);
             bar.set_progress(250);
         },
         0, 1000, 250},
        {"reset",
         [](auto& bar) {
             bar.set_progress(500);
             bar.reset();
         },
         0, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::dyeable_progress_bar_qt bar;
        c.act(bar);
        EXPECT_EQ(bar.minimum(), c.minimum);
        EXPECT_EQ(bar.maximum(), c.maximum);
        EXPECT_EQ(bar.value(), c.value);
    }
}

TEST_F(DyeableProgressBarTest, ChunkTurnsOrangeAndIsDrawnSo) {
    ui::dyeable_progress_bar_qt bar;
    bar.resize(300, 24);
    bar.set_progress(500);
    // The picture must wait for the final style, since an earlier one would show a colour from the
    // middle of the animation.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return bar.styleSheet() == final_bar_style; }))
        << bar.styleSheet().toStdString();

    const QImage picture = ozu_test::save_picture(bar, "dyeable_progress_bar_500");
    // The picture is in device pixels, so a screen ratio of 2 gives 600 by 48.
    ASSERT_EQ(picture.size(), QSize(300, 24) * bar.devicePixelRatioF());
    // At 500 of 1000 the chunk ends in the middle. For a width of 300 the samples lie at x = 37
    // and x = 262, well clear of that edge on both sides.
    const QColor filled = picture.pixelColor(picture.width() / 8, picture.height() / 2);
    const QColor empty = picture.pixelColor(picture.width() * 7 / 8, picture.height() / 2);
    EXPECT_TRUE(ozu_test::colors_near(filled, ui::color_orange)) << filled.name().toStdString();
    EXPECT_FALSE(ozu_test::colors_near(empty, ui::color_orange)) << empty.name().toStdString();
}

TEST_F(DyeableProgressBarTest, ColourAnimationRefusesANewEndWhileRunning) {
    QWidget target;
    ui::background_animatable_qt background;
    // Before any animation there is no target to write to.
    background.set_color(Qt::green);
    EXPECT_TRUE(target.styleSheet().isEmpty());

    background.animate_to(&target, QColor(255, 0, 0));
    // This call comes while the animation to red still runs, so it must be dropped and not queued:
    // the end colour stays red and the style sheet settles on red.
    background.animate_to(&target, QColor(0, 0, 255));
    EXPECT_EQ(background.get_color(), QColor(255, 0, 0));
    const QString red_style = QStringLiteral(" *{ background-color:rgba(255, 0, 0, 255); }");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return target.styleSheet() == red_style; }))
        << target.styleSheet().toStdString();

    // Once stopped, the next end colour is taken.
    background.set_selector("QFrame");
    // The new selector replaces the star in the text written, and the alpha of 128 must come
    // through unchanged.
    background.animate_to(&target, QColor(0, 0, 255, 128));
    EXPECT_EQ(background.get_color(), QColor(0, 0, 255, 128));
    const QString blue_style = QStringLiteral(" QFrame{ background-color:rgba(0, 0, 255, 128); }");
    EXPECT_TRUE(ozu_test::process_events_until([&] { return target.styleSheet() == blue_style; }))
        << target.styleSheet().toStdString();
}

}  // namespace
