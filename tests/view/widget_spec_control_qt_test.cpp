#include <gtest/gtest.h>

#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QSizePolicy>
#include <QString>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/my_ozu_workflow_common.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "view/widget_spec_control_qt.h"

namespace {

using kelvora::my_ozu::view::widget_spec_control_qt;
using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;

const std::vector<const char*> spec_control_buttons = {"pushButton_approach_", "pushButton_retract_",
                                                       "pushButton_spec_start_stop_", "pushButton_skip_grid_"};

QPushButton* spec_control_button(const QWidget& bar, const char* name) {
    auto* found = bar.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// What the bar shows of one button, read against the bar itself so that it
// does not depend on the bar's window being shown.
struct spec_control_look {
    bool visible;
    bool enabled;
};

spec_control_look spec_control_look_of(const QWidget& bar, const char* name) {
    const QPushButton* button = spec_control_button(bar, name);
    return {button->isVisibleTo(&bar), button->isEnabled()};
}

class SpecControlBarTest : public ozu_test::widget_test {
protected:
    widget_spec_control_qt bar_;
};

TEST_F(SpecControlBarTest, TheFormHasItsFourButtons) {
    EXPECT_EQ(bar_.objectName(), QStringLiteral("widget_spec_control_qt"));
    EXPECT_EQ(bar_.size(), QSize(291, 73));
    EXPECT_EQ(bar_.windowTitle(), QStringLiteral("Form"));

    struct motor_case {
        const char* name;
        const char* tool_tip;
        const char* icon;
    };
    for (const motor_case& c : {motor_case{"pushButton_approach_", "Advance", "arrows_together_28_black.png"},
                                motor_case{"pushButton_retract_", "Retract", "arrows_apart_28_black.png"}}) {
        SCOPED_TRACE(c.name);
        const QPushButton* button = spec_control_button(bar_, c.name);
        EXPECT_EQ(button->minimumSize(), QSize(28, 28));
        EXPECT_EQ(button->maximumSize(), QSize(28, 28));
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(c.tool_tip));
        EXPECT_EQ(button->toolTipDuration(), 750);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->iconSize(), QSize(28, 28));
        EXPECT_EQ(button->styleSheet(), QStringLiteral("QPushButton:focus { background-color: none; }"));
        EXPECT_FALSE(QIcon(QStringLiteral(":/my_ozu/rc/my_ozu/") + QString::fromLatin1(c.icon)).isNull());
        EXPECT_FALSE(button->icon().isNull());
    }

    const QPushButton* start_stop = spec_control_button(bar_, "pushButton_spec_start_stop_");
    EXPECT_EQ(start_stop->text(), QStringLiteral("Start Measurement"));
    EXPECT_EQ(start_stop->iconSize(), QSize(32, 32));
    EXPECT_TRUE(start_stop->icon().isNull());
    EXPECT_TRUE(start_stop->toolTip().isEmpty());

    const QPushButton* skip = spec_control_button(bar_, "pushButton_skip_grid_");
    EXPECT_EQ(skip->text(), QStringLiteral("Skip Grid"));
    EXPECT_EQ(skip->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(skip->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(skip->minimumWidth(), 30);

    // Until the first update the buttons stand as the form leaves them.
    for (const char* name : spec_control_buttons) {
        const auto look = spec_control_look_of(bar_, name);
        EXPECT_TRUE(look.visible && look.enabled) << name;
    }
}

TEST_F(SpecControlBarTest, OutsideSpectroscopyEveryButtonIsHiddenAndDisabled) {
    for (const top_state state : {top_state::welcome, top_state::idle, top_state::idle_calibrating_camera_stage,
                                  top_state::running_calibrating_camera_stage, top_state::idle_calibrating_cantilever,
                                  top_state::running_calibrating_cantilever, top_state::idle_experiment_settings,
                                  top_state::offline_analysis, static_cast<top_state>(42)}) {
        SCOPED_TRACE(static_cast<int>(state));
        // Shown first, so that the update has something to hide.
        bar_.update_controls(top_state::idle_spectroscopy);
        bar_.update_controls(state);
        for (const char* name : spec_control_buttons) {
            const auto look = spec_control_look_of(bar_, name);
            EXPECT_FALSE(look.visible) << name;
            EXPECT_FALSE(look.enabled) << name;
        }
    }
}

TEST_F(SpecControlBarTest, UnboundTheBarOffersOnlyTheMotorInIdleSpectroscopy) {
    // Without workflows nothing can be started, stopped or skipped.
    bar_.update_controls(top_state::idle_spectroscopy);
    EXPECT_EQ(spec_control_button(bar_, "pushButton_spec_start_stop_")->text(), QStringLiteral("Start Measurement"));
    for (const char* name : spec_control_buttons) EXPECT_TRUE(spec_control_look_of(bar_, name).visible) << name;
    EXPECT_FALSE(spec_control_look_of(bar_, "pushButton_spec_start_stop_").enabled);
    EXPECT_FALSE(spec_control_look_of(bar_, "pushButton_skip_grid_").enabled);
    EXPECT_TRUE(spec_control_look_of(bar_, "pushButton_approach_").enabled);

    bar_.update_controls(top_state::running_spectroscopy);
    EXPECT_EQ(spec_control_button(bar_, "pushButton_spec_start_stop_")->text(), QStringLiteral("Stop Measurement"));
    for (const char* name : spec_control_buttons) {
        const auto look = spec_control_look_of(bar_, name);
        EXPECT_TRUE(look.visible) << name;
        EXPECT_FALSE(look.enabled) << name;
    }
}

TEST_F(SpecControlBarTest, UpdatesPostedFromAnotherThreadApplyOnlyOnceEventsRunAndInOrder) {
    bar_.update_controls(top_state::welcome);
    std::thread worker([this] {
        bar_.post_update_controls(top_state::running_spectroscopy);
        bar_.post_update_controls(top_state::idle_spectroscopy);
    });
    worker.join();
    EXPECT_FALSE(spec_control_look_of(bar_, "pushButton_skip_grid_").visible);
    ASSERT_TRUE(
        ozu_test::process_events_until([this] { return spec_control_look_of(bar_, "pushButton_skip_grid_").visible; }));
    ozu_test::process_pending_events();
    // The later update won.
    EXPECT_EQ(spec_control_button(bar_, "pushButton_spec_start_stop_")->text(), QStringLiteral("Start Measurement"));
    EXPECT_TRUE(spec_control_look_of(bar_, "pushButton_approach_").enabled);
}

// The sanitizer build reports the fault this guards against: an update run
// on a bar already freed.
TEST_F(SpecControlBarTest, AnUpdateQueuedForADestroyedBarDoesNothing) {
    auto doomed = std::make_unique<widget_spec_control_qt>();
    std::thread worker([&doomed] { doomed->post_update_controls(top_state::idle_spectroscopy); });
    worker.join();
    QPointer<QWidget> watched(doomed.get());
    doomed.reset();
    ozu_test::process_pending_events();
    EXPECT_TRUE(watched.isNull());
}

TEST_F(SpecControlBarTest, ShowingAndHidingAreLogged) {
    const auto records =
        ozu_test::records_logged_while("widget_spec_control_qt", kelvora::kvostd::util::log_level::debug, [this] {
            bar_.show();
            ozu_test::process_pending_events();
            bar_.hide();
        });
    EXPECT_EQ(ozu_test::messages(records), (std::vector<std::string>{"showEvent()", "hideEvent()"}));
}

}  // namespace
