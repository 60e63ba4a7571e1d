/*
 * Drives the wizard and step base classes through recording subclasses and compares the order in
 * which hooks and signals arrive. Hooks of the steps and the wizard append strings to one shared
 * journal, and slots connected by the fixture append to the same one, so a single vector
 * comparison checks how both interleave. The fixture adds three steps, s1 to s3, and a test calls
 * take() to empty the journal before the part it measures. The last two tests cover posted
 * switches, which wait for the event loop even when posted on the GUI thread.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/ui/workflow_wizard_base_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using step_base = ui::workflow_wizard_step_qt;

// Every hook a wizard or step receives, in order, as "<who>:<hook>".
using journal = std::vector<std::string>;

// Holds the journal by reference and the page as a plain pointer that it never deletes, so the
// owner of both has to keep them alive as long as the step uses them.
class recording_step : public step_base {
public:
    recording_step(std::string name, journal& log, QWidget* page) : name_(std::move(name)), log_(log), page_(page) {}

    // Fires the signal without altering any state of the step, so a test sees only how the change
    // is passed on.
    void emit_changed() { changed_.emit(); }
    // The answer of do_on_next. While it is false, go_next ends after "s2:next": no next signal,
    // no exit hook and no page switch follow.
    bool accept_next = true;

protected:
    void do_on_entry() override { log_.push_back(name_ + ":entry"); }
    void do_on_exit() override { log_.push_back(name_ + ":exit"); }
    bool do_on_next() override {
        // Noted before the answer is given, so a refused next leaves an entry too.
        log_.push_back(name_ + ":next");
        return accept_next;
    }
    bool do_on_back() override {
        log_.push_back(name_ + ":back");
        return true;
    }
    bool do_on_cancel() override {
        log_.push_back(name_ + ":cancel");
        return true;
    }
    // May be null: s2 and the steps built directly in the tests have no page.
    QWidget* do_widget() override { return page_; }
    QWidget* do_information_widget() override { return nullptr; }
    const std::string& do_title() const override { return name_; }

private:
    std::string name_;
    journal& log_;
    QWidget* page_;
};

class recording_wizard : public ui::workflow_wizard_base_qt {
public:
    explicit recording_wizard(journal& log) : workflow_wizard_base_qt("test wizard"), log_(log) {}

protected:
    void do_on_initialized() override {}
    void do_on_wizard_cancel() override { log_.push_back("wizard:cancel"); }
    void do_on_step_added(step_base* step, const std::string& icon) override {
        log_.push_back("wizard:added " + step->title() + " " + icon);
    }
    void do_on_step_removed(step_base*) override {}
    // Runs while the step being left is still the current one, which gives "wizard:show s2 after
    // s1". has_current_step() has to be asked first, because current_step() itself enters the
    // first step when none is current.
    void do_show_step(step_base* step) override {
        log_.push_back("wizard:show " + step->title() + (has_current_step() ? " after " + current_step()->title() : ""));
    }
    bool do_hide_step_bar() override { return false; }

private:
    journal& log_;
};

// Members are destroyed in reverse order of declaration: first the connections, then the wizard,
// the steps, the pages and last the journal. So no slot of the fixture is still connected while
// the wizard goes, and the journal outlasts everything that writes to it. The pages are built with
// the fixture, before SetUp runs, and a QWidget needs the application object by then.
class WorkflowWizardTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        wizard_ = std::make_unique<recording_wizard>(log_);
        connections_.add(wizard_->wizard_changed_signal().connect([this] { log_.push_back("signal:wizard_changed"); }));
        connections_.add(wizard_->current_step_changed_signal().connect(
            [this] { log_.push_back("signal:current_step_changed"); }));
        // Counts go to a vector of their own and so never appear in the expected journals.
        connections_.add(wizard_->step_count_changed_signal().connect([this](std::uint64_t n) { counts_.push_back(n); }));
        for (int i = 0; i < 3; ++i) {
            steps_.push_back(std::make_unique<recording_step>("s" + std::to_string(i + 1), log_,
                                                              i == 1 ? nullptr : &pages_[i]));
            // The index is captured by value, since the slot runs long after the loop variable is
            // gone.
            connections_.add(steps_.back()->next_signal().connect(
                [this, i] { log_.push_back("signal:next s" + std::to_string(i + 1)); }));
            connections_.add(steps_.back()->back_signal().connect(
                [this, i] { log_.push_back("signal:back s" + std::to_string(i + 1)); }));
        }
        // A widget that was never shown already reports isHidden(), so the pages are shown first.
        // Only then does a hidden page prove that add_step hid it.
        for (int i = 0; i < 3; ++i) pages_[i].show();
        for (auto& step : steps_) wizard_->add_step(step.get(), ":/icons/step.svg");
    }

    // Returns the entries so far and leaves the journal empty, so the next comparison sees only
    // what came later. The log_ object stays in place, as the steps and the wizard refer to it.
    journal take() { return std::exchange(log_, {}); }
    // Counts from 1 like the step names: step(3) is steps_[2], named "s3".
    step_base* step(int n) { return steps_[static_cast<std::size_t>(n - 1)].get(); }

    journal log_;
    QWidget pages_[3];
    // The steps outlive the wizard, as a wizard's own steps do.
    std::vector<std::unique_ptr<recording_step>> steps_;
    std::unique_ptr<recording_wizard> wizard_;
    std::vector<std::uint64_t> counts_;
    tolvo::sigslot_scoped_connections connections_;
};

TEST(WorkflowWizardStepTest, ANewStepShowsAllButtonsAndLocksEmitOnlyOnChange) {
    journal log;
    recording_step step("s", log, nullptr);
    EXPECT_TRUE(step.next_button_enabled() && step.back_button_enabled() && step.cancel_button_enabled());
    EXPECT_TRUE(step.can_enter() && step.can_leave());
    EXPECT_TRUE(step.description().empty());
    int changes = 0;
    auto connection = step.changed_signal().connect([&] { ++changes; });
    step.set_exit_locked(true);
    // Locking a step that is already locked emits nothing, so the count stays at 1.
    step.set_exit_locked(true);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(step.can_leave());
    step.set_next_button_state(step_base::disabled);
    step.set_back_button_state(step_base::hidden);
    // Still 1 from the exit lock: setting a button state does not emit the changed signal.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(step.next_button_visible() && !step.next_button_enabled());
    EXPECT_FALSE(step.back_button_visible());
}

TEST_F(WorkflowWizardTest, AddingHidesPagesAndCountsSteps) {
    EXPECT_EQ(counts_, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_TRUE(pages_[0].isHidden());
    EXPECT_FALSE(pages_[1].isHidden());  // the second step has no page
    EXPECT_TRUE(pages_[2].isHidden());
    EXPECT_EQ(take(), (journal{"wizard:added s1 :/icons/step.svg", "wizard:added s2 :/icons/step.svg",
                               "wizard:added s3 :/icons/step.svg"}));
    // Adding steps selects none. The test must not ask current_step() here, as that would enter
    // s1.
    EXPECT_FALSE(wizard_->has_current_step());
}

// The cases share one wizard and run in sequence, each starting from the step the previous one
// left current. "next on the last step stays" works only because "next again" has moved to s3, so
// a case added or moved in between changes the start of those after it.
TEST_F(WorkflowWizardTest, NavigationRunsHooksInOrderAndStopsAtTheEnds) {
    struct nav_case {
        std::string name;
        std::function<void()> act;
        journal expected;
        // Number of the current step after the action, counted from 1.
        int current_after;
    };
    const std::vector<nav_case> cases = {
        {"the first query enters the first step", [this] { wizard_->current_step(); },
         {"wizard:show s1", "s1:entry", "signal:current_step_changed"}, 1},
        {"the current step again does nothing", [this] { wizard_->set_current_step(step(1)); }, {}, 1},
        {"back on the first step stays", [this] { wizard_->go_back(); }, {"s1:back", "signal:back s1"}, 1},
        {"next moves on", [this] { wizard_->go_next(); },
         {"s1:next", "signal:next s1", "s1:exit", "wizard:show s2 after s1", "s2:entry", "signal:current_step_changed"},
         2},
        {"a refused next moves nowhere",
         [this] {
             steps_[1]->accept_next = false;
             wizard_->go_next();
             steps_[1]->accept_next = true;
         },
         {"s2:next"}, 2},
        {"next again", [this] { wizard_->go_next(); },
         {"s2:next", "signal:next s2", "s2:exit", "wizard:show s3 after s2", "s3:entry", "signal:current_step_changed"},
         3},
        {"next on the last step stays", [this] { wizard_->go_next(); }, {"s3:next", "signal:next s3"}, 3},
        {"a step's change reaches the wizard", [this] { steps_[2]->emit_changed(); }, {"signal:wizard_changed"}, 3},
        {"a step no longer current does not", [this] { steps_[0]->emit_changed(); }, {}, 3},
        {"an accepted cancel changes no step", [this] { wizard_->cancel(); }, {"s3:cancel", "wizard:cancel"}, 3},
        {"back moves back", [this] { wizard_->go_back(); },
         {"s3:back", "signal:back s3", "s3:exit", "wizard:show s2 after s3", "s2:entry", "signal:current_step_changed"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the queries at the end of the previous round may have noted.
        take();
        c.act();
        EXPECT_EQ(take(), c.expected);
        // index_of counts from 0, so a current_after of 3 is compared with index 2.
        EXPECT_EQ(wizard_->index_of(wizard_->current_step()), static_cast<std::size_t>(c.current_after - 1));
        // Holds on s3 as well: go_next there still runs the step's next hook and signal, though no
        // step follows.
        EXPECT_TRUE(wizard_->has_next_step());
        EXPECT_EQ(wizard_->has_previous_step(), c.current_after != 1);
    }
}

TEST_F(WorkflowWizardTest, AStepOutsideTheListLeadsBackToTheLast) {
    // A journal of its own keeps this step's hooks out of the fixture's.
    journal outside_log;
    recording_step outside("outside", outside_log, nullptr);
    wizard_->set_current_step(&outside);
    // A step that was never added gets the number of steps, 3, one past the last valid index 2.
    EXPECT_EQ(wizard_->index_of(&outside), 3u);
    EXPECT_TRUE(wizard_->has_previous_step());
    wizard_->go_next();
    EXPECT_EQ(wizard_->current_step(), &outside);
    // Back from index 3 leads to index 2, which is s3. The wizard's current step is then no longer
    // the local object, which is destroyed before the wizard.
    wizard_->go_back();
    EXPECT_EQ(wizard_->current_step(), step(3));
}

// A workflow reports its state under its machine's lock, and on the GUI
// thread the report asks for the page at once. The pages' exit and entry
// reach other workflows, whose locks come before that one: they run only
// after the report has returned, at the event loop's next turn, in the
// order asked.
TEST_F(WorkflowWizardTest, ASwitchPostedOnTheGuiThreadWaitsUntilTheCallerHasReturned) {
    wizard_->current_step();
    take();
    std::mutex machine;
    {
        std::lock_guard held(machine);
        wizard_->post_set_current_step(step(2));
        wizard_->post_set_current_step(step(3));
        // Asked while the lock is still held: both requests are queued, and neither has run a
        // hook.
        EXPECT_EQ(wizard_->current_step(), step(1));
        EXPECT_TRUE(take().empty());
    }
    ASSERT_TRUE(ozu_test::process_events_until([this] { return wizard_->current_step() == step(3); }));
    // Both switches are carried out in full; the later request does not replace the earlier one.
    EXPECT_EQ(take(), (journal{"s1:exit", "wizard:show s2 after s1", "s2:entry", "signal:current_step_changed",
                               "s2:exit", "wizard:show s3 after s2", "s3:entry", "signal:current_step_changed"}));
}

TEST_F(WorkflowWizardTest, PostedSwitchesRunOnTheGuiThreadAndNotForADestroyedWizard) {
    wizard_->current_step();
    std::thread worker([this] { wizard_->post_set_current_step(step(3)); });
    worker.join();
    // The worker has finished, but no event has been processed since, so s1 is still current.
    EXPECT_EQ(wizard_->current_step(), step(1));
    ASSERT_TRUE(ozu_test::process_events_until([this] { return wizard_->current_step() == step(3); }));

    take();
    bool ran = false;
    std::thread late([this, &ran] {
        wizard_->post_set_current_step(step(1));
        wizard_->post_to_ui_thread([&ran] { ran = true; });
    });
    late.join();
    // Cut before the wizard goes, so that nothing its destruction might signal gets into the
    // journal. The steps and the journal live on, and a switch that ran after all would leave
    // entries there.
    connections_.clear();
    wizard_.reset();
    ozu_test::process_pending_events();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log_.empty());
}

}  // namespace
