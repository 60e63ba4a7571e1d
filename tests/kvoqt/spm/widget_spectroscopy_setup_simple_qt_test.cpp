// The basic user's spectroscopy set-up page over the automated spectroscopy
// workflow on the simulated instrument: the grid-size list and the square
// size over both axes, the data points over both ramps, the follow rules,
// and the read-only switch.

#include "kvoqt/spm/widget_spectroscopy_setup_simple_qt.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/spm/setup_form_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
using automated_state = kelvora::kvostd::workflow::automated_spec_workflow_common::state;
using definition_type = kelvora::kvostd::workflow::measurement_definition;

// Returns only when the work is done, so a setting written in it has its new value afterwards.
// What the page makes of it may still be waiting in the event queue of the calling thread, which
// is blocked during the join.
void on_worker(const std::function<void()>& work) {
    std::thread(work).join();
}

// Adds a log of setting changes to the form fixture. A test calls record_changes() once the form
// is bound, acts, and takes the log with changes(), which shows values the page writes back as
// well as those the test sets itself. Handlers may run on a worker thread, so the log is guarded
// by a mutex.
class SimpleSetupFormTest : public ozu_test::setup_form_test<spm::widget_spectroscopy_setup_simple_qt> {
protected:
    QComboBox* grid_sizes() const { return child<QComboBox>("combo_box_grid_size"); }
    std::vector<std::string> entries(const char* name) const {
        std::vector<std::string> texts;
        auto* box = child<QComboBox>(name);
        for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i).toStdString());
        return texts;
    }
    // Every change of the listed settings, in order, as "<name> <value>".
    void record_changes() {
        auto& d = definition();
        // Builds a handler for one setting. The value is generic because counts and lengths share
        // it; std::to_string prints a floating-point value with six decimals, so 2e-5 m is logged
        // as "0.000020".
        const auto note = [this](std::string name) {
            return [this, name](auto value) {
                std::lock_guard lock(changes_mutex_);
                changes_.push_back(name + " " + std::to_string(value));
            };
        };
        watches_.add(d.x_point_count_.value_changed().connect(note("x")));
        watches_.add(d.y_point_count_.value_changed().connect(note("y")));
        watches_.add(d.grid_x_length_.value_changed().connect(note("width")));
        watches_.add(d.grid_y_length_.value_changed().connect(note("height")));
        watches_.add(d.forward_datapoints_per_spectroscopy_.value_changed().connect(note("forward")));
        watches_.add(d.backward_datapoints_per_spectroscopy_.value_changed().connect(note("backward")));
    }
    std::vector<std::string> changes() {
        // Events come first and without the lock: handling them can change settings, whose
        // handlers lock the same mutex, and a std::mutex cannot be locked twice by one thread.
        ozu_test::process_pending_events();
        std::lock_guard lock(changes_mutex_);
        // Takes the log and leaves it empty, so each call returns only what happened since the one
        // before.
        return std::exchange(changes_, {});
    }
    // The handlers use the mutex and the log, which are destroyed before watches_ because they are
    // declared after it. Disconnecting first keeps changes during the base class's teardown from
    // reaching them.
    void TearDown() override {
        watches_.clear();
        setup_form_test::TearDown();
    }

    tolvo::sigslot_scoped_connections watches_;
    std::mutex changes_mutex_;
    std::vector<std::string> changes_;
};

TEST_F(SimpleSetupFormTest, TheGridSizeListSetsBothPointCountsAndShowsTheirsElsewhere) {
    make_form();
    // Started after the binding, so only what the cases cause is logged.
    record_changes();
    const std::vector<std::string> sizes = {"2x2",   "4x4",     "8x8",     "16x16",  "32x32",
                                            "64x64", "128x128", "256x256", "512x512"};
    EXPECT_EQ(entries("combo_box_grid_size"), sizes);
    EXPECT_EQ(grid_sizes()->currentText(), QStringLiteral("2x2"));
    EXPECT_EQ(entries("comboBox_modulation_axis"), std::vector<std::string>{"Internal"});

    auto& d = definition();
    struct size_case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> entries;
        QString current;
        std::vector<std::string> changes;
    };
    // The cases run in order on one form and share its list and counts. Entry i stands for 2^(i+1)
    // points each way, so index 3 gives 16 x 16. An empty list of changes means that the page must
    // not write anything.
    const std::vector<size_case> cases = {
        {"16x16 chosen", [&] { grid_sizes()->setCurrentIndex(3); }, sizes, "16x16", {"x 16", "y 16"}},
        {"8 and 4 set on a worker",
         [&] {
             // No entry reads 8x4, so the box falls back to its first one, 2x2. That is display
             // only: a write-back would add "x 2" and "y 2" to the changes and overwrite the
             // counts just set.
             on_worker([&] {
                 d.x_point_count_.set_value(8, true);
                 d.y_point_count_.set_value(4, true);
             });
         },
         sizes,
         "2x2",
         {"x 8", "y 4"}},
        {"the box emptied", [&] { grid_sizes()->clear(); }, {}, "", {}},
        {"32 and 32 set elsewhere",
         [&] {
             // The change of the counts has to fill the emptied box again with all nine sizes and
             // then select the matching one.
             d.x_point_count_.set_value(32, true);
             d.y_point_count_.set_value(32, true);
         },
         sizes,
         "32x32",
         {"x 32", "y 32"}},
        // From the next rebuild on, the list holds the counts as they are.
        {"read-only, then 8 and 4 set elsewhere",
         [&] {
             // While read-only the list shrinks to one entry made from the counts, so a grid that
             // is not square can be shown as it is.
             form_->set_read_only(true);
             d.x_point_count_.set_value(8, true);
             d.y_point_count_.set_value(4, true);
         },
         {"8x4"},
         "8x4",
         {"x 8", "y 4"}},
        {"the only entry chosen while read-only",
         [&] {
             // Leaves the entry and selects it again, which makes the box report a new index. The
             // counts must stay untouched, since the entry no longer stands for one of the nine
             // sizes.
             grid_sizes()->setCurrentIndex(-1);
             grid_sizes()->setCurrentIndex(0);
         },
         {"8x4"},
         "8x4",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_TRUE(ozu_test::process_events_until([&] { return grid_sizes()->currentText() == c.current; }));
        // changes() also processes pending events, so a late write by the page is still caught and
        // the list compared next has settled.
        EXPECT_EQ(changes(), c.changes);
        EXPECT_EQ(entries("combo_box_grid_size"), c.entries);
    }
}

TEST_F(SimpleSetupFormTest, OneSquareSizeSetsBothLengthsAndShowsEitherChange) {
    make_form();
    record_changes();
    auto* square = edit("spin_box_square_size");
    // The limits of the height's binding, the last one.
    EXPECT_EQ(square->sci().maximum(), definition().grid_y_length_.validate(1.0));
    EXPECT_EQ(square->text(), QStringLiteral("10 µm"));

    // Typed in micrometres. One entry gives exactly one change per axis, the width first.
    enter(square, "20");
    EXPECT_EQ(changes(), (std::vector<std::string>{"width 0.000020", "height 0.000020"}));
    // Only the height changes here. The edit follows it to 30 µm, but the width keeps its 20 µm:
    // showing a value must not write it to the other axis.
    definition().grid_y_length_.set_value(3e-5, true);
    ozu_test::process_pending_events();
    EXPECT_EQ(square->text(), QStringLiteral("30 µm"));
    EXPECT_DOUBLE_EQ(definition().grid_x_length_.get_value(), 2e-5);
}

// The data points of both ramps follow one entry, also where the grid's data
// budget caps it: then both take the most they can hold alike.
TEST_F(SimpleSetupFormTest, DataPointsSetBothRampsAlike) {
    // One grid and one entry: lines is used for both axes, and each is the count expected in
    // either ramp.
    struct points_case {
        const char* name;
        std::uint32_t lines;
        QString typed;
        std::uint32_t each;
    };
    // Per curve a grid holds 67109888 / (x * y) samples: 16777472 for 2 x 2,
    // 256 for 512 x 512.
    const std::vector<points_case> cases = {
        {"1000", 2, "1000", 1000},
        {"12.7", 2, "12.7", 12},
        {"above the budget of a 2 x 2 grid", 2, "20000000", 8388736},
        {"above the budget of a 512 x 512 grid", 512, "1000", 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The grid is changed with no page bound, and the new form then binds to the finished
        // grid.
        form_.reset();
        definition().x_point_count_.set_value(c.lines, true);
        definition().y_point_count_.set_value(c.lines, true);
        make_form();
        // Drops the previous case's handlers, without which each change would be logged twice. The
        // log is then emptied, so that it holds nothing but the effect of the entry.
        watches_.clear();
        record_changes();
        changes();

        enter(edit("spin_box_datapoints"), c.typed);
        const auto seen = changes();
        const std::string each = std::to_string(c.each);
        EXPECT_EQ(definition().forward_datapoints_per_spectroscopy_.get_value(), c.each);
        EXPECT_EQ(definition().backward_datapoints_per_spectroscopy_.get_value(), c.each);
        EXPECT_EQ(edit("spin_box_datapoints")->value(), double(c.each));
        // The entry's own write of the forward count may come first; then each
        // count is announced once with what it holds.
        ASSERT_GE(seen.size(), 2u) << testing::PrintToString(seen);
        EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
                  (std::vector<std::string>{"forward " + each, "backward " + each}));
        // At most the entry's own write and one announcement per ramp. More would mean that the
        // two counts keep correcting each other.
        EXPECT_LE(seen.size(), 3u) << testing::PrintToString(seen);
    }
}

TEST_F(SimpleSetupFormTest, BackwardRampForceAndSetPointFollowTheForwardValuesWhoeverSetsThem) {
    make_form();
    auto& d = definition();
    const ozu_test::temp_dir folder;
    struct follow_case {
        const char* name;
        std::function<void()> act;
        double length;
        double force;
        double speed;
    };
    // The same rules are tried from three sources: the page, a worker thread and a file. Each case
    // uses new values, so a follower stuck at the previous ones is noticed.
    const std::vector<follow_case> cases = {
        {"entered on the page",
         [&] {
             enter(edit("spin_box_ramp_length"), "2");
             enter(edit("spin_box_max_force"), "20");
             enter(edit("spin_box_ramp_speed"), "3");
         },
         2e-6, 2e-8, 3e-6},
        {"set by the workflow on its worker",
         [&] {
             on_worker([&] {
                 d.forward_ramp_length_.set_value(4e-6, true);
                 d.forward_maximum_force_.set_value(1e-8, true);
                 d.forward_ramp_speed_.set_value(5e-6, true);
             });
         },
         4e-6, 1e-8, 5e-6},
        // The file holds no approach set point: it follows the file's force.
        {"read from a parameter file",
         [&] {
             // Written to the file first and then replaced by other values, so the import has to
             // bring all three back and the followers have to move with them.
             d.forward_ramp_length_.set_value(1.5e-6, true);
             d.forward_maximum_force_.set_value(3e-8, true);
             d.forward_ramp_speed_.set_value(6e-6, true);
             d.write(folder / "ramps.param");
             d.forward_ramp_length_.set_value(1e-6, true);
             d.forward_maximum_force_.set_value(5e-8, true);
             d.forward_ramp_speed_.set_value(2e-6, true);
             chosen_ = folder / "ramps.param";
             child<QPushButton>("pushButton_import_parameters")->click();
         },
         1.5e-6, 3e-8, 6e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ozu_test::process_pending_events();
        EXPECT_DOUBLE_EQ(d.forward_ramp_length_.get_value(), c.length);
        // The backward ramp retraces the forward one, so its length has the opposite sign: 2e-6
        // forward gives -2e-6 backward. Force and speed are taken over unchanged.
        EXPECT_DOUBLE_EQ(d.backward_ramp_length_.get_value(), -c.length);
        EXPECT_DOUBLE_EQ(d.approach_setpoint_.get_value(), c.force);
        EXPECT_DOUBLE_EQ(d.backward_maximum_force_.get_value(), c.force);
        EXPECT_DOUBLE_EQ(d.backward_ramp_speed_.get_value(), c.speed);
    }

    // Unbound, nothing follows.
    form_.reset();
    d.forward_ramp_speed_.set_value(7e-6, true);
    EXPECT_DOUBLE_EQ(d.backward_ramp_speed_.get_value(), 6e-6);
}

TEST_F(SimpleSetupFormTest, ReadOnlyWhileTheWorkflowIsNotIdle) {
    make_form();
    ASSERT_TRUE(ozu_test::show_and_activate(*form_));
    form_->resize(400, 672);
    ozu_test::save_form_picture(*form_, "widget_spectroscopy_setup_simple_qt");
    const std::vector<const char*> disabled = {
        "spin_box_square_size", "combo_box_grid_size",          "comboBox_modulation_axis",
        "spin_box_datapoints",  "spin_box_max_force",           "spin_box_ramp_length",
        "spin_box_ramp_speed",  "pushButton_import_parameters", "checkBox_apply_to_all"};
    // "editing", "read-only" or "mixed".
    const auto mode = [&] {
        // Nine controls that get disabled and one that gets hidden make ten. The withdraw distance
        // loses only its edit here; its label has to stay visible in both modes, and export has to
        // stay enabled.
        int editing = 0;
        for (const char* name : disabled) editing += child<QWidget>(name)->isEnabled();
        editing += !child<QWidget>("qspin_box_withdraw_distance_")->isHidden();
        EXPECT_FALSE(child<QWidget>("label_withdraw_size_")->isHidden());
        EXPECT_TRUE(child<QWidget>("pushButton_export_parameters")->isEnabled());
        const int total = static_cast<int>(disabled.size()) + 1;
        return editing == total ? "editing" : editing == 0 ? "read-only" : "mixed";
    };
    // The states are emitted by hand and the workflow itself is not started, so the page is tested
    // on what it is told.
    const auto signals = bench_->flow->signals_pi();
    struct state_case {
        const char* name;
        std::function<void()> act;
        std::string mode;
    };
    // The expected mode alternates from case to case, so no wait can be satisfied by what the case
    // before left. Only idle allows editing; a direct call to set_read_only() overrides the mode
    // taken from the last state.
    const std::vector<state_case> cases = {
        {"running", [&] { on_worker([&] { signals.on_state_changed.emit(automated_state::running); }); }, "read-only"},
        {"idle", [&] { on_worker([&] { signals.on_state_changed.emit(automated_state::idle); }); }, "editing"},
        {"paused", [&] { on_worker([&] { signals.on_state_changed.emit(automated_state::paused); }); }, "read-only"},
        {"idle again", [&] { signals.on_state_changed.emit(automated_state::idle); }, "editing"},
        {"aborting", [&] { on_worker([&] { signals.on_state_changed.emit(automated_state::aborting); }); },
         "read-only"},
        {"made editable", [&] { form_->set_read_only(false); }, "editing"},
        {"made read-only on a worker", [&] { on_worker([&] { form_->set_read_only(true); }); }, "read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_TRUE(ozu_test::process_events_until([&] { return mode() == c.mode; })) << mode();
    }
    // The list is rebuilt only when the counts change.
    EXPECT_EQ(grid_sizes()->count(), 9);
    ozu_test::save_form_picture(*form_, "widget_spectroscopy_setup_simple_qt_read_only");
}

}  // namespace
