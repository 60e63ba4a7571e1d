// The expert's spectroscopy set-up page over the automated spectroscopy
// workflow on the simulated instrument: its bindings and their limits, the
// read-only switch, the modulation axes offered, parameter files, and a
// measurement started with its values.

#include "kvoqt/spm/widget_spectroscopy_setup_expert_qt.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/spm/setup_form_fixture.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/stage/external_z_axis_npoint.h"
#include "support/logged_records.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
namespace app = kelvora::kvostd::app_framework;
using kelvora::kvoqt::ui::sci_line_edit_qt;
using kelvora::kvostd::util::log_level;
using definition_type = kelvora::kvostd::workflow::measurement_definition;
using pause_mode = definition_type::pause_mode;
using modulation_output = definition_type::modulation_output;

// Runs the tests on a form that the base fixture builds over a simulated bench. Settings are read
// through definition(), the page's controls are looked up by object name, and form_ and bench_ can
// be torn down and rebuilt within one test. Checks go both ways: a control is operated and the
// setting read, or a setting is written and the control read.
class ExpertSetupFormTest : public ozu_test::setup_form_test<spm::widget_spectroscopy_setup_expert_qt> {
protected:
    // Returns the entries in list order, so comparing with a whole vector also catches a surplus
    // entry or a changed order.
    std::vector<std::string> axes() const {
        std::vector<std::string> texts;
        auto* box = child<QComboBox>("comboBox_modulation_axis_");
        for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i).toStdString());
        return texts;
    }
};

// Two check boxes on different tabs stand for a single setting, so a click on either must reach
// the definition and the other box. No events are processed between a click and its checks, which
// means both updates have to be done by the time click() returns.
TEST_F(ExpertSetupFormTest, TheApplyToAllBoxesShowOneSettingAndEntriesComeBackCorrected) {
    make_form();
    auto* grid_tab_box = child<QCheckBox>("checkBox_apply_to_all_1");
    auto* modulation_tab_box = child<QCheckBox>("checkBox_apply_to_all_2");
    // Keyboard focus is only granted inside an active window, and the entry cases below call
    // setFocus() before typing.
    ASSERT_TRUE(ozu_test::show_and_activate(*form_));
    grid_tab_box->click();
    EXPECT_TRUE(definition().apply_to_all_grids_.get_value());
    EXPECT_TRUE(modulation_tab_box->isChecked());
    modulation_tab_box->click();
    EXPECT_FALSE(definition().apply_to_all_grids_.get_value());
    EXPECT_FALSE(grid_tab_box->isChecked());

    // The grid's lengths in micrometres, whatever their size.
    definition().grid_x_length_.set_value(5e-5, true);
    // Lets updates that are still queued reach the page before its texts are read. Only the width
    // was changed, so the height has to keep its 10 µm.
    ozu_test::process_pending_events();
    EXPECT_EQ(edit("spin_box_grid_width_")->text(), QStringLiteral("50 µm"));
    EXPECT_EQ(edit("spin_box_grid_height_")->text(), QStringLiteral("10 µm"));

    // Entries stored as their settings take them, and shown so.
    const double ramp_reach = definition().forward_ramp_length_.validate(1.0);
    // validate() returns the value the setting would take for 1 m. It must come out lower,
    // otherwise the ramp case below would type a length that is within reach and no correction
    // would be tested.
    ASSERT_LT(ramp_reach, 1.0);
    // One typed entry and its expected result. The stored value is a callback because it has to be
    // read after the entry was made, and an empty shown text skips the text check, as for the
    // ramp, whose limit is computed and not written out here.
    struct entry_case {
        const char* name;
        const char* edit;
        QString typed;
        std::function<double()> stored;
        double value;
        QString shown;
    };
    const auto x_points = [&] { return double(definition().x_point_count_.get_value()); };
    const std::vector<entry_case> cases = {
        {"600 points per line", "spin_box_points_in_width_", "600", x_points, 512.0, "512"},
        {"0 points per line", "spin_box_points_in_width_", "0", x_points, 1.0, "1"},
        {"a forward ramp past its reach, in micrometres", "qspin_box_forward_ramp_length", "1000000",
         [&] { return definition().forward_ramp_length_.get_value(); }, ramp_reach, ""},
    };
    // All cases run on one form. The point count goes from 512 to 1 between the first two, so the
    // second cannot pass on what the first left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* target = edit(c.edit);
        target->setFocus();
        // With the old text selected the typed characters replace it; without this they would be
        // inserted into the number already there. Return then commits the entry.
        target->selectAll();
        QTest::keyClicks(target, c.typed);
        QTest::keyClick(target, Qt::Key_Return);
        ozu_test::process_pending_events();
        EXPECT_DOUBLE_EQ(c.stored(), c.value);
        // value() is in the setting's own unit while the text carries a prefix: 1000000 typed in
        // micrometres is 1 m and gets cut to ramp_reach, and both the setting and the edit must
        // report that same number.
        EXPECT_DOUBLE_EQ(target->value(), c.value);
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(target->text(), c.shown);
        }
    }
}

// Showing the counts' limits must not enforce them: with 64 lines and 4096
// data points a curve, a probe of 512 points per line would break the data
// budget and lower the data points.
TEST_F(ExpertSetupFormTest, BindingChangesNoSettingAndSendsNoMessage) {
    // Set before the form exists, so that binding meets a grid on which a probe of 512 points per
    // line asks for 512 * 64 * 4096 = 134217728 samples.
    definition().y_point_count_.set_value(64, true);
    const std::uint32_t forward = definition().forward_datapoints_per_spectroscopy_.get_value();
    const std::uint32_t backward = definition().backward_datapoints_per_spectroscopy_.get_value();
    // Guards the arithmetic of this test: with fewer data points per curve the probe could fit the
    // budget, and a binding that enforces limits would go unnoticed.
    ASSERT_EQ(forward + backward, 4096u);
    std::vector<std::string> messages;
    // Connected ahead of make_form(), because a message sent while the controls are being bound
    // would otherwise be missed.
    auto heard = app::app_messages::instance().error_channel.connect(
        [&](const app::message_base<0>& m) { messages.push_back(m.text_); });
    make_form();
    EXPECT_EQ(definition().forward_datapoints_per_spectroscopy_.get_value(), forward);
    EXPECT_EQ(definition().backward_datapoints_per_spectroscopy_.get_value(), backward);
    EXPECT_TRUE(messages.empty());
    for (const char* name : {"spin_box_points_in_width_", "spin_box_points_in_height_"}) {
        // The point counts show their full range of 1 to 512, although 512 points per line would
        // not fit beside the present 64 lines and 4096 data points.
        EXPECT_EQ(edit(name)->sci().minimum(), 1.0) << name;
        EXPECT_EQ(edit(name)->sci().maximum(), 512.0) << name;
    }
    // The data points' own limits leave room for the other counts.
    EXPECT_EQ(edit("qspin_box_forward_data_points_")->sci().maximum(),
              double((definition_type::data_limit - 2 * 64 * std::uint64_t{backward}) / (2 * 64)));
}

TEST_F(ExpertSetupFormTest, ReadOnlyHidesThreeRowsAndDisablesTheOtherEditingControls) {
    make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*form_));
    // Three groups with different rules: the first is greyed out, the second disappears together
    // with its labels, and the third stays usable in either mode, so that parameters can still be
    // exported and the tabs changed during a run.
    const std::vector<const char*> disabled = {"pushButton_import_parameters",
                                               "spin_box_grid_height_",
                                               "spin_box_grid_width_",
                                               "spin_box_points_in_height_",
                                               "spin_box_points_in_width_",
                                               "qspin_box_forward_data_points_",
                                               "qspin_box_forward_max_force",
                                               "qspin_box_forward_ramp_length",
                                               "qspin_box_forward_ramp_speed",
                                               "qspin_box_forward_pause_time_",
                                               "qspin_box_forward_pause_data_points_",
                                               "qcombo_box_forward_pause_mode_",
                                               "qspin_box_backward_data_points_",
                                               "qspin_box_backward_ramp_length_",
                                               "qspin_box_backward_ramp_speed_",
                                               "qspin_box_backward_pause_time_",
                                               "qspin_box_backward_pause_data_points_",
                                               "qcombo_box_backward_pause_mode_",
                                               "checkBox_apply_to_all_1",
                                               "checkBox_apply_to_all_2"};
    const std::vector<const char*> hidden = {"label_withdraw_distance_",     "qspin_box_withdraw_distance_",
                                             "comboBox_modulation_axis_",    "label_modulation_axis_",
                                             "qspin_box_approach_setpoint_", "label_approach_setpoint_"};
    const std::vector<const char*> untouched = {"pushButton_export_parameters", "qwidgets_tabs_",
                                                "widget_analysis_setup_"};
    // "editing", "read-only" or "mixed", over every listed control.
    const auto mode = [&] {
        // Counts the controls that are in their editing state, out of 20 that get disabled and 6
        // that get hidden. Only 26 of 26 counts as editing and only 0 as read-only; a control that
        // is left out of the switch turns the answer into "mixed".
        int editing = 0;
        int total = 0;
        for (const char* name : disabled) editing += child<QWidget>(name)->isEnabled(), ++total;
        // isHidden() tells whether the widget itself was hidden. isVisible() would also be false
        // for a control on a tab that is not in front, and could not tell the two apart.
        for (const char* name : hidden) editing += !child<QWidget>(name)->isHidden(), ++total;
        // Checked at each poll and not just at the end, so an untouched control that is disabled
        // for a moment while the mode changes can fail the test as well.
        for (const char* name : untouched) EXPECT_TRUE(child<QWidget>(name)->isEnabled()) << name;
        return editing == total ? "editing" : editing == 0 ? "read-only" : "mixed";
    };
    const auto signals = bench_->flow->signals_pi();
    // Runs the call on a thread of its own and waits for it. The GUI thread is blocked in join()
    // meanwhile, so a handler that waited for the GUI thread would deadlock here; the page has to
    // be updated later, from the event loop.
    const auto on_worker = [](auto emit) { std::thread(emit).join(); };
    struct switch_case {
        const char* name;
        std::function<void()> act;
        std::string mode;
    };
    // The cases build on each other, each starting in the mode its predecessor left. The signals
    // are emitted by hand, so no measurement runs. The ends differ: an abort gives the page back
    // for editing, whereas a completed measurement leaves it read-only.
    const std::vector<switch_case> cases = {
        {"bound", [] {}, "editing"},
        {"read-only from another thread", [&] { on_worker([&] { form_->set_read_only(true); }); }, "read-only"},
        {"editable", [&] { form_->set_read_only(false); }, "editing"},
        {"a measurement starts", [&] { on_worker([&] { signals.on_measurement_started.emit(); }); }, "read-only"},
        {"it is aborted", [&] { on_worker([&] { signals.on_aborted.emit(); }); }, "editing"},
        {"another one ends", [&] { on_worker([&] { signals.on_done.emit(); }); }, "read-only"},
        {"the last call wins",
         [&] {
             // The two calls come from different threads and contradict each other. The worker's
             // call is made second and has to stand, so the earlier release must not be applied
             // after it.
             form_->set_read_only(false);
             on_worker([&] { form_->set_read_only(true); });
         },
         "read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        // Polls while processing events, since a change made on another thread only shows once the
        // GUI thread has handled it. On a timeout the mode that was found is printed.
        EXPECT_TRUE(ozu_test::process_events_until([&] { return mode() == c.mode; })) << mode();
    }
    ozu_test::save_form_picture(*form_, "widget_spectroscopy_setup_expert_qt_read_only");
}

// A controller without a configuration must not be selectable as modulation axis. The offer is
// read from two forms, one built before and one built after the axis became valid.
TEST_F(ExpertSetupFormTest, TheExternalAxisIsOfferedOnlyOnceItsConfigurationWasRead) {
    make_form();
    EXPECT_EQ(axes(), std::vector<std::string>{"Internal"});

    // The first init writes the file, the second one reads it and configures
    // the controller.
    auto& axis = bench_->flow->external_z_axis_npoint();
    const auto file = bench_->rig.dir / "external_z_axis_npoint";
    // Collects the error records of the first init, which finds no file yet. What was collected is
    // not compared; only the state after the second init matters.
    ozu_test::records_logged_while("external_z_axis_npoint", log_level::error, [&] { axis.init(file); });
    axis.init(file);
    ASSERT_TRUE(axis.valid());
    // Stored before the second form is made, so the form has to open on it. The value 2 belongs to
    // the entry at index 1, which shows that the box must map entries to outputs and cannot use
    // the index as the value.
    definition().modulation_output_.set_value(modulation_output{2}, true);
    make_form();
    EXPECT_EQ(axes(), (std::vector<std::string>{"Internal", "External"}));
    EXPECT_EQ(child<QComboBox>("comboBox_modulation_axis_")->currentText(), QStringLiteral("External"));
}

// Covers export, a cancelled chooser, an import into a fresh bench and a file of the wrong kind,
// in this order. chosen_ holds the path the next chooser hands back, and asked_ collects what each
// chooser was opened for.
TEST_F(ExpertSetupFormTest, ParameterFilesAreWrittenAndReadThroughTheChosenPath) {
    make_form();
    const ozu_test::temp_dir folder;
    auto* export_button = child<QPushButton>("pushButton_export_parameters");
    auto* import_button = child<QPushButton>("pushButton_import_parameters");
    using use = spm::parameter_file_use;

    // Export: "param" is added to a name without an extension only.
    struct export_case {
        const char* chosen;
        const char* written;
    };
    for (const export_case& c : {export_case{"p", "p.param"}, export_case{"p.xml", "p.xml"}}) {
        SCOPED_TRACE(c.chosen);
        chosen_ = folder / c.chosen;
        export_button->click();
        ASSERT_TRUE(std::filesystem::exists(folder / c.written));
        EXPECT_NE(ozu_test::read_file(folder / c.written).find("<properties>"), std::string::npos);
    }
    // The extension the user typed is kept, so nothing may be appended to "p.xml".
    EXPECT_FALSE(std::filesystem::exists(folder / "p.xml.param"));
    EXPECT_EQ(asked_, (std::vector<use>{use::export_parameters, use::export_parameters}));

    // A cancelled chooser does nothing and logs nothing.
    chosen_.clear();
    // Counts the folder's entries, so a file written under an unexpected name would be noticed
    // too.
    const auto files_before = std::distance(std::filesystem::directory_iterator(folder.path()), {});
    const auto logged = ozu_test::everything_logged_while([&] {
        export_button->click();
        import_button->click();
    });
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(logged.empty()) << logged.front().message;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), files_before);

    // A file written with other values: importing it shows them everywhere.
    const auto stored = [&] {
        const auto& d = definition();
        return std::vector<double>{double(d.x_point_count_.get_value()),
                                   double(d.y_point_count_.get_value()),
                                   d.grid_x_length_.get_value(),
                                   d.grid_y_length_.get_value(),
                                   double(d.forward_datapoints_per_spectroscopy_.get_value()),
                                   d.forward_maximum_force_.get_value(),
                                   d.forward_ramp_length_.get_value(),
                                   d.forward_ramp_speed_.get_value(),
                                   d.forward_pause_time_.get_value(),
                                   double(d.forward_pause_data_points_.get_value()),
                                   double(d.forward_pause_mode_.get_value()),
                                   double(d.backward_datapoints_per_spectroscopy_.get_value()),
                                   d.backward_ramp_length_.get_value(),
                                   d.backward_ramp_speed_.get_value(),
                                   d.backward_pause_time_.get_value(),
                                   double(d.backward_pause_data_points_.get_value()),
                                   double(d.backward_pause_mode_.get_value())};
    };
    const auto shown = [&] {
        std::vector<double> values;
        for (const char* name :
             {"spin_box_points_in_width_", "spin_box_points_in_height_", "spin_box_grid_width_",
              "spin_box_grid_height_", "qspin_box_forward_data_points_", "qspin_box_forward_max_force",
              "qspin_box_forward_ramp_length", "qspin_box_forward_ramp_speed", "qspin_box_forward_pause_time_",
              "qspin_box_forward_pause_data_points_", "qcombo_box_forward_pause_mode_",
              "qspin_box_backward_data_points_", "qspin_box_backward_ramp_length_", "qspin_box_backward_ramp_speed_",
              "qspin_box_backward_pause_time_", "qspin_box_backward_pause_data_points_",
              "qcombo_box_backward_pause_mode_"}) {
            // The pause modes are combo boxes and the rest are number edits. A mode is compared by
            // its index, which works because the entries are in the order of the enum's values.
            if (auto* box = form_->findChild<QComboBox*>(name)) {
                values.push_back(box->currentIndex());
            } else {
                values.push_back(edit(name)->value());
            }
        }
        return values;
    };
    const auto defaults = stored();
    auto& d = definition();
    // All 17 settings leave their defaults. The grid of 8 x 4 curves with 1000 + 900 ramp points
    // each needs 60800 samples, far below the data budget, so no count is lowered for the sake of
    // another. The backward ramp runs the other way, hence its negative length.
    d.x_point_count_.set_value(8, true);
    d.y_point_count_.set_value(4, true);
    d.grid_x_length_.set_value(3e-5, true);
    d.grid_y_length_.set_value(2e-5, true);
    d.forward_datapoints_per_spectroscopy_.set_value(1000, true);
    d.forward_maximum_force_.set_value(2e-8, true);
    d.forward_ramp_length_.set_value(2e-6, true);
    d.forward_ramp_speed_.set_value(4e-6, true);
    d.forward_pause_time_.set_value(0.5, true);
    d.forward_pause_data_points_.set_value(100, true);
    d.forward_pause_mode_.set_value(pause_mode{1}, true);
    d.backward_datapoints_per_spectroscopy_.set_value(900, true);
    d.backward_ramp_length_.set_value(-3e-6, true);
    d.backward_ramp_speed_.set_value(5e-6, true);
    d.backward_pause_time_.set_value(0.25, true);
    d.backward_pause_data_points_.set_value(50, true);
    d.backward_pause_mode_.set_value(pause_mode{1}, true);
    // Read back from the settings and not copied from the literals above, so a value that a
    // setting corrected on its way in is expected as it was corrected.
    const auto exported = stored();
    ASSERT_NE(exported, defaults);
    chosen_ = folder / "other.param";
    export_button->click();

    // The form is bound to the bench's workflow and has to go first. The old bench is destroyed
    // before its successor is constructed; a plain assignment would have both alive for a moment.
    // From here on d and the button pointers from above dangle, which is why the buttons are
    // looked up again and stored() calls definition() anew.
    form_.reset();
    bench_.reset();
    bench_ = std::make_unique<ozu_test::automated_spec_bench>();
    make_form();
    // The new bench must start from the defaults, in the settings and on the page, or the import
    // could seem to work with values that were there already.
    ASSERT_EQ(stored(), defaults);
    ASSERT_EQ(shown(), defaults);
    child<QPushButton>("pushButton_import_parameters")->click();
    ozu_test::process_pending_events();
    EXPECT_EQ(stored(), exported);
    EXPECT_EQ(shown(), exported);

    // A file that is no parameter file: one error line under the handler,
    // and the page goes on.
    std::ofstream(folder / "broken.param") << "<?xml version=\"1.0\"?>\n<settings/>\n";
    chosen_ = folder / "broken.param";
    const auto broken =
        ozu_test::everything_logged_while([&] { child<QPushButton>("pushButton_import_parameters")->click(); });
    std::vector<std::string> handler_errors;
    for (const auto& r : broken)
        if (r.level == log_level::error && r.logger_name.find("on_import_parameters") != std::string::npos)
            handler_errors.push_back(r.message);
    EXPECT_EQ(handler_errors, std::vector<std::string>{"Failed to parse xml missing tag properties"});
    // A failed import must leave the values of the previous one in place and the button usable.
    EXPECT_EQ(stored(), exported);
    EXPECT_TRUE(child<QPushButton>("pushButton_import_parameters")->isEnabled());
}

// A 2 x 2 grid measured with a ramp speed set on the page: read-only while it
// runs and after it ended.
TEST_F(ExpertSetupFormTest, AMeasurementWithThePagesValuesLeavesItReadOnly) {
    make_form();
    form_->resize(769, 705);
    auto grid = ozu_test::bench_grid(-3.4e-3, -1.6e-3);
    // std::get throws if the grid is placed in another way, which ends the test here. Two points
    // each way keep the run at four curves.
    auto& placement = std::get<kelvora::kvostd::spectroscopy::grid_placement>(grid->placement);
    placement.x_point_count = 2;
    placement.y_point_count = 2;
    bench_->grids({grid});
    // Checked before the speed is entered, because the entry has to reach the grid already handed
    // to the bench and not just the definition. The edit takes micrometres per second, so "4" is
    // 4e-6 in both.
    child<QCheckBox>("checkBox_apply_to_all_1")->click();
    enter(edit("qspin_box_forward_ramp_speed"), "4");
    ASSERT_DOUBLE_EQ(definition().forward_ramp_speed_.get_value(), 4e-6);
    ASSERT_DOUBLE_EQ(grid->forward_ramp.ramp_speed, 4e-6);
    child<QTabWidget>("qwidgets_tabs_")->setCurrentIndex(0);
    ozu_test::save_form_picture(*form_, "widget_spectroscopy_setup_expert_qt_grid");
    child<QTabWidget>("qwidgets_tabs_")->setCurrentIndex(1);
    ozu_test::save_form_picture(*form_, "widget_spectroscopy_setup_expert_qt_modulation");

    auto* import_button = child<QPushButton>("pushButton_import_parameters");
    // The count before the start. Waiting for a higher one tells the end of this run from any
    // earlier one.
    const int ended = bench_->done;
    bench_->flow->start();
    // Processes events while it waits, as the page is switched from the GUI thread. The run may be
    // over by the time the switch is seen, so the next check accepts a finished run as well as a
    // running one.
    EXPECT_TRUE(ozu_test::process_events_until([&] { return !import_button->isEnabled(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(bench_->flow->running() || bench_->done > ended);
    ASSERT_TRUE(ozu_test::eventually([&] { return bench_->done > ended && bench_->flow->idle(); },
                                     ozu_test::automated_spec_bench::run_limit));
    // Delivers whatever the end of the run still had queued for the page, so the checks below see
    // its final state.
    ozu_test::process_pending_events();
    EXPECT_FALSE(import_button->isEnabled());
    EXPECT_TRUE(child<QWidget>("qspin_box_withdraw_distance_")->isHidden());
    // The run's ramps: 1 um at 4 um/s.
    const auto times = bench_->puts_of("Spec", "FwdModulationTime");
    EXPECT_NE(std::find(times.begin(), times.end(), 0.25), times.end()) << testing::PrintToString(times);
}

}  // namespace
