// The two set-up steps of the spectroscopy wizard (expert and simple) over a
// new session and an imported one: the form read-only with the set-up's
// meta state, from init and from another thread; entry, exit and the
// picture's interaction mode; the buttons and the exit lock over the
// measurement's state; grid placement by click on the measurement page's
// picture; Next, Back and Cancel handed to the set-up workflow; and steps
// destroyed while the workflows keep reporting.

#include "view/wizard_step_spectroscopy_setup_expert_qt.h"
#include "view/wizard_step_spectroscopy_setup_simple_qt.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "kvoqt/spm/widget_spectroscopy_setup_simple_qt.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "tolvo/sigslot_connection.h"
#include "view/measurement_curves.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"
#include "view/widget_still_image_qt.h"

namespace {

using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::widget_measurement_qt;
using kelvora::my_ozu::view::widget_still_image_qt;
using kelvora::my_ozu::view::wizard_step_spectroscopy_setup_expert_qt;
using kelvora::my_ozu::view::wizard_step_spectroscopy_setup_simple_qt;
using ozu_test::session_fixture;
using setup_meta = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common::meta_state;
using setup_automated_state = kelvora::kvostd::workflow::automated_spec_workflow_common::state;

// The wizard's own calls, open to the test.
template <class Step>
struct setup_step_exposed : Step {
    using Step::do_on_entry;
    using Step::do_on_exit;
};

// Either step, as the wizard sees it.
struct setup_step_handle {
    bool expert = false;
    // Owns the step. The three functions below hold a plain pointer to it, so they may be called
    // only while this is set.
    std::unique_ptr<workflow_wizard_step_qt> step;
    std::function<void()> enter;
    std::function<void()> leave;
    std::function<void(bool)> grid_editing;
};

template <class Step>
setup_step_handle make_setup_step(bool expert, kelvora::my_ozu::application::my_ozu_session& session,
                                  widget_measurement_qt* measurement) {
    auto step = std::make_unique<setup_step_exposed<Step>>();
    step->init(session, measurement);
    // Taken before the step moves into the handle, where its type is only the base class. The
    // functions made from it still reach the derived class: do_on_entry and do_on_exit, opened by
    // setup_step_exposed, and set_grid_editing.
    auto* raw = step.get();
    return {expert, std::move(step), [raw] { raw->do_on_entry(); }, [raw] { raw->do_on_exit(); },
            [raw](bool editing) { raw->set_grid_editing(editing); }};
}

const char* setup_step_logger(bool expert) {
    // These names pick the step's own records out of the log, so they must match the names the
    // steps log under.
    return expert ? "wizard_step_spectroscopy_setup_expert_qt" : "wizard_step_spectroscopy_setup_simple_qt";
}

class SpectroscopySetupStepTest : public ozu_test::widget_test {
protected:
    void open(session_fixture::kind kind) {
        fixture_.emplace(kind);
        // The forms bind the analysis settings too.
        ozu_test::configure_for_analysis(*fixture_);
        measurement_ = std::make_unique<widget_measurement_qt>();
        // The fixture keeps a plain pointer to the area and does not delete it. Its picture is
        // bound to the session before the area is handed to the measurement page, and the steps
        // made later reach it through that page.
        image_area_ = new widget_image_area_qt();
        image_area_->still_image()->init(fixture_->session());
        measurement_->set_image_area(image_area_);
    }
    void TearDown() override {
        measurement_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    setup_step_handle make(bool expert) {
        auto handle = expert ? make_setup_step<wizard_step_spectroscopy_setup_expert_qt>(true, fixture_->session(),
                                                                                         measurement_.get())
                             : make_setup_step<wizard_step_spectroscopy_setup_simple_qt>(false, fixture_->session(),
                                                                                         measurement_.get());
        // Counting starts after init(). The pending events are handled next, which delivers what
        // init() queued, so a test begins with a settled step.
        changes_.push_back(handle.step->changed_signal().connect([this] { ++changed_; }));
        ozu_test::process_pending_events();
        return handle;
    }

    static bool read_only(setup_step_handle& h) {
        // The import button stands for the whole form: disabled means read-only. If the button is
        // missing the test fails and the answer is false, so a lost button does not pass as a
        // read-only form.
        auto* import = h.step->widget()->findChild<QPushButton*>(QStringLiteral("pushButton_import_parameters"));
        EXPECT_NE(import, nullptr);
        return import != nullptr && !import->isEnabled();
    }
    int mode() { return image_area_->still_image()->current_interaction_mode(); }
    void set_meta(setup_meta meta) {
        fixture_->setup().meta_state(meta);
        // Delivers the report of the new state too, so a step made next starts from it and steps
        // already there have followed.
        ozu_test::process_pending_events();
    }

    std::optional<session_fixture> fixture_;
    std::unique_ptr<widget_measurement_qt> measurement_;
    widget_image_area_qt* image_area_ = nullptr;
    std::vector<tolvo::sigslot_connection> changes_;
    int changed_ = 0;
};

TEST_F(SpectroscopySetupStepTest, TheFormFollowsTheMetaStateAndEntryAndExitSetButtonsAndPicture) {
    open(session_fixture::kind::new_session);
    struct meta_case {
        bool expert;
        setup_meta meta;
    };
    for (const meta_case& c : {meta_case{true, setup_meta::editable}, meta_case{true, setup_meta::read_only},
                               meta_case{false, setup_meta::editable}, meta_case{false, setup_meta::read_only}}) {
        const bool finished = c.meta == setup_meta::read_only;
        SCOPED_TRACE(std::string(c.expert ? "expert" : "simple") + (finished ? ", read-only" : ", editable"));
        // Set before the step is made, so init() has to read it. It also undoes the other state
        // that the worker thread of the previous case left behind.
        set_meta(c.meta);
        auto h = make(c.expert);
        EXPECT_EQ(h.step->title(), "Setup");
        EXPECT_EQ(h.step->information_widget(), measurement_.get());
        EXPECT_EQ(read_only(h), finished);

        // Entry; the simple step switches an editable form read-only for a
        // finished measurement and leaves the picture alone.
        if (!c.expert) {
            // Forces the form editable against the meta state, so that in the finished case only
            // the entry can make it read-only again.
            static_cast<kelvora::kvoqt::spm::widget_spectroscopy_setup_simple_qt*>(h.step->widget())
                ->set_read_only(false);
            ASSERT_FALSE(read_only(h));
        }
        // A mode other than the two the expert step sets, so that its entry must show as a change,
        // while the simple step must leave it as it is.
        image_area_->still_image()->set_interaction_mode(widget_still_image_qt::pick_position);
        const auto entered = ozu_test::messages(ozu_test::everything_logged_while([&] { h.enter(); }),
                                                setup_step_logger(c.expert), log_level::debug);
        ozu_test::process_pending_events();
        EXPECT_FALSE(h.step->next_button_visible());
        if (c.expert) {
            // On a new session the expert entry turns on grid placement in the read-only case too;
            // only a later change of the meta state decides between place_grids and none.
            EXPECT_EQ(mode(), widget_still_image_qt::place_grids);
            EXPECT_TRUE(h.step->cancel_button_enabled());
            EXPECT_TRUE(h.step->back_button_enabled());
        } else {
            EXPECT_EQ(mode(), widget_still_image_qt::pick_position);
            EXPECT_FALSE(h.step->cancel_button_visible());
            EXPECT_EQ(entered, std::vector<std::string>{"do_on_entry"});
        }
        EXPECT_EQ(read_only(h), finished);

        // The other meta state, set on a worker thread.
        const setup_meta other = finished ? setup_meta::editable : setup_meta::read_only;
        // Reported from a thread that has ended before the waiting starts, so the form changes
        // when the GUI thread handles the report. With c.meta read-only the form becomes editable
        // and the expert step keeps placing grids; the other way round its picture ends in none.
        std::thread([&] { fixture_->setup().meta_state(other); }).join();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return read_only(h) != finished; }));
        if (c.expert) {
            EXPECT_EQ(mode(), finished ? widget_still_image_qt::place_grids : widget_still_image_qt::none);
        }

        // Exit.
        image_area_->still_image()->set_interaction_mode(widget_still_image_qt::place_grids);
        const auto left = ozu_test::messages(ozu_test::everything_logged_while([&] { h.leave(); }),
                                             setup_step_logger(c.expert), log_level::debug);
        // The mode was set afresh just before the exit so that its effect shows: the expert step
        // leaves the picture in place_grids, the simple one puts it to none.
        if (c.expert) {
            EXPECT_EQ(mode(), widget_still_image_qt::place_grids);
        } else {
            EXPECT_EQ(mode(), widget_still_image_qt::none);
            EXPECT_EQ(left, std::vector<std::string>{"do_on_exit"});
        }
    }
}

TEST_F(SpectroscopySetupStepTest, TheButtonsAndTheExitLockFollowTheMeasurementsStateFromAnyThread) {
    open(session_fixture::kind::new_session);
    auto& signal = fixture_->automated().signals_pi().on_state_changed;
    for (bool expert : {true, false}) {
        SCOPED_TRACE(expert ? "expert" : "simple");
        auto h = make(expert);
        // The expert step locks the exit while running and keeps Back enabled; the simple one does
        // not lock but disables Back. Aborting is a case of its own: it lets the expert step be
        // left again, while the simple step enables Back only in idle. Running comes a second
        // time, out of idle, to show that the lock returns.
        for (setup_automated_state state :
             {setup_automated_state::running, setup_automated_state::aborting, setup_automated_state::idle,
              setup_automated_state::running, setup_automated_state::idle}) {
            SCOPED_TRACE(static_cast<int>(state));
            const bool running = state == setup_automated_state::running;
            const int before = changed_;
            std::thread([&] { signal.emit(state); }).join();
            ozu_test::process_pending_events();
            if (expert) {
                EXPECT_EQ(h.step->can_leave(), !running);
                EXPECT_TRUE(h.step->back_button_enabled());
            } else {
                EXPECT_TRUE(h.step->can_leave());
                EXPECT_TRUE(h.step->back_button_visible());
                EXPECT_EQ(h.step->back_button_enabled(), state == setup_automated_state::idle);
                // The simple step signals a change for each report, also from running to aborting,
                // where Back stays disabled.
                EXPECT_GT(changed_, before);
            }
        }
    }
}

TEST_F(SpectroscopySetupStepTest, OfflineTheExpertEntryLeavesThePictureWithoutGridClicks) {
    open(session_fixture::kind::offline);
    auto h = make(true);
    EXPECT_TRUE(read_only(h));
    // Starts from grid placement so that the entry has to turn it off, the opposite of the expert
    // entry on a new session.
    image_area_->still_image()->set_interaction_mode(widget_still_image_qt::place_grids);
    h.enter();
    EXPECT_EQ(mode(), widget_still_image_qt::none);
    EXPECT_FALSE(h.step->next_button_visible());

    // Each step's page as the operator sees a finished measurement.
    for (bool expert : {true, false}) {
        auto shown = make(expert);
        QWidget* form = shown.step->widget();
        form->resize(expert ? 460 : 380, 720);
        form->show();
        ozu_test::process_pending_events();
        ASSERT_TRUE(read_only(shown));
        const QImage picture =
            ozu_test::save_picture(*form, expert ? "wizard_step_spectroscopy_setup_expert_qt_read_only"
                                                 : "wizard_step_spectroscopy_setup_simple_qt_read_only");
        const QColor first = picture.pixelColor(0, 0);
        int differing = 0;
        // Samples a quarter of the pixels; a form painted in one colour would differ nowhere from
        // its top left pixel.
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2)
                if (!ozu_test::colors_near(picture.pixelColor(x, y), first, 30.0)) ++differing;
        EXPECT_GT(differing, 200) << (expert ? "expert" : "simple") << ": blank page";
        form->hide();
    }
}

TEST_F(SpectroscopySetupStepTest, GridEditingDecidesWhetherAClickOnThePicturePlacesAGrid) {
    open(session_fixture::kind::new_session);
    auto& automated = fixture_->automated();
    // 1280 by 960 pixels over 6 by 4.5 mm make square pixels of about 4.7 um, since 6e-3 / 1280
    // and 4.5e-3 / 960 are both 4.6875e-6. The image area set next covers the whole picture, so
    // all the spots clicked below lie inside it.
    automated.experiment_image(kelvora::kvostd::util::experiment_image::create(
        cv::Mat(960, 1280, CV_8UC3, cv::Scalar(40, 60, 80)), {}, {0.0, 0.0}, {6e-3, 4.5e-3}));
    automated.measurement_image_area({0, 0, 1280, 960});
    set_meta(setup_meta::editable);
    ASSERT_EQ(automated.state(), setup_automated_state::idle);
    measurement_->resize(1000, 800);
    ASSERT_TRUE(ozu_test::show_and_activate(*measurement_));
    image_area_->show_experiment_view();
    widget_still_image_qt* picture = image_area_->still_image();
    // Clicks are placed through the view's mapping from picture to widget, which means something
    // only once the picture is there and the view is shown.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return picture->has_image() && picture->isVisible(); }));
    // No list at all counts as no grids.
    const auto grid_count = [&] {
        const auto list = automated.spec_maps();
        return list ? list->size() : std::size_t{0};
    };

    // One spot per round, used up by the rounds without editing as well, so no click lands on the
    // spot where an earlier round placed a grid.
    const QPointF spots[] = {{300, 300}, {900, 600}, {600, 450}, {200, 700}};
    int spot = 0;
    for (bool expert : {true, false}) {
        auto h = make(expert);
        for (bool editing : {true, false}) {
            SCOPED_TRACE(std::string(expert ? "expert" : "simple") + (editing ? ", editing" : ", not editing"));
            // Drops a grid left selected by the round before, so each click starts from the same
            // state.
            automated.unselect_grid();
            h.grid_editing(editing);
            EXPECT_EQ(mode(), editing ? widget_still_image_qt::place_grids : widget_still_image_qt::none);
            const std::size_t before = grid_count();
            const QPoint at = picture->mapFromScene(spots[spot++]);
            QTest::mouseClick(picture->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            ozu_test::process_pending_events();
            EXPECT_EQ(grid_count(), before + (editing ? 1u : 0u));
        }
    }
}

TEST_F(SpectroscopySetupStepTest, NextBackAndCancelGoToTheSetUpWorkflow) {
    open(session_fixture::kind::new_session);
    struct button_case {
        const char* what;
        // Takes the step as an argument, so one table serves both kinds of step.
        std::function<bool(workflow_wizard_step_qt&)> press;
        const char* logged;
    };
    const std::vector<button_case> cases = {
        {"next", [](workflow_wizard_step_qt& s) { return s.next(); }, "::next()"},
        {"back", [](workflow_wizard_step_qt& s) { return s.back(); }, "::back()"},
        {"cancel", [](workflow_wizard_step_qt& s) { return s.cancel(); }, "::abort()"},
    };
    for (bool expert : {true, false}) {
        auto h = make(expert);
        for (const button_case& c : cases) {
            SCOPED_TRACE(std::string(expert ? "expert " : "simple ") + c.what);
            bool accepted = false;
            const auto lines =
                ozu_test::messages(ozu_test::everything_logged_while([&] { accepted = c.press(*h.step); }),
                                   "automated_spectroscopy_setup_workflow", log_level::info);
            EXPECT_TRUE(accepted);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
    }
}

TEST_F(SpectroscopySetupStepTest, StepsDestroyedWhileTheWorkflowsReportStayQuiet) {
    open(session_fixture::kind::new_session);
    auto& meta_signal = fixture_->setup().signals_pi().on_meta_state_changed;
    auto& state_signal = fixture_->automated().signals_pi().on_state_changed;
    std::atomic<bool> stop{false};
    // The emitter reports only while rounds is below budget, so the test decides how many reports
    // may be on their way: 20 before the events are handled and 20 more just before the step is
    // destroyed. That makes 40 for each of the 8 steps, 320 in all, and a queue that cannot grow
    // without limit.
    std::atomic<int> rounds{0};
    std::atomic<int> budget{0};
    std::thread emitter([&] {
        while (!stop.load()) {
            if (rounds.load() < budget.load()) {
                // Two rhythms, so the two signals come in changing combinations: round 0 sends
                // read-only with running, round 1 editable with idle, round 2 read-only with idle,
                // round 3 editable with running.
                const int r = rounds.load();
                meta_signal.emit(r % 2 == 0 ? setup_meta::read_only : setup_meta::editable);
                state_signal.emit(r % 3 == 0 ? setup_automated_state::running : setup_automated_state::idle);
                ++rounds;
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (int made = 0; made < 8; ++made) {
        auto h = make(made % 2 == 0);
        budget += 20;
        QCoreApplication::processEvents();
        // Reports are queued for it and more are on their way.
        budget += 20;
        h.step.reset();
        QCoreApplication::processEvents();
    }
    // An EXPECT and not an ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the program.
    EXPECT_TRUE(ozu_test::process_events_until([&] { return rounds.load() == budget.load(); }));
    stop = true;
    // Joined before the locals and signals it uses by reference go away.
    emitter.join();
    ozu_test::process_pending_events();
    EXPECT_EQ(rounds.load(), 8 * 40);
}

}  // namespace
