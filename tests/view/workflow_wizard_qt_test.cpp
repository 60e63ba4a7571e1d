// The wizard frame under an in-test wizard: what shows for how many steps,
// how Next, Back, Cancel and the step bar follow the current step's states
// and locks, what a step switch shows and in which order it runs, refreshes
// caused on another thread, and the step button on its own.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "support/qt_harness.h"
#include "view/widget_wizard_step_button_qt.h"
#include "view/workflow_wizard_qt.h"

namespace {

using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::my_ozu::view::widget_wizard_step_button_qt;
using kelvora::my_ozu::view::workflow_wizard_qt;

// What the steps and the wizard were asked to do, in order.
using frame_journal = std::vector<std::string>;

// The same icon serves each step the test wizard adds, so the frame tests tell step buttons apart
// by position in the bar or by step().
constexpr const char* frame_test_icon = ":/my_ozu/rc/my_ozu/laser_align_28_orange.png";

// A step with a page of its own, recording its hooks; on entry it may set
// its button states and report them, as the calibration steps do.
class frame_test_step : public workflow_wizard_step_qt {
public:
    // The journal is held by reference and must outlive the step. The page starts without a
    // parent, so page_ is its owner even after a layout has given it a parent widget.
    frame_test_step(std::string title, std::string description, frame_journal& journal)
        : title_(std::move(title)), journal_(journal), page_(std::make_unique<QLabel>()) {
        page_->setObjectName(QString::fromStdString("page " + title_));
        page_->setText(QString::fromStdString("The page of " + title_));
        set_description(description);
    }

    // The arguments take the hidden, disabled and enabled values of workflow_wizard_step_qt. Tests
    // that change the states of a step during its entry, or while it is current, follow this with
    // report_change().
    void set_states(int next, int back, int cancel) {
        set_next_button_state(next);
        set_back_button_state(back);
        set_cancel_button_state(cancel);
    }
    // Called on the GUI thread from on_entry and on a worker thread in the refresh test, so its
    // listeners must cope with both.
    void report_change() { changed_.emit(); }
    QWidget* page() const { return page_.get(); }

    // Runs on entry, after the entry is recorded.
    std::function<void(frame_test_step&)> on_entry;

protected:
    void do_on_entry() override {
        // Recorded before the callback, so that whatever the callback sets off lands after the
        // entry in the journal. An empty on_entry is skipped, as calling an empty std::function
        // throws.
        journal_.push_back(title_ + ":entry");
        if (on_entry) on_entry(*this);
    }
    void do_on_exit() override { journal_.push_back(title_ + ":exit"); }
    // True agrees to the move: a click on Next in step 1 goes on to that step's exit, while on the
    // last step the wizard stays where it is.
    bool do_on_next() override {
        journal_.push_back(title_ + ":next");
        return true;
    }
    // Lends the page to the frame; ownership stays with page_.
    QWidget* do_widget() override { return page_.get(); }
    QWidget* do_information_widget() override { return nullptr; }
    const std::string& do_title() const override { return title_; }

private:
    std::string title_;
    frame_journal& journal_;
    // A QWidget deletes its children when it dies. The page must therefore be destroyed first,
    // which also takes it out of its parent; the other way round it would be deleted twice.
    std::unique_ptr<QLabel> page_;
};

// A wizard whose steps are its members, as every real wizard's are, so that
// they and their pages go before the frame.
class frame_test_wizard : public workflow_wizard_qt {
public:
    // Builds the steps, titled from "Step 1" upwards and without a description, but does not add
    // them; init() does that and has to run before the wizard is used.
    frame_test_wizard(int steps, bool hide_step_bar, frame_journal& journal, QWidget* parent = nullptr)
        : workflow_wizard_qt("Cantilever Calibration", parent), hide_step_bar_(hide_step_bar), journal_(journal) {
        for (int i = 1; i <= steps; ++i)
            steps_.push_back(std::make_unique<frame_test_step>("Step " + std::to_string(i), "", journal));
        watches_.add(current_step_changed_signal().connect([this] { journal_.push_back("current_step_changed"); }));
    }
    // Disconnects before any member goes, because the connected lambda captures this and writes
    // through journal_.
    ~frame_test_wizard() override { watches_.clear(); }

    // The order of adding is the order of the steps and of their buttons in the bar. The
    // initialized hook runs once all of them are in.
    void init() {
        for (auto& step : steps_) add_step(step.get(), frame_test_icon);
        do_on_initialized();
    }

    // Counts from 1 like the titles, so step(1) is steps_[0]. There is no range check: n must lie
    // between 1 and the number of steps.
    frame_test_step& step(int n) { return *steps_[static_cast<std::size_t>(n - 1)]; }
    // Runs the removal hook alone. The step itself stays in steps_, so its button can be examined
    // afterwards while the step is still alive.
    void remove_button_of(int n) { do_on_step_removed(&step(n)); }
    std::vector<workflow_wizard_step_qt*> clicked_steps;

protected:
    bool do_hide_step_bar() override { return hide_step_bar_; }
    // Records the click and does not switch, which lets a test see that the frame by itself moves
    // nowhere.
    void on_step_button_clicked(workflow_wizard_step_qt* step) override { clicked_steps.push_back(step); }
    // Journals before handing on to the base, so "show" marks the start of showing the page. The
    // step must not be null, as its title is read.
    void do_show_step(workflow_wizard_step_qt* step) override {
        journal_.push_back("show " + step->title());
        workflow_wizard_qt::do_show_step(step);
    }

private:
    bool hide_step_bar_;
    frame_journal& journal_;
    std::vector<std::unique_ptr<frame_test_step>> steps_;
    tolvo::sigslot_scoped_connections watches_;
};

// Notes the thread on which a widget is enabled or disabled.
class enabled_change_threads : public QObject {
public:
    std::vector<std::thread::id> threads;

protected:
    // Qt sends EnabledChange synchronously from within setEnabled(), so the current thread here is
    // the one that changed the widget. Returning false lets the event go on to the widget.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) threads.push_back(std::this_thread::get_id());
        return false;
    }
};

// journal_ is declared before wizard_ and so is destroyed after it: the wizard and its steps hold
// a reference to it to the end.
class WizardFrameTest : public ozu_test::widget_test {
protected:
    // The old wizard goes before the journal is cleared, so nothing its teardown might record is
    // left for the next case. No step is entered here; that waits for current_step() or
    // set_current_step().
    void make(int steps, bool hide_step_bar) {
        wizard_.reset();
        journal_.clear();
        wizard_ = std::make_unique<frame_test_wizard>(steps, hide_step_bar, journal_);
        wizard_->init();
    }

    // Looks through all descendants by object name and type. If nothing fits, the failure names
    // the part and null comes back.
    template <class Widget = QWidget>
    Widget* part(const char* name) const {
        auto* found = wizard_->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) const { return part<QPushButton>(name); }
    QString label_text(const char* name) const { return part<QLabel>(name)->text(); }
    QLayout* content_layout() const { return part("qwidget_content_")->layout(); }
    QLayout* step_bar_layout() const { return part("qwidget_step_access_")->layout(); }
    // Gives the buttons in layout order, so index i belongs to step i + 1 while no button has been
    // removed. Layout items without a widget, or with another kind of widget, are passed over.
    std::vector<widget_wizard_step_button_qt*> step_buttons() const {
        std::vector<widget_wizard_step_button_qt*> buttons;
        for (int i = 0; i < step_bar_layout()->count(); ++i)
            if (auto* b = qobject_cast<widget_wizard_step_button_qt*>(step_bar_layout()->itemAt(i)->widget()))
                buttons.push_back(b);
        return buttons;
    }
    // The step button is a plain widget around a push button; the enabled and checked states, the
    // icon and the clicks belong to the inner one.
    static QPushButton* inner(widget_wizard_step_button_qt* b) {
        return b->findChild<QPushButton*>(QStringLiteral("qpush_button_"));
    }

    frame_journal journal_;
    std::unique_ptr<frame_test_wizard> wizard_;
};

TEST_F(WizardFrameTest, BarControlsAndCountersFollowTheStepCount) {
    struct count_case {
        const char* name;
        int steps;
        bool hide_step_bar;
        bool bar_shown;
        bool controls_shown;
        bool counters_shown;
    };
    // The bar needs more than one step and must not be hidden. Controls and counters stand in for
    // it: with three steps they show exactly when the bar is hidden, and with one step nothing
    // shows.
    const std::vector<count_case> cases = {
        {"one step", 1, false, false, false, false},
        {"one step, bar hidden", 1, true, false, false, false},
        {"three steps, bar hidden", 3, true, false, true, true},
        {"three steps, bar shown", 3, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.steps, c.hide_step_bar);
        // Asking for the current step enters the first one, so the checks below see a wizard with
        // a current step.
        ASSERT_EQ(wizard_->current_step(), &wizard_->step(1));
        // The wizard is never shown in this test, so isVisible() would be false for every part.
        // isHidden() tells whether the part itself was hidden.
        EXPECT_EQ(part("qwidget_step_access_frame_")->isHidden(), !c.bar_shown);
        EXPECT_EQ(part("qwidget_step_access_")->isHidden(), !c.bar_shown);
        EXPECT_EQ(part("qwidget_wizard_controls_")->isHidden(), !c.controls_shown);
        for (const char* counter : {"qlabel_step_current_idx_", "qlabel_step_seperator_", "qlabel_step_max_"})
            EXPECT_EQ(part(counter)->isHidden(), !c.counters_shown) << counter;
        // Buttons are made for all steps even where the bar is hidden, for example three buttons
        // in the case "three steps, bar hidden".
        EXPECT_EQ(step_buttons().size(), static_cast<std::size_t>(c.steps));
        ozu_test::process_pending_events();
        EXPECT_EQ(label_text("qlabel_step_max_"), QString::number(c.steps));
        EXPECT_EQ(label_text("qlabel_wizard_title_"), QStringLiteral("Cantilever Calibration"));
    }
}

TEST_F(WizardFrameTest, NextFollowsItsStateEverywhereAndBackAndCancelAreHiddenOnTheFirstStep) {
    struct state_case {
        int state;
        int position;
    };
    // Three states on three positions make nine cases, each with a fresh wizard.
    std::vector<state_case> cases;
    for (int state : {0, 1, 2})
        for (int position : {1, 2, 3}) cases.push_back({state, position});
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " on step " + std::to_string(c.position));
        make(3, true);
        frame_test_step& step = wizard_->step(c.position);
        // Set before the step becomes current, so the switch itself has to bring the states to the
        // buttons.
        step.set_states(c.state, c.state, c.state);
        wizard_->set_current_step(&step);
        ozu_test::process_pending_events();
        const bool shown = c.state != workflow_wizard_step_qt::hidden;
        const bool enabled = c.state == workflow_wizard_step_qt::enabled;
        const bool first = c.position == 1;
        EXPECT_EQ(button("qpush_button_next_")->isHidden(), !shown);
        EXPECT_EQ(button("qpush_button_next_")->isEnabled(), enabled);
        // Being on the first step affects the hiding alone. With the enabled state on step 1, Back
        // and Cancel are expected hidden, yet isEnabled() is still expected to be true.
        for (const char* name : {"qpush_button_previous_", "qpush_button_cancel_"}) {
            EXPECT_EQ(button(name)->isHidden(), first || !shown) << name;
            EXPECT_EQ(button(name)->isEnabled(), enabled) << name;
        }
    }
}

TEST_F(WizardFrameTest, NextOnTheLastStepRunsThatStepAndStays) {
    make(3, true);
    wizard_->set_current_step(&wizard_->step(3));
    int next_signals = 0;
    auto watch = wizard_->step(3).next_signal().connect([&] { ++next_signals; });
    ASSERT_TRUE(ozu_test::show_and_activate(*wizard_));
    // Drops what the jump to step 3 recorded, so the journal holds the effects of the click and
    // nothing else.
    journal_.clear();
    QTest::mouseClick(button("qpush_button_next_"), Qt::LeftButton);
    // No exit, show or entry follows: the step's next hook runs, its signal goes out once, and the
    // step remains current.
    EXPECT_EQ(journal_, frame_journal{"Step 3:next"});
    EXPECT_EQ(next_signals, 1);
    EXPECT_EQ(wizard_->current_step(), &wizard_->step(3));
    EXPECT_FALSE(button("qpush_button_next_")->isHidden());
}

TEST_F(WizardFrameTest, WithoutACurrentStepTheButtonsDoNothingAndAskingEntersTheFirstOnce) {
    make(3, true);
    ASSERT_TRUE(ozu_test::show_and_activate(*wizard_));
    // make() leaves the wizard without a current step and nothing here asks for one, so each click
    // meets that condition.
    for (const char* name : {"qpush_button_next_", "qpush_button_previous_", "qpush_button_cancel_"})
        QTest::mouseClick(button(name), Qt::LeftButton);
    ozu_test::process_pending_events();
    EXPECT_FALSE(wizard_->has_current_step());
    EXPECT_TRUE(journal_.empty());

    // The first step reports its states while it is entered, before the base
    // holds it as current: the frame must not enter it a second time.
    wizard_->step(1).on_entry = [](frame_test_step& s) {
        s.set_states(workflow_wizard_step_qt::disabled, workflow_wizard_step_qt::enabled,
                     workflow_wizard_step_qt::enabled);
        s.report_change();
    };
    EXPECT_EQ(wizard_->current_step(), &wizard_->step(1));
    // The second call must find the step already current; a repeated entry would add further lines
    // to the journal checked below.
    EXPECT_EQ(wizard_->current_step(), &wizard_->step(1));
    ozu_test::process_pending_events();
    EXPECT_EQ(journal_, (frame_journal{"show Step 1", "Step 1:entry", "current_step_changed"}));
    EXPECT_FALSE(button("qpush_button_next_")->isEnabled());
}

TEST_F(WizardFrameTest, StepButtonsFollowTheLocksAndAClickIsTheWizardsToAnswer) {
    make(3, false);
    ASSERT_TRUE(ozu_test::show_and_activate(*wizard_));
    wizard_->set_current_step(&wizard_->step(2));
    // The pointers stay good for the whole test, as no step is removed. Index 1 is step 2, the
    // current one.
    const auto buttons = step_buttons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[1]->step(), &wizard_->step(2));

    struct lock_case {
        const char* name;
        bool current_exit_locked;
        bool third_entry_locked;
        std::vector<bool> enabled;
    };
    // An exit lock on the current step bars all the others: with step 2 locked, buttons 1 and 3 go
    // off and its own stays on. An entry lock bars just its own step, so locking step 3 gives
    // true, true, false.
    const std::vector<lock_case> cases = {
        {"no locks", false, false, {true, true, true}},
        {"current exit-locked", true, false, {false, true, false}},
        {"third entry-locked", false, true, {true, true, false}},
        {"both", true, true, {false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the current step's changed signal reaches the frame: a lock
        // of another step shows with the wizard's next change report.
        wizard_->step(3).set_entry_locked(c.third_entry_locked);
        // Both locks are written in each pass, so no case inherits a lock from the one before.
        wizard_->step(2).set_exit_locked(c.current_exit_locked);
        wizard_->notify_wizard_changed();
        ozu_test::process_pending_events();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(inner(buttons[i])->isEnabled(), c.enabled[i]) << i;
            EXPECT_EQ(inner(buttons[i])->isChecked(), i == 1) << i;
        }
    }

    // The current step's button stays checked when clicked again; the frame
    // hands the click to the wizard and moves nowhere.
    wizard_->step(2).set_exit_locked(false);
    wizard_->step(3).set_entry_locked(false);
    // The last case left step 2 exit-locked and thus the first button disabled. The unlocking has
    // to reach the buttons before the clicks, since a disabled button does not emit a click.
    ozu_test::process_pending_events();
    // A checkable push button toggles when clicked, so without the frame's correction this click
    // would leave the current step's button unchecked.
    QTest::mouseClick(inner(buttons[1]), Qt::LeftButton);
    QTest::mouseClick(inner(buttons[0]), Qt::LeftButton);
    EXPECT_TRUE(inner(buttons[1])->isChecked());
    EXPECT_EQ(wizard_->clicked_steps, (std::vector<workflow_wizard_step_qt*>{&wizard_->step(2), &wizard_->step(1)}));
    EXPECT_EQ(wizard_->current_step(), &wizard_->step(2));
}

TEST_F(WizardFrameTest, ASwitchShowsTheNewPageTitleAndDescriptionInItsOrder) {
    make(3, true);
    // Step 1 keeps its empty description, so going forward and back covers both the shown and the
    // hidden description area.
    wizard_->step(2).set_description("Align the laser on the cantilever.");
    // The window has to be shown here because the page checks use isVisible(), which is also false
    // when an ancestor is hidden.
    ASSERT_TRUE(ozu_test::show_and_activate(*wizard_));
    ASSERT_EQ(wizard_->current_step(), &wizard_->step(1));
    QWidget* page_1 = wizard_->step(1).page();
    QWidget* page_2 = wizard_->step(2).page();
    EXPECT_TRUE(page_1->isVisible());
    EXPECT_FALSE(page_2->isVisible());
    EXPECT_TRUE(part("qwidget_step_description_")->isHidden());

    journal_.clear();
    QTest::mouseClick(button("qpush_button_next_"), Qt::LeftButton);
    // The old step is left before the new page is shown, and the page is shown before the new
    // step's entry hook runs. The signal comes last, when the switch is done.
    EXPECT_EQ(journal_,
              (frame_journal{"Step 1:next", "Step 1:exit", "show Step 2", "Step 2:entry", "current_step_changed"}));
    EXPECT_FALSE(page_1->isVisible());
    // The old page is taken out of the layout, not just hidden; the new one then stands at index
    // 0.
    EXPECT_EQ(content_layout()->indexOf(page_1), -1);
    EXPECT_TRUE(page_2->isVisible());
    EXPECT_EQ(content_layout()->indexOf(page_2), 0);
    EXPECT_EQ(label_text("qlabel_step_current_idx_"), QStringLiteral("2"));
    EXPECT_EQ(label_text("qlabel_step_title_"), QStringLiteral("Step 2"));
    EXPECT_FALSE(part("qwidget_step_description_")->isHidden());
    EXPECT_EQ(label_text("qlabel_step_description_"), QStringLiteral("Align the laser on the cantilever."));

    QTest::mouseClick(button("qpush_button_previous_"), Qt::LeftButton);
    EXPECT_TRUE(page_1->isVisible());
    EXPECT_FALSE(page_2->isVisible());
    EXPECT_EQ(label_text("qlabel_step_current_idx_"), QStringLiteral("1"));
    EXPECT_TRUE(part("qwidget_step_description_")->isHidden());
}

TEST_F(WizardFrameTest, ChangesReportedOnAWorkerRefreshTheButtonsOnTheGuiThread) {
    make(3, true);
    ASSERT_EQ(wizard_->current_step(), &wizard_->step(1));
    // The entering step's own report reads the step being left; the refresh
    // after the switch shows the new one.
    wizard_->step(2).on_entry = [](frame_test_step& s) {
        s.set_states(workflow_wizard_step_qt::disabled, workflow_wizard_step_qt::enabled,
                     workflow_wizard_step_qt::hidden);
        s.report_change();
    };
    wizard_->set_current_step(&wizard_->step(2));
    ozu_test::process_pending_events();
    EXPECT_FALSE(button("qpush_button_next_")->isEnabled());
    EXPECT_TRUE(button("qpush_button_cancel_")->isHidden());

    enabled_change_threads seen;
    // Installed after the switch has settled, so that it records only the change the worker brings
    // about.
    button("qpush_button_next_")->installEventFilter(&seen);
    std::thread worker([this] {
        wizard_->step(2).set_states(workflow_wizard_step_qt::enabled, workflow_wizard_step_qt::enabled,
                                    workflow_wizard_step_qt::enabled);
        wizard_->step(2).report_change();
    });
    worker.join();
    // The worker has finished, but the GUI thread has not run its event loop since, so the button
    // must still show the old state. The refresh arrives while the events below are processed.
    EXPECT_FALSE(button("qpush_button_next_")->isEnabled());
    EXPECT_TRUE(ozu_test::process_events_until([this] { return button("qpush_button_next_")->isEnabled(); }));
    EXPECT_FALSE(button("qpush_button_cancel_")->isHidden());
    // One entry with this thread's id means the button was enabled once, and on the GUI thread.
    EXPECT_EQ(seen.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    // The filter is a local object while the button lives on in wizard_, so it is detached before
    // it goes out of scope.
    button("qpush_button_next_")->removeEventFilter(&seen);
}

TEST_F(WizardFrameTest, ARemovedStepsButtonIsHiddenAndLeavesTheBar) {
    make(3, false);
    // Taken before the removal, because step_buttons() no longer finds the removed button
    // afterwards.
    const auto buttons = step_buttons();
    wizard_->remove_button_of(2);
    EXPECT_TRUE(buttons[1]->isHidden());
    EXPECT_EQ(step_bar_layout()->indexOf(buttons[1]), -1);
    EXPECT_EQ(step_buttons(), (std::vector<widget_wizard_step_button_qt*>{buttons[0], buttons[2]}));
    // Still the frame's.
    EXPECT_EQ(buttons[1]->parentWidget(), part("qwidget_step_access_"));
}

TEST_F(WizardFrameTest, PicturesOfTheBarAndOfTheNavigationButtons) {
    struct picture_case {
        const char* name;
        bool hide_step_bar;
        std::function<void(frame_test_wizard&)> arrange;
    };
    const std::vector<picture_case> cases = {
        {"workflow_wizard_qt_step_bar", false,
         [](frame_test_wizard& w) {
             w.step(2).set_description("Align the laser on the back of the cantilever, then go on.");
             w.set_current_step(&w.step(2));
         }},
        {"workflow_wizard_qt_navigation", true,
         [](frame_test_wizard& w) {
             w.step(2).set_states(workflow_wizard_step_qt::enabled, workflow_wizard_step_qt::enabled,
                                  workflow_wizard_step_qt::disabled);
             w.set_current_step(&w.step(2));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(3, c.hide_step_bar);
        c.arrange(*wizard_);
        ASSERT_TRUE(ozu_test::show_and_activate(*wizard_));
        ozu_test::process_pending_events();
        const QImage picture = ozu_test::save_picture(*wizard_, c.name);
        // Fatal, because the pixel checks below need a picture to read from.
        ASSERT_FALSE(picture.isNull());
        // Not blank, and the title is drawn in the wizard's orange.
        const QRect title = part("qlabel_wizard_title_")->geometry();
        // The title's geometry is relative to its parent widget and is used here directly as
        // picture coordinates, which relies on that parent starting at the picture's top left
        // corner.
        int orange = 0;
        // QRect::bottom() and right() name the last row and column inside the rectangle, hence <=
        // in both loops.
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x)
                if (ozu_test::colors_near(picture.pixelColor(x, y), QColor(238, 105, 36), 40)) ++orange;
        EXPECT_GT(orange, 30);
        // Takes the corner pixel as the background and samples every second pixel both ways, a
        // quarter of the picture. A blank picture would count 0.
        int differing = 0;
        const QColor corner = picture.pixelColor(0, 0);
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2)
                if (!ozu_test::colors_near(picture.pixelColor(x, y), corner)) ++differing;
        EXPECT_GT(differing, 200);
    }
}

// -------------------------------------------------------------- step button

TEST_F(WizardFrameTest, AStepButtonHasItsFormToolTipAndIcon) {
    frame_journal journal;
    // The step belongs to no wizard here: the button needs a step for its tool tip and for step(),
    // but no frame around it.
    frame_test_step step("Laser Alignment", "", journal);
    struct icon_case {
        std::string icon;
        bool has_icon;
    };
    // An empty path must give a button without an icon. The eleven files follow, each with and
    // without the slash after the colon, which makes 23 cases in all.
    std::vector<icon_case> cases = {{"", false}};
    for (const char* file :
         {"cantilever_environment_28_orange.png", "laser_align_28_orange.png",
          "spring_constant_calibration_28_orange.png", "take_picture_28_orange.png", "stage_control_28_orange.png",
          "deflection_z_move_noise_reduction_28_orange.png", "defl_sens_calib_28_orange.png", "check_green.png",
          "cross_read.png", "experiment_settings_28_orange.png", "measurement_28_orange.png"}) {
        cases.push_back({std::string(":my_ozu/rc/my_ozu/") + file, true});
        cases.push_back({std::string(":/my_ozu/rc/my_ozu/") + file, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon);
        widget_wizard_step_button_qt b(&step, c.icon);
        EXPECT_EQ(b.objectName(), QStringLiteral("widget_wizard_step_button_qt"));
        EXPECT_EQ(b.size(), QSize(32, 32));
        EXPECT_EQ(b.step(), &step);
        QPushButton* push = inner(&b);
        ASSERT_NE(push, nullptr);
        // Equal minimum and maximum sizes pin the inner button to 28 by 32, narrower than the 32
        // by 32 widget around it.
        EXPECT_EQ(push->minimumSize(), QSize(28, 32));
        EXPECT_EQ(push->maximumSize(), QSize(28, 32));
        EXPECT_EQ(push->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(push->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(push->iconSize(), QSize(28, 28));
        EXPECT_TRUE(push->isCheckable());
        EXPECT_FALSE(push->isChecked());
        EXPECT_TRUE(push->text().isEmpty());
        EXPECT_EQ(push->toolTip(), QStringLiteral("Laser Alignment"));
        EXPECT_TRUE(push->styleSheet().startsWith(QStringLiteral("QPushButton {\n\tborder: 2px solid transparent;")));
        EXPECT_TRUE(push->styleSheet().endsWith(QStringLiteral("\t border-bottom: 2px solid #ed7225;\n}")));
        EXPECT_EQ(!push->icon().isNull(), c.has_icon);
        // An icon can be non-null although its file did not load, so a pixmap is requested to
        // prove that there is a picture behind the path.
        if (c.has_icon) {
            EXPECT_FALSE(push->icon().pixmap(28, 28).isNull());
        }
    }
}

}  // namespace
