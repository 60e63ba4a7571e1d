/*
 * Drives a histogram plot through the aggregation provider's signals and checks its bars, axes,
 * ticks, panel and CSV file. No measurement runs: feed() emits a ready result, the plot bins it,
 * and the helpers read the outcome back from QCustomPlot. A result fed on the GUI thread can be
 * checked at once; one from another thread, or a rebuild that a setter posts to the worker, is
 * awaited with wait_for(), which keeps events running. Results show only when they match the
 * plot's current selection, so tests that want another calculator's bars select it before they
 * feed.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QRadioButton>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/histogram_axis_qt.h"
#include "kvoqt/plot/histogram_qt.h"
#include "kvoqt/plot/plot_factory_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/plot/xy_line_qt.h"
#include "kvoqt/ui/plot_parameter_histogram_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_histogram.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using kelvora::kvoqt::plot::heightmap_qt;
using kelvora::kvoqt::plot::histogram_qt;
using kelvora::kvoqt::plot::plot_factory_qt;
using kelvora::kvoqt::plot::plot_qt;
using kelvora::kvoqt::plot::xy_line_qt;
using kelvora::kvostd::spectroscopy::calculator_to_aggregation_histogram;
using kelvora::kvostd::spectroscopy::data_provider_aggregation;
using kelvora::kvostd::spectroscopy::data_provider_scalar;
using kelvora::kvostd::spectroscopy::data_provider_xy;
using kelvora::kvostd::spectroscopy::data_set;
using kelvora::kvostd::util::unit;
using phase = data_set::phase;
using signal = data_set::signal;

const std::string histogram_minimum = "Minimum";
const std::string histogram_e_modul = "Young's Modulus E";
const QColor bar_orange(237, 114, 37);

// The providers of a measurement and a histogram fed by the aggregation
// provider, in a window with a params bar.
class HistogramQtTest : public ozu_test::widget_test {
protected:
    // The providers form a chain from xy to scalar to aggregation; the plot made in SetUp() is
    // handed the last link.
    HistogramQtTest() {
        scalar_.set_source(xy_);
        aggregation_.set_source(scalar_);
    }

    void SetUp() override {
        widget_test::SetUp();
        auto* layout = new QHBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        bar_ = new ui::widget_params_bar_qt(&window_);
        bar_->set_height_reference(&window_);
        // The plot starts without a parent, and adding it to the layout makes window_ its owner,
        // so the fixture never deletes it. The fixed size keeps tick counts and counted pixels
        // independent of the window's size.
        plot_ = new histogram_qt(&aggregation_, bar_);
        plot_->setFixedSize(640, 480);
        layout->addWidget(plot_);
        layout->addWidget(bar_);
    }

    void show() {
        ASSERT_TRUE(ozu_test::show_and_activate(window_));
        ozu_test::process_pending_events();
    }

    // The defaults match the selection a new plot starts with, so a plain feed() is shown. A null
    // target addresses the result to everybody. The emission is made by the caller, so a test
    // chooses the result's thread by where it calls this.
    void feed(std::vector<double> values, unit u = unit{unit::newton}, const std::string& name = histogram_minimum,
              const std::string& aggregator = "histogram", void* target = nullptr) {
        calculator_to_aggregation_histogram::result_data_histogram result;
        result.data_ = std::move(values);
        aggregation_.aggregate_updated_.emit(result, u, phase::forward, signal::deflection, name, aggregator, target);
    }

    // Waits for the rebuild the panel's setters post to the plot's worker.
    bool wait_for(const std::function<bool()>& done) { return ozu_test::process_events_until(done); }

    QCustomPlot& custom() { return *plot_->custom_plot(); }
    QCPAxis& x_axis() { return *custom().xAxis; }
    QCPAxis& y_axis() { return *custom().yAxis; }
    // QCPBars keeps its data sorted by key, so the pairs run from left to right. The key is the
    // bin's centre, in logarithmic binning as a base 10 exponent, and empty bins have no entry.
    std::vector<std::pair<double, double>> bars() {
        std::vector<std::pair<double, double>> shown;
        for (auto it = plot_->bars()->data()->constBegin(); it != plot_->bars()->data()->constEnd(); ++it)
            shown.emplace_back(it->key, it->value);
        return shown;
    }

    // Linear binning over [0, 20] in 20 bins of 1.
    void bin_linearly() {
        plot_->set_binning_mode(histogram_qt::linear);
        // The plot starts with 20 linear bins from 0, so a width of 1 puts the upper bound at 0 +
        // 20 x 1.
        plot_->set_bin_width(ui::sci_value(1.0, std::string(), 2));
        ASSERT_EQ(plot_->raw_bin_range(), (std::pair<double, double>(0.0, 20.0)));
    }

    // The order of these members is also their lifetime: xy_ is built from set_, and window_,
    // which owns the plot and the bar, is destroyed before the providers that the plot was given.
    data_set set_;
    data_provider_xy xy_{set_};
    data_provider_scalar scalar_;
    data_provider_aggregation aggregation_;
    QWidget window_;
    ui::widget_params_bar_qt* bar_ = nullptr;
    histogram_qt* plot_ = nullptr;
};

TEST_F(HistogramQtTest, NewAxisIsThePlotsXAxisAboveTheBarsAndAnEmptyPlotShowsOneCount) {
    EXPECT_NE(dynamic_cast<kelvora::kvoqt::plot::histogram_x_axis_qt*>(custom().xAxis), nullptr);
    // The plot's pointer and the axis rectangle must name the same axis, and the default bottom
    // axis must be gone; otherwise calls through xAxis would act on an axis other than the visible
    // one.
    EXPECT_EQ(custom().xAxis, custom().axisRect()->axis(QCPAxis::atBottom));
    EXPECT_EQ(custom().xAxis->layer()->name(), QStringLiteral("overlay"));
    EXPECT_EQ(custom().axisRect()->axes(QCPAxis::atBottom).size(), 1);
    // The guard refuses [0, 32] while nothing was counted.
    EXPECT_EQ(y_axis().range(), QCPRange(0, 1));
    EXPECT_EQ(y_axis().label(), QStringLiteral("Counts"));
    show();
    custom().replot();
}

TEST_F(HistogramQtTest, AutomaticBinningUsesTheSquareRootOfTheCountAndDrawsOnlyFilledBins) {
    show();
    plot_->show_parameters();
    auto* panel = dynamic_cast<ui::plot_parameter_histogram_qt*>(bar_->content());
    ASSERT_NE(panel, nullptr);
    auto* automatic = panel->findChild<QRadioButton*>(QStringLiteral("radioButton_auto_binning_"));
    auto* linear = panel->findChild<QRadioButton*>(QStringLiteral("radioButton_linear_binning_"));
    ASSERT_NE(automatic, nullptr);
    // Moves the panel away from automatic binning. setChecked() does not emit clicked(), and the
    // checks at the end expect the plot to have kept its automatic mode and the next result to
    // have brought the panel back to it.
    linear->setChecked(true);

    feed({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto [lower, upper] = plot_->raw_bin_range();
    const double width = plot_->bin_width().value();
    ASSERT_GT(width, 0.0);
    // Nine values give sqrt(9) = 3 bins.
    EXPECT_NEAR((upper - lower) / width, 3.0, 1e-9);
    std::vector<std::pair<double, double>> expected;
    for (int i = 0; i < 3; ++i) {
        const double left = lower + i * width;
        double count = 0;
        // Bins are half open: a value on an edge counts in the bin to its right, so none is
        // counted twice.
        for (int v = 1; v <= 9; ++v) count += v >= left && v < left + width ? 1 : 0;
        if (count > 0) expected.emplace_back(left + width / 2, count);
    }
    const auto shown = bars();
    ASSERT_EQ(shown.size(), expected.size());
    ASSERT_LT(shown.size(), 3u) << "the nice range leaves a bin empty";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_NEAR(shown[i].first, expected[i].first, 1e-9);
        EXPECT_EQ(shown[i].second, expected[i].second);
    }
    EXPECT_EQ(plot_->bars()->width(), width);
    EXPECT_TRUE(automatic->isChecked());
    EXPECT_EQ(plot_->binning_mode(), histogram_qt::automatic);
}

TEST_F(HistogramQtTest, LinearAndLogarithmicBinningPlaceBinsEdgesTicksAndViews) {
    bin_linearly();
    feed({0.5, 0.5, 3.2, 19.9});
    // 3.2 falls in the bin from 3 to 4 and is shown at its centre 3.5; the two values of 0.5 share
    // one bar.
    EXPECT_EQ(bars(), (std::vector<std::pair<double, double>>{{0.5, 2}, {3.5, 1}, {19.5, 1}}));
    EXPECT_EQ(x_axis().range(), QCPRange(0, 20));
    EXPECT_FALSE(plot_->x_ticker().logarithmic());
    EXPECT_EQ(plot_->x_ticker().bin_width(), 1.0);

    // From linear to logarithmic binning the view turns into logarithms.
    plot_->set_auto_scale(false);
    plot_->set_x_view_min(0.0);
    plot_->set_x_view_max(100.0);
    EXPECT_EQ(plot_->raw_x_view(), (std::pair<double, double>(0.0, 100.0)));
    plot_->set_binning_mode(histogram_qt::logarithmic);
    // The upper end is log10(100) = 2. Zero has no logarithm, so the lower end becomes -15 instead
    // of minus infinity.
    EXPECT_EQ(plot_->raw_x_view(), (std::pair<double, double>(-15.0, 2.0)));
    plot_->set_auto_scale(true);

    // 3 decades of 5 bins from 1 nN, one value in the middle of each bin.
    plot_->set_bin_range_min(1e-9);
    std::vector<double> values;
    // The 0.1 puts each value half a bin past its lower edge, so rounding in pow() cannot push it
    // into a neighbour. For i = 0 the exponent is -8.9, in the bin from -9 to -8.8.
    for (int i = 0; i < 15; ++i) values.push_back(std::pow(10.0, -9 + 0.2 * i + 0.1));
    feed(values);
    const auto [lower, upper] = plot_->raw_bin_range();
    // The tolerances scale with the bounds, 1e-12 of each; a fixed 1e-9 would accept a lower bound
    // of 0.
    EXPECT_NEAR(lower, 1e-9, 1e-21);
    EXPECT_NEAR(upper, 1e-6, 1e-18);
    EXPECT_TRUE(plot_->x_ticker().logarithmic());
    const QVector<double> ticks = plot_->x_ticker().tick_positions();
    ASSERT_EQ(ticks.size(), 4);
    // Three decades have four edges, and both outer ones carry a tick: -9, -8, -7 and -6.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ticks[i], -9 + i, 1e-9);
    const auto shown = bars();
    ASSERT_EQ(shown.size(), 15u);
    for (int i = 0; i < 15; ++i) {
        EXPECT_NEAR(shown[i].first, -8.9 + 0.2 * i, 1e-9) << i;
        EXPECT_EQ(shown[i].second, 1.0);
    }
    EXPECT_NEAR(plot_->bars()->width(), 0.2, 1e-12);
    EXPECT_NEAR(x_axis().range().lower, -9, 1e-9);
    EXPECT_NEAR(x_axis().range().upper, -6, 1e-9);

    // Back to linear: the view returns to values.
    plot_->set_binning_mode(histogram_qt::linear);
    EXPECT_NEAR(plot_->raw_x_view().first, 1e-9, 1e-18);
}

TEST_F(HistogramQtTest, RangeGuardsKeepCountsReadableAndTheViewNearTheBins) {
    bin_linearly();
    struct build_case {
        const char* name;
        std::vector<double> values;
        QCPRange y;
    };
    // Each build asks for [0, highest count + 1].
    const build_case builds[] = {
        {"highest 2 after the empty [0, 1]: span below 3, previous range", {0.5, 0.5}, {0, 1}},
        {"highest 4: asked range", {0.5, 0.5, 0.5, 0.5}, {0, 5}},
        {"highest 3: above 1.25 x 3, previous upper bound", {0.5, 0.5, 0.5}, {0, 5}},
        {"highest 8: asked range", std::vector<double>(8, 2.5), {0, 9}},
    };
    // The builds share one plot and a refused range falls back on the previous one, so their order
    // matters. With a highest count of 3 the asked 4 is above 3.75, and 5 stays; with 4 the asked
    // 5 just equals 1.25 x 4 and is taken.
    for (const build_case& b : builds) {
        SCOPED_TRACE(b.name);
        feed(b.values);
        EXPECT_EQ(y_axis().range(), b.y);
        EXPECT_EQ(plot_->y_view_range(), b.y);
    }

    // Bins [0, 20] of width 1: a quarter is 5.
    struct zoom_case {
        const char* name;
        QCPRange asked;
        bool kept;
    };
    const zoom_case zooms[] = {
        {"two bins", {3, 5}, true},
        {"one bin", {3, 4}, false},
        {"past the lower end by more than a quarter", {-5.5, 10}, false},
        {"past the upper end by less than a quarter", {10, 24.5}, true},
        {"past the upper end by more than a quarter", {10, 25.5}, false},
    };
    // Carries the last accepted view from case to case. The final zoom is refused because 25.5 is
    // above 20 + 5, and it must fall back to the accepted 10 to 24.5, not to the whole range.
    QCPRange previous = x_axis().range();
    for (const zoom_case& z : zooms) {
        SCOPED_TRACE(z.name);
        // The guard answers within setRange(), so the corrected range can be read back without
        // waiting. The plot's own stored view has to agree with the axis after a refusal too.
        x_axis().setRange(z.asked);
        const QCPRange expected = z.kept ? z.asked : previous;
        EXPECT_EQ(x_axis().range(), expected);
        EXPECT_EQ(plot_->raw_x_view(), (std::pair<double, double>(expected.lower, expected.upper)));
        previous = expected;
    }
    // Negative counts are never shown; a span below 3 is refused.
    y_axis().setRange(-4, 8);
    EXPECT_EQ(y_axis().range(), QCPRange(0, 8));
    y_axis().setRange(1, 2);
    EXPECT_EQ(y_axis().range(), QCPRange(0, 8));
}

TEST_F(HistogramQtTest, OnlyHistogramResultsOfTheSelectionForThisPlotOrNobodyAreShown) {
    // Only the address matters: it stands for a plot other than the one under test.
    int other_plot = 0;
    feed({1, 2, 3, 4});
    const auto filled = bars();
    ASSERT_FALSE(filled.empty());
    struct result_case {
        const char* name;
        std::string calculator;
        std::string aggregator;
        void* target;
    };
    // Each row differs from an accepted result in just one respect, and the nine values fed with
    // it would give other bars, so a wrongly accepted result shows up.
    const result_case ignored[] = {
        {"another calculator", histogram_e_modul, "histogram", nullptr},
        {"the average", histogram_minimum, "Average", nullptr},
        {"another plot's request", histogram_minimum, "histogram", &other_plot},
    };
    for (const result_case& r : ignored) {
        SCOPED_TRACE(r.name);
        feed({7, 8, 9, 10, 11, 12, 13, 14, 15}, unit{unit::newton}, r.calculator, r.aggregator, r.target);
        EXPECT_EQ(bars(), filled);
    }
    // The target travels as void*, which drops the type, so the address has to be taken from the
    // plot_qt base; with several bases a histogram_qt pointer could hold a different address.
    feed({5, 6, 7, 8}, unit{unit::newton}, histogram_minimum, "histogram", static_cast<plot_qt*>(plot_));
    EXPECT_NE(bars(), filled);

    // A start for another plot leaves the bars; one for everybody empties them.
    aggregation_.aggregation_started_.emit(phase::forward, signal::deflection, histogram_minimum, &other_plot);
    EXPECT_FALSE(bars().empty());
    aggregation_.aggregation_started_.emit(phase::forward, signal::deflection, histogram_minimum, nullptr);
    EXPECT_TRUE(bars().empty());
    feed({1, 2, 3, 4});
    aggregation_.aggregates_reset_.emit();
    EXPECT_TRUE(bars().empty());
}

TEST_F(HistogramQtTest, ResultsFromTheProvidersThreadAndPanelRebuildsOnTheWorkerReachTheBars) {
    // join() blocks the GUI thread while the result is emitted, so the provider's side must not
    // wait for the GUI. What it queues there is handled only in the wait that follows.
    std::thread provider([&] { feed({1, 2, 3, 4, 5, 6, 7, 8, 9}); });
    provider.join();
    ASSERT_TRUE(wait_for([&] { return !bars().empty(); }));
    // The panel's binning change rebuilds on the plot's worker.
    plot_->set_binning_mode(histogram_qt::linear);
    plot_->set_bin_width(ui::sci_value(2.0, std::string(), 2));
    // Bins of 2 from 1 start at 1, 3, 5, 7 and 9, and the values 1 to 9 fill these five. The width
    // alone is no proof of the rebuild, so the bars are awaited as well.
    ASSERT_TRUE(wait_for([&] { return plot_->bin_width().value() == 2.0 && bars().size() == 5u; }));
    // The width moved the upper bound from the automatic lower one: 1 + 2 x 20.
    EXPECT_EQ(plot_->raw_bin_range(), (std::pair<double, double>(1.0, 41.0)));
}

// The selector changes the plot's selection on the GUI thread while the
// provider's results, checked against it, arrive on the provider's thread.
TEST_F(HistogramQtTest, TheSelectionChangesOnTheGuiThreadWhileResultsArriveOnTheProvidersThread) {
    const std::string shown = plot_->calculator();
    // A name this long lives on the heap, so each switch can replace a buffer that an
    // unsynchronised reader on the other thread would still be using.
    const std::string other = "Another calculator, named longer than any short-string buffer holds";
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread provider([&] {
        while (!stop.load()) {
            feed({1, 2, 3, 4, 5, 6, 7, 8, 9});
            ++fed;
        }
    });
    // The count of fed results keeps a fast GUI thread from finishing its 2000 switches before the
    // provider has delivered enough to overlap with them.
    for (int i = 0; i < 2000 || fed.load() < 20; ++i) {
        plot_->set_calculator(i % 2 == 0 ? other : shown);
        plot_->set_phase(i % 2 == 0 ? phase::backward : phase::forward);
    }
    // The provider loops until it sees this flag, so it has to be set before join(), which would
    // otherwise never return.
    stop = true;
    provider.join();
    // Handles what the provider left in the queue, so that no late update refills the bars after
    // the reset below.
    ozu_test::process_pending_events();

    // What the selection says at the end decides: only its results show.
    aggregation_.aggregates_reset_.emit();
    plot_->set_calculator(other);
    feed({1, 2, 3, 4});
    EXPECT_TRUE(bars().empty());
    // The loop can end on either pair of settings, so both calculator and phase are put back
    // before a result is expected to show.
    plot_->set_calculator(shown);
    plot_->set_phase(phase::forward);
    feed({1, 2, 3, 4});
    EXPECT_TRUE(wait_for([&] { return !bars().empty(); }));
}

TEST_F(HistogramQtTest, CsvExportWritesTheShownBinsAsCentreAndCount) {
    bin_linearly();
    feed({0.5, 0.5, 3.2, 7.7, 7.1, 19.9});
    ozu_test::temp_dir folder;
    const std::filesystem::path path = folder.path() / "histogram.csv";
    plot_->export_plot(plot_qt::csv, path);
    std::string text;
    // The file is polled because it may not exist yet or may be half written. Twenty line ends
    // mean one row for each bin, empty ones included, and no header.
    ASSERT_TRUE(wait_for([&] {
        text = std::filesystem::exists(path) ? ozu_test::read_file(path) : std::string();
        return std::count(text.begin(), text.end(), '\n') == 20;
    })) << text;
    std::vector<std::pair<double, double>> filled;
    std::istringstream rows(text);
    // The global locale could take the comma for a digit separator or a decimal sign; the classic
    // one stops the first number at it.
    rows.imbue(std::locale::classic());
    std::string row;
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        fields.imbue(std::locale::classic());
        double centre = 0;
        double count = 0;
        char comma = 0;
        ASSERT_TRUE(fields >> centre >> comma >> count) << row;
        // The file lists empty bins that bars() leaves out, so they are skipped before the two are
        // compared.
        if (count > 0) filled.emplace_back(centre, count);
    }
    EXPECT_EQ(filled, bars());
}

TEST_F(HistogramQtTest, FactoryMakesThePlotOfEachProviderKindAndRefusesOtherTypes) {
    const plot_factory_qt factory;
    // The number is read together with the provider's type: 0 makes a heightmap from the scalar
    // provider but is refused for the aggregation provider, which takes 1.
    std::unique_ptr<plot_qt> made = factory.create(1, &aggregation_, bar_);
    EXPECT_NE(dynamic_cast<histogram_qt*>(made.get()), nullptr);
    made = factory.create(0, &scalar_, bar_);
    EXPECT_NE(dynamic_cast<heightmap_qt*>(made.get()), nullptr);
    made = factory.create(0, &xy_, &scalar_, bar_);
    auto* curves = dynamic_cast<xy_line_qt*>(made.get());
    ASSERT_NE(curves, nullptr);
    EXPECT_EQ(curves->scalar_provider(), &scalar_);
    made.reset();

    // Turns either outcome into a text, so one comparison fails both when nothing is thrown and
    // when the message is a different one.
    const auto refused = [&](auto make) {
        try {
            make();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("nothing thrown");
    };
    const std::string illegal = "Illegal type in plot_factory_qt::create";
    EXPECT_EQ(refused([&] { made = factory.create(1, &scalar_, bar_); }), illegal);
    EXPECT_EQ(refused([&] { made = factory.create(0, &aggregation_, bar_); }), illegal);
    EXPECT_EQ(refused([&] { made = factory.create(2, &aggregation_, bar_); }), illegal);
    EXPECT_EQ(refused([&] { made = factory.create(1, &xy_, &scalar_, bar_); }), illegal);
    // An exception leaves create() before the assignment, so the pointer keeps the null that
    // reset() gave it.
    EXPECT_EQ(made, nullptr);
}

TEST_F(HistogramQtTest, AUnitWithoutASymbolIsLoggedAndLeavesTheTitle) {
    feed({1, 2, 3, 4}, unit{unit::newton});
    const QString title = x_axis().label();
    EXPECT_EQ(title, QStringLiteral("Forward Minimum (N)"));
    // The failing feed runs inside the lambda so that its log records are collected. Exactly one
    // is expected: a result with an unknown unit is reported once, and the title keeps the N of
    // the result before it.
    const auto records = ozu_test::records_logged_while("histogram_qt", kelvora::kvostd::util::log_level::error,
                                                        [&] { feed({1, 2, 3, 4}, unit{99}); });
    EXPECT_EQ(x_axis().label(), title);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].message.find("unit without a symbol"), std::string::npos) << records[0].message;
}

// The x tick labels of the last replot, left to right.
std::vector<std::string> shown_tick_labels(QCustomPlot& plot) {
    // QCustomPlot fills the tick labels during a replot; without this one they would still belong
    // to the former range.
    plot.replot();
    std::vector<std::string> labels;
    for (const QString& label : plot.xAxis->tickVectorLabels()) labels.push_back(label.toStdString());
    return labels;
}

TEST_F(HistogramQtTest, NeighbouringTickLabelsDifferAtEveryRangeAndZoom) {
    show();
    struct tick_case {
        const char* name;
        int unit;
        histogram_qt::binning mode;
        double lower;
        double upper;  // linear: the upper bound; logarithmic: the decade count
        int bins;      // linear: the bin count; logarithmic: bins per decade
        std::vector<double> values;  // none: one in the middle of every bin
        std::vector<QCPRange> zooms;  // besides the whole range
    };
    const tick_case cases[] = {
        {"slopes, 0.25 to 0.5 N/m in 50 bins", unit::newton_per_meter, histogram_qt::linear, 0.25, 0.5, 50, {},
         {{0.25, 0.265}}},
        // 99 uN alone reads in micro, 0.1 mN in milli.
        {"across the micro-milli step, 50 to 150 uN in 100 bins", unit::newton, histogram_qt::linear, 50e-6, 150e-6,
         100, {}, {{99e-6, 102e-6}}},
        // Three bins of 5 mN/m.
        {"a 3 x 3 map's slopes, automatic", unit::newton_per_meter, histogram_qt::automatic, 0, 0, 0,
         {0.2503, 0.2511, 0.2524, 0.2538, 0.2549, 0.2567, 0.2583, 0.2601, 0.2648}, {}},
        {"logarithmic, ten decades from 1 aN", unit::newton, histogram_qt::logarithmic, 1e-18, 10, 1, {}, {}},
    };
    for (const tick_case& c : cases) {
        SCOPED_TRACE(c.name);
        plot_->set_binning_mode(c.mode);
        std::vector<double> values = c.values;
        if (c.mode == histogram_qt::linear) {
            // Never below the lower bound: the builder would widen the range.
            if (c.lower < plot_->raw_bin_range().first) plot_->set_bin_range_min(c.lower);
            // The upper bound goes before a rising lower bound, as from 0 to 0.25. When the lower
            // bound falls, the line above has already moved it: 150e-6 would otherwise be set
            // below the 0.25 left by the first case.
            plot_->set_bin_range_max(c.upper);
            plot_->set_bin_range_min(c.lower);
            plot_->set_bin_count(c.bins);
            // Half a bin past each lower edge: in the first case bins are 0.005 wide and the first
            // value is 0.2525. Every bin gets one value, well away from the edges.
            for (int i = 0; i < c.bins; ++i) values.push_back(c.lower + (c.upper - c.lower) * (i + 0.5) / c.bins);
        } else if (c.mode == histogram_qt::logarithmic) {
            plot_->set_bin_range_min(c.lower);
            plot_->set_decade_count(static_cast<int>(c.upper));
            plot_->set_bins_per_decade(c.bins);
            for (int i = 0; i < static_cast<int>(c.upper) * c.bins; ++i)
                values.push_back(c.lower * std::pow(10.0, (i + 0.5) / c.bins));
        }
        // The cases feed 50, 100, 9 and 10 values. As these totals differ, bars left over from the
        // case before cannot satisfy the wait below.
        const std::size_t filled = values.size();
        feed(values, unit{c.unit});
        // The settings' own rebuilds on the worker may come after the feed's.
        ASSERT_TRUE(wait_for([&] {
            std::size_t counted = 0;
            for (const auto& bar : bars()) counted += static_cast<std::size_t>(bar.second);
            // Only linear cases set both bounds, so the others skip this test. The tolerance
            // scales with the upper bound, since the bounds range from microns of a newton to half
            // a newton per metre.
            const bool bounds = c.mode != histogram_qt::linear ||
                                (std::abs(plot_->raw_bin_range().first - c.lower) < 1e-9 * c.upper &&
                                 std::abs(plot_->raw_bin_range().second - c.upper) < 1e-9 * c.upper);
            return counted == filled && bounds &&
                   plot_->x_ticker().logarithmic() == (c.mode == histogram_qt::logarithmic);
        }));
        std::vector<QCPRange> views{x_axis().range()};
        views.insert(views.end(), c.zooms.begin(), c.zooms.end());
        for (const QCPRange& view : views) {
            x_axis().setRange(view);
            // Zooms narrower than the guard allows would be replaced without notice and the labels
            // checked at the wrong view. The zooms in the table span three bins.
            ASSERT_EQ(x_axis().range(), view);
            const std::vector<std::string> labels = shown_tick_labels(custom());
            SCOPED_TRACE(testing::PrintToString(labels));
            // With fewer than two labels the loop below would compare nothing and pass.
            ASSERT_GE(labels.size(), 2u);
            for (std::size_t i = 0; i + 1 < labels.size(); ++i) EXPECT_NE(labels[i], labels[i + 1]) << i;
        }
    }
}

TEST_F(HistogramQtTest, TheBinWidthIsWrittenInTheUnitOfTheResultThatWasBinned) {
    show();
    plot_->show_parameters();
    auto* panel = dynamic_cast<ui::plot_parameter_histogram_qt*>(bar_->content());
    ASSERT_NE(panel, nullptr);
    auto* width = panel->findChild<ui::sci_line_edit_qt*>(QStringLiteral("lineEdit_binning_linear_bin_width_"));
    ASSERT_NE(width, nullptr);
    // From the provider's thread, while the GUI thread waits: the titles that
    // follow each result reach the GUI thread only after its bins are built.
    const auto feed_from_worker = [&](std::vector<double> values, unit u, const std::string& name) {
        // The lambda refers to the arguments of this call, which stay valid because join() comes
        // before the return.
        std::thread provider([&] { feed(std::move(values), u, name); });
        provider.join();
    };
    feed_from_worker({-2e-9, -1.5e-9, -1e-9, -0.5e-9}, unit{unit::newton}, histogram_minimum);
    ASSERT_TRUE(wait_for([&] { return x_axis().label().endsWith(QStringLiteral("N)")); }));

    const std::string slope = "Slope";
    // Has to come before the feed: while the selection is still the minimum, results named after
    // the slope are ignored.
    plot_->set_calculator(slope);
    // Two bins some mN/m wide.
    feed_from_worker({0.25, 0.251, 0.255, 0.256}, unit{unit::newton_per_meter}, slope);
    ASSERT_TRUE(wait_for([&] { return x_axis().label().endsWith(QStringLiteral("N/m)")); }));
    // The title can arrive before the panel is updated, so whatever is still queued gets handled
    // before the text is read.
    ozu_test::process_pending_events();
    EXPECT_TRUE(width->text().endsWith(QStringLiteral("N/m"))) << width->text().toStdString();
    EXPECT_EQ(plot_->bin_width().unit(), "N/m");
}

// Pixels near the bar colour inside the axis rectangle.
int orange_pixels(const QImage& picture, const QRect& inside) {
    int found = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence the inclusive
    // comparisons. The rectangle is used directly as picture coordinates, which needs one picture
    // pixel per widget pixel.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (ozu_test::colors_near(picture.pixelColor(x, y), bar_orange)) ++found;
    return found;
}

TEST_F(HistogramQtTest, PicturesOfYoungsModuliInAutomaticAndLogarithmicBinning) {
    plot_->set_calculator(histogram_e_modul);
    show();
    std::mt19937 generator(11);
    // The first parameter is the mean of the logarithm, so the median is 2e6 Pa. That is why the
    // title is expected in MPa. The fixed seed repeats the same values on every run.
    std::lognormal_distribution<double> moduli(std::log(2e6), 0.35);
    std::vector<double> values(300);
    for (double& v : values) v = moduli(generator);
    std::thread provider([&] { feed(values, unit{unit::pascal}, histogram_e_modul); });
    provider.join();
    ASSERT_TRUE(wait_for([&] {
        return x_axis().label() == QStringLiteral("Forward Young's Modulus E (MPa)") && !bars().empty();
    })) << x_axis().label().toStdString();
    EXPECT_EQ(y_axis().label(), QStringLiteral("Counts"));
    custom().replot();
    const QImage automatic = ozu_test::save_picture(custom(), "histogram_qt_moduli_automatic");
    EXPECT_GT(orange_pixels(automatic, custom().axisRect()->rect()), 500);

    // As in the panel: logarithmic binning first, then its starting value.
    plot_->set_binning_mode(histogram_qt::logarithmic);
    plot_->set_bin_range_min(1e5);
    // Three decades from 1e5 end at 1e8, so the edges are 5, 6, 7 and 8. The moduli around 2e6 lie
    // well inside, and the bars are drawn only after this rebuild.
    ASSERT_TRUE(wait_for([&] {
        return plot_->x_ticker().logarithmic() && plot_->x_ticker().tick_positions() == QVector<double>{5, 6, 7, 8};
    })) << plot_->x_ticker().tick_positions().size();
    custom().replot();
    const QImage logarithmic = ozu_test::save_picture(custom(), "histogram_qt_moduli_logarithmic");
    EXPECT_GT(orange_pixels(logarithmic, custom().axisRect()->rect()), 200);
}

}  // namespace
