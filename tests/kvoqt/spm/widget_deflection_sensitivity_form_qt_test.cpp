// The deflection sensitivity form over the deflection sensitivity workflow on
// the simulated instrument (the tip over the bare glass, a true sensitivity
// of 5e-8 m/V), on time that runs 50 times faster than the wall clock.

#include "kvoqt/spm/widget_deflection_sensitivity_form_qt.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/ui/sci_label_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvostd/workflow/deflection_sensitivity_rig.h"
#include "support/deflection_run_gate.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
namespace deflection_form_common = kelvora::kvostd::workflow::deflection_sensitivity_workflow_common;
using kelvora::kvoqt::ui::sci_line_edit_qt;
using kelvora::kvostd::util::log_level;
using deflection_form_quality = deflection_form_common::deflection_sensitivity_result::calibration_quality;
using deflection_form_mode = kelvora::kvostd::controller::deflection_calibration_accessor::modulation_mode;

// The parameter fields that only an idle workflow lets the operator change.
const char* const deflection_form_parameters[] = {
    "qcombo_box_curve_direction_used_", "qspin_box_number_of_curves_", "qspin_box_curves_used_",
    "qspin_box_curve_part_used_",       "qline_edit_ramp_length_",     "qline_edit_ramp_speed_",
    "qspin_box_data_points_",           "qline_edit_max_force_",       "qline_edit_approach_setpoint_"};

// Runs `body` on a thread of its own and returns when it is through, so `body` may refer to the
// caller's locals. No events are processed meanwhile: whatever the form queues for the GUI thread
// is still pending on return. `body` must not throw, as an exception leaving a std::thread ends
// the program.
void on_deflection_form_worker(const std::function<void()>& body) {
    std::thread worker(body);
    worker.join();
}

// What the page shows of the workflow's state.
struct deflection_form_face {
    std::string status;
    bool status_shown = false;
    bool results_shown = false;
    bool deviation_shown = false;
    std::string start_text;
    bool start_enabled = false;
    bool parameters_enabled = false;
    bool restore_enabled = false;

    // Compares every field, so waiting for a face ends only when the whole page has changed over,
    // not at the first widget that did.
    bool operator==(const deflection_form_face&) const = default;
};

std::ostream& operator<<(std::ostream& out, const deflection_form_face& f) {
    return out << "{\"" << f.status << "\" status " << f.status_shown << " results " << f.results_shown << " deviation "
               << f.deviation_shown << " \"" << f.start_text << "\" enabled " << f.start_enabled << " parameters "
               << f.parameters_enabled << " restore " << f.restore_enabled << "}";
}

// The status text is part of the idle face although its panel is hidden, because a label's text
// can be read whether it is shown or not.
const deflection_form_face deflection_form_idle_face{
    "Ready to Calibrate Deflection Sensitivity", false, true, true, "Start", true, true, true};
// The start button stays enabled during a run, since it is then the one that aborts; the
// parameters and Restore are locked.
const deflection_form_face deflection_form_busy_face{
    "Running Deflection Sensitivity Calibration", true, false, false, "Abort", true, false, false};

// The simulated instrument with the workflow initialised for an approach
// type, and the form, made by the test once it has set the workflow up.
struct deflection_form_rig {
    // The workflow is initialised here and the form is not made yet, so a test can set properties
    // first and see what the form's init() makes of them.
    explicit deflection_form_rig(std::int32_t approach_type = 0, ozu_test::deflection_rig_options options = {})
        : instrument(options) {
        instrument.workflow->init({approach_type});
    }
    // The form works on a plain pointer to the instrument's workflow and has to go before it.
    ~deflection_form_rig() { form.reset(); }

    void make_form() {
        form = std::make_unique<spm::widget_deflection_sensitivity_form_qt>();
        form->init(workflow());
        form->resize(354, 775);
    }
    kelvora::kvostd::workflow::deflection_sensitivity_workflow* workflow() const { return instrument.workflow.get(); }
    deflection_form_common::properties& properties() const { return instrument.workflow->properties(); }
    template <class W = QWidget>
    W* child(const char* name) const {
        return form->findChild<W*>(name);
    }
    sci_line_edit_qt* edit(const char* name) const { return child<sci_line_edit_qt>(name); }
    std::string text(const char* label) const { return child<QLabel>(label)->text().toStdString(); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }

    // Reads the page as an operator would see it. The parameters count as enabled only if each
    // listed field is; a false therefore says that at least one is locked. The deviation counts as
    // shown only with both its value and its title.
    deflection_form_face face() const {
        bool parameters = true;
        for (const char* name : deflection_form_parameters) parameters = parameters && child(name)->isEnabled();
        // isVisibleTo() asks whether the part would be visible if the form were, so the face can
        // also be read in tests that never show the form, where isVisible() would be false
        // throughout.
        const auto shown = [this](const char* name) { return child(name)->isVisibleTo(form.get()); };
        return {text("qlabel_title_status_"),
                shown("qwidget_calibration_status_"),
                shown("qwidget_calibration_results_"),
                shown("qlabel_value_deviation_curve_results_") && shown("qlabel_title_deviation_curve_results_"),
                button("qpush_button_start_")->text().toStdString(),
                button("qpush_button_start_")->isEnabled(),
                parameters,
                button("qpush_button_restore_")->isEnabled()};
    }
    // The refresh that follows the end of a run, without a run.
    void emit_results() const { workflow()->signals_pi().on_results.target().emit(); }
    // Types `text` over the edit's and commits it.
    void type(const char* name, const QString& typed) const {
        sci_line_edit_qt* target = edit(name);
        // Key events need a shown and active form, so callers run show_and_activate() first.
        // Selecting everything makes the first key replace the old text; without it the digits
        // would be added to the old value.
        target->setFocus();
        target->selectAll();
        QTest::keyClicks(target, typed);
        QTest::keyClick(target, Qt::Key_Return);
        ozu_test::process_pending_events();
    }

    ozu_test::deflection_rig instrument;
    std::unique_ptr<spm::widget_deflection_sensitivity_form_qt> form;
};

// The expected text for a value, made with the same formatter and a precision of 2, so that a
// measured value, which differs from run to run, can be compared with what the page shows.
std::string deflection_form_formatted(double value, const std::string& unit) {
    return kelvora::kvoqt::ui::sci_value(value, unit, 2).to_string();
}

// Records the enabled state of a widget at each change.
class deflection_form_enabled_changes : public QObject {
public:
    explicit deflection_form_enabled_changes(QWidget* watched) : watched_(watched) {
        // The watched widget has to outlive this object's use of it; the test declares the watcher
        // after the rig, so the watcher goes first.
        watched->installEventFilter(this);
    }
    // Qt sends EnabledChange after the state has changed, so isEnabled() already gives the new
    // state. Returning false passes the event on, and the widget behaves as if nobody were
    // listening.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == watched_ && event->type() == QEvent::EnabledChange) states.push_back(watched_->isEnabled());
        return false;
    }
    std::vector<bool> states;

private:
    QWidget* watched_;
};

class DeflectionSensitivityFormTest : public ozu_test::widget_test {};

TEST_F(DeflectionSensitivityFormTest, StartCopiesTheForwardRampBackwardsBeforeStartingAndAbortsWhileBusy) {
    // A slow time line: the run outlasts the test's reactions.
    deflection_form_rig rig(0, {4e-7, 2, 5.0});
    auto& forward = rig.properties().forward_;
    auto& backward = rig.properties().backward_;
    // The two directions begin with different modes, and the forward ramp gets a stop value and a
    // unit of its own. Without such differences the checks below could not tell a ramp that was
    // copied from one that happened to be equal.
    forward.modulation_mode_.set_value(deflection_form_mode::mode_0, true);
    forward.modulation_stop_value_.set_value(0.7, true);
    forward.data_points_.set_unit("pts", true);
    backward.modulation_mode_.set_value(deflection_form_mode::mode_1, true);

    struct ramp {
        deflection_form_mode mode;
        double range, time, speed, sampling, stop;
        std::uint64_t points;
        std::string points_unit;
    };
    const auto ramp_of = [](deflection_form_common::modulation_parameters& r) {
        return ramp{r.modulation_mode_.get_value(), r.range_.get_value(),         r.time_.get_value(),
                    r.move_speed_.get_value(),      r.sampling_rate_.get_value(), r.modulation_stop_value_.get_value(),
                    r.data_points_.get_value(),     r.data_points_.get_unit()};
    };
    // The run reports its begin before it hands anything to the controller.
    std::mutex recorded_mutex;
    std::optional<ramp> forward_at_start;
    std::optional<ramp> backward_at_start;
    tolvo::sigslot_scoped_connections watch;
    watch.add(rig.workflow()->signals_pi().on_state_changed.connect([&](deflection_form_common::state s) {
        // The state may be reported on another thread than the test's, hence the lock. Only the
        // first report of `running` is kept, so later reports cannot replace the ramps as they
        // were at the start.
        std::lock_guard lock(recorded_mutex);
        if (s != deflection_form_common::state::running || forward_at_start) return;
        forward_at_start = ramp_of(forward);
        backward_at_start = ramp_of(backward);
    }));

    rig.make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    // After the form: its slots keep the ramp time and time per point.
    forward.move_speed_.set_value(4e-7, true);
    forward.data_points_.set_value(1200u, true);
    // A result applied before: Start clears the flag.
    rig.properties().deflection_sensitivity_result_.average_deflection.set_value(4.5e-8, true);
    // Use Results is enabled by a result above 0, and click() on a disabled button does nothing.
    // The pending events therefore have to be processed before the click.
    ozu_test::process_pending_events();
    rig.button("qpush_button_use_results_")->click();
    ASSERT_TRUE(rig.form->results_applied());

    ozu_test::deflection_run_gate gate(*rig.workflow());
    rig.button("qpush_button_start_")->click();
    // Checked before events are processed: the click itself has to clear the flag, not a later
    // refresh.
    EXPECT_FALSE(rig.form->results_applied());
    ASSERT_TRUE(ozu_test::process_events_until([&] { return rig.face() == deflection_form_busy_face; })) << rig.face();
    {
        // The block frees the mutex before the run goes on. The state recorder takes the same
        // mutex at each report, and holding it longer would stall the thread that reports.
        std::lock_guard lock(recorded_mutex);
        ASSERT_TRUE(forward_at_start && backward_at_start);
        EXPECT_EQ(forward_at_start->mode, deflection_form_mode::mode_1);
        EXPECT_EQ(backward_at_start->mode, deflection_form_mode::mode_1);
        EXPECT_EQ(forward_at_start->range, 5e-7);
        EXPECT_EQ(backward_at_start->range, -5e-7);
        // With a range of 5e-7 and a speed of 4e-7 the ramp time is 1.25, and spread over 1200
        // points that is about 1.04e-3 per point. The backward ramp gets the same figures, with
        // the range negated to -5e-7.
        EXPECT_DOUBLE_EQ(forward_at_start->time, 5e-7 / 4e-7);
        EXPECT_DOUBLE_EQ(forward_at_start->sampling, forward_at_start->time / 1200.0);
        EXPECT_EQ(backward_at_start->time, forward_at_start->time);
        EXPECT_EQ(backward_at_start->points, 1200u);
        EXPECT_EQ(backward_at_start->points_unit, "pts");
        EXPECT_EQ(backward_at_start->speed, 4e-7);
        EXPECT_EQ(backward_at_start->sampling, forward_at_start->sampling);
        EXPECT_EQ(backward_at_start->stop, 0.7);
    }
    gate.open();

    // While busy the button aborts, and nothing else: the backward ramp is
    // left alone, and the button waits for the next refresh, which the
    // abort's own state report brings at once. The calibration has started
    // by then: an abort before its start would leave the controller alone.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return rig.instrument.count_calls("DeflectionCalibration", "Start") == 1; }));
    // Counts from here on, after Start has made its copy, so that any write to the backward range
    // comes from the second click.
    int backward_writes = 0;
    watch.add(backward.range_.value_changed().connect([&](double) { ++backward_writes; }));
    deflection_form_enabled_changes start_button(rig.button("qpush_button_start_"));
    rig.button("qpush_button_start_")->click();
    EXPECT_EQ(backward_writes, 0);
    // No events are processed between the click and this check, so both changes have to happen
    // within the click: the handler disables the button, and the refresh brought by the abort
    // enables it again.
    EXPECT_EQ(start_button.states, (std::vector<bool>{false, true}));
    ASSERT_TRUE(ozu_test::process_events_until([&] { return rig.face() == deflection_form_idle_face; },
                                               std::chrono::seconds(20)))
        << rig.face();
    // One Start and one Stop in the whole test show that the second click aborted the run and did
    // not begin another.
    EXPECT_EQ(rig.instrument.count_calls("DeflectionCalibration", "Start"), 1u);
    EXPECT_EQ(rig.instrument.count_calls("DeflectionCalibration", "Stop"), 1u);
}

// The form keeps two derived values: time = range / speed, and time per point = time / points.
// From range 1e-6, speed 1e-6 and 2400 points, doubling the range gives 2.0 and doubling the speed
// 0.5. A time written directly stays as written and changes only the time per point. Speed 0 and 0
// points would divide by zero, so the last finite values, 1.0 and 1.0 / 2400, are kept.
TEST_F(DeflectionSensitivityFormTest, RampTimeAndTimePerPointFollowOnTheChangingThreadAndStayFinite) {
    struct derived_case {
        const char* name;
        std::function<void(deflection_form_common::modulation_parameters&)> change;
        double time;
        double time_per_point;
    };
    const std::vector<derived_case> cases = {
        {"a longer ramp", [](auto& f) { f.range_.set_value(2e-6, true); }, 2.0, 2.0 / 2400.0},
        {"a faster ramp", [](auto& f) { f.move_speed_.set_value(2e-6, true); }, 0.5, 0.5 / 2400.0},
        {"fewer points", [](auto& f) { f.data_points_.set_value(1200u, true); }, 1.0, 1.0 / 1200.0},
        {"a new ramp time", [](auto& f) { f.time_.set_value(3.0, true); }, 3.0, 3.0 / 2400.0},
        {"speed 0", [](auto& f) { f.move_speed_.set_value(0.0, true); }, 1.0, 1.0 / 2400.0},
        {"no points", [](auto& f) { f.data_points_.set_value(0u, true); }, 1.0, 1.0 / 2400.0},
    };
    deflection_form_rig rig;
    rig.make_form();
    auto& forward = rig.properties().forward_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The time is written explicitly because the other writes do not always bring it back:
        // after the case that sets it to 3.0, range and speed already have their starting values,
        // and writing them again changes nothing. The two assertions below confirm the common
        // starting point.
        forward.time_.set_value(1.0, true);
        forward.range_.set_value(1e-6, true);
        forward.move_speed_.set_value(1e-6, true);
        forward.data_points_.set_value(2400u, true);
        ASSERT_DOUBLE_EQ(forward.time_.get_value(), 1.0);
        ASSERT_DOUBLE_EQ(forward.sampling_rate_.get_value(), 1.0 / 2400.0);

        // Done by the time the writing thread is through, no events run.
        on_deflection_form_worker([&] { c.change(forward); });
        EXPECT_DOUBLE_EQ(forward.time_.get_value(), c.time);
        EXPECT_DOUBLE_EQ(forward.sampling_rate_.get_value(), c.time_per_point);
    }
}

// Quality and result each switch Use Results when they change, and the latest change counts.
// Quality `none` enables the button although this test has not written a result yet, and a result
// of 0 disables it although the quality is still `very_high`.
TEST_F(DeflectionSensitivityFormTest, QualityDeviationAndResultDecideTheirTextsAndUseResults) {
    deflection_form_rig rig;
    rig.make_form();
    auto& result = rig.properties().deflection_sensitivity_result_;
    QPushButton* use = rig.button("qpush_button_use_results_");
    EXPECT_FALSE(use->isEnabled());
    EXPECT_EQ(rig.text("qlabel_value_deviation_curve_results_"), "-");

    struct quality_case {
        deflection_form_quality quality;
        const char* text;
        bool enabled;
    };
    // In an order in which each code changes the property.
    for (const auto& c : {quality_case{deflection_form_quality::unusable, "Unusable", false},
                          quality_case{deflection_form_quality::none, "-", true},
                          quality_case{deflection_form_quality::low, "Low", true},
                          quality_case{deflection_form_quality::unusable, "Unusable", false},
                          quality_case{deflection_form_quality::high, "High", true},
                          quality_case{deflection_form_quality::very_high, "Very High", true}}) {
        SCOPED_TRACE(c.text);
        // Written on a worker and read after the events are processed, because labels and buttons
        // may be changed on the GUI thread alone.
        on_deflection_form_worker([&] { result.quality.set_value(c.quality, true); });
        ozu_test::process_pending_events();
        EXPECT_EQ(rig.text("qlabel_value_calib_quality_"), c.text);
        EXPECT_EQ(use->isEnabled(), c.enabled);
    }

    struct result_case {
        double sensitivity;
        bool enabled;
    };
    // Only a sensitivity above 0 can be used, so both -1e-9 and 0.0 disable the button. The edit
    // shows the value as it is in each case, negative or not.
    for (const auto& c : {result_case{-1e-9, false}, result_case{5e-8, true}, result_case{0.0, false}}) {
        SCOPED_TRACE(c.sensitivity);
        on_deflection_form_worker([&] { result.average_deflection.set_value(c.sensitivity, true); });
        ozu_test::process_pending_events();
        EXPECT_EQ(use->isEnabled(), c.enabled);
        EXPECT_EQ(rig.edit("qline_edit_value_result_")->value(), c.sensitivity);
    }

    struct deviation_case {
        double percent;
        std::string text;
    };
    // Zero and negative deviations both appear as a dash. They alternate with real percentages, so
    // each step has to change the text.
    for (const auto& c : {deviation_case{1.25, "1.25%"}, deviation_case{0.0, "-"}, deviation_case{3.5, "3.5%"},
                          deviation_case{-2.0, "-"}}) {
        SCOPED_TRACE(c.percent);
        on_deflection_form_worker([&] { result.std_deviation_percent.set_value(c.percent, true); });
        ozu_test::process_pending_events();
        EXPECT_EQ(rig.text("qlabel_value_deviation_curve_results_"), c.text);
    }
}

TEST_F(DeflectionSensitivityFormTest, CountsAreWholeAndLinkedAndTheDirectionBoxOffersBothDirections) {
    deflection_form_rig rig;
    rig.make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    auto& parameters = rig.properties().calibration_parameters_;
    auto* direction = rig.child<QComboBox>("qcombo_box_curve_direction_used_");
    ASSERT_EQ(direction->count(), 2);
    EXPECT_EQ(direction->itemText(0), QStringLiteral("Forwards"));
    EXPECT_EQ(direction->itemData(0).toInt(), 0);
    EXPECT_EQ(direction->itemText(1), QStringLiteral("Backwards"));
    EXPECT_EQ(direction->itemData(1).toInt(), 1);
    EXPECT_EQ(direction->currentIndex(), 1);
    // The box begins at Backwards, so choosing index 0 is a real change and reaches the property.
    direction->setCurrentIndex(0);
    EXPECT_EQ(parameters.curve_direction_.get_value(),
              kelvora::kvostd::controller::deflection_calibration_accessor::curve_directions::forwards);

    for (const char* count : {"qspin_box_number_of_curves_", "qspin_box_curves_used_"}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(rig.edit(count)->sci().minimum(), 2.0);
        EXPECT_EQ(rig.edit(count)->sci().maximum(), 1024.0);
        EXPECT_FALSE(rig.edit(count)->sci().real_valued());
    }
    EXPECT_TRUE(rig.edit("qspin_box_curve_part_used_")->sci().real_valued());
    EXPECT_FALSE(rig.edit("qspin_box_data_points_")->sci().real_valued());

    // The part used drops its fraction on the way to the property; an entry
    // that leaves the property as it is stays in the edit as typed.
    int part_changes = 0;
    tolvo::sigslot_scoped_connections watch;
    watch.add(parameters.percent_of_curve_used_.value_changed().connect([&](std::uint64_t) { ++part_changes; }));
    ASSERT_EQ(parameters.percent_of_curve_used_.get_value(), 70u);
    // The edit takes fractions but the property is an integer. From 70, the entry 2.9 stores 2,
    // and that change sets the edit to 2. The second 2.9 stores 2 again, nothing changes, and so
    // nothing overwrites the typed text.
    rig.type("qspin_box_curve_part_used_", QStringLiteral("2.9"));
    EXPECT_EQ(parameters.percent_of_curve_used_.get_value(), 2u);
    EXPECT_EQ(rig.edit("qspin_box_curve_part_used_")->value(), 2.0);
    EXPECT_EQ(part_changes, 1);
    rig.type("qspin_box_curve_part_used_", QStringLiteral("2.9"));
    EXPECT_EQ(parameters.percent_of_curve_used_.get_value(), 2u);
    EXPECT_EQ(rig.edit("qspin_box_curve_part_used_")->value(), 2.9);
    EXPECT_EQ(part_changes, 1);

    // The number of curves is rounded by its edit; fewer curves than used
    // lower the curves used, and both edits follow.
    rig.type("qspin_box_number_of_curves_", QStringLiteral("2.9"));
    EXPECT_EQ(parameters.number_of_curves_.get_value(), 3u);
    EXPECT_EQ(parameters.number_of_curves_used_.get_value(), 3u);
    EXPECT_TRUE(ozu_test::process_events_until([&] {
        return rig.edit("qspin_box_number_of_curves_")->value() == 3.0 &&
               rig.edit("qspin_box_curves_used_")->value() == 3.0;
    }));
}

TEST_F(DeflectionSensitivityFormTest, RestoreDefaultsAndUseResultsSetTheFlagAndCallTheWorkflow) {
    deflection_form_rig rig;
    rig.make_form();
    auto& properties = rig.properties();
    auto& parameters = properties.calibration_parameters_;
    // Each value is moved off its default so that Restore has something to bring back. The number
    // of curves is raised to 8 first, because 6 used curves would exceed its default of 5.
    parameters.number_of_curves_.set_value(8u, true);
    parameters.number_of_curves_used_.set_value(6u, true);
    parameters.percent_of_curve_used_.set_value(50u, true);
    properties.forward_.range_.set_value(1e-6, true);
    properties.deflection_sensitivity_result_.average_deflection.set_value(6e-8, true);
    ozu_test::process_pending_events();

    // Applies 6e-8 as the current sensitivity and sets the flag. Restore below must clear it
    // again, as the page then no longer stands for an applied result.
    rig.button("qpush_button_use_results_")->click();
    EXPECT_TRUE(rig.form->results_applied());
    EXPECT_EQ(properties.current_deflection_sensitivity_.get_value(), 6e-8);

    rig.button("qpush_button_restore_")->click();
    EXPECT_FALSE(rig.form->results_applied());
    EXPECT_EQ(parameters.number_of_curves_.get_value(), 5u);
    EXPECT_EQ(parameters.number_of_curves_used_.get_value(), 4u);
    EXPECT_EQ(parameters.percent_of_curve_used_.get_value(), 70u);
    EXPECT_EQ(properties.forward_.range_.get_value(), 5e-7);
    // The properties are restored within the click, which is why they are checked before this
    // line; the edits follow through the event queue and are checked after it.
    ozu_test::process_pending_events();
    EXPECT_EQ(rig.edit("qspin_box_number_of_curves_")->value(), 5.0);
    EXPECT_EQ(rig.edit("qspin_box_curves_used_")->value(), 4.0);
    EXPECT_EQ(rig.edit("qspin_box_curve_part_used_")->value(), 70.0);
    EXPECT_EQ(rig.edit("qline_edit_ramp_length_")->value(), 5e-7);
    EXPECT_EQ(rig.edit("qline_edit_ramp_speed_")->value(), 5e-7);
    EXPECT_EQ(rig.edit("qspin_box_data_points_")->value(), 2400.0);
}

TEST_F(DeflectionSensitivityFormTest, TheWithdrawDistanceAndTheResultsTitleFollowTheWorkflow) {
    struct withdraw_case {
        std::int32_t approach_type;
        bool withdraw_enabled;
        double controller_deflection;
        const char* title;
    };
    // Each case varies two independent things: the approach type decides whether the withdraw
    // distance can be edited, and the controller's stored deflection decides whether the workflow
    // counts as calibrated, which selects the title.
    for (const auto& c : {withdraw_case{0, true, 4e-7, "Result"}, withdraw_case{2, false, 0.0, "Current"}}) {
        SCOPED_TRACE(c.approach_type);
        deflection_form_rig rig(c.approach_type, {c.controller_deflection});
        ASSERT_EQ(rig.workflow()->calibrated(), c.controller_deflection > 0.0);
        rig.make_form();
        EXPECT_EQ(rig.edit("qline_edit_withdraw_distance_")->isEnabled(), c.withdraw_enabled);
        EXPECT_EQ(rig.edit("qline_edit_withdraw_distance_")->value(), 0.00015);
        // The page keeps its first face until the first refresh.
        EXPECT_EQ(rig.text("qlabel_results_title_"), "Result");
        EXPECT_EQ(rig.text("qlabel_title_status_"), "");

        // Brings the refresh without a run. For the uncalibrated case this is the moment the title
        // turns from "Result" to "Current"; the withdraw edit must keep the state that init() gave
        // it.
        rig.emit_results();
        ozu_test::process_pending_events();
        EXPECT_EQ(rig.edit("qline_edit_withdraw_distance_")->isEnabled(), c.withdraw_enabled);
        EXPECT_EQ(rig.text("qlabel_results_title_"), c.title);
        EXPECT_EQ(rig.face(), deflection_form_idle_face);
    }
}

TEST_F(DeflectionSensitivityFormTest, ACalibrationOnTheSimulatedInstrumentShowsItsResultAndUseResultsAppliesIt) {
    deflection_form_rig rig;
    rig.properties().calibration_parameters_.number_of_curves_.set_value(10u, true);
    rig.make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    ASSERT_EQ(rig.edit("qspin_box_number_of_curves_")->value(), 10.0);

    {
        // Confined to this block: the busy face and its picture are taken while the gate exists,
        // and the wait for the end of the run begins after it is gone.
        ozu_test::deflection_run_gate gate(*rig.workflow());
        rig.button("qpush_button_start_")->click();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return rig.face() == deflection_form_busy_face; }))
            << rig.face();
        ozu_test::save_form_picture(*rig.form, "widget_deflection_sensitivity_form_qt_running");
    }

    auto& result = rig.properties().deflection_sensitivity_result_;
    // An aborted run ends with the same idle face, so the wait also asks for a positive average
    // before the result is examined.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return rig.face() == deflection_form_idle_face && result.average_deflection.get_value() > 0.0; },
        std::chrono::seconds(20)))
        << rig.face();
    ozu_test::process_pending_events();
    // Started runs count as not calibrated until a result is applied.
    EXPECT_EQ(rig.text("qlabel_results_title_"), "Current");

    const double sensitivity = result.average_deflection.get_value();
    // Two per cent of 5e-8 is 1e-9, so a measured value from 4.9e-8 to 5.1e-8 passes. The edit
    // below is compared with the measured value itself, without a tolerance.
    EXPECT_NEAR(sensitivity, ozu_test::deflection_true_sensitivity, 0.02 * ozu_test::deflection_true_sensitivity);
    sci_line_edit_qt* shown = rig.edit("qline_edit_value_result_");
    EXPECT_EQ(shown->value(), sensitivity);
    EXPECT_EQ(shown->text().toStdString(), deflection_form_formatted(sensitivity, "m/V"));
    EXPECT_TRUE(shown->text().endsWith(QStringLiteral(" nm/V"))) << shown->text().toStdString();
    const double deviation = result.std_deviation_percent.get_value();
    // Has to be above 0 also because the page would otherwise show a dash in place of the
    // percentage compared below.
    EXPECT_GT(deviation, 0.0);
    EXPECT_LT(deviation, 2.0);
    EXPECT_EQ(rig.text("qlabel_value_deviation_curve_results_"), deflection_form_formatted(deviation, "%"));
    const std::string quality = rig.text("qlabel_value_calib_quality_");
    EXPECT_TRUE(quality == "High" || quality == "Very High") << quality;
    EXPECT_TRUE(rig.button("qpush_button_use_results_")->isEnabled());
    ozu_test::save_form_picture(*rig.form, "widget_deflection_sensitivity_form_qt_idle");

    rig.button("qpush_button_use_results_")->click();
    EXPECT_TRUE(rig.form->results_applied());
    // The controller keeps ten times the sensitivity in m/V.
    EXPECT_DOUBLE_EQ(rig.instrument.server->setting("ScanHead", "CurrentDeflection").toDouble(), 10.0 * sensitivity);
    // The check above ties the stored value to the measured one; this one ties it to the
    // instrument's true sensitivity, 10 * 5e-8 = 5e-7, again within two per cent.
    EXPECT_NEAR(rig.instrument.server->setting("ScanHead", "CurrentDeflection").toDouble(), 5e-7, 0.02 * 5e-7);
    // Applying a result makes the workflow calibrated, but the title is renewed by a refresh, so
    // one is brought here.
    rig.emit_results();
    ozu_test::process_pending_events();
    EXPECT_EQ(rig.text("qlabel_results_title_"), "Result");
}

TEST_F(DeflectionSensitivityFormTest, ASecondInitOnlyLogsTheResult) {
    deflection_form_rig rig;
    // Set before the form exists, because init() logs the value it finds at that moment.
    rig.properties().deflection_sensitivity_result_.average_deflection.set_value(4.5e-8, true);
    const std::string expected = "init() wf_->properties().deflection_sensitivity_result_.average_deflection 4.5e-08";
    const auto first = ozu_test::records_logged_while("widget_deflection_sensitivity_form_qt", log_level::debug,
                                                      [&] { rig.make_form(); });
    EXPECT_EQ(ozu_test::messages(first), std::vector<std::string>{expected});

    const auto second = ozu_test::records_logged_while("widget_deflection_sensitivity_form_qt", log_level::debug,
                                                       [&] { rig.form->init(rig.workflow()); });
    EXPECT_EQ(ozu_test::messages(second), std::vector<std::string>{expected});
    // A second filling of the box would leave four entries.
    EXPECT_EQ(rig.child<QComboBox>("qcombo_box_curve_direction_used_")->count(), 2);
    // One binding, not two: a typed value is written once.
    int writes = 0;
    tolvo::sigslot_scoped_connections watch;
    // Connected after both calls of init(), so the count covers the typed entry alone.
    watch.add(
        rig.properties().calibration_parameters_.approach_setpoint_.value_changed().connect([&](double) { ++writes; }));
    ASSERT_TRUE(ozu_test::show_and_activate(*rig.form));
    rig.type("qline_edit_approach_setpoint_", QStringLiteral("0.25"));
    EXPECT_EQ(writes, 1);
}

}  // namespace
