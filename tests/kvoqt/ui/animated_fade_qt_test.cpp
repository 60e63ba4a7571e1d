/*
 * Sends synthetic enter, move and leave events to a trigger widget and reads the resulting fade
 * from the opacity effect on a second widget. A check made right after an event sees the value the
 * fade starts from, while the polling helpers process events until a value or threshold is
 * reached. The shown and hidden ends are 1.0 and 0.25 unless a test sets others, and a counter
 * records finished fade-ins.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>

#include <string>
#include <vector>

#include "kvoqt/ui/animated_fade_qt.h"
#include "kvoqt/ui/fade_trigger_widget_qt.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;

// A window holding the trigger (the area the pointer moves over) and the
// overlay that fades.
class AnimatedFadeTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        window_.resize(200, 100);
        trigger_ = new ui::fade_trigger_widget_qt(&window_);
        trigger_->setGeometry(0, 0, 200, 100);
        target_ = new QWidget(&window_);
        target_->setGeometry(10, 10, 50, 20);
        fade_ = std::make_unique<ui::animated_fade_qt>(target_, trigger_);
        fade_in_finished_ = fade_->connect_fade_in_finished([this] { ++fade_ins_finished_; });
        window_.show();
    }

    // The cast is unchecked, so target_ must already carry the opacity effect that constructing
    // fade_ puts on it.
    double opacity() const { return static_cast<QGraphicsOpacityEffect*>(target_->graphicsEffect())->opacity(); }

    void pointer_enters() {
        QEvent event(QEvent::Enter);
        QCoreApplication::sendEvent(trigger_, &event);
    }
    void pointer_moves() {
        QMouseEvent event(QEvent::MouseMove, QPointF(20, 20), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(trigger_, &event);
    }
    void pointer_leaves() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(trigger_, &event);
    }
    // Suits end values, where the opacity comes to rest. A value in mid-fade could be stepped over
    // between two polls, so those are awaited with the two threshold helpers below.
    bool opacity_reaches(double value) {
        return ozu_test::process_events_until([&] { return std::abs(opacity() - value) < 1e-9; });
    }
    bool opacity_passes_below(double value) {
        return ozu_test::process_events_until([&] { return opacity() < value; });
    }
    bool opacity_passes_above(double value) {
        return ozu_test::process_events_until([&] { return opacity() > value; });
    }

    // Members are destroyed in reverse order: the connection and fade_ go first, then window_,
    // which deletes its children trigger_ and target_.
    QWidget window_;
    ui::fade_trigger_widget_qt* trigger_ = nullptr;
    QWidget* target_ = nullptr;
    std::unique_ptr<ui::animated_fade_qt> fade_;
    tolvo::sigslot_connection fade_in_finished_;
    int fade_ins_finished_ = 0;
};

TEST_F(AnimatedFadeTest, LeavingFadesFromTheShownToTheHiddenOpacityInItsDuration) {
    EXPECT_TRUE(trigger_->testAttribute(Qt::WA_MouseTracking));
    ASSERT_NE(target_->graphicsEffect(), nullptr);
    QElapsedTimer clock;
    clock.start();
    pointer_leaves();
    // From the shown opacity, not from the effect's initial 0.7.
    EXPECT_DOUBLE_EQ(opacity(), 1.0);
    ASSERT_TRUE(opacity_reaches(0.25));
    // Only a lower bound is checked, because a busy machine can make the fade take longer but not
    // shorter.
    EXPECT_GE(clock.elapsed(), 240);
}

TEST_F(AnimatedFadeTest, EnteringDuringAFadeOutTurnsBackFromTheOpacityReached) {
    pointer_leaves();
    ASSERT_TRUE(opacity_passes_below(0.8));
    const double reached = opacity();
    pointer_enters();
    EXPECT_DOUBLE_EQ(opacity(), reached);
    // Waiting for the callback instead of the opacity also proves that the end of the fade-in is
    // reported.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return fade_ins_finished_ == 1; }));
    EXPECT_DOUBLE_EQ(opacity(), 1.0);

    // A fade-out after a fade-in that was cut short still starts from the
    // shown opacity.
    pointer_leaves();
    ASSERT_TRUE(opacity_reaches(0.25));
    // A plain move must start the fade-in just as entering does.
    pointer_moves();
    ASSERT_TRUE(opacity_passes_above(0.4));
    pointer_leaves();
    EXPECT_DOUBLE_EQ(opacity(), 1.0);
}

// A second request for the fade that runs must neither restart it nor pick
// up a setting changed meanwhile.
TEST_F(AnimatedFadeTest, ARequestForTheRunningFadeChangesNothing) {
    struct running_case {
        std::string name;
        bool fading_in;
        double end_value;
    };
    const std::vector<running_case> cases = {
        {"hide request during the fade-out", false, 0.25},
        {"show request during the fade-in", true, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fade_->set_shown_opacity(1.0);
        fade_->set_hidden_opacity(0.25);
        // The cases share one fade_, so its ends and its opacity are put back here. The second
        // case, for example, would otherwise inherit the ends 0.6 and 0.5 from the first.
        fade_->set_opacity(c.fading_in ? 0.25 : 1.0);
        if (c.fading_in) {
            pointer_enters();
            ASSERT_TRUE(opacity_passes_above(0.35));
        } else {
            pointer_leaves();
            ASSERT_TRUE(opacity_passes_below(0.9));
        }
        // Both new ends differ from the expected ones: a running fade-out that picked them up
        // would stop at 0.5 and not reach 0.25, and a fade-in would stop at 0.6 and not reach 1.0.
        fade_->set_shown_opacity(0.6);
        fade_->set_hidden_opacity(0.5);
        const double before = opacity();
        if (c.fading_in)
            pointer_moves();
        else
            pointer_leaves();
        EXPECT_DOUBLE_EQ(opacity(), before);
        EXPECT_TRUE(opacity_reaches(c.end_value)) << opacity();
    }
}

TEST_F(AnimatedFadeTest, WithoutATargetNoRequestFadesAnything) {
    // Taken before the target is cleared, so that the old widget's opacity can still be read
    // afterwards.
    auto* effect = static_cast<QGraphicsOpacityEffect*>(target_->graphicsEffect());
    // 0.5 is neither end value, so a fade in either direction would move it.
    fade_->set_opacity(0.5);
    fade_->set_target(nullptr);
    pointer_leaves();
    pointer_enters();
    pointer_moves();
    ozu_test::process_pending_events();
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
    EXPECT_EQ(fade_ins_finished_, 0);

    // A new target gets its own effect and fades again.
    QWidget other(&window_);
    fade_->set_target(&other);
    ASSERT_NE(other.graphicsEffect(), nullptr);
    pointer_leaves();
    EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(other.graphicsEffect())->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
}

}  // namespace
