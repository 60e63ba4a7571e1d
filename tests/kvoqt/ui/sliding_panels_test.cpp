/*
 * Runs sliding panels, and the bar that hosts them, through opening, closing and replacement. One
 * fixture drives a bare sliding widget between its start and end geometry; the other puts the bar
 * over a reference widget in a shown window, hands it panels and counts their opened and closing
 * signals. Animations need the event loop, so a test starts a movement, checks what must hold at
 * once, then processes events until the expected state is reached. A panel goes to the bar through
 * show_parameters before it is toggled or closed.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QRect>

#include <string>
#include <vector>

#include "kvoqt/ui/animatable_params_bar_qt.h"
#include "kvoqt/ui/animatable_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;

class AnimatableQtTest : public ozu_test::widget_test {};

// The right edge stays on the parent's: with a parent 600 wide and a slide width of 214, the open
// x is 600 - 214 = 386, and the closed panel has x 600 and width 0. Without a slide in first,
// nothing has moved the panel there, so it shrinks at the origin.
TEST_F(AnimatableQtTest, SlidesGrowOutOfTheParentsRightEdgeAndBack) {
    struct slide_case {
        std::string name;
        bool slide_in_first;
        bool then_slide_out;
        QRect start, end;
        bool visible_at_end;
    };
    const std::vector<slide_case> cases = {
        {"slide in", false, false, QRect(600, 55, 0, 43), QRect(386, 55, 214, 43), true},
        {"slide out after a slide in", true, true, QRect(386, 55, 214, 43), QRect(600, 55, 0, 43), false},
        {"slide out without a slide in", false, true, QRect(0, 0, 214, 43), QRect(0, 0, 0, 43), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.resize(600, 300);
        // A child's isVisible is true only while its ancestors are visible too, so the parent has
        // to be shown for the visibility checks to work.
        parent.show();
        auto* panel = new ui::animatable_qt(&parent);
        panel->hide();
        panel->set_slide_width(214);
        panel->set_slide_height(43);
        if (c.slide_in_first) {
            panel->slide_in();
            ASSERT_TRUE(ozu_test::process_events_until([&] { return panel->geometry() == QRect(386, 55, 214, 43); }));
        }
        if (c.then_slide_out) {
            panel->slide_out();
        } else {
            panel->slide_in();
            EXPECT_TRUE(panel->isVisible());
        }
        // No events have been processed since the slide was started, so this sees the geometry set
        // by the call itself, not a later animation frame.
        EXPECT_EQ(panel->geometry(), c.start);
        EXPECT_TRUE(ozu_test::process_events_until(
            [&] { return panel->geometry() == c.end && panel->isVisible() == c.visible_at_end; }))
            << "at " << panel->geometry().x() << ", " << panel->geometry().width();
    }
}

// A main window stand-in: the central widget is the height reference, the
// parameter bar floats over it.
class ParamsBarTest : public ozu_test::widget_test {
protected:
    // Differs from the window's height of 600, so a bar that took its height from the window would
    // fail the geometry checks.
    static constexpr int reference_height = 500;

    void SetUp() override {
        widget_test::SetUp();
        window_.resize(800, 600);
        reference_ = new QWidget(&window_);
        reference_->setGeometry(0, 0, 800, reference_height);
        bar_ = new ui::widget_params_bar_qt(&window_);
        bar_->set_height_reference(reference_);
        window_.show();
    }

    // The counting lambdas hold a reference to this struct, so it must stay at its address while
    // they are connected. The connections are declared last and thus destroyed first, while the
    // counters still exist. The QPointer does not own the panel and turns null when the panel is
    // deleted.
    struct watched_panel {
        QPointer<ui::animatable_params_bar_qt> panel;
        int opened = 0;
        int closing = 0;
        tolvo::sigslot_scoped_connections connections;
    };

    // Made the way a plot makes its panel.
    void make_panel(watched_panel& w) {
        w.panel = new ui::animatable_params_bar_qt(bar_->height_reference(), this);
        w.connections.add(w.panel->signal_opened().connect([&w] { ++w.opened; }));
        w.connections.add(w.panel->signal_closing().connect([&w] { ++w.closing; }));
    }

    static QRect open_geometry() { return QRect(0, 0, 450, reference_height); }

    QWidget window_;
    QWidget* reference_ = nullptr;
    ui::widget_params_bar_qt* bar_ = nullptr;
};

TEST_F(ParamsBarTest, ASecondPanelReplacesTheOpenOneAndOpensTheBar) {
    watched_panel first;
    make_panel(first);
    EXPECT_EQ(first.panel->owner(), this);
    bar_->show_parameters(first.panel);
    EXPECT_EQ(bar_->content(), first.panel.data());
    first.panel->toggle();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return first.opened == 1; }));
    EXPECT_TRUE(first.panel->is_open());

    watched_panel second;
    make_panel(second);
    bar_->show_parameters(second.panel);
    // Replacing the open panel announces its closing at once, but the panel is deleted later, once
    // events are processed. The count is checked again after that, so the end of the closing must
    // not signal a second time.
    EXPECT_EQ(first.closing, 1);
    EXPECT_EQ(bar_->content(), second.panel.data());
    ASSERT_TRUE(ozu_test::process_events_until([&] { return first.panel.isNull() && bar_->width() == 0; }));
    EXPECT_EQ(first.closing, 1);

    // The flag waits for the opening's 300 ms to pass.
    ozu_test::manual_animations animations;
    second.panel->toggle();
    // 29 steps of 10 ms make 290 ms, still short of the 300. The next loop allows three more
    // steps, up to 320 ms, and stops as soon as the opening is reported.
    for (int ms = 0; ms < 290; ms += 10) animations.move_on(10);
    EXPECT_FALSE(second.panel->is_open());
    EXPECT_EQ(second.opened, 0);
    for (int ms = 290; ms < 320 && second.opened == 0; ms += 10) animations.move_on(10);
    EXPECT_EQ(second.opened, 1);
    EXPECT_TRUE(second.panel->is_open());
    EXPECT_EQ(bar_->geometry(), open_geometry());
    EXPECT_TRUE(bar_->isVisible());
    EXPECT_TRUE(second.panel->isVisible());
}

TEST_F(ParamsBarTest, TogglesAndClosesFollowTheOpenFlag) {
    enum class step { toggle, close, wait_until_opened };
    struct toggle_case {
        std::string name;
        std::vector<step> steps;
        int opened, closing;
        bool open_at_end;
    };
    const std::vector<toggle_case> cases = {
        // Qt lets one animation drive a property: the second opening takes
        // over from the first, which never finishes.
        {"toggle during an opening opens once more", {step::toggle, step::toggle}, 1, 0, true},
        {"toggle during a closing opens again",
         {step::toggle, step::wait_until_opened, step::toggle, step::toggle},
         2,
         1,
         true},
        {"toggle of an open panel closes it", {step::toggle, step::wait_until_opened, step::toggle}, 1, 1, false},
        {"close of a closed panel closes anyway", {step::close}, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own panel and counters, but the bar is shared, so show_parameters also
        // has to replace whatever panel the case before left there, open or closed.
        watched_panel w;
        make_panel(w);
        bar_->show_parameters(w.panel);
        for (step s : c.steps) {
            if (s == step::toggle) w.panel->toggle();
            if (s == step::close) {
                w.panel->close();
                // The flag falls when the closing starts.
                EXPECT_FALSE(w.panel->is_open());
            }
            if (s == step::wait_until_opened) {
                const int before = w.opened;
                ASSERT_TRUE(ozu_test::process_events_until([&] { return w.opened > before; }));
            }
        }
        const QRect end_geometry = c.open_at_end ? open_geometry() : QRect(0, 0, 0, reference_height);
        EXPECT_TRUE(ozu_test::process_events_until([&] {
            return w.opened == c.opened && bar_->geometry() == end_geometry && bar_->isVisible() == c.open_at_end;
        })) << "opened " << w.opened << ", width " << bar_->width();
        EXPECT_EQ(w.closing, c.closing);
        EXPECT_EQ(w.panel->is_open(), c.open_at_end);
        EXPECT_EQ(w.panel->isVisible(), c.open_at_end);
    }
}

TEST_F(ParamsBarTest, MovingOrResizingTheBarKeepsAnOpenPanelsSize) {
    watched_panel w;
    make_panel(w);
    bar_->show_parameters(w.panel);
    // With the panel closed the bar takes the geometry it is given. Once the panel is open, the
    // resize and the move below must leave the bar at 450 by 500 in the corner.
    bar_->setGeometry(5, 5, 200, 100);
    EXPECT_EQ(bar_->geometry(), QRect(5, 5, 200, 100));

    w.panel->toggle();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return w.opened == 1; }));
    bar_->resize(200, 100);
    EXPECT_EQ(bar_->geometry(), open_geometry());
    bar_->move(30, 40);
    EXPECT_EQ(bar_->geometry(), open_geometry());
}

// Every opening and closing makes an animation; under the leak checker a
// leaked one shows at exit. A panel deleted while its closing runs must not
// be touched when that closing ends.
TEST_F(ParamsBarTest, ManyOpenAndCloseCyclesLeaveNothingBehind) {
    // At 300 ms an opening, the 50 cycles would spend 15 s on openings alone.
    ozu_test::fast_animations fast(10);
    watched_panel w;
    make_panel(w);
    bar_->show_parameters(w.panel);
    for (int cycle = 1; cycle <= 50; ++cycle) {
        w.panel->toggle();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return w.opened == cycle; })) << cycle;
        w.panel->toggle();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return !bar_->isVisible(); })) << cycle;
    }
    EXPECT_EQ(w.closing, 50);

    w.panel->toggle();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return w.opened == 51; }));
    // No events are processed between the close and the delete, so the closing is still under way
    // when the panel goes. The bar is then expected to stay visible, whereas each finished closing
    // above hid it.
    w.panel->close();
    delete w.panel.data();
    ozu_test::process_pending_events();
    EXPECT_TRUE(bar_->isVisible());
}

}  // namespace
