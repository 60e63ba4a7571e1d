/*
 * Checks the small parts that plots are built from: the table of named gradients, the choice of
 * one unit prefix for several values, rounding to nice numbers, a ticker that labels just the two
 * ends of a range, and the painter that places those labels. Most expectations are small tables of
 * inputs and results. The ticker remembers its last prefix, so its test calls generate() several
 * times on one object, and the painter tests create the Qt application before their QCustomPlot,
 * which is a widget.
 */
#include <gtest/gtest.h>

#include <QVector>

#include <string>
#include <vector>

#include "kvoqt/plot/common_prefix.h"
#include "kvoqt/plot/gradient_table.h"
#include "kvoqt/plot/qcp_axis.h"
#include "kvoqt/plot/qcp_ticker_border.h"
#include "kvoqt/util/nice_numbers.h"
#include "support/qt_harness.h"

namespace {

namespace details = kelvora::kvoqt::plot::details;
namespace up = kelvora::kvostd::util::up;
using kelvora::kvoqt::plot::common_prefix;

TEST(GradientTableTest, ListsItsGradientsByNameWithOwnStops) {
    std::vector<std::string> names;
    for (const auto& [name, gradient] : details::gradient_table()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Bronze", "Candy", "Cold", "Geography", "Gold", "Grayscale", "Hot",
                                               "Hues", "Ion", "Jet", "Night", "Polar", "Rust", "Spectrum",
                                               "Thermal"}));
    const QCPColorGradient& gold = details::gradient_table().at("Gold");
    const QCPColorGradient& bronze = details::gradient_table().at("Bronze");
    // Gold and Bronze share their stops and differ in the colour space they are interpolated in.
    EXPECT_EQ(gold.colorStops(), bronze.colorStops());
    EXPECT_EQ(gold.colorStops().size(), 4);
    EXPECT_EQ(gold.colorInterpolation(), QCPColorGradient::ciRGB);
    EXPECT_EQ(bronze.colorInterpolation(), QCPColorGradient::ciHSV);
    QColor third;
    third.setRedF(0.345098);
    third.setGreenF(0.109804);
    third.setBlueF(0.0);
    // QMap::value() needs an equal key and returns a default QColor otherwise, so the stop has to
    // sit at exactly 1.0 / 3.0 as computed here.
    EXPECT_EQ(gold.colorStops().value(1.0 / 3.0), third);
    const QCPColorGradient& rust = details::gradient_table().at("Rust");
    EXPECT_EQ(rust.colorStops().size(), 7);
    EXPECT_EQ(rust.colorInterpolation(), QCPColorGradient::ciRGB);
    EXPECT_EQ(rust.colorStops().lastKey(), 1.0);
    EXPECT_EQ(rust.colorStops().last(), QColor(255, 255, 255));
}

TEST(CommonPrefixTest, TheMostCommonDecadeWinsAndTheEarlierOneOnATie) {
    struct prefix_case {
        std::vector<double> values;
        up::unit_prefix expected;
    };
    // Decades are counted, not prefixes: in {5e-9, 0, 1} no decade repeats, so the first one wins
    // and gives nano. Hundreds take the prefix above them, so 250 gives kilo and 1e5 gives mega. A
    // zero or NAN that comes first in a tie gives none.
    const std::vector<prefix_case> cases = {
        {{250, 300}, up::kilo},   {{0.02, 0.05}, up::milli}, {{5e-9, 7e-6}, up::nano}, {{0, 5e-9}, up::none},
        {{5e-9, 0, 1}, up::nano}, {{}, up::none},            {{1e5, 2e5}, up::mega},    {{NAN, 1e-6}, up::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        EXPECT_EQ(common_prefix(c.values), c.expected);
        EXPECT_EQ(common_prefix(QVector<double>(c.values.begin(), c.values.end())), c.expected);
    }
}

TEST(NiceNumbersAliasTest, RoundsThroughTheSharedTable) {
    struct nice_case {
        double (*round)(double, const std::vector<double>&);
        double x;
        double expected;
    };
    // Floor goes towards minus infinity and ceil towards plus infinity, so the sign swaps the
    // neighbours: 0.037 lies between 0.025 and 0.05, and floor_nice(-0.037) is -0.05. Zero has no
    // decade and comes back as zero.
    const std::vector<nice_case> cases = {
        {details::floor_nice, 0.037, 0.025}, {details::ceil_nice, 0.037, 0.05},  {details::floor_nice, -0.037, -0.05},
        {details::ceil_nice, -0.037, -0.025}, {details::ceil_nice, 7, 10},       {details::floor_nice, 2.0004, 2},
        {details::floor_nice, 0, 0},          {details::ceil_nice, 0, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.round(c.x, details::nice_numbers), c.expected, 1e-12) << c.x;
    // The address is compared, not the content, so the name in details must not turn into a copy
    // of the table.
    EXPECT_EQ(&details::nice_numbers, &kelvora::kvoqt::util::nice_numbers);
    // A function pointer carries no default arguments, so the call without a table is tried on its
    // own.
    EXPECT_NEAR(details::floor_nice(0.037), 0.025, 1e-12);
}

TEST(TickerBorderTest, TicksTheEndsAndLabelsThemInOnePrefix) {
    details::qcp_ticker_border ticker;
    ticker.set_unit("N");
    std::vector<up::unit_prefix> announced;
    auto connection = ticker.connect_prefix_changed([&](up::unit_prefix p) { announced.push_back(p); });

    QVector<double> ticks;
    QVector<QString> labels;
    ticker.generate(QCPRange(0.001, 0.004), QLocale::c(), QLatin1Char('g'), 6, ticks, nullptr, &labels);
    EXPECT_EQ(ticks, (QVector<double>{0.001, 0.004}));
    EXPECT_EQ(labels, (QVector<QString>{QStringLiteral("1"), QStringLiteral("4")}));
    EXPECT_EQ(announced, std::vector<up::unit_prefix>{up::milli});

    // The same range keeps the prefix at milli, so the listener is not called again.
    ticker.generate(QCPRange(0.001, 0.004), QLocale::c(), QLatin1Char('g'), 6, ticks, nullptr, &labels);
    EXPECT_EQ(announced.size(), 1u);
    // The labels read the same as for the range a thousand times smaller, so only the announced
    // prefix tells the two apart.
    ticker.generate(QCPRange(1, 4), QLocale::c(), QLatin1Char('g'), 6, ticks, nullptr, &labels);
    EXPECT_EQ(announced, (std::vector<up::unit_prefix>{up::milli, up::none}));
    EXPECT_EQ(ticker.unit_prefix(), up::none);
    EXPECT_EQ(labels, (QVector<QString>{QStringLiteral("1"), QStringLiteral("4")}));
}

// Reaches the painter's offsets for a label of a given size.
class offset_probe : public details::qcp_axis_painter {
public:
    using qcp_axis_painter::qcp_axis_painter;

    QPointF offset(QCPAxis::AxisType axis, double position, int w, int h) {
        // getTickLabelDrawOffset() gets just the label's size as an argument, so side and position
        // have to be in the members before the call.
        type = axis;
        position_ = position;
        TickLabelData data;
        data.totalBounds = QRect(0, 0, w, h);
        return getTickLabelDrawOffset(data);
    }
};

TEST(AxisPainterTest, EndLabelsAreDrawnInsideTheAxis) {
    ozu_test::test_application();
    QCustomPlot plot;
    offset_probe probe(&plot);
    probe.set_end_pixels(10, 300);
    const int w = 30;
    const int h = 12;
    struct offset_case {
        QCPAxis::AxisType axis;
        double position;
        QPointF expected;
    };
    // With w = 30 and h = 12, a bottom label at end pixel 300 moves left by its width, -30, and
    // one at 10 or 150 stays. A left label is offset by -12 - 1 = -13 across the axis and by 30
    // along it at 300. A top label is not moved at 300.
    const std::vector<offset_case> cases = {
        {QCPAxis::atLeft, 300, {-h - 1.0, w}},  {QCPAxis::atLeft, 10, {-h - 1.0, 0}},
        {QCPAxis::atLeft, 150, {-h - 1.0, 0}},  {QCPAxis::atRight, 300, {0, w}},
        {QCPAxis::atRight, 10, {0, 0}},         {QCPAxis::atBottom, 300, {-w, 0}},
        {QCPAxis::atBottom, 10, {0, 0}},        {QCPAxis::atBottom, 150, {0, 0}},
        {QCPAxis::atTop, 300, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe.offset(c.axis, c.position, w, h), c.expected) << c.axis << " at " << c.position;
    }
    // Both ends in one pixel: the bottom label is not moved.
    probe.set_end_pixels(50, 50);
    EXPECT_EQ(probe.offset(QCPAxis::atBottom, 50, w, h), QPointF(0, 0));
}

TEST(AxisPainterTest, TheAxisFollowsItsRangeWithItsOwnPainter) {
    ozu_test::test_application();
    QCustomPlot plot;
    plot.resize(400, 300);
    // addAxis() hands the axis over to the axis rectangle, which deletes it, so the test must not.
    auto* axis = new details::qcp_axis(plot.axisRect(), QCPAxis::atBottom);
    plot.axisRect()->addAxis(QCPAxis::atBottom, axis);
    EXPECT_EQ(axis->tickLabelPadding(), 0);
    EXPECT_EQ(axis->labelPadding(), 0);
    axis->setRange(0, 10);
    plot.replot();
    // The default bottom axis and the added one.
    EXPECT_EQ(plot.axisRect()->axes(QCPAxis::atBottom).size(), 2);
}

}  // namespace
