/*
 * Checks the tickers and the label painter of the histogram's axes on their own, with no histogram
 * and no measured data. The x ticker is first set up with a bin width, an origin, a unit or stored
 * decades, then asked for a step or a tick vector, and after that for its prefix and labels. A
 * callback counts the prefix changes. The y ticker needs no setup, and the painter is reached
 * through a small derived class.
 */
#include <gtest/gtest.h>

#include <QVector>

#include <cmath>
#include <string>
#include <vector>

#include "kvoqt/plot/histogram_axis_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "support/qt_harness.h"

namespace {

using kelvora::kvoqt::plot::histogram_x_axis_painter_qt;
using kelvora::kvoqt::plot::histogram_x_axis_qt;
using kelvora::kvoqt::plot::histogram_x_axis_ticker_qt;
using kelvora::kvoqt::plot::histogram_y_axis_ticker_qt;
namespace up = kelvora::kvostd::util::up;

std::vector<std::string> labels(histogram_x_axis_ticker_qt& ticker, const QVector<double>& ticks) {
    std::vector<std::string> texts;
    for (double tick : ticks) texts.push_back(ticker.getTickLabel(tick, QLocale::c(), 'g', 6).toStdString());
    return texts;
}

TEST(HistogramAxisTicker, LinearStepsCoverWholeBinsAndStartAtTheFirstBinsEdge) {
    int prefix_changes = 0;
    histogram_x_axis_ticker_qt ticker([&] { ++prefix_changes; });
    ticker.setTickStepStrategy(QCPAxisTicker::tssReadability);
    // Before the first build the width is 1, so an empty plot steps soundly.
    EXPECT_EQ(ticker.bin_width(), 1.0);
    // Ten bins in view at two bins per tick make five ticks, the same division that gives 8 bins
    // per tick for the 40 bins below.
    EXPECT_EQ(ticker.getTickStep(QCPRange(0, 10)), 2.0);

    struct step_case {
        double bin_width;
        QCPRange range;
        double step;
    };
    const step_case cases[] = {
        {0.5, {0, 20}, 5.0},       // 40 bins, 8 per tick: 4 cleaned to 5
        {0.5, {0, 0.3}, 0.5},      // less than a bin in view: one bin per tick
        {0.25, {0, 10}, 2.0},      // 40 bins, 8 per tick: 2 stays
    };
    for (const step_case& c : cases) {
        ticker.set_bin_width(c.bin_width);
        EXPECT_DOUBLE_EQ(ticker.getTickStep(c.range), c.step) << c.bin_width << " " << c.range.size();
    }

    ticker.set_bin_width(0.5);
    ticker.setTickOrigin(0.25);
    ticker.set_unit("N");
    // Only 0.25, 5.25, 10.25 and 15.25 lie in this view, so five or more ticks means that the
    // vector also holds some just outside it.
    const QVector<double> ticks = ticker.createTickVector(5.0, QCPRange(0, 20));
    ASSERT_GE(ticks.size(), 5);
    // 0.25 and 5 are exact in binary, so no remainder can land just below 5. A tick at -4.75
    // passes too, since fmod() gives -0 for -5.
    for (double tick : ticks) EXPECT_NEAR(std::fmod(tick - 0.25, 5.0), 0.0, 1e-12) << tick;
    EXPECT_TRUE(ticks.contains(5.25));
    EXPECT_EQ(ticker.unit_prefix(), up::none);
    EXPECT_EQ(labels(ticker, {5.25, 10.25}), (std::vector<std::string>{"5.25", "10.25"}));
    EXPECT_EQ(prefix_changes, 1);
}

TEST(HistogramAxisTicker, LogarithmicTicksStayAtTheStoredDecadesAndShowTheValuesInOnePrefix) {
    int prefix_changes = 0;
    histogram_x_axis_ticker_qt ticker([&] { ++prefix_changes; });
    ticker.set_logarithmic(true);
    ticker.set_unit("m");
    const QVector<double> decades{-9, -8, -7, -6};
    ticker.set_tick_positions(decades);
    // The second view holds no whole decade and the third reaches far past the stored ones;
    // neither may drop or add a tick.
    for (const QCPRange& zoom : {QCPRange(-9, -6), QCPRange(-8.5, -8.2), QCPRange(-20, 3)})
        EXPECT_EQ(ticker.createTickVector(ticker.getTickStep(zoom), zoom), decades);
    EXPECT_EQ(ticker.unit_prefix(), up::nano);
    // Ticks are exponents while labels are values: -6 reads 1000 in nano, not 1 in micro, because
    // the labels share one prefix.
    EXPECT_EQ(labels(ticker, decades), (std::vector<std::string>{"1", "10", "100", "1000"}));
    // Told once, when the prefix first changed.
    EXPECT_EQ(prefix_changes, 1);
}

TEST(HistogramAxisTicker, CountsAreWholeNumbersFromZeroEachOnce) {
    histogram_y_axis_ticker_qt ticker;
    struct count_case {
        double step;
        QCPRange range;
        QVector<double> ticks;
    };
    // A step of 0.5 is raised to 1 so that no count repeats, negative ticks are dropped, and a
    // step of 0 gives no ticks at all.
    const count_case cases[] = {
        {2.0, {-2.5, 7.3}, {0, 2, 4, 6}},
        {0.5, {-2.5, 7.3}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {1.0, {-5, -1}, {}},
        {0.0, {0, 5}, {}},
    };
    for (const count_case& c : cases)
        EXPECT_EQ(ticker.createTickVector(c.step, c.range), c.ticks) << c.step;
    EXPECT_EQ(ticker.getTickLabel(6.9, QLocale::c(), 'g', 2), QStringLiteral("6"));
}

class HistogramAxisTest : public ozu_test::widget_test {};

// Reaches the painter's label offset, which QCustomPlot keeps protected.
struct painter_probe : histogram_x_axis_painter_qt {
    using histogram_x_axis_painter_qt::histogram_x_axis_painter_qt;
    QPointF offset(const QRect& bounds) const {
        TickLabelData data;
        data.totalBounds = bounds;
        return getTickLabelDrawOffset(data);
    }
};

TEST_F(HistogramAxisTest, LabelsBeginAtTheirTicks) {
    QCustomPlot plot;
    painter_probe probe(&plot);
    // A label centred on its tick would be shifted by half its width, here -20; a zero offset
    // makes it begin there.
    EXPECT_EQ(probe.offset(QRect(0, 0, 40, 12)), QPointF(0, 0));
    QCPAxisRect* rect = plot.axisRect(0);
    auto* axis = new histogram_x_axis_qt(rect, QCPAxis::atBottom);
    rect->addAxis(QCPAxis::atBottom, axis);
    ASSERT_NE(axis->painter(), nullptr);
    plot.resize(300, 200);
    plot.replot();
}

}  // namespace
