// The cross-talk compensation form over the compensation workflow on the
// simulated scan head, whose calibration runs two simulated seconds.

#include "kvoqt/spm/widget_com_dc_form_qt.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvostd/workflow/cantilever_step_rig.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "support/eventually.h"
#include "support/qt_harness.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
namespace wf = kelvora::kvostd::workflow;

// The parts whose visibility follows the workflow, in the Part's column order.
const std::vector<const char*> state_parts = {"qpush_button_start_", "qpush_button_abort_", "qwidget_running_",
                                              "qwidget_failed_", "qwidget_result_"};

// The simulated scan head, the workflow on a time line that moves only by
// its waits, and the form bound to it, shown.
struct com_dc_form_rig {
    explicit com_dc_form_rig(ozu_test::cantilever_step_rig::options options = {})
        : steps(time, options), workflow(std::make_unique<wf::comp_dc_workflow>(*steps.scan_head)) {}
    ~com_dc_form_rig() {
        form.reset();
        workflow.reset();
    }

    void make_form(bool simple) {
        form = std::make_unique<spm::widget_com_dc_form_qt>();
        form->init(*workflow);
        if (simple) form->set_simple_mode();
        form->resize(400, 300);
        ASSERT_TRUE(ozu_test::show_and_activate(*form));
    }
    QPushButton* button(const char* name) const { return form->findChild<QPushButton*>(name); }
    kelvora::kvoqt::ui::sci_line_edit_qt* factor_edit() const {
        return form->findChild<kelvora::kvoqt::ui::sci_line_edit_qt*>("qline_edit_deflection_factor_");
    }
    std::vector<std::string> visible_parts() const {
        std::vector<std::string> shown;
        for (const char* name : state_parts)
            if (form->findChild<QWidget*>(name)->isVisible()) shown.emplace_back(name);
        return shown;
    }
    // The workflow's questions whether the controller still calibrates.
    std::size_t questions() const { return steps.scan_head_answers("IsDeflectionZCompCalibrationRunning").size(); }
    bool questions_asked(std::size_t n) const {
        return ozu_test::eventually([&] { return questions() >= n; });
    }
    // Processes events until the parts shown are `expected` (and stay so for
    // a moment); what is shown then.
    std::vector<std::string> settled_parts(const std::vector<std::string>& expected) const {
        ozu_test::process_events_until([&] { return visible_parts() == expected; });
        ozu_test::process_pending_events();
        return visible_parts();
    }

    std::shared_ptr<ozu_test::wait_driven_time_source> time = std::make_shared<ozu_test::wait_driven_time_source>();
    ozu_test::cantilever_step_rig steps;
    std::unique_ptr<wf::comp_dc_workflow> workflow;
    std::unique_ptr<spm::widget_com_dc_form_qt> form;
};

class ComDcFormTest : public ozu_test::widget_test {};

TEST_F(ComDcFormTest, ShowsThePartsThatFitTheWorkflowsStateAndTheFormsMode) {
    const std::vector<std::string> start = {"qpush_button_start_"};
    const std::vector<std::string> busy = {"qpush_button_abort_", "qwidget_running_"};
    const std::vector<std::string> start_result = {"qpush_button_start_", "qwidget_result_"};
    const std::vector<std::string> result = {"qwidget_result_"};
    const std::vector<std::string> start_failed_result = {"qpush_button_start_", "qwidget_failed_", "qwidget_result_"};
    const std::vector<std::string> failed_result = {"qwidget_failed_", "qwidget_result_"};
    struct view_case {
        const char* name;
        bool simple;
        bool busy;
        bool result;
        bool pressed;
        std::vector<std::string> shown;
    };
    const std::vector<view_case> cases = {
        {"expert, busy, no result, started elsewhere", false, true, false, false, busy},
        {"expert, busy, no result, Start pressed", false, true, false, true, busy},
        {"expert, busy, result, started elsewhere", false, true, true, false, busy},
        {"expert, busy, result, Start pressed", false, true, true, true, busy},
        {"simple, busy, no result, started elsewhere", true, true, false, false, busy},
        {"simple, busy, no result, Start pressed", true, true, false, true, busy},
        {"simple, busy, result, started elsewhere", true, true, true, false, busy},
        {"simple, busy, result, Start pressed", true, true, true, true, busy},
        {"expert, idle, result", false, false, true, false, start_result},
        {"expert, idle, result after Start", false, false, true, true, start_result},
        {"simple, idle, result", true, false, true, false, start_result},
        {"simple, idle, result after Start", true, false, true, true, start_result},
        {"expert, idle, no result", false, false, false, false, start_result},
        {"simple, idle, no result", true, false, false, false, result},
        {"expert, idle, no result after Start", false, false, false, true, start_failed_result},
        {"simple, idle, no result after Start", true, false, false, true, failed_result},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Busy: the world stands still, so the controller's calibration does
        // not end. Idle after a run: the controller takes the trigger without
        // calibrating and answers with the result it holds.
        com_dc_form_rig rig({.world_follows_time_source = !c.busy});
        if (!c.busy && c.pressed) {
            rig.steps.server->faults().ignore_calls("ScanHead", "TriggerDeflectionZCompCalibration");
            rig.steps.server->store("ScanHead", "DeflectionZCompResult", c.result ? 0.0075 : 0.0);
        } else if (c.result) {
            rig.workflow->result().set_value(0.0075, true);
        }
        // Start is pressed while the form is in the expert mode; the simple
        // mode follows.
        rig.make_form(false);
        if (c.pressed) {
            rig.button("qpush_button_start_")->click();
        } else if (c.busy) {
            rig.workflow->start();
        }
        if (c.simple) rig.form->set_simple_mode();
        ASSERT_TRUE(ozu_test::eventually([&] { return rig.workflow->idle() != c.busy; }));

        EXPECT_EQ(rig.settled_parts(c.shown), c.shown);
        EXPECT_EQ(rig.workflow->calibrated(), c.result && !c.busy);
        EXPECT_TRUE(rig.form->findChild<QWidget*>("qwidget_info_")->isVisible());
        EXPECT_TRUE(rig.form->findChild<QWidget*>("qwidget_controls_")->isVisible());
    }
}

TEST_F(ComDcFormTest, TheFactorShowsSevenDigitsAndATypedFactorCalibratesWithoutChangingTheView) {
    com_dc_form_rig rig;
    rig.workflow->result().set_value(0.00123456789, true);
    int results = 0;
    auto counted = rig.workflow->result().value_changed().connect([&](double) { ++results; });
    rig.make_form(true);
    // Binding and the precision's change write nothing new.
    EXPECT_EQ(results, 0);
    EXPECT_EQ(rig.factor_edit()->sci().precision(), 7);
    EXPECT_EQ(rig.factor_edit()->text(), QStringLiteral("0.0012346"));
    EXPECT_EQ(rig.settled_parts({"qpush_button_start_", "qwidget_result_"}),
              (std::vector<std::string>{"qpush_button_start_", "qwidget_result_"}));

    rig.workflow->result().set_value(0.0, true);
    results = 0;
    rig.form->update_view();
    ASSERT_EQ(rig.visible_parts(), std::vector<std::string>{"qwidget_result_"});

    rig.factor_edit()->setFocus();
    rig.factor_edit()->selectAll();
    QTest::keyClicks(rig.factor_edit(), QStringLiteral("0.0123"));
    QTest::keyClick(rig.factor_edit(), Qt::Key_Return);
    ozu_test::process_pending_events();
    EXPECT_DOUBLE_EQ(rig.workflow->result().get_value(), 0.0123);
    EXPECT_EQ(results, 1);
    EXPECT_TRUE(rig.workflow->calibrated());
    // The simple mode's Start needs a result, but the view waits for the
    // next state change.
    EXPECT_EQ(rig.visible_parts(), std::vector<std::string>{"qwidget_result_"});
    rig.workflow->abort();
    EXPECT_EQ(rig.settled_parts({"qpush_button_start_", "qwidget_result_"}),
              (std::vector<std::string>{"qpush_button_start_", "qwidget_result_"}));
}

TEST_F(ComDcFormTest, ARunOnTheSimulatedScanHeadEndsWithItsFactorAndAnAbortedOneWithTheFailureText) {
    const std::vector<std::string> busy = {"qpush_button_abort_", "qwidget_running_"};
    {
        // The controller's calibration runs while the test holds its clock.
        com_dc_form_rig rig({.world_follows_time_source = false});
        rig.make_form(false);
        ASSERT_EQ(rig.factor_edit()->value(), 0.0);

        rig.button("qpush_button_start_")->click();
        EXPECT_EQ(rig.settled_parts(busy), busy);
        EXPECT_EQ(rig.form->findChild<QLabel*>("label_state_")->text(), QStringLiteral("Running..."));
        ozu_test::save_form_picture(*rig.form, "widget_com_dc_form_qt_running");

        // Once the controller calibrates, its two seconds pass.
        ASSERT_TRUE(rig.questions_asked(1));
        rig.steps.clock.advance(2.0);
        const std::vector<std::string> done = {"qpush_button_start_", "qwidget_result_"};
        EXPECT_EQ(rig.settled_parts(done), done);
        ASSERT_TRUE(rig.workflow->calibrated());
        EXPECT_NE(rig.workflow->result().get_value(), 0.0);
        EXPECT_TRUE(ozu_test::process_events_until(
            [&] { return rig.factor_edit()->value() == rig.workflow->result().get_value(); }));
        ozu_test::save_form_picture(*rig.form, "widget_com_dc_form_qt_idle");
    }

    // Aborted mid-run: nothing to keep.
    com_dc_form_rig rig({.world_follows_time_source = false});
    rig.make_form(false);
    rig.button("qpush_button_start_")->click();
    EXPECT_EQ(rig.settled_parts(busy), busy);
    ASSERT_TRUE(rig.questions_asked(1));
    rig.button("qpush_button_abort_")->click();
    // The workflow waits for the controller to finish. Its clock moves only
    // once the workflow asks as an aborted run does (a question already on
    // its way when Abort came, then those of the wait): a calibration found
    // over by a question asked before the abort would be taken as a result.
    const std::size_t after_abort = rig.questions();
    ASSERT_TRUE(rig.questions_asked(after_abort + 2));
    rig.steps.clock.advance(2.0);
    const std::vector<std::string> failed = {"qpush_button_start_", "qwidget_failed_", "qwidget_result_"};
    EXPECT_EQ(rig.settled_parts(failed), failed);
    EXPECT_FALSE(rig.workflow->calibrated());
    EXPECT_EQ(rig.factor_edit()->value(), 0.0);
}

}  // namespace
