/*
 * Checks the view of averages and current curve values, first as a bare form, then bound to an
 * offline session, and last beside a colour map and a histogram fed by the same providers. Values
 * reach it either from signals emitted on a worker thread or from a synthetic grid file that is
 * written into the measurement folder and then loaded by selecting the grid. The view updates its
 * cells in tasks posted to the GUI thread, so the tests process events before they read cells. The
 * contact model's settings belong to the whole process, so tests that change them use guards that
 * put them back. The last test fits the curves itself and compares the table, map, histogram and
 * saved file with those results.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/histogram_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_average.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spec_workflow_common.h"
#include "simulator/controller.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/synthetic_force_curves.h"
#include "view/analysis_results_qt.h"
#include "view/session_fixture.h"

namespace {

using kelvora::kvoqt::ui::sci_line_edit_qt;
using kelvora::my_ozu::view::analysis_results_qt;

// A missing child is reported under its name and null is returned. EXPECT is used because the
// ASSERT macros need a function that returns void.
template <class T>
T* analysis_results_child(const QWidget& view, const char* name) {
    T* found = view.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Looks the field up by type and not by name, which relies on the view holding one field of this
// type.
sci_line_edit_qt* analysis_results_curve_field(const QWidget& view) {
    auto* field = view.findChild<sci_line_edit_qt*>();
    EXPECT_NE(field, nullptr);
    return field;
}

// The view gets no session here, so its tests see the form just as its constructor leaves it.
class AnalysisResultsFormTest : public ozu_test::widget_test {
protected:
    analysis_results_qt view_;
};

TEST_F(AnalysisResultsFormTest, TheFormBeforeItIsBound) {
    EXPECT_EQ(view_.objectName(), QStringLiteral("analysis_results_qt"));
    EXPECT_EQ(view_.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(view_.size(), QSize(325, 520));
    // As high as its tables with all their rows, at most 520.
    EXPECT_EQ(view_.minimumSize(), QSize(325, 0));
    EXPECT_EQ(view_.maximumHeight(), 520);
    EXPECT_EQ(view_.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(view_.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    auto* layout = analysis_results_child<QVBoxLayout>(view_, "verticalLayout");
    EXPECT_EQ(layout->spacing(), 2);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));

    struct title_case {
        const char* name;
        const char* text;
    };
    // The two trailing spaces of the second title belong to the expected text.
    for (const title_case& c : {title_case{"label", "Average Values"}, title_case{"label_2", "Values for Curve  "}}) {
        SCOPED_TRACE(c.name);
        const auto* label = analysis_results_child<QLabel>(view_, c.name);
        EXPECT_EQ(label->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(label->font().pointSize(), 16);
        EXPECT_EQ(label->styleSheet(), QStringLiteral("*{font-size: 16pt;}"));
    }
    EXPECT_EQ(analysis_results_child<QLabel>(view_, "label_2")->parentWidget()->objectName(),
              QStringLiteral("widget_current_values_"));

    // Holds what differs between the two tables; the remaining properties are checked alike for
    // both.
    struct table_case {
        const char* name;
        bool horizontal_header;
        int minimum_row_height;
    };
    for (const table_case& c : {table_case{"table_averages", true, 20}, table_case{"table_current", false, 28}}) {
        SCOPED_TRACE(c.name);
        const auto* table = analysis_results_child<QTableWidget>(view_, c.name);
        EXPECT_EQ(table->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
        EXPECT_FALSE(table->hasAutoScroll());
        EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_FALSE(table->showGrid());
        // The form is not shown in this test, so isVisible would be false for its children.
        // isVisibleTo tells whether the header would appear together with its table.
        EXPECT_EQ(table->horizontalHeader()->isVisibleTo(table), c.horizontal_header);
        EXPECT_FALSE(table->horizontalHeader()->highlightSections());
        EXPECT_TRUE(table->verticalHeader()->isVisibleTo(table));
        EXPECT_EQ(table->verticalHeader()->minimumSectionSize(), c.minimum_row_height);
        EXPECT_FALSE(table->verticalHeader()->highlightSections());
        // Empty until bound.
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_EQ(table->columnCount(), 0);
    }
    const auto* current = analysis_results_child<QTableWidget>(view_, "table_current");
    EXPECT_EQ(current->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(current->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);

    // The curve field takes whole numbers of the full int range until the
    // data set first tells its size.
    const auto* field = analysis_results_curve_field(view_);
    EXPECT_FALSE(field->sci().real_valued());
    EXPECT_EQ(field->sci().minimum(), 0.0);
    // A double holds INT_MAX exactly, so comparing for equality is sound.
    EXPECT_EQ(field->sci().maximum(), static_cast<double>(INT_MAX));
    EXPECT_EQ(field->parentWidget(), &view_);
}

// ---- bound to the session of an imported experiment

using ozu_test::session_fixture;
using results_phase = kelvora::kvostd::spectroscopy::data_set::phase;
using results_signal = kelvora::kvostd::spectroscopy::data_set::signal;
using results_average = kelvora::kvostd::spectroscopy::calculator_to_aggregation_average;
using kelvora::kvostd::util::unit;

// The row order shared by both tables. Row r fills cells 2r (forward) and 2r + 1 (backward) in the
// flattened lists, so the modulus in row 2 has cells 4 and 5.
const QStringList analysis_results_calculators = {QStringLiteral("Minimum"), QStringLiteral("Slope"),
                                                  QStringLiteral("Young's Modulus E"), QStringLiteral("Contact Point"),
                                                  QStringLiteral("Indentation Depth")};

// Every cell's text, row by row.
QStringList analysis_results_cells(const QWidget& view, const char* table_name) {
    const auto* table = analysis_results_child<QTableWidget>(view, table_name);
    QStringList cells;
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < table->columnCount(); ++column)
            cells << (table->item(row, column) ? table->item(row, column)->text() : QStringLiteral("<none>"));
    return cells;
}

// Five calculators in two phases make ten cells.
QStringList analysis_results_empty_cells() {
    QStringList cells;
    for (int i = 0; i < 10; ++i) cells << QStringLiteral("-");
    return cells;
}

// Returns after the thread has ended, so the emit is over but the tasks it posted still wait for
// the GUI thread. An exception that left the body would end the process, as it does in any
// std::thread.
void analysis_results_on_worker(const std::function<void()>& body) {
    std::thread worker(body);
    worker.join();
}

class AnalysisResultsSessionTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        // The base comes first and the view last, because binding the view needs the session and
        // the data providers to exist.
        widget_test::SetUp();
        fixture_ = std::make_unique<session_fixture>(session_fixture::kind::offline);
        auto& automated = fixture_->automated();
        // The start job makes the data providers as it configures the
        // workflows; until the fixture runs that job, we make them here.
        try {
            // Used as a probe: a runtime_error here means that the providers have not been made
            // yet, and configuring makes them.
            automated.data_provider_scalar();
        } catch (const std::runtime_error&) {
            automated.configure({});
        }
        view_ = std::make_unique<analysis_results_qt>();
        view_->set_application(&fixture_->session());
    }
    void TearDown() override {
        // The view holds a pointer into the fixture's session, so it has to go before the fixture,
        // and both before the base's own teardown.
        view_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    kelvora::kvostd::workflow::automated_spec_workflow& automated() { return fixture_->automated(); }
    QStringList cells(const char* table_name) const { return analysis_results_cells(*view_, table_name); }
    sci_line_edit_qt* field() const { return analysis_results_curve_field(*view_); }

    // Declared before the view, so that even without TearDown the view would be destroyed first.
    std::unique_ptr<session_fixture> fixture_;
    std::unique_ptr<analysis_results_qt> view_;
};

TEST_F(AnalysisResultsSessionTest, BothTablesListTheCalculatorsByPhaseWithEmptyCells) {
    for (const char* name : {"table_averages", "table_current"}) {
        SCOPED_TRACE(name);
        const auto* table = analysis_results_child<QTableWidget>(*view_, name);
        // Fatal, because the loop below dereferences the header items of five rows.
        ASSERT_EQ(table->rowCount(), 5);
        ASSERT_EQ(table->columnCount(), 2);
        QStringList rows;
        for (int row = 0; row < 5; ++row) rows << table->verticalHeaderItem(row)->text();
        EXPECT_EQ(rows, analysis_results_calculators);
        EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Forward"));
        EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("Backward"));
        EXPECT_EQ(table->frameStyle(), 0);
        EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
        EXPECT_EQ(analysis_results_cells(*view_, name), analysis_results_empty_cells());
    }
    const auto* current = analysis_results_child<QTableWidget>(*view_, "table_current");
    // The rows for the current curve have a fixed height of 32, whereas those of the averages fit
    // their contents, since an average takes two lines: the mean and its deviation.
    EXPECT_EQ(current->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(current->verticalHeader()->defaultSectionSize(), 32);
    EXPECT_EQ(analysis_results_child<QTableWidget>(*view_, "table_averages")->verticalHeader()->sectionResizeMode(0),
              QHeaderView::ResizeToContents);
    // The curve field stands after the second title.
    const auto* row = analysis_results_child<QHBoxLayout>(*view_, "horizontalLayout");
    // Fatal, since the check after it dereferences the second item.
    ASSERT_EQ(row->count(), 2);
    EXPECT_EQ(row->itemAt(1)->widget(), field());
}

// Each case emits a signal away from the GUI thread and expects one cell to change, or none. The
// view survives from case to case, so texts set by earlier cases remain.
TEST_F(AnalysisResultsSessionTest, ValuesAndAveragesFromWorkerThreadsLandInTheirCellOnly) {
    auto& scalar = automated().data_provider_scalar();
    auto& aggregation = automated().data_provider_aggregation();
    // Gives back a closure instead of emitting at once, so that the table of cases can be built
    // first and each emit run later on a worker. The signal is captured by reference and has to
    // outlive the cases.
    const auto value = [&scalar](auto& signal, double v, int unit_kind, results_phase phase, const char* name) {
        return [&signal, v, unit_kind, phase, name] {
            signal.emit(7, v, unit{unit_kind}, phase, results_signal::deflection, name, nullptr);
        };
    };
    // An average of two values of this mean and standard deviation.
    const auto average = [](auto& signal, double mean, double deviation, int unit_kind, results_phase phase,
                            const char* name, const std::string& aggregator) {
        return [&signal, mean, deviation, unit_kind, phase, name, aggregator] {
            auto result = std::make_shared<results_average::result_data_avg>();
            // Two values at mean ± d/√2 have a sample deviation of exactly d. For d = 300 pN the
            // gap is about 212 pN, the squares add up to d², and dividing by n - 1 = 1 gives d²
            // back.
            const double half_gap = deviation / std::sqrt(2.0);
            result->data_ = {mean - half_gap, mean + half_gap};
            result->mean_ = mean;
            result->std_deviation_ = deviation;
            signal.emit(*result, unit{unit_kind}, phase, results_signal::deflection, name, aggregator, nullptr);
        };
    };
    // The view tells averages from other aggregations by this name; the case that passes
    // "histogram" instead must leave the table alone.
    const std::string average_name = results_average::class_name();
    struct value_case {
        const char* what;
        std::function<void()> emit;
        const char* table;
        // For example, the slope is row 1 and backward is column 1, which makes cell 1 * 2 + 1 =
        // 3.
        int cell;  // row * 2 + column; -1 for no change
        const char* text;
        // A curve's value reaches the averages too, through the aggregation
        // provider: a unit without a symbol fails in both tables.
        std::size_t errors = 0;
    };
    // The expected texts also pin the scaling to a prefix: 1.25e-9 becomes "1.25 nN", 0.125
    // becomes "125 mN/m" and 4e6 becomes "4 MPa". An average puts its deviation on a second line,
    // scaled by itself, as in 2 nN with 300 pN.
    const std::vector<value_case> cases = {
        {"a curve's value", value(scalar.value_updated_, 1.25e-9, 1, results_phase::forward, "Minimum"),
         "table_current", 0, "1.25 nN"},
        {"the backward phase", value(scalar.value_updated_, -3e-9, 1, results_phase::backward, "Minimum"),
         "table_current", 1, "-3 nN"},
        {"the selected curve's value", value(scalar.selected_value_, 0.125, 4, results_phase::backward, "Slope"),
         "table_current", 3, "125 mN/m"},
        {"a phase without a column", value(scalar.value_updated_, 1.0, 1, results_phase::forward_pause, "Minimum"),
         "table_current", -1, nullptr},
        {"a calculator without a row", value(scalar.value_updated_, 1.0, 1, results_phase::forward, "Maximum"),
         "table_current", -1, nullptr},
        {"a unit without a symbol", value(scalar.value_updated_, 1.0, 9, results_phase::forward, "Slope"),
         "table_current", -1, nullptr, 2},
        {"an average",
         average(aggregation.aggregate_updated_, 2e-9, 3e-10, 1, results_phase::forward, "Minimum", average_name),
         "table_averages", 0, "2 nN\n(\u03c3: 300 pN)"},
        {"an average at the end of a recalculation",
         average(aggregation.aggregation_finished_, 4e6, 0.0, 5, results_phase::backward, "Young's Modulus E",
                 average_name),
         "table_averages", 5, "4 MPa\n(\u03c3: 0 Pa)"},
        {"a histogram",
         average(aggregation.aggregate_updated_, 1.0, 1.0, 1, results_phase::forward, "Slope", "histogram"),
         "table_averages", -1, nullptr},
        {"an average of a pause phase",
         average(aggregation.aggregate_updated_, 1.0, 1.0, 1, results_phase::backward_pause, "Slope", average_name),
         "table_averages", -1, nullptr},
        {"an average without a symbol",
         average(aggregation.aggregate_updated_, 1.0, 1.0, 9, results_phase::forward, "Slope", average_name),
         "table_averages", -1, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read afresh for each case, because the cells keep what the cases before have written.
        const QStringList before = cells(c.table);
        std::vector<std::string> errors;
        const auto records = ozu_test::everything_logged_while([&] {
            analysis_results_on_worker(c.emit);
            // Nothing changes before the GUI thread runs the posted task.
            EXPECT_EQ(cells(c.table), before);
            ozu_test::process_pending_events();
        });
        // The whole table is compared with its former state and one replaced cell, so a value that
        // also landed elsewhere would be noticed.
        QStringList expected = before;
        if (c.cell >= 0) expected[c.cell] = QString::fromUtf8(c.text);
        EXPECT_EQ(cells(c.table), expected);
        const auto logged_errors =
            ozu_test::messages(records, "analysis_results_qt", kelvora::kvostd::util::log_level::error);
        // Cases that name no error count expect zero, so an unknown phase or calculator must be
        // passed over without an error in the log.
        EXPECT_EQ(logged_errors.size(), c.errors);
    }
}

// Force curves of one material, one per grid point, in the layout the
// controller software writes them: a forward and a backward group of eight
// channels, the force (N) in channel 0 and the z position (m) in channel 7,
// each channel over one signal axis for all its lines. Only the curves that
// `fitted` names have contact; the others lie flat.
void analysis_results_write_curves(const std::filesystem::path& file, const std::vector<bool>& fitted) {
    namespace sim = kelvora::simulator::instrument;
    std::vector<ozu_test::force_curve> curves;
    for (std::size_t line = 0; line < fitted.size(); ++line) {
        ozu_test::contact_truth truth;
        truth.contact_point = 80e-9 + 2e-9 * static_cast<double>(line);
        auto curve = ozu_test::synthetic_force_curve(ozu_test::contact_model::hertz, truth, 256, 0.01, line + 1);
        // The positions are kept and the forces set to zero, which leaves a curve that can be read
        // but has no contact to fit.
        if (!fitted[line]) std::fill(curve.y.begin(), curve.y.end(), 0.0);
        curves.push_back(std::move(curve));
    }
    // Finds one scale for the channel over all its lines before converting them, since the lines
    // share a single signal axis. For the force channel at least one line has to be fitted: with
    // forces of zero throughout, the span used as divisor would be zero.
    const auto channel = [&curves](int index, bool force, bool backward) {
        double low = 0.0;
        double high = 0.0;
        for (const auto& curve : curves) {
            const auto& values = force ? curve.y : curve.x;
            low = std::min(low, *std::min_element(values.begin(), values.end()));
            high = std::max(high, *std::max_element(values.begin(), values.end()));
        }
        sim::kvd_channel c{index, force ? "Deflection" : "Z", force ? "N" : "m", low, high - low, 256, {}};
        for (const auto& curve : curves) {
            std::vector<double> values = force ? curve.y : curve.x;
            // The backward run is the forward curve in reverse order, so both phases carry the
            // same points.
            if (backward) std::reverse(values.begin(), values.end());
            std::vector<std::int32_t> raw;
            // Spreads the span over the full 32-bit range: the lowest value becomes 0 -
            // 2147483648, the smallest int32, and the highest 4294967295 - 2147483648 =
            // 2147483647, the largest. The subtraction is done in 64 bits, because the rounded
            // number alone would not fit into an int32.
            for (const double v : values)
                raw.push_back(
                    static_cast<std::int32_t>(std::llround((v - low) / (high - low) * 4294967295.0) - 2147483648LL));
            c.lines.push_back(std::move(raw));
        }
        return c;
    };
    sim::kvd_content content;
    for (const bool backward : {false, true})
        content.groups.push_back(sim::kvd_group{
            backward ? "Backward" : "Forward", 8, {channel(0, true, backward), channel(7, false, backward)}});
    content.meta_info = {{"Cantilever", "", true, {{"Prop0", "[0.2]*[N/m]", false, {}}}},
                         {"Inputs", "", true, {{"In5", "Deflection,V,3.5e-08,m/V", false, {}}}}};
    sim::write_kvd_file(file, content);
}

// The usual grid, in which each line has contact and can be fitted.
void analysis_results_write_grid_curves(const std::filesystem::path& file, int lines) {
    analysis_results_write_curves(file, std::vector<bool>(static_cast<std::size_t>(lines), true));
}

// Follows one loaded grid through the view: the tables filling, the curve field choosing a line
// and following one chosen elsewhere, a reset, and the states in which the field is enabled.
TEST_F(AnalysisResultsSessionTest, TheLoadedGridFillsTheTablesAndTheCurveFieldFollowsTheDataSet) {
    const auto grid = automated().spec_maps()->at(0);
    // The file has to be in place before the grid is selected, because the selection starts the
    // load. The 16 lines match the 4 x 4 points of the grid.
    analysis_results_write_grid_curves(
        fixture_->experiment_folder() / fixture_->session().current_measurement_name() / grid->kvd_file, 16);
    // The window must be shown and active for the key presses further down to reach the field.
    ASSERT_TRUE(ozu_test::show_and_activate(*view_));

    // The session loads a selected grid's file on its own: a second load
    // posted here would re-select its last curve after the field was used.
    // The tables fill from the first line on, while the read goes on making
    // each further line the current one: the checks wait for its end.
    std::atomic<bool> read_complete{false};
    // The flag is atomic so that the signal may be emitted on another thread while this one polls
    // it.
    auto completion = automated().data_set().data_completed_.connect([&read_complete] { read_complete = true; });
    automated().select_grid(0);
    // A cell without a value reads "-" and fails this test, so it holds once both phases have an
    // adhesion force.
    const auto minimum_in_newtons = [](const QStringList& cells) {
        return cells[0].endsWith(QStringLiteral("N")) && cells[1].endsWith(QStringLiteral("N"));
    };
    // Joins the end of the read with what the GUI thread shows, because the signal can arrive
    // before the tasks posted for the last lines have run. On a time-out the cells are printed.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return read_complete && field()->isEnabled() && field()->sci().maximum() == 16.0 &&
                   minimum_in_newtons(cells("table_current")) &&
                   cells("table_averages")[0].contains(QStringLiteral("N\n(\u03c3: "));
        },
        std::chrono::seconds(60)))
        << cells("table_current").join(QStringLiteral(" | ")).toStdString() << " / "
        << cells("table_averages").join(QStringLiteral(" | ")).toStdString();
    completion.disconnect();
    // What the read's last lines handed to the GUI thread before its end.
    ozu_test::process_pending_events();
    EXPECT_EQ(field()->sci().minimum(), 1.0);
    EXPECT_EQ(field()->value(), static_cast<double>(automated().data_set().current_line() + 1));
    // The wait above looked at the forward average; this is the backward one.
    EXPECT_TRUE(cells("table_averages")[1].contains(QStringLiteral("N\n(\u03c3: ")))
        << cells("table_averages")[1].toStdString();

    const QImage picture = ozu_test::save_picture(*view_, "analysis_results_qt_grid_loaded");
    const QColor corner = picture.pixelColor(0, 0);
    bool varied = false;
    // Samples every third pixel in both directions and stops at the first that differs from the
    // corner. It shows that something was painted, not that the picture is right.
    for (int y = 0; y < picture.height() && !varied; y += 3)
        for (int x = 0; x < picture.width() && !varied; x += 3) varied = picture.pixelColor(x, y) != corner;
    EXPECT_TRUE(varied) << "blank picture";

    // The field counts from 1, the data set from 0.
    auto& curves = automated().data_set();
    field()->setFocus();
    // Selecting the text makes the typed digit replace the number shown instead of being added to
    // it.
    field()->selectAll();
    QTest::keyClicks(field(), QStringLiteral("3"));
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(curves.current_line(), 2u);

    // A curve selected elsewhere shows its number without a second selection.
    std::atomic<int> selections{0};
    // Connected after the typed selection, so that it counts the signals of the next one alone.
    auto counting =
        curves.line_selected_.connect([&selections](std::size_t, results_phase, results_signal) { ++selections; });
    curves.select_line(5);
    ozu_test::process_pending_events();
    EXPECT_EQ(field()->value(), 6.0);
    // If the field answered its new number by selecting the line again, a second round would bring
    // the count to 16.
    EXPECT_EQ(selections.load(), 8);  // one round: four phases, two signals
    EXPECT_EQ(curves.current_line(), 5u);
    counting.disconnect();

    // A reset empties both tables and disables the field, while the range of 1 to 16 stays as it
    // was.
    analysis_results_on_worker([&curves] { curves.reset_.emit(); });
    ozu_test::process_pending_events();
    EXPECT_EQ(cells("table_current"), analysis_results_empty_cells());
    EXPECT_EQ(cells("table_averages"), analysis_results_empty_cells());
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_EQ(field()->sci().minimum(), 1.0);
    EXPECT_EQ(field()->sci().maximum(), 16.0);

    auto signals = automated().signals_pi();
    using automated_state = kelvora::kvostd::workflow::automated_spec_workflow_common::state;
    // The field is disabled when the first case starts, and the expected states alternate. Each
    // signal therefore has to bring about a change, and the order of the cases matters.
    const struct {
        const char* what;
        std::function<void()> emit;
        bool enabled;
    } field_cases[] = {
        {"recalculation done", [&] { signals.on_calculation_done.emit(); }, true},
        {"recalculation started", [&] { signals.on_calculation_started.emit(); }, false},
        {"idle", [&] { signals.on_state_changed.emit(automated_state::idle); }, true},
        {"running", [&] { signals.on_state_changed.emit(automated_state::running); }, false},
        {"data complete", [&] { curves.data_completed_.emit(); }, true},
    };
    for (const auto& c : field_cases) {
        SCOPED_TRACE(c.what);
        analysis_results_on_worker(c.emit);
        ozu_test::process_pending_events();
        EXPECT_EQ(field()->isEnabled(), c.enabled);
    }
}

}  // namespace

namespace {

// The cells of the fit's three calculators (rows 2 to 4) in a table's list
// of cells, forward then backward per row.
QStringList analysis_results_fit_cells(const QStringList& cells) {
    // Skips the four cells of rows 0 and 1 and takes the six of the next three rows.
    return cells.mid(4, 6);
}

// True for an empty list too, so it says nothing about whether the cells exist.
bool analysis_results_all_empty(const QStringList& cells) {
    return std::all_of(cells.begin(), cells.end(), [](const QString& c) { return c == QStringLiteral("-"); });
}

// Loads a grid with the fit switched off, then switches it on and recalculates. The forces must
// appear at once, the fitted values not before the recalculation.
TEST_F(AnalysisResultsSessionTest, AReopenedExperimentShowsNoModulusUntilTheFitIsSwitchedOn) {
    const auto grid = automated().spec_maps()->at(0);
    analysis_results_write_grid_curves(
        fixture_->experiment_folder() / fixture_->session().current_measurement_name() / grid->kvd_file, 16);
    std::atomic<bool> read_complete{false};
    auto completion = automated().data_set().data_completed_.connect([&read_complete] { read_complete = true; });
    automated().select_grid(0);
    // Waits for the forces, which need no fit. Once they are there, an empty modulus cell means
    // that no fit was made and not that the data are still to come.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return read_complete && cells("table_current")[0].endsWith(QStringLiteral("N")) &&
                   cells("table_averages")[0].contains(QStringLiteral("N\n(\u03c3: "));
        },
        std::chrono::seconds(60)))
        << cells("table_current").join(QStringLiteral(" | ")).toStdString();
    completion.disconnect();
    ozu_test::process_pending_events();
    // The fit is off in a new process: no modulus, contact point or depth,
    // and no "0 Pa" standing for one.
    EXPECT_TRUE(analysis_results_all_empty(analysis_results_fit_cells(cells("table_current"))))
        << cells("table_current").join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(analysis_results_all_empty(analysis_results_fit_cells(cells("table_averages"))))
        << cells("table_averages").join(QStringLiteral(" | ")).toStdString();

    // Switched on, "Calculate" fits the stored curves.
    ozu_test::elasticity_enabled fits_on;
    // Runs after the fit has been switched on; the curves are already in the data set, so the file
    // is not selected again.
    automated().update_providers();
    const auto moduli_shown = [&] {
        const QStringList current = cells("table_current");
        const QStringList averages = cells("table_averages");
        // Cells 4 and 5 are the modulus in both phases, and cell 6 is the forward contact point,
        // which is a length.
        return current[4].endsWith(QStringLiteral("Pa")) && current[5].endsWith(QStringLiteral("Pa")) &&
               averages[4].contains(QStringLiteral("Pa\n(\u03c3: ")) && current[6].endsWith(QStringLiteral("m"));
    };
    EXPECT_TRUE(ozu_test::process_events_until(moduli_shown, std::chrono::seconds(60)))
        << cells("table_current").join(QStringLiteral(" | ")).toStdString() << " / "
        << cells("table_averages").join(QStringLiteral(" | ")).toStdString();
}

// Replaces a good curve by one that cannot be fitted. The old modulus must disappear, the adhesion
// must stay, and the log must say why.
TEST_F(AnalysisResultsSessionTest, CurvesThatCannotBeFittedShowNoValueAndAWarning) {
    ozu_test::elasticity_enabled fits_on;
    auto& curves = automated().data_set();
    curves.resize(1);
    // Keeps the test's curves from being altered by the correction before they reach the fit.
    ozu_test::disable_tilt_correction(automated().data_provider_xy());
    using results_phase_t = kelvora::kvostd::spectroscopy::data_set::phase;

    const ozu_test::force_curve good = ozu_test::synthetic_force_curve(ozu_test::contact_model::hertz, {}, 256, 0.01, 3);
    // The fixed seed gives the same noise in each run, so the outcome does not change by chance.
    std::mt19937_64 generator(7);
    std::normal_distribution<double> noise(0.0, 0.05e-9);
    // Starts as a copy of the good curve and replaces the forces, so the positions stay valid.
    ozu_test::force_curve noise_only = good;
    for (double& f : noise_only.y) f = noise(generator);
    ozu_test::force_curve flat = good;
    std::fill(flat.y.begin(), flat.y.end(), 0.0);
    // The curve is cut before its largest force: one point in contact stays.
    ozu_test::force_curve one_point_in_contact = flat;
    // The last point, 5 nN, is the largest force and falls to the cut; the 2.5 nN point before it
    // is what remains in contact.
    one_point_in_contact.y[one_point_in_contact.y.size() - 2] = 2.5e-9;
    one_point_in_contact.y.back() = 5e-9;
    // The cases refer to the curves above instead of copying them, so those have to outlive this
    // table.
    const struct {
        const char* name;
        const ozu_test::force_curve& curve;
    } cases[] = {{"a flat line", flat}, {"noise only", noise_only}, {"one point in contact", one_point_in_contact}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first brings back a real modulus. Without that, the "-" expected afterwards
        // could be the cell's initial state or a leftover from the case before.
        ozu_test::write_curve(curves, 0, results_phase_t::forward, good, true);
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] { return cells("table_current")[4].endsWith(QStringLiteral("Pa")); }));
        const auto warnings = ozu_test::records_logged_while(
            "calculator_elasticity", kelvora::kvostd::util::log_level::warning,
            [&] { ozu_test::write_curve(curves, 0, results_phase_t::forward, c.curve, true); });
        // Cells 4, 6 and 8 are the forward modulus, contact point and depth, which come from one
        // fit and have to vanish together.
        EXPECT_TRUE(ozu_test::process_events_until([&] {
            const QStringList current = cells("table_current");
            return current[4] == QStringLiteral("-") && current[6] == QStringLiteral("-") &&
                   current[8] == QStringLiteral("-");
        })) << cells("table_current").join(QStringLiteral(" | ")).toStdString();
        // The adhesion still has its value.
        EXPECT_TRUE(cells("table_current")[0].endsWith(QStringLiteral("N")));
        // One line per fit: the curve is announced, and fitted, once for its
        // forces and once for its positions.
        ASSERT_FALSE(warnings.empty());
        for (const auto& warning : warnings) {
            // rfind with position 0 can match at the start alone, so this tests for a prefix. The
            // reason in the brackets is left open.
            EXPECT_EQ(warning.message.rfind("Hertz fit of curve 0 gives no value (", 0), 0u) << warning.message;
            EXPECT_NE(warning.message.find("); solver: "), std::string::npos) << warning.message;
        }
    }
}

}  // namespace

namespace {

using kelvora::kvostd::spectroscopy::calculator_elasticity;

// The contact model's settings are the process's: a test puts back what it
// changed.
class elasticity_settings_restored {
public:
    // Records the settings when it is created, so it has to be created before the test changes
    // them.
    elasticity_settings_restored()
        : calculator_(calculator_elasticity::shared_properties()),
          model_(calculator_.model_.get_value()),
          enabled_(calculator_.enabled_.get_value()),
          data_begin_(calculator_.hertz_.data_begin_.get_value()),
          data_end_(calculator_.hertz_.data_end_.get_value()) {}
    ~elasticity_settings_restored() {
        calculator_.model_.set_value(model_, false);
        calculator_.enabled_.set_value(enabled_, false);
        calculator_.hertz_.data_begin_.set_value(data_begin_, false);
        calculator_.hertz_.data_end_.set_value(data_end_, false);
        // Comes after the settings are back, so that results cached under the test's settings do
        // not answer later fits.
        calculator_.clear_cache();
    }
    // A copy would write the same settings back a second time, at the end of its own life.
    elasticity_settings_restored(const elasticity_settings_restored&) = delete;
    elasticity_settings_restored& operator=(const elasticity_settings_restored&) = delete;

private:
    // Has to stay the first member: members are initialised in the order of declaration, and the
    // others read their values through it.
    calculator_elasticity& calculator_;
    std::string model_;
    bool enabled_;
    double data_begin_;
    double data_end_;
};

// The analysis view with a colour map and a histogram of the forward
// Young's modulus beside it, over the imported grid of 4 x 4 curves.
class AnalysisResultsCurrentValuesTest : public AnalysisResultsSessionTest {
protected:
    // One name serves to choose the plots' calculator and to find its entries in the saved file,
    // so it must match the calculator's name exactly.
    static constexpr const char* modulus = "Young's Modulus E";
    // The forward modulus in the averages' and in the current table.
    static constexpr int modulus_cell = 4;

    void SetUp() override {
        // Has to come first, since the plots take the data providers in their constructors.
        AnalysisResultsSessionTest::SetUp();
        auto* layout = new QHBoxLayout(&window_);
        bar_ = new kelvora::kvoqt::ui::widget_params_bar_qt(&window_);
        bar_->set_height_reference(&window_);
        map_ = new kelvora::kvoqt::plot::heightmap_qt(&automated().data_provider_scalar(), bar_);
        histogram_ = new kelvora::kvoqt::plot::histogram_qt(&automated().data_provider_aggregation(), bar_);
        // The list names the base type because the two plots have different classes, and a plain
        // braced list could not deduce a common one.
        for (kelvora::kvoqt::plot::plot_qt* plot :
             std::initializer_list<kelvora::kvoqt::plot::plot_qt*>{map_, histogram_}) {
            plot->set_calculator(modulus);
            plot->set_phase(results_phase::forward);
            plot->setFixedSize(420, 420);
            // Adding a plot to the window's layout makes the window its parent.
            layout->addWidget(plot);
        }
        layout->addWidget(bar_);
        // Gives the map the size and range of the imported grid, so that a curve's number can be
        // turned into a cell.
        map_->set_map_size(session_fixture::grid_points, session_fixture::grid_points);
        map_->set_map_range(session_fixture::grid_start_x, session_fixture::grid_end_x, session_fixture::grid_start_y,
                            session_fixture::grid_end_y, unit{unit::meter});
        ASSERT_TRUE(ozu_test::show_and_activate(window_));
    }
    void TearDown() override {
        // The plots before the providers they listen to.
        window_.hide();
        // The window is a member and would delete its children only after this teardown, when the
        // providers are gone. Deleting a child by hand takes it off its parent, so it is not
        // deleted twice.
        delete map_;
        delete histogram_;
        AnalysisResultsSessionTest::TearDown();
    }

    std::filesystem::path measurement_folder() {
        return fixture_->experiment_folder() / fixture_->session().current_measurement_name();
    }
    std::filesystem::path grid_file() { return measurement_folder() / automated().spec_maps()->at(0)->kvd_file; }

    // Loads the grid's file anew, as selecting it does.
    void load_grid() {
        // Leaving the grid first makes the selection a change even when this grid is the current
        // one.
        automated().unselect_grid();
        automated().select_grid(0);
    }

    // What the settings in force now give for each forward curve of the
    // data set: its modulus, or NaN for a curve without one. Fitted under
    // keys of the test's own, so that no fit the views were given answers.
    std::vector<double> current_moduli() {
        auto& xy = automated().data_provider_xy();
        auto& elasticity = calculator_elasticity::shared_properties();
        std::vector<double> moduli;
        // Moves on by 4096 for each call, so the fits of two calls do not share a key and a result
        // cached under older settings cannot answer. This holds as long as a data set has no more
        // than 4096 lines; the grid has 16.
        oracle_keys_ += 4096;
        for (std::uint64_t line = 0; line < xy.line_count(); ++line) {
            const auto [x, y] = xy.curve(line, results_phase::forward);
            moduli.push_back(elasticity.fit(x.data_, y.data_, oracle_keys_ + line).e_modul);
        }
        return moduli;
    }

    // Builds the text the table should show from the number, so that the comparison is made on
    // rounded text.
    static std::string modulus_text(double value) { return kelvora::kvoqt::ui::sci_value(value, "Pa", 2).to_string(); }

    // "" when every view shows the moduli `expected` and nothing else, and
    // with `in_file` the grid's saved aggregation file too; otherwise what
    // differs.
    std::string differences(const std::vector<double>& expected, bool in_file) {
        // Curves without a modulus drop out here and count neither in the mean nor in the
        // histogram; the map still looks at each of them.
        std::vector<double> values;
        for (const double v : expected)
            if (std::isfinite(v)) values.push_back(v);
        const double n = static_cast<double>(values.size());
        // Mean and deviation stay NaN where they are not defined: the mean without values, the
        // deviation with fewer than two. The saved file is expected to read "nan" in that case.
        double mean = std::numeric_limits<double>::quiet_NaN();
        double deviation = std::numeric_limits<double>::quiet_NaN();
        if (!values.empty()) mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
        // The sample deviation with n - 1: the values 1 and 3 have mean 2 and squares adding up to
        // 2, which gives √(2 / 1), about 1.41. A single value would divide by zero.
        if (values.size() >= 2) {
            double squares = 0.0;
            for (const double v : values) squares += (v - mean) * (v - mean);
            deviation = std::sqrt(squares / (n - 1.0));
        }

        // The table.
        const std::string average = cells("table_averages")[modulus_cell].toStdString();
        // No value gives "-" alone, one value gives its mean with "-" for the deviation, and two
        // or more give both numbers.
        const std::string wanted =
            values.empty()
                ? "-"
                : modulus_text(mean) + "\n(\u03c3: " + (values.size() >= 2 ? modulus_text(deviation) : "-") + ")";
        if (average != wanted) return "average \"" + average + "\" instead of \"" + wanted + "\"";

        // The map: every curve in its cell, meander order.
        QCPColorMapData& cells_of_map = *map_->color_map()->data();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Even rows run from left to right and odd rows back again. Curve 5 is in row 1 with 5
            // % 4 = 1, so it belongs in column 3 - 1 = 2. The 4 is the width of the imported grid.
            const int row = static_cast<int>(i / 4);
            const int column = row % 2 == 0 ? static_cast<int>(i % 4) : 3 - static_cast<int>(i % 4);
            const double shown = cells_of_map.cell(column, row);
            // A curve without a modulus must show NaN, so a 0 or an older value left in its cell
            // counts as a difference.
            const bool same = std::isfinite(expected[i])
                                  ? std::fabs(shown - expected[i]) <= 1e-9 * std::fabs(expected[i])
                                  : std::isnan(shown);
            if (!same) return "map cell of curve " + std::to_string(i) + ": " + std::to_string(shown);
        }
        // The axis prepares its tick labels while drawing, so reading them without a replot could
        // give those of an earlier range.
        map_->custom_plot()->replot();
        int numbers = 0;
        for (const QString& label : map_->color_scale()->axis()->tickVectorLabels())
            if (!label.trimmed().isEmpty()) ++numbers;
        // The scale carries two numbers when there are values and none otherwise, so an empty map
        // may not keep an old range on display.
        if (numbers != (values.empty() ? 0 : 2)) return "colour scale with " + std::to_string(numbers) + " numbers";
        if (!values.empty()) {
            const QCPRange range = map_->color_map()->dataRange();
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            // The range may be wider than the values, which leaves room for the case of a single
            // value, but it may not cut one off.
            if (range.lower > *low || range.upper < *high) return "colour range without every value";
        }

        // The histogram counts every value once.
        double counted = 0.0;
        // Adds up the bar heights, so the result does not depend on how the values are spread over
        // the bins. Counts are whole numbers, which doubles add exactly.
        for (const auto& bar : *histogram_->bars()->data()) counted += bar.value;
        if (counted != n) return "histogram of " + std::to_string(counted) + " values";

        if (!in_file) return {};
        pugi::xml_document document;
        // Read anew in each call, because the callers poll and the file may be rewritten between
        // two attempts.
        if (!document.load_file((measurement_folder() / "aggregation_data_0").c_str())) return "no aggregation file";
        std::size_t entries = 0;
        for (const auto& e : document.child("aggregation_results").child("Average").children("calculator")) {
            if (std::string(e.child_value("calc_name_")) != modulus || std::string(e.child_value("p_")) != "0")
                continue;
            ++entries;
            const std::string saved_mean = e.child("data_").child_value("mean_");
            const std::string saved_deviation = e.child("data_").child_value("std_deviation_");
            // A number that is not finite has to be saved as "nan". Other text is read by
            // from_chars, which ignores the locale; text it cannot read leaves 0, which then
            // differs from a modulus.
            const auto near = [](const std::string& text, double number) {
                if (!std::isfinite(number)) return text == "nan";
                double read = 0.0;
                std::from_chars(text.data(), text.data() + text.size(), read);
                return std::fabs(read - number) <= 1e-12 * std::fabs(number);
            };
            if (!near(saved_mean, mean) || !near(saved_deviation, deviation))
                return "saved average " + saved_mean + " (" + saved_deviation + ")";
        }
        // Entries must be there exactly when there are values. Their number is not fixed, but the
        // loop has compared each one it counted.
        if (values.empty() != (entries == 0)) return std::to_string(entries) + " saved averages";
        return {};
    }

    // Waits until every view shows `expected`; false, with what differs.
    ::testing::AssertionResult shows(const std::vector<double>& expected, bool in_file) {
        // Overwritten by each attempt, so after a time-out it holds the last difference found.
        std::string why;
        if (ozu_test::process_events_until([&] { return (why = differences(expected, in_file)).empty(); },
                                           std::chrono::seconds(60)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why;
    }

    // Every cell of both tables reads "-".
    ::testing::AssertionResult shows_no_values() {
        // Asking for the differences from an empty list covers the map, its colour scale and the
        // histogram as well as the tables. The saved file is not looked at.
        const bool empty = ozu_test::process_events_until([&] {
            return cells("table_averages") == analysis_results_empty_cells() &&
                   cells("table_current") == analysis_results_empty_cells() && differences({}, false).empty();
        });
        if (empty) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << cells("table_averages").join(QStringLiteral(" | ")).toStdString() << " / " << differences({}, false);
    }

    QWidget window_;
    kelvora::kvoqt::ui::widget_params_bar_qt* bar_ = nullptr;
    kelvora::kvoqt::plot::heightmap_qt* map_ = nullptr;
    kelvora::kvoqt::plot::histogram_qt* histogram_ = nullptr;
    // Starts at 2^40, far beyond any line number of the grid.
    std::uint64_t oracle_keys_ = std::uint64_t{1} << 40;
};

// Walks one session through a row of setting and data changes. After each, the views and the saved
// file have to agree with fits made here under the settings in force, and values from earlier
// settings must not remain.
TEST_F(AnalysisResultsCurrentValuesTest, AveragesMapsHistogramsAndTheSavedFileShowOnlyCurrentValues) {
    // Declared before the guard below it and so destroyed after it, which makes the settings found
    // before the test the last ones written.
    elasticity_settings_restored restored;
    ozu_test::elasticity_enabled fits_on;
    auto& elasticity = calculator_elasticity::shared_properties();
    auto& hertz = elasticity.hertz_;
    // Written before the first step, which loads it.
    analysis_results_write_curves(grid_file(), std::vector<bool>(16, true));
    const auto calculate = [&] { automated().update_providers(); };
    // Filled by the calibration step and read after that step has finished, so it has to outlive
    // both.
    std::vector<double> before_calibration;

    // A step runs its act, checks for empty views if asked to, runs then if there is one, waits
    // for the curves to be complete, and compares the views with fresh fits.
    struct step {
        const char* name;
        std::function<void()> act;
        // Every view empty right after the act: values of other settings.
        bool emptied;
        // Then what brings the current values, if anything.
        std::function<void()> then;
        // How many curves have a modulus, where the step is about that.
        std::optional<std::size_t> with_value;
    };
    // The steps build on each other: the cone model set in one is still in force during the
    // calibration, and the last step goes back to "Hertz". Reordering them changes what they test.
    const std::vector<step> steps = {
        {"a grid with good fits", [&] { load_grid(); }, false, {}, 16},
        // A window of 1 fN holds no point of any curve.
        {"every fit failing",
         [&] {
             hertz.data_begin_.set_value(2e-9, true);
             hertz.data_end_.set_value(2e-9 + 1e-15, true);
         },
         false, calculate, 0},
        {"\"Enabled\" off",
         [&] {
             // Both bounds go back to 0, and with these the next step fits 16 curves again. The
             // missing moduli of this step therefore come from the switch and not from the narrow
             // window.
             hertz.data_begin_.set_value(0.0, true);
             hertz.data_end_.set_value(0.0, true);
             elasticity.enabled_.set_value(false, true);
         },
         false, calculate, 0},
        {"good fits again", [&] { elasticity.enabled_.set_value(true, true); }, false, calculate, 16},
        {"a model change", [&] { elasticity.model_.set_value("Sneddon Cone", true); }, true, calculate, {}},
        {"a calibration applied while the grid is shown",
         [&] {
             // Has to be read before the spring constant changes, because current_moduli fits with
             // whatever is in force.
             before_calibration = current_moduli();
             auto& xy = automated().data_provider_xy();
             xy.set_spring_constant(1.1 * xy.spring_constant());
         },
         true,
         calculate,
         {}},
        {"a grid with one fitted curve",
         [&] {
             elasticity.model_.set_value("Hertz", true);
             std::vector<bool> fitted(16, false);
             // One value among 16 curves reaches the special cases: the average shows "-" as its
             // deviation, the file holds "nan", and the map has a number in row 1, column 2 alone.
             fitted[5] = true;
             analysis_results_write_curves(grid_file(), fitted);
             load_grid();
         },
         false,
         {},
         1},
    };
    // Each step ends with the data set's curves complete: loaded or
    // recalculated, and the grid's results saved.
    std::atomic<int> completed{0};
    auto counting = automated().data_set().data_completed_.connect([&completed] { ++completed; });
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        // Taken before the act, so that a completion arriving during the act or during the check
        // for empty views is counted too.
        const int before = completed.load();
        s.act();
        if (s.emptied) {
            EXPECT_TRUE(shows_no_values());
        }
        if (s.then) s.then();
        // Fatal, since comparing the views before the data are complete would blame them for a
        // load that did not finish.
        ASSERT_TRUE(
            ozu_test::process_events_until([&] { return completed.load() > before; }, std::chrono::seconds(60)));
        // Computed after the completion, from the data and settings that the views should now
        // reflect.
        const std::vector<double> expected = current_moduli();
        if (s.with_value) {
            // Checks the fits themselves first. Without it a step meant to yield 16 moduli could
            // pass with none, as long as the views agreed.
            EXPECT_EQ(static_cast<std::size_t>(
                          std::count_if(expected.begin(), expected.end(), [](double v) { return std::isfinite(v); })),
                      *s.with_value);
        }
        EXPECT_TRUE(shows(expected, true));
        // The step is recognised by the start of its name, so renaming it would silently skip this
        // comparison.
        if (std::string(s.name).rfind("a calibration", 0) == 0) {
            // A stiffer spring bends less: the same curves give other moduli.
            ASSERT_EQ(before_calibration.size(), expected.size());
            // If the views and the fits made here both ignored the new spring constant, they would
            // still agree; comparing with the earlier moduli rules that out.
            for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NE(expected[i], before_calibration[i]) << i;
        }
    }
    counting.disconnect();
}

}  // namespace
