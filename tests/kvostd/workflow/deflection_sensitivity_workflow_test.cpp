// The deflection sensitivity workflow over the instrument cores and the
// simulated controller, whose deflection calibration measures force curves
// on the sample under the tip; everything runs on a scaled time line.

#include "kvostd/workflow/deflection_sensitivity_workflow.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/approach_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/deflection_sensitivity_rig.h"
#include "kvostd/workflow/deflection_sensitivity_workflow_impl.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/deflection_run_gate.h"
#include "support/eventually.h"
#include "support/gated_time_source.h"
#include "support/logged_records.h"
#include "support/thread_state.h"
#include "support/thrown_text.h"
#include "tolvo/sigslot_connection.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace mt = kelvora::kvostd::mt;
namespace wf = kelvora::kvostd::workflow;
namespace sim = kelvora::simulator::instrument;
namespace deflection_common = wf::deflection_sensitivity_workflow_common;
using kelvora::kvostd::util::log_level;
using deflection_quality = deflection_common::deflection_sensitivity_result::calibration_quality;
using deflection_state = deflection_common::state;

// The workflow's item in the progress text. The recorder looks for it twice: as a whole text
// behind "[0%] " to see the item start, and as a part of the last text to see whether it is still
// shown.
const char* const deflection_progress_name = "Deflection Sensitivity Calibration";
// The logger on which a failed start leaves its "Exception: " line. The same name serves to show
// that a destroyed workflow logs nothing more.
const std::string deflection_impl_logger = "deflection_sensitivity_workflow_impl";

using ozu_test::deflection_rig;
using ozu_test::deflection_rig_options;
using ozu_test::deflection_true_sensitivity;

// Builds an expected write in the form the rig gives logged ones. Both sides turn the value into
// text through QVariant, so numbers and booleans are spelled alike: 0.5 for ZController and
// SetPoint gives "ZController.SetPoint=0.5", and false gives "false".
std::string deflection_put(const char* object, const char* member, const QVariant& value) {
    return std::string(object) + "." + member + "=" + value.toString().toStdString();
}

// The workflow's three signals and the progress tracker's texts, in the
// order they came, each signal with the thread it came on.
class deflection_recorder {
public:
    // The thread is kept beside the text so that a test can tell a report made on its own thread,
    // as by abort(), from one made on the worker.
    struct entry {
        std::string what;
        std::thread::id thread;
    };

    // Without a workflow, the progress texts alone.
    explicit deflection_recorder(wf::deflection_sensitivity_workflow* workflow) {
        // A null workflow leaves out the signal connections. This is for a recorder that has to
        // outlive the workflow, where only the progress texts are of interest.
        if (workflow) {
            auto& s = workflow->signals_pi();
            connections_.add(s.on_state_changed.connect(
                [this](deflection_state state) { add(state == deflection_state::idle ? "idle" : "running"); }));
            connections_.add(s.on_results.connect([this] { add("results"); }));
            connections_.add(s.on_calibrated_changed.connect([this] { add("calibrated"); }));
        }
        // The progress tracker is one shared instance, not a part of the workflow, so its texts
        // keep coming while a workflow is being destroyed and after it.
        connections_.add(
            kelvora::kvostd::app_framework::app_progress::instance().connect_text([this](const std::string& text) {
                // Texts and signals can arrive on other threads while the test thread reads, so
                // both lists are touched under the one mutex.
                std::lock_guard lock(mutex_);
                progress_.push_back(text);
            }));
    }

    // Returns a copy made under the lock, so the caller can index and compare it while further
    // signals arrive. Two calls can give different lists; a test that makes several checks on one
    // moment keeps the copy.
    std::vector<std::string> signals() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& e : entries_) texts.push_back(e.what);
        return texts;
    }
    std::vector<entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t count(const std::string& what) const {
        std::lock_guard lock(mutex_);
        return std::count_if(entries_.begin(), entries_.end(), [&](const entry& e) { return e.what == what; });
    }
    std::vector<std::string> progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    // Whether the calibration's item was shown running and nothing shows it now.
    bool progress_started_and_finished() const {
        // Works on one copy, so that the search for the start and the look at the last text see
        // the same list. The start has to match a whole text, "[0%] Deflection Sensitivity
        // Calibration"; for the end it is enough that the last text doesn't contain the name.
        const auto texts = progress();
        const std::string running = std::string("[0%] ") + deflection_progress_name;
        const bool started = std::find(texts.begin(), texts.end(), running) != texts.end();
        // The order of the two conditions matters: when started is true the list has at least one
        // text, so back() is not reached on an empty list.
        return started && texts.back().find(deflection_progress_name) == std::string::npos;
    }
    // The count runs over the recorder's whole life, as entries are not removed. To wait for the
    // third run's results a test passes 3, not 1. It is satisfied by more than n as well, so a
    // test that wants an exact number checks count() afterwards.
    bool wait_for(const std::string& what, std::size_t n = 1) const {
        return ozu_test::eventually([&] { return count(what) >= n; });
    }

private:
    // Runs inside the signal's callback, so the id taken here is that of the thread the callback
    // runs on.
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        entries_.push_back({std::move(what), std::this_thread::get_id()});
    }

    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    std::vector<entry> entries_;
    std::vector<std::string> progress_;
    // Declared last so that it is destroyed first: the callbacks, which capture this, are
    // disconnected while the mutex and the two lists still exist.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace

// Both counts stay at 2 or more and at 1024 or less, and the curves used don't exceed the curves
// recorded. Which count gives way depends on the one written: writing the recorded number pulls
// the used number down, writing the used number pushes the recorded number up.
TEST(deflection_sensitivity_workflow, curve_counts_are_clamped_and_linked) {
    struct link_case {
        const char* what;
        std::vector<std::pair<char, std::uint64_t>> writes;  // 'n': number of curves, 'u': curves used
        std::uint64_t curves;
        std::uint64_t used;
    };
    // Each case starts from 5 recorded and 4 used. Writing n = 0 clamps to 2 and takes the used
    // count from 4 down to 2; n = 5000 clamps to 1024 and leaves the used count at 4. Writing u =
    // 10 raises the recorded count from 5 to 10, and a following n = 3 brings both down to 3.
    const std::vector<link_case> cases{
        {"no curves", {{'n', 0}}, 2, 2},
        {"one curve", {{'n', 1}}, 2, 2},
        {"beyond the most", {{'n', 5000}}, 1024, 4},
        {"none used", {{'u', 0}}, 5, 2},
        {"more used than recorded", {{'u', 10}}, 10, 10},
        {"more used than recorded, then fewer recorded", {{'u', 10}, {'n', 3}}, 3, 3},
        {"all used beyond the most", {{'u', 5000}}, 1024, 1024},
    };
    deflection_rig rig;
    auto& counts = rig.properties().calibration_parameters_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One rig serves all the cases, so the counts still hold what the previous case left, up
        // to 1024 and 1024. Both are set back, and the asserts make sure that the link between
        // them has not altered the starting point.
        counts.number_of_curves_.set_value(5u, true);
        counts.number_of_curves_used_.set_value(4u, true);
        ASSERT_EQ(counts.number_of_curves_.get_value(), 5u);
        ASSERT_EQ(counts.number_of_curves_used_.get_value(), 4u);
        // The writes are applied in the order listed, which decides the outcome where a case has
        // two: u = 10 then n = 3 ends at 3 and 3.
        for (const auto& [target, value] : c.writes)
            (target == 'n' ? counts.number_of_curves_ : counts.number_of_curves_used_).set_value(value, true);
        EXPECT_EQ(counts.number_of_curves_.get_value(), c.curves);
        EXPECT_EQ(counts.number_of_curves_used_.get_value(), c.used);
    }
}

// An average of zero is unusable whatever the deviation. Otherwise the deviation in percent
// decides: up to and including 1 is very high, up to and including 3 is high, and the rest is low.
// The first part checks the grade a newly built workflow gives itself, the second calls the
// grading directly.
TEST(deflection_sensitivity_workflow, quality_grades_the_deviation_of_a_non_zero_average) {
    // Built on the controller's sensitivity: calibrated when it has one.
    struct construction_case {
        double controller_deflection;
        bool calibrated;
        deflection_quality graded;
    };
    // The controller keeps ten times the value in m/V, so 4e-7 becomes an average of 4e-8 with a
    // deviation of 0, which grades very high. A stored 0 gives an average of 0: not calibrated and
    // unusable.
    for (const auto& c : {construction_case{4e-7, true, deflection_quality::very_high},
                          construction_case{0.0, false, deflection_quality::unusable}}) {
        SCOPED_TRACE(c.controller_deflection);
        deflection_rig rig(deflection_rig_options{c.controller_deflection});
        EXPECT_EQ(rig.workflow->calibrated(), c.calibrated);
        const auto& result = rig.properties().deflection_sensitivity_result_;
        EXPECT_DOUBLE_EQ(result.average_deflection.get_value(), c.controller_deflection / 10.0);
        EXPECT_EQ(result.std_deviation_percent.get_value(), 0.0);
        EXPECT_EQ(result.quality.get_value(), c.graded);
    }

    // Comparisons with NaN are false. A NaN percent is therefore neither within 1 nor within 3 and
    // falls through to low, while a NaN average does not equal zero and is graded by its percent
    // like any other.
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    struct quality_case {
        double average;
        double percent;
        deflection_quality graded;
    };
    // std::nextafter gives the smallest double above the limit, so the pairs 1.0 and just above
    // 1.0, 3.0 and just above 3.0 pin down that both limits belong to the better grade. The
    // negative average shows that the test is for zero, not for a positive value.
    const std::vector<quality_case> cases{
        {0.0, 0.5, deflection_quality::unusable},
        {0.0, 10.0, deflection_quality::unusable},
        {0.0, not_a_number, deflection_quality::unusable},
        {5e-8, 1.0, deflection_quality::very_high},
        {5e-8, 0.0, deflection_quality::very_high},
        {5e-8, std::nextafter(1.0, 2.0), deflection_quality::high},
        {5e-8, 3.0, deflection_quality::high},
        {5e-8, std::nextafter(3.0, 4.0), deflection_quality::low},
        {5e-8, not_a_number, deflection_quality::low},
        {not_a_number, 2.0, deflection_quality::high},
        {-5e-8, 0.5, deflection_quality::very_high},
    };
    deflection_rig rig;
    // The implementation is built directly on the rig's cores, beside the rig's own workflow, so
    // that the test can set calibrated_ and call the grading without a run.
    wf::deflection_sensitivity_workflow_impl impl(*rig.approach, *rig.scan_head, rig.com, *rig.stage);
    ASSERT_TRUE(impl.calibrated_);
    auto& result = impl.properties_.deflection_sensitivity_result_;
    // Collects each value the quality property reports, in order. The final value alone would not
    // show whether the grade went through none on its way.
    std::vector<deflection_quality> notified;
    tolvo::sigslot_scoped_connections watch;
    watch.add(result.quality.value_changed().connect([&](deflection_quality q) { notified.push_back(q); }));
    for (const auto& c : cases) {
        for (const bool calibrated : {true, false}) {
            SCOPED_TRACE("average " + std::to_string(c.average) + ", percent " + std::to_string(c.percent) +
                         (calibrated ? ", calibrated" : ", not calibrated"));
            result.average_deflection.set_value(c.average, true);
            result.std_deviation_percent.set_value(c.percent, true);
            impl.calibrated_ = calibrated;
            // Uncalibrated, the grade passes through none even from the
            // grade it ends at.
            result.quality.set_value(calibrated ? deflection_quality::none : c.graded, false);
            // Drops what setting the starting grade above may have reported, so that the list
            // holds the grading's own changes.
            notified.clear();
            impl.update_calibration_quality();
            EXPECT_EQ(result.quality.get_value(), c.graded);
            // When calibrated, the property starts at none and changes once, to the grade. When
            // not calibrated, it starts at the very grade it will end at, and two reports are
            // expected: none, then the grade. A grading that set the same grade directly would not
            // produce this pair.
            const std::vector<deflection_quality> expected =
                calibrated ? std::vector<deflection_quality>{c.graded}
                           : std::vector<deflection_quality>{deflection_quality::none, c.graded};
            EXPECT_EQ(notified, expected);
        }
    }
}

// Follows one complete run for each of two approach types and compares every call in order, then
// the results, the signals and the progress. A change in the order of the workflow's writes fails
// here even when the measured value is still right.
TEST(deflection_sensitivity_workflow, a_run_configures_the_controller_then_reads_grades_and_reports) {
    struct approach_case {
        std::int32_t approach_type;
        bool withdraw_distance_enabled;
        // The approach block as the run writes it, from the one the core held.
        std::function<void(core::approach_parameters&)> configure;
    };
    // Each configure function changes just the fields that the run replaces for its approach type;
    // the others are expected to be written as the approach core held them. Type 0 is the approach
    // motor and type 2 the stage, and the flag for the withdraw distance follows the type.
    const std::vector<approach_case> cases{
        {0, true,
         [](core::approach_parameters& p) {
             p.approach_mode = 0;
             p.motor_source = 0;
             p.max_steps = 65000;
             p.approach_speed = 0.1;
         }},
        {2, false,
         [](core::approach_parameters& p) {
             p.approach_mode = 1;
             p.motor_source = 1;
             p.step_by_step_slope = 0.00015;
             p.step_by_step_speed = 100.0;
             p.approach_speed = 90.0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("approach type " + std::to_string(c.approach_type));
        deflection_rig rig;
        auto& workflow = *rig.workflow;
        workflow.init({c.approach_type});
        EXPECT_EQ(workflow.properties().withdraw_distance_enabled_, c.withdraw_distance_enabled);
        // The laser starts off, so that LaserOn=true at the head of the expected calls shows the
        // run switching it on.
        rig.scan_head->laser_on().set_value(false, true);
        ASSERT_TRUE(workflow.calibrated());
        // Taken before the start, because the run writes its own values into the core's
        // parameters. The expected block is this copy with the type's fields, the 25 withdraw
        // steps and the set-point of 0.5 put in.
        core::approach_parameters approach = rig.approach->parameters();
        c.configure(approach);
        approach.withdraw_steps = 25;
        approach.setpoint = 0.5;
        // Removes the calls that init() and the laser write made, since the comparison below
        // covers the log from its first entry.
        rig.server->calls().clear();

        deflection_recorder recorder(&workflow);
        workflow.start();
        // The state has to be running as soon as start() returns, without waiting for the worker.
        // At the rig's default factor of 50 a run of 11.5 simulated seconds lasts about 0.23 real
        // seconds, which leaves room for this check.
        EXPECT_EQ(workflow.state(), deflection_state::running);
        // Results are the last signal of a run. Once they have come, the controller has been read,
        // its set-point mode put back and the state set to idle, so the checks below need no
        // further waiting.
        ASSERT_TRUE(recorder.wait_for("results"));

        // The set-point mode is read before it is set to 0, because the value read, 2 here, is
        // what the completion writes back as its last call. The approach block and the settings
        // all precede Start(), so the calibration works on the new values.
        std::vector<std::string> expected{
            "ScanHead.LaserOn=true",
            "DeflectionCalibration.DoCompDC=false",
            "DeflectionCalibration.DoApproach=true",
            "OperatingMode.OperatingMode=2",
            "ZController.SetPointForceUnitMode?",
            "ZController.SetPointForceUnitMode=0",
            deflection_put("Approach", "AFMApproachMode", approach.approach_mode),
            deflection_put("Approach", "AFMMotorSource", approach.motor_source),
            deflection_put("Approach", "AFMStepByStepSlope", approach.step_by_step_slope),
            deflection_put("Approach", "AFMStepByStepSpeed", approach.step_by_step_speed),
            deflection_put("Approach", "ApproachMaxSteps", approach.max_steps),
            deflection_put("Approach", "ApproachPos", approach.approach_position),
            deflection_put("Approach", "ApproachSpeed", approach.approach_speed),
            deflection_put("Approach", "AutoStartImaging", approach.auto_start_imaging),
            deflection_put("Approach", "WithdrawSteps", approach.withdraw_steps),
            deflection_put("ZController", "SetPoint", approach.setpoint),
            // The settings, in the order the workflow writes them.
            "DeflectionCalibration.CurveDirection=1",
            "DeflectionCalibration.PercentOfCurveUsed=70",
            "DeflectionCalibration.NumberOfCurvesUsed=4",
            "DeflectionCalibration.NumberOfCurves=5",
            "DeflectionCalibration.StartOffset=0.0005",
            "DeflectionCalibration.DataPointsForward=2400",
            "DeflectionCalibration.ForwardModulation=1",
            "DeflectionCalibration.MoveSpeedForward=5e-07",
            "DeflectionCalibration.RangeForward=5e-07",
            "DeflectionCalibration.SamplingRateForward=5e-07",
            "DeflectionCalibration.ModulationStopValueForward=0.5",
            "DeflectionCalibration.TimeForward=1",
            "DeflectionCalibration.DataPointsBackward=2400",
            "DeflectionCalibration.BackwardModulation=0",
            "DeflectionCalibration.MoveSpeedBackward=5e-07",
            "DeflectionCalibration.RangeBackward=-5e-07",
            "DeflectionCalibration.SamplingRateBackward=5e-07",
            "DeflectionCalibration.ModulationStopValueBackward=0.5",
            "DeflectionCalibration.TimeBackward=1",
            "DeflectionCalibration.Start()",
            // The completion.
            "DeflectionCalibration.GetResults_AvgDef()",
            "DeflectionCalibration.GetResults_StdDeviation()",
            "DeflectionCalibration.GetResults_StdDeviationPercent()",
            "ZController.SetPointForceUnitMode=2",
        };
        EXPECT_EQ(rig.run_calls(), expected);

        const auto& result = workflow.properties().deflection_sensitivity_result_;
        // Two percent of 5e-8 is 1e-9, so the average may lie between 4.9e-8 and 5.1e-8.
        EXPECT_NEAR(result.average_deflection.get_value(), deflection_true_sensitivity,
                    0.02 * deflection_true_sensitivity);
        EXPECT_GT(result.std_deviation.get_value(), 0.0);
        const double percent = result.std_deviation_percent.get_value();
        // The three results have to agree with each other: a deviation of 2 percent on an average
        // of 5e-8, for example, means a standard deviation of 1e-9. The margin is relative, a
        // thousandth of the deviation.
        EXPECT_NEAR(result.std_deviation.get_value(), percent / 100.0 * result.average_deflection.get_value(),
                    1e-3 * result.std_deviation.get_value());
        const deflection_quality graded = result.quality.get_value();
        // Either of the two better grades will do, since the spread of the simulated curves
        // decides on which side of 1 percent the deviation falls.
        EXPECT_TRUE(graded == deflection_quality::very_high || graded == deflection_quality::high)
            << static_cast<int>(graded);
        // A result is not applied by itself.
        EXPECT_FALSE(workflow.calibrated());
        // The run has cleared the calibrated flag that was set before it, and the value in use is
        // still 4e-7 / 10 = 4e-8 although about 5e-8 was measured. Copying the average is left to
        // apply_new_deflection_sensitivity().
        EXPECT_DOUBLE_EQ(workflow.properties().current_deflection_sensitivity_.get_value(), 4e-8);

        const auto signals = recorder.signals();
        // Running may be reported more than once, so the size has a lower limit and not a fixed
        // value. The assert also keeps end() - 2 below within the list.
        ASSERT_GE(signals.size(), 3u);
        EXPECT_EQ(signals.front(), "running");
        EXPECT_EQ(std::vector<std::string>(signals.end() - 2, signals.end()),
                  (std::vector<std::string>{"idle", "results"}));
        EXPECT_EQ(recorder.count("results"), 1u);
        EXPECT_EQ(workflow.state(), deflection_state::idle);
        EXPECT_TRUE(recorder.progress_started_and_finished()) << ::testing::PrintToString(recorder.progress());
    }
}

// init() stores the type before it rejects it, so the workflow goes on holding a type it can't run
// with. The start then fails on its way, and has to undo what it had already changed and return to
// idle by itself.
TEST(deflection_sensitivity_workflow, an_unsupported_approach_type_is_kept_and_a_start_with_it_ends_idle) {
    deflection_rig rig;
    auto& workflow = *rig.workflow;
    // A supported type first, so that the flag for the withdraw distance is true and the rejected
    // init() can be seen to leave it alone.
    workflow.init({0});
    ASSERT_TRUE(workflow.properties().withdraw_distance_enabled_);
    rig.scan_head->laser_on().set_value(false, true);
    rig.server->calls().clear();

    // The exception reaches the caller here, whereas the failure of the start below is caught and
    // logged. The new type is kept all the same, but nothing is written to the approach.
    EXPECT_EQ(ozu_test::thrown_text([&] { workflow.init({5}); }), "Not supported approach_type configured enum id: 5");
    EXPECT_EQ(workflow.approach_type(), 5);
    EXPECT_TRUE(workflow.properties().withdraw_distance_enabled_);
    EXPECT_EQ(rig.count_calls("Approach", "AFMApproachMode"), 0u);

    deflection_recorder recorder(&workflow);
    const auto records = ozu_test::everything_logged_while([&] {
        workflow.start();
        // Waits for idle because a start that fails reports no results; waiting for those would
        // run into the time limit.
        ASSERT_TRUE(recorder.wait_for("idle"));
    });
    std::vector<std::string> failures;
    // The failure is logged once by the workflow, with the text of the exception behind
    // "Exception: ". A second record is expected on the "kvostd" logger, where the place of the
    // throw logs the throwing expression itself.
    for (const auto& m : ozu_test::messages(records, deflection_impl_logger, log_level::error)) failures.push_back(m);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("Exception: ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find("Not supported approach_type: 5 configured"), std::string::npos) << failures[0];
    bool throw_site_logged = false;
    for (const auto& m : ozu_test::messages(records, "kvostd", log_level::error))
        throw_site_logged |= m.find("std::runtime_error(msg.c_str())") != std::string::npos;
    EXPECT_TRUE(throw_site_logged);

    // Nothing reached the approach or the controller's start; the set-point
    // mode is back.
    const std::vector<std::string> expected{
        "ScanHead.LaserOn=true",
        "DeflectionCalibration.DoCompDC=false",
        "DeflectionCalibration.DoApproach=true",
        "OperatingMode.OperatingMode=2",
        "ZController.SetPointForceUnitMode?",
        "ZController.SetPointForceUnitMode=0",
        "ZController.SetPointForceUnitMode=2",
    };
    // The type is checked only when the approach block is due, after the mode has been set to 0.
    // The list therefore holds the first six calls of a normal run and then goes straight to the
    // write that puts mode 2 back.
    EXPECT_EQ(rig.run_calls(), expected);
    EXPECT_EQ(recorder.signals(), (std::vector<std::string>{"running", "idle"}));
    EXPECT_EQ(workflow.state(), deflection_state::idle);
    EXPECT_TRUE(recorder.progress_started_and_finished()) << ::testing::PrintToString(recorder.progress());
}

// An abort while the controller records does not end the run by itself: the run stays open until
// the controller completes, and the completion takes the same path as after an undisturbed run.
// The two cases differ in whether the controller obeys the stop.
TEST(deflection_sensitivity_workflow, abort_stops_the_controller_and_withdraws_and_the_completion_ends_the_run) {
    struct abort_case {
        const char* what;
        // The controller takes the stop without effect and completes the
        // run it records.
        bool stop_ignored;
        double average;  // what the done task reads
        deflection_quality graded;
    };
    // If the stop takes effect, there are no results: the average reads 0 and is graded unusable.
    // If it is ignored, the controller finishes its curves and the true sensitivity comes back
    // with the best grade.
    for (const auto& c :
         {abort_case{"stopped at once, without results", false, 0.0, deflection_quality::unusable},
          abort_case{"recording on to its end", true, deflection_true_sensitivity, deflection_quality::very_high}}) {
        SCOPED_TRACE(c.what);
        // Slow enough that the recording outlasts the test's reactions on a
        // loaded machine.
        deflection_rig rig(deflection_rig_options{4e-7, 2, 5.0});
        auto& workflow = *rig.workflow;
        workflow.init({0});
        // With the tip already in contact the run goes straight to recording its curves. At a
        // factor of 5 its 10.5 simulated seconds last about 2.1 real ones; at the default 50 they
        // would be over in about 0.2.
        rig.approach_into_contact();
        rig.server->faults().ignore_calls("DeflectionCalibration", "Stop", c.stop_ignored);
        // Cleared after the approach, so that recording() looks for state 2 among this run's polls
        // and the counts of starts, stops and withdraws begin at zero.
        rig.server->calls().clear();

        deflection_recorder recorder(&workflow);
        workflow.start();
        ASSERT_TRUE(rig.recording());
        workflow.abort();
        // The abort reports on the aborting thread, stops the controller and
        // withdraws before it returns.
        const auto entries = recorder.entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const deflection_recorder::entry& e) {
            return e.what == "running" && e.thread == std::this_thread::get_id();
        }));
        EXPECT_EQ(rig.count_calls("DeflectionCalibration", "Stop"), 1u);
        EXPECT_EQ(rig.count_calls("Approach", "StartWithdraw"), 1u);
        // Only a controller that ignores the stop keeps the run open long enough for this. When
        // the stop takes effect the completion can come at any moment, and a further start() might
        // then rightly begin a new run.
        if (c.stop_ignored) {
            // Until the completion, neither a start nor another abort
            // changes the run being aborted.
            workflow.start();
            workflow.abort();
            EXPECT_EQ(workflow.state(), deflection_state::running);
        }
        ASSERT_TRUE(recorder.wait_for("results"));
        // Counted again after the completion: the extra start() and abort() have reached neither
        // the calibration nor the approach.
        EXPECT_EQ(rig.count_calls("DeflectionCalibration", "Start"), 1u);
        EXPECT_EQ(rig.count_calls("DeflectionCalibration", "Stop"), 1u);
        EXPECT_EQ(rig.count_calls("Approach", "StartWithdraw"), 1u);

        // The completion went through the done task: results read and
        // judged, the set-point mode back, idle and the results reported
        // last.
        const auto after_stop = rig.only(
            rig.run_calls(),
            {"DeflectionCalibration.Stop", "DeflectionCalibration.GetResults", "ZController.SetPointForceUnitMode="});
        // Leaves out the settings and the start. The mode written before the run, the stop, the
        // three reads and the restored mode remain, which shows that the results are read after
        // the stop and that the mode goes back after the reads.
        EXPECT_EQ(
            after_stop,
            (std::vector<std::string>{
                "ZController.SetPointForceUnitMode=0", "DeflectionCalibration.Stop()",
                "DeflectionCalibration.GetResults_AvgDef()", "DeflectionCalibration.GetResults_StdDeviation()",
                "DeflectionCalibration.GetResults_StdDeviationPercent()", "ZController.SetPointForceUnitMode=2"}));
        const auto& result = workflow.properties().deflection_sensitivity_result_;
        // The margin is a fixed 1e-9, not a share of the expected average, so that it also serves
        // the case whose average is 0.
        EXPECT_NEAR(result.average_deflection.get_value(), c.average, 0.02 * deflection_true_sensitivity);
        EXPECT_EQ(result.quality.get_value(), c.graded);
        const auto signals = recorder.signals();
        ASSERT_GE(signals.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(signals.end() - 2, signals.end()),
                  (std::vector<std::string>{"idle", "results"}));
        EXPECT_EQ(recorder.count("results"), 1u);
        EXPECT_EQ(workflow.state(), deflection_state::idle);
        EXPECT_TRUE(recorder.progress_started_and_finished()) << ::testing::PrintToString(recorder.progress());
    }
}

// Applying does two separate things: it copies the average, and then, if asked and no run is going
// on, moves the tip away by the means that belong to the approach type. The cases check the two
// apart, including a copy whose move fails and a move without a change of value.
TEST(deflection_sensitivity_workflow, applying_copies_the_average_and_moves_the_tip_off_only_when_asked_and_idle) {
    enum class motion { none, withdraw, stage_z };
    struct apply_case {
        const char* what;
        std::int32_t approach_type;
        bool withdraw_after_apply;
        bool during_run;
        double controller_deflection;  // ten times m/V
        double average;
        const char* unit;
        bool changes;
        const char* thrown;
        motion moved;
    };
    const char* nothing = "(nothing thrown)";
    // The flag changes says whether the average differs from the value in use, which the rig
    // starts at a tenth of the controller's value. In the fifth case both are 0, so there is
    // nothing to report or write, yet the withdraw still takes place. In the last the value is
    // applied before the type is refused.
    const std::vector<apply_case> cases{
        {"not asked to withdraw", 0, false, false, 4e-7, 60.0, "nm/V", true, nothing, motion::none},
        {"during a run", 0, true, true, 4e-7, 6e-8, "m/V", true, nothing, motion::none},
        {"with the approach motor", 0, true, false, 4e-7, 6e-8, "m/V", true, nothing, motion::withdraw},
        {"with the stage", 2, true, false, 4e-7, 6e-8, "m/V", true, nothing, motion::stage_z},
        {"the value held, uncalibrated", 0, true, false, 0.0, 0.0, "m/V", false, nothing, motion::withdraw},
        {"an unsupported approach type", 7, true, false, 4e-7, 6e-8, "m/V", true,
         "Not supported approach_type configured enum id: 7", motion::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case during a run goes at a factor of 5, so that the run is still going when the
        // apply comes; the others use 50.
        deflection_rig rig(deflection_rig_options{c.controller_deflection, 2, c.during_run ? 5.0 : 50.0});
        auto& workflow = *rig.workflow;
        // Type 7 makes init() throw. The text is of no interest here and is dropped, as the type
        // is kept and the assert below confirms it.
        ozu_test::thrown_text([&] { workflow.init({c.approach_type}); });
        ASSERT_EQ(workflow.approach_type(), c.approach_type);
        rig.stage->init(false);
        // A speed other than the 100 percent of the move, so that setting it back afterwards shows
        // as a change of its own.
        rig.stage->speed_percent().set_value(40u, true);
        core::approach_parameters parameters = rig.approach->parameters();
        // Differs from the 1 that the withdraw uses, so that the last approach block in the log
        // shows whether the earlier speed has come back.
        parameters.approach_speed = 7.5;
        rig.approach->parameters(parameters);
        auto& properties = workflow.properties();
        properties.withdraw_after_apply_ = c.withdraw_after_apply;
        auto& average = properties.deflection_sensitivity_result_.average_deflection;
        average.set_value(c.average, true);
        average.set_unit(c.unit, true);
        const bool calibrated_before = workflow.calibrated();
        auto& current = properties.current_deflection_sensitivity_;
        const double current_before = current.get_value();

        deflection_recorder recorder(&workflow);
        if (c.during_run) {
            workflow.start();
            ASSERT_TRUE(ozu_test::eventually([&] { return recorder.count("running") >= 1; }));
        }
        // Read before the move: the stage's encoders give other digits after it.
        const double x = rig.stage->position_x();
        const double y = rig.stage->position_y();
        std::vector<std::thread::id> speed_threads;
        std::vector<unsigned int> speeds;
        std::mutex speed_mutex;
        // Connected after the speed was set to 40, so the lists hold just what the apply causes.
        // It is also declared after the lists and the mutex its callback uses, and so disconnects
        // before they are destroyed.
        tolvo::sigslot_scoped_connections speed_watch;
        speed_watch.add(rig.stage->speed_percent().value_changed().connect([&](unsigned int percent) {
            std::lock_guard lock(speed_mutex);
            speeds.push_back(percent);
            speed_threads.push_back(std::this_thread::get_id());
        }));
        rig.server->calls().clear();

        // For the unsupported type the exception comes out of the apply, but the checks that
        // follow hold for that case too: the value is copied, reported and written before the
        // throw.
        EXPECT_EQ(ozu_test::thrown_text([&] { workflow.apply_new_deflection_sensitivity(); }), c.thrown);
        EXPECT_DOUBLE_EQ(current.get_value(), c.changes ? c.average : current_before);
        EXPECT_EQ(current.get_unit(), c.unit);
        // The signal comes once for a changed value and not at all for an equal one. Applying an
        // equal value does not make an uncalibrated workflow calibrated either, as the case with 0
        // shows.
        EXPECT_EQ(recorder.count("calibrated"), c.changes ? 1u : 0u);
        EXPECT_EQ(workflow.calibrated(), c.changes || calibrated_before);
        const auto deflection_writes = rig.only(rig.calls_to({"ScanHead"}), {"ScanHead.CurrentDeflection="});
        EXPECT_EQ(deflection_writes, c.changes ? std::vector<std::string>{deflection_put(
                                                     "ScanHead", "CurrentDeflection", 10.0 * c.average)}
                                               : std::vector<std::string>{});

        // Stays empty for the cases without the approach motor, which then have to show no
        // withdraw and no write of its speed or steps.
        std::vector<std::string> withdraw;
        if (c.moved == motion::withdraw) {
            // The block written for the withdraw, the core's own write
            // before it, and the block with the earlier speed.
            withdraw = {"Approach.ApproachSpeed=1",  "Approach.WithdrawSteps=99", "Approach.ApproachSpeed=1",
                        "Approach.WithdrawSteps=99", "Approach.StartWithdraw()",  "Approach.ApproachSpeed=7.5",
                        "Approach.WithdrawSteps=99"};
        }
        // A run writes the approach speed and the withdraw steps for its own approach, so during a
        // run these writes say nothing about the apply. There the absence of StartWithdraw is
        // checked, and the run is then allowed to finish before the rig goes away.
        if (!c.during_run) {
            EXPECT_EQ(rig.only(rig.calls_to({"Approach"}),
                               {"Approach.ApproachSpeed=", "Approach.WithdrawSteps=", "Approach.StartWithdraw"}),
                      withdraw);
        } else {
            EXPECT_EQ(rig.count_calls("Approach", "StartWithdraw"), 0u);
            ASSERT_TRUE(recorder.wait_for("results"));
        }

        if (c.moved == motion::stage_z) {
            // Later, on the worker: z to its zero position at full speed.
            ASSERT_TRUE(ozu_test::eventually([&] {
                // The speeds are added on the worker's thread, so they are read under the lock.
                // Two entries mean that the move has been issued and the earlier speed set again.
                std::lock_guard lock(speed_mutex);
                return speeds.size() >= 2;
            }));
            std::lock_guard lock(speed_mutex);
            EXPECT_EQ(speeds, (std::vector<unsigned int>{100u, 40u}));
            // The stage is moved from the worker, so the thread that applied is not held up by the
            // move.
            for (const auto& thread : speed_threads) EXPECT_NE(thread, std::this_thread::get_id());
            const auto stage_calls = rig.only(rig.calls_to({"Stage"}), {"Stage.SetSpeedPercent", "Stage.AppendToMove"});
            // Spells an entry the way the rig writes a method call, with the arguments joined by a
            // comma and a space. The axes are 0 for x, 1 for y and 2 for z; x and y get the
            // positions read before the move, so only z is sent elsewhere.
            const auto axis = [&](int n, double value) {
                return "Stage.AppendToMoveTransaction(" + std::to_string(n) + ", " +
                       QVariant(value).toString().toStdString() + ", false)";
            };
            EXPECT_EQ(stage_calls, (std::vector<std::string>{"Stage.SetSpeedPercent(100)", axis(0, x), axis(1, y),
                                                             axis(2, rig.stage->current_zero_position_z()),
                                                             "Stage.SetSpeedPercent(40)"}));
        } else {
            std::lock_guard lock(speed_mutex);
            EXPECT_TRUE(speeds.empty());
        }
    }
}

// Gives every setting a value that is not its default, restores, and then tells apart three
// groups: the settings, which return to their defaults; the current value and the average, which
// follow the controller; and the deviations, flags and withdraw distance, which stay.
TEST(deflection_sensitivity_workflow, restoring_the_defaults_rereads_the_controller_and_keeps_results_and_flags) {
    deflection_rig rig;
    auto& p = rig.properties();
    using curve_directions = kelvora::kvostd::controller::deflection_calibration_accessor::curve_directions;
    using modulation_mode = kelvora::kvostd::controller::deflection_calibration_accessor::modulation_mode;
    auto& counts = p.calibration_parameters_;
    // The recorded count goes first. The used count of 40 then lies within it and does not push it
    // up.
    counts.number_of_curves_.set_value(50u, true);
    counts.number_of_curves_used_.set_value(40u, true);
    counts.percent_of_curve_used_.set_value(20u, true);
    counts.start_offset_.set_value(1e-3, true);
    counts.approach_setpoint_.set_value(0.9, true);
    counts.curve_direction_.set_value(curve_directions::forwards, true);
    // Each ramp gets the mode that is the other one's default, so that a restore which mixed the
    // two up or skipped one would show.
    for (auto* ramp : {&p.forward_, &p.backward_}) {
        ramp->modulation_mode_.set_value(ramp == &p.forward_ ? modulation_mode::mode_0 : modulation_mode::mode_1, true);
        ramp->range_.set_value(2e-6, true);
        ramp->time_.set_value(3.0, true);
        ramp->data_points_.set_value(100u, true);
        ramp->move_speed_.set_value(1e-6, true);
        ramp->sampling_rate_.set_value(2e-6, true);
        ramp->modulation_stop_value_.set_value(0.1, true);
    }
    auto& result = p.deflection_sensitivity_result_;
    result.average_deflection.set_value(7e-8, true);
    result.std_deviation.set_value(1e-9, true);
    result.std_deviation_percent.set_value(2.0, true);
    result.quality.set_value(deflection_quality::high, true);
    p.withdraw_after_apply_ = true;
    p.withdraw_distance_enabled_ = true;
    p.withdraw_distance_.set_value(3e-4, true);
    // Changes the value in the controller without the workflow's knowledge. It was built on 4e-7,
    // so 6e-8 after the restore can come only from a new read.
    rig.server->store("ScanHead", "CurrentDeflection", 6e-7);
    rig.server->calls().clear();

    rig.workflow->restore_defaults();

    // The controller is read first, in the order of its settings, and
    // nothing is written to it but the scan head's new current value.
    EXPECT_EQ(rig.calls_to({"ScanHead", "DeflectionCalibration"}),
              (std::vector<std::string>{
                  "ScanHead.CurrentDeflection?",
                  "ScanHead.CurrentDeflection=6e-07",
                  "DeflectionCalibration.CurveDirection?",
                  "DeflectionCalibration.PercentOfCurveUsed?",
                  "DeflectionCalibration.NumberOfCurvesUsed?",
                  "DeflectionCalibration.NumberOfCurves?",
                  "DeflectionCalibration.StartOffset?",
                  "DeflectionCalibration.DataPointsForward?",
                  "DeflectionCalibration.ForwardModulation?",
                  "DeflectionCalibration.MoveSpeedForward?",
                  "DeflectionCalibration.RangeForward?",
                  "DeflectionCalibration.SamplingRateForward?",
                  "DeflectionCalibration.ModulationStopValueForward?",
                  "DeflectionCalibration.TimeForward?",
                  "DeflectionCalibration.DataPointsBackward?",
                  "DeflectionCalibration.BackwardModulation?",
                  "DeflectionCalibration.MoveSpeedBackward?",
                  "DeflectionCalibration.RangeBackward?",
                  "DeflectionCalibration.SamplingRateBackward?",
                  "DeflectionCalibration.ModulationStopValueBackward?",
                  "DeflectionCalibration.TimeBackward?",
              }));

    // The same values that a run with untouched settings writes to the controller: 5 curves of
    // which 4 are used, 70 percent of each, and an offset of 0.0005.
    EXPECT_EQ(counts.number_of_curves_.get_value(), 5u);
    EXPECT_EQ(counts.number_of_curves_used_.get_value(), 4u);
    EXPECT_EQ(counts.percent_of_curve_used_.get_value(), 70u);
    EXPECT_EQ(counts.start_offset_.get_value(), 0.0005);
    EXPECT_EQ(counts.approach_setpoint_.get_value(), 0.5);
    EXPECT_EQ(counts.curve_direction_.get_value(), curve_directions::backwards);
    // The two ramps share all their defaults except the mode and the sign of the range, +5e-7
    // forward and -5e-7 backward.
    struct ramp_case {
        const char* what;
        deflection_common::modulation_parameters& ramp;
        modulation_mode mode;
        double range;
    };
    for (const auto& c : {ramp_case{"forward", p.forward_, modulation_mode::mode_1, 5e-7},
                          ramp_case{"backward", p.backward_, modulation_mode::mode_0, -5e-7}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.ramp.modulation_mode_.get_value(), c.mode);
        EXPECT_EQ(c.ramp.range_.get_value(), c.range);
        EXPECT_EQ(c.ramp.time_.get_value(), 1.0);
        EXPECT_EQ(c.ramp.data_points_.get_value(), 2400u);
        EXPECT_EQ(c.ramp.move_speed_.get_value(), 5e-7);
        EXPECT_EQ(c.ramp.sampling_rate_.get_value(), 5e-7);
        EXPECT_EQ(c.ramp.modulation_stop_value_.get_value(), 0.5);
    }
    // The last average is gone: it copies the current value as read again.
    EXPECT_DOUBLE_EQ(p.current_deflection_sensitivity_.get_value(), 6e-8);
    // The average set above, 7e-8, is replaced by 6e-7 / 10 = 6e-8, and the grade goes to none,
    // since it belonged to the replaced average. The two deviations below keep their values.
    EXPECT_EQ(result.average_deflection.get_value(), p.current_deflection_sensitivity_.get_value());
    EXPECT_EQ(result.quality.get_value(), deflection_quality::none);
    EXPECT_EQ(result.std_deviation.get_value(), 1e-9);
    EXPECT_EQ(result.std_deviation_percent.get_value(), 2.0);
    EXPECT_TRUE(p.withdraw_after_apply_);
    EXPECT_TRUE(p.withdraw_distance_enabled_);
    EXPECT_EQ(p.withdraw_distance_.get_value(), 3e-4);
}

// First three short runs with one workflow, to show that completions don't add up from run to run,
// then a workflow destroyed in the middle of a fourth run, and last a calibration that completes
// when the workflow is gone.
TEST(deflection_sensitivity_workflow, runs_in_a_row_report_once_each_and_destruction_during_a_run_is_clean) {
    deflection_rig rig(deflection_rig_options{4e-7, 2, 5.0});
    rig.workflow->init({0});
    {
        // Short runs: two curves of half a second.
        auto& p = rig.properties();
        // Two curves of 0.25 + 0.25 seconds make one simulated second, or 0.2 real seconds at a
        // factor of 5. Writing 2 also pulls the used count from 4 down to 2.
        p.calibration_parameters_.number_of_curves_.set_value(2u, true);
        p.forward_.time_.set_value(0.25, true);
        p.backward_.time_.set_value(0.25, true);
        // Lives in this block alone, so its connections to the workflow's signals are gone before
        // the workflow is destroyed further down.
        deflection_recorder recorder(rig.workflow.get());
        const auto records = ozu_test::everything_logged_while([&] {
            for (std::size_t run = 1; run <= 3; ++run) {
                rig.workflow->start();
                // The recorder counts over all runs, so run number run is over when that many
                // results have come. The next start is made after that, when the state is idle
                // again.
                ASSERT_TRUE(recorder.wait_for("results", run));
            }
        });
        // The waiting above is satisfied by more results than needed; this check is the one that
        // rules out a run reporting twice.
        EXPECT_EQ(recorder.count("results"), 3u);
        EXPECT_EQ(rig.count_calls("DeflectionCalibration", "Start"), 3u);
        // One completion per run reaches the machine.
        std::size_t completions = 0;
        for (const auto& m : ozu_test::messages(records, "StateMachine", log_level::debug))
            completions += m.find("ProcessEvent") != std::string::npos && m.find("done_e") != std::string::npos;
        EXPECT_EQ(completions, 3u);
    }

    // A fourth run, of the default ten seconds of curves recorded with the
    // tip in contact, ends with the workflow.
    rig.workflow->restore_defaults();
    // Contact first, so that the workflow is destroyed while curves are being recorded and not
    // during an approach.
    rig.approach_into_contact();
    // The three runs have left polls answered with state 2. Without clearing them recording()
    // would return at once, before the fourth run has got that far.
    rig.server->calls().clear();
    // Gets no workflow, because it has to go on listening while the workflow is destroyed.
    deflection_recorder progress(nullptr);
    rig.workflow->start();
    ASSERT_TRUE(rig.recording());
    const auto destroyed = ozu_test::everything_logged_while([&] { rig.workflow.reset(); });
    const auto module_lines = ozu_test::messages(destroyed, "deflection_sensitivity_workflow", log_level::info);
    // The destructor logs its own line and then calls abort(), which logs the second. The order
    // shows that the destructor ends a running calibration through the ordinary abort, and the
    // single Stop below that it reached the controller.
    ASSERT_EQ(module_lines.size(), 2u);
    EXPECT_NE(module_lines[0].find("deflection_sensitivity_workflow::~deflection_sensitivity_workflow"),
              std::string::npos)
        << module_lines[0];
    EXPECT_NE(module_lines[1].find("deflection_sensitivity_workflow::abort"), std::string::npos) << module_lines[1];
    EXPECT_EQ(rig.count_calls("DeflectionCalibration", "Stop"), 1u);
    EXPECT_TRUE(ozu_test::messages(destroyed, deflection_impl_logger, log_level::error).empty());
    // No completion is awaited here, so it is the destruction that has to take the item out of the
    // progress display.
    EXPECT_TRUE(progress.progress_started_and_finished()) << ::testing::PrintToString(progress.progress());

    // The accessor keeps the workflow's completion callback; a calibration
    // that completes afterwards calls it, and it does nothing. (The abort's
    // withdraw is stopped first: its completion would wait on the poll
    // thread for a controller that the new calibration keeps busy.)
    std::atomic<int> withdrawn{0};
    tolvo::sigslot_scoped_connections withdraw_watch;
    withdraw_watch.add(
        rig.approach->signals_pi().withdraw_done.connect([&](core::approach_core_common::reason) { ++withdrawn; }));
    rig.approach->abort();
    ASSERT_TRUE(ozu_test::eventually([&] { return withdrawn.load() == 1; }));
    std::atomic<int> stopped{0};
    // Belongs to the rig's com core, not to the workflow, and so still exists with the callbacks
    // registered on it.
    auto& calibration = rig.com.deflection_calibration();
    const auto late = ozu_test::everything_logged_while([&] {
        // A callback of the test's own, which tells when the late completion has been delivered.
        // Without it, silence in the log might just mean that nothing had completed yet.
        calibration.connect_stopped([&] { ++stopped; });
        calibration.start();
        ASSERT_TRUE(ozu_test::eventually([&] { return stopped.load() == 1; }));
    });
    // Neither the implementation's logger nor any text naming the state machine may appear, so the
    // late completion has reached neither of the two.
    for (const auto& r : late) EXPECT_NE(r.logger_name, deflection_impl_logger) << r.message;
    for (const auto& r : late)
        EXPECT_EQ(r.message.find("deflection_sensitivity_workflow_sm"), std::string::npos) << r.message;
}

// An abort that comes before the run has started the controller: wherever
// the start task stands (not yet begun, writing its first setting, reporting
// that it runs, writing its last setting), the task starts nothing, the tip
// stays off the sample, the set-point mode is back and the workflow is idle
// again without a completion; a new start then calibrates.
TEST(deflection_sensitivity_workflow,
     an_abort_before_the_controller_starts_leaves_the_tip_still_and_the_next_start_works) {
    // Describes where the worker is held when the abort comes: in a controller write named by
    // object and member, or, with both null, in its report that it runs.
    struct early_abort_case {
        const char* where;
        // A controller write the worker is held in while the abort comes;
        // none for the case that holds it otherwise.
        const char* held_object;
        const char* held_member;
        bool at_running_report;
        // Held in an earlier task (the stage move after an apply), so that
        // the start task has not begun: the abort cannot come too late however
        // long this thread waits for a core.
        bool behind_an_earlier_task;
    };
    const std::vector<early_abort_case> cases{
        {"before the start task begins", "Stage", "SetSpeedPercent", false, true},
        {"while the first setting is written", "DeflectionCalibration", "DoCompDC", false, false},
        {"as the task reports running", nullptr, nullptr, true, false},
        {"while the last setting is written", "DeflectionCalibration", "TimeBackward", false, false},
    };
    // A latency of exactly this many nanoseconds marks the held call.
    const auto marker = std::chrono::duration_cast<mt::time_source::duration>(std::chrono::duration<double>(0.015625));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        deflection_rig rig;
        // Wraps the rig's clock and can hold a waiting thread whose wait has exactly the marked
        // length, while other waits go on. It is shared, as the scoped time source below uses it
        // too.
        auto gate = std::make_shared<ozu_test::gated_time_source>(rig.time, marker);
        const mt::scoped_time_source gated(gate);
        auto& workflow = *rig.workflow;
        workflow.init({0});
        // Well off the surface, so that an approach begun in spite of the abort would show as a
        // contact or as a StartApproach in the log.
        rig.world.place_head_above_surface(5e-6);
        rig.server->calls().clear();
        deflection_recorder recorder(&workflow);

        std::unique_ptr<ozu_test::deflection_run_gate> report_gate;
        if (c.at_running_report) report_gate = std::make_unique<ozu_test::deflection_run_gate>(workflow);
        if (c.behind_an_earlier_task) {
            // With the stage as approach, an apply moves z to its zero
            // position on the worker, at full speed.
            workflow.init({2});
            // Brings the stage up and sets its speed before the fault is armed below.
            // SetSpeedPercent is the call to be held in this case, and here it would be the test's
            // own thread that got stuck.
            rig.stage->init(false);
            rig.stage->speed_percent().set_value(40u, true);
            workflow.properties().withdraw_after_apply_ = true;
        }
        if (c.held_object) {
            // 0.015625 seconds is 1/64, which a double holds exactly, and comes to 15,625,000
            // nanoseconds without rounding. The delay therefore equals the marker, and the gate
            // recognises the call by it.
            rig.server->faults().delay(c.held_object, c.held_member, 0.015625);
            gate->close();
        }
        if (c.behind_an_earlier_task) {
            // The average still equals the value in use, so nothing is copied and the apply just
            // queues the stage move. That move asks for full speed first and is held there, with
            // the start task waiting behind it.
            workflow.apply_new_deflection_sensitivity();
            ASSERT_NE(gate->wait_for_held(), 0u);
        }
        workflow.start();
        // In these cases it is the start task itself that runs into the held write, so the wait
        // comes after start(). In the earlier-task case the worker was already held before it.
        if (c.held_object && !c.behind_an_earlier_task) {
            ASSERT_NE(gate->wait_for_held(), 0u);
        }
        if (c.at_running_report) {
            ASSERT_TRUE(ozu_test::eventually([&] { return recorder.count("running") >= 1; }));
        }

        // On this thread, whose own reports the report gate lets pass.
        const bool holding = c.held_object != nullptr;
        if (!holding) workflow.abort();
        // With a held call, from a thread of its own: an abort that calls the
        // controller waits for that call.
        std::atomic<std::uint32_t> aborter{0};
        std::atomic<bool> aborted{false};
        // Runs in every case, but aborts only when a call is held. Otherwise the abort has already
        // been made above and the thread just sets its flag.
        std::thread operator_thread([&] {
            // Published before the abort, so that the test can ask whether this thread is blocked.
            // Zero stands for not yet started.
            aborter = mt::current_thread_id();
            if (holding) workflow.abort();
            aborted = true;
        });
        // The gate may open only when the abort has either returned or is blocked on the held
        // call. Opened earlier, the worker could start the controller before the abort arrives,
        // and the case would test something else.
        ASSERT_TRUE(ozu_test::eventually(
            [&] { return aborted.load() || (aborter.load() != 0 && ozu_test::thread_blocked(aborter.load())); }));
        // Has to come before the join: an abort waiting for the held call can't return until that
        // call is let go. Resetting the report gate does the same for a worker held in its report.
        gate->open();
        report_gate.reset();
        operator_thread.join();

        ASSERT_TRUE(ozu_test::eventually([&] { return workflow.state() == deflection_state::idle; }));
        // The state can be idle a moment before the signal has been delivered, so the signal is
        // waited for separately.
        ASSERT_TRUE(ozu_test::eventually([&] { return recorder.signals().back() == "idle"; }))
            << ::testing::PrintToString(recorder.signals());
        EXPECT_EQ(rig.count_calls("DeflectionCalibration", "Start"), 0u);
        EXPECT_EQ(rig.count_calls("Approach", "StartApproach"), 0u);
        EXPECT_FALSE(rig.world.tip_in_contact());
        const auto modes = rig.only(rig.run_calls(), {"ZController.SetPointForceUnitMode="});
        // An abort that comes before the task has touched the mode leaves no write at all, which
        // is fine. Once mode 0 has been written, the last write has to be the 2 that was there
        // before.
        if (!modes.empty()) {
            EXPECT_EQ(modes.back(), "ZController.SetPointForceUnitMode=2");
        }
        EXPECT_EQ(recorder.count("results"), 0u);
        const auto progress = recorder.progress();
        EXPECT_TRUE(progress.empty() || progress.back().find(deflection_progress_name) == std::string::npos)
            << ::testing::PrintToString(progress);

        // Removes the delay, so that the new start runs through without being held.
        rig.server->faults().clear();
        // The controller's one client is free again: back to the approach
        // motor the other cases calibrate with.
        if (c.behind_an_earlier_task) workflow.init({0});
        workflow.start();
        ASSERT_TRUE(recorder.wait_for("results"));
        // The log has not been cleared since the aborted start, so a count of one covers both:
        // none from the first start and one from the second.
        EXPECT_EQ(rig.count_calls("DeflectionCalibration", "Start"), 1u);
        EXPECT_NEAR(workflow.properties().deflection_sensitivity_result_.average_deflection.get_value(),
                    deflection_true_sensitivity, 0.02 * deflection_true_sensitivity);
        EXPECT_EQ(workflow.state(), deflection_state::idle);
    }
}
