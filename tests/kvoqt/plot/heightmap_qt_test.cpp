#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QMouseEvent>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/plot/gradient_table.h"
#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/plot/qcp_ticker_border.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/read_file.h"
#include "support/synthetic_force_curves.h"
#include "support/temp_dir.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using kelvora::kvoqt::plot::heightmap_qt;
using kelvora::kvoqt::plot::plot_qt;
using kelvora::kvoqt::plot::details::qcp_ticker_border;
using kelvora::kvostd::spectroscopy::data_provider_scalar;
using kelvora::kvostd::spectroscopy::data_provider_xy;
using kelvora::kvostd::spectroscopy::data_set;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::util::unit;
using phase = data_set::phase;
using signal = data_set::signal;

const std::string minimum = "Minimum";
const std::string e_modul = "Young's Modulus E";

// A measurement of nx x ny curves over [0, 2 µm] x [0, 1 µm], its scalar
// provider, and a height map fed by it in a window with a params bar.
class HeightmapQtTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        scalar_.set_source(xy_);
        auto* layout = new QHBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        bar_ = new ui::widget_params_bar_qt(&window_);
        bar_->set_height_reference(&window_);
        plot_ = new heightmap_qt(&scalar_, bar_);
        plot_->setFixedSize(640, 520);
        layout->addWidget(plot_);
        layout->addWidget(bar_);
        make_map(3, 2);
    }

    void make_map(std::uint64_t nx, std::uint64_t ny, double x1 = 2e-6, double y1 = 1e-6) {
        set_.resize(nx * ny);
        plot_->set_map_size(nx, ny);
        plot_->set_map_range(0, x1, 0, y1, unit{unit::meter});
        plot_->rescale();
    }

    void show() {
        ASSERT_TRUE(ozu_test::show_and_activate(window_));
        ozu_test::process_pending_events();
        plot_->rescale();
        custom().replot();
    }

    QCustomPlot& custom() { return *plot_->custom_plot(); }
    QCPAxis& x_axis() { return *custom().xAxis; }
    QCPAxis& y_axis() { return *custom().yAxis; }
    double cell(int column, int row) { return plot_->color_map()->data()->cell(column, row); }

    void emit_value(std::size_t index, double value, unit u = unit{unit::newton}, const std::string& name = minimum,
                    void* requester = nullptr) {
        scalar_.value_updated_.emit(index, value, u, phase::forward, signal::deflection, name, requester);
    }

    // The colour range the height map's worker computes from the cells now.
    QCPRange recomputed_color_range() {
        const QCPRange unlikely(-2, -1);
        plot_->color_scale()->setDataRange(unlikely);
        plot_->reset_color_range();
        EXPECT_TRUE(ozu_test::process_events_until([&] { return color_range() != unlikely; }));
        return color_range();
    }

    QCPRange color_range() { return plot_->color_map()->dataRange(); }

    data_set set_;
    data_provider_xy xy_{set_};
    data_provider_scalar scalar_;
    QWidget window_;
    ui::widget_params_bar_qt* bar_ = nullptr;
    heightmap_qt* plot_ = nullptr;
};

TEST_F(HeightmapQtTest, CurvesFillTheGridInMeanderOrderAndLeftClicksSelectTheCurveUnderThePointer) {
    for (std::size_t i = 0; i < 6; ++i) emit_value(i, 10.0 + i);
    // Row 0 (lowest y) runs left to right, row 1 back.
    EXPECT_EQ(cell(0, 0), 10);
    EXPECT_EQ(cell(1, 0), 11);
    EXPECT_EQ(cell(2, 0), 12);
    EXPECT_EQ(cell(2, 1), 13);
    EXPECT_EQ(cell(1, 1), 14);
    EXPECT_EQ(cell(0, 1), 15);
    show();

    // Half a cell beyond the outer points: 1/3 µm along x, 1/4 µm along y.
    const double half_x = 2e-6 / 3 / 2;
    const double half_y = 1e-6 / 2 / 2;
    struct release {
        const char* name;
        Qt::MouseButton button;
        double x;
        double y;
        std::optional<std::size_t> selects;  // none: the selection stays
        bool accepted;
    };
    const release releases[] = {
        {"top left cell", Qt::LeftButton, 0, 1e-6, 5, true},
        {"bottom right cell", Qt::LeftButton, 2e-6, 0, 2, true},
        {"right button", Qt::RightButton, 0, 0, std::nullopt, false},
        {"left of the map", Qt::LeftButton, -half_x * 1.05, 0, std::nullopt, true},
        {"above the map", Qt::LeftButton, 1e-6, 1e-6 + half_y * 1.05, std::nullopt, true},
        {"inside the widened bound", Qt::LeftButton, 1e-6, 1e-6 + half_y * 0.95, 4, true},
        {"bottom left corner of the bounds", Qt::LeftButton, -half_x * 0.95, -half_y * 0.95, 0, true},
    };
    // No cross-hair before a point is selected.
    EXPECT_FALSE(custom().item(0)->visible());
    EXPECT_FALSE(custom().item(1)->visible());
    std::size_t selected = plot_->selected_index();
    for (const release& r : releases) {
        SCOPED_TRACE(r.name);
        const QPointF at(x_axis().coordToPixel(r.x), y_axis().coordToPixel(r.y));
        QMouseEvent event(QEvent::MouseButtonRelease, at, r.button, r.button, Qt::NoModifier);
        event.setAccepted(!r.accepted);
        Q_EMIT custom().mouseRelease(&event);
        ozu_test::process_pending_events();
        EXPECT_EQ(event.isAccepted(), r.accepted);
        if (r.selects) selected = *r.selects;
        EXPECT_EQ(plot_->selected_index(), selected);
        if (!r.selects) continue;
        EXPECT_EQ(set_.current_line(), selected);
        // The cross-hair crosses the centre of the selected cell.
        const std::size_t row = selected / 3;
        const std::size_t column = row % 2 == 0 ? selected % 3 : 2 - selected % 3;
        EXPECT_EQ(plot_->cross_hair(), QPointF(column * 1e-6, row * 1e-6));
        EXPECT_TRUE(custom().item(0)->visible());
        EXPECT_TRUE(custom().item(1)->visible());
    }

    // The map bounds frame the fitted view along the axis with more points.
    EXPECT_DOUBLE_EQ(x_axis().range().lower, -half_x);
    EXPECT_DOUBLE_EQ(x_axis().range().upper, 2e-6 + half_x);
}

// The range holds every value the map draws, and not much more: it is no
// wider than the values' spread, or a few per cent of their size when they
// are (nearly) equal.
void expect_colour_range_holds(const QCPRange& range, const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    EXPECT_LE(range.lower, *low) << range.lower << " .. " << range.upper;
    EXPECT_GE(range.upper, *high) << range.lower << " .. " << range.upper;
    EXPECT_LE(range.size(), std::max(1.05 * (*high - *low), 0.03 * std::fabs(*high)))
        << range.lower << " .. " << range.upper;
}

bool colour_range_holds(const QCPRange& range, const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return range.lower <= *low && range.upper >= *high &&
           range.size() <= std::max(1.05 * (*high - *low), 0.03 * std::fabs(*high));
}

// The curve index of grid cell (column, row): a run measures row after row,
// the even rows towards larger x and the odd ones back (the return pass).
std::size_t run_index(std::uint64_t column, std::uint64_t row, std::uint64_t nx) {
    return static_cast<std::size_t>(row * nx + (row % 2 == 0 ? column : nx - 1 - column));
}

TEST_F(HeightmapQtTest, ColourRangeHoldsEveryValueLiveAndReopenedAndItsEndLabelsDiffer) {
    show();
    plot_->set_auto_scale(true);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct map_case {
        const char* name;
        std::uint64_t nx;
        std::uint64_t ny;
        std::function<double(std::uint64_t column, std::uint64_t row)> value;
        std::int32_t unit_kind;
    };
    const map_case cases[] = {
        {"four equal cells", 2, 2, [](auto, auto) { return 1.03e6; }, unit::pascal},
        {"values just below a round number", 3, 2,
         [](auto c, auto r) { return 0.96e6 + 0.007e6 * static_cast<double>(c + 3 * r); }, unit::pascal},
        {"one value far above the others", 6, 6,
         [](auto c, auto r) { return c == 4 && r == 3 ? 1000.0 : 1.0 + 0.05 * static_cast<double>(c + r); },
         unit::newton},
        {"cells without a value", 3, 2, [nan](auto c, auto r) { return c == 1 ? nan : 3e-9 + 1e-9 * r; }, unit::newton},
        {"3 x 3 minima, one of them above the rest", 3, 3,
         [](auto c, auto r) {
             return c == 2 && r == 1 ? 4.09e-12 : 2.86e-12 + 0.75e-12 * static_cast<double>(c + 3 * r) / 8.0;
         },
         unit::newton},
        {"40 x 40 cells, the return passes offset", 40, 40,
         [](auto c, auto r) { return 1e-12 + 0.01e-12 * static_cast<double>(c) + (r % 2 == 1 ? 1e-12 : 0.0); },
         unit::newton},
        // Nine values, three bins: 1 MPa rounds to itself, the bins are
        // 0.5 MPa wide, and 2.5 MPa is the upper edge.
        {"the largest value on a rounded edge", 3, 3,
         [](auto c, auto r) { return 1e6 + 0.1875e6 * static_cast<double>(c + 3 * r); }, unit::pascal},
        {"982.70 to 982.78 kPa", 3, 3,
         [](auto c, auto r) { return 982.70e3 + 0.01e3 * static_cast<double>(c + 3 * r); }, unit::pascal},
    };
    for (const map_case& m : cases) {
        SCOPED_TRACE(m.name);
        make_map(m.nx, m.ny);
        std::vector<double> drawn;
        std::vector<double> values(m.nx * m.ny);
        for (std::uint64_t row = 0; row < m.ny; ++row)
            for (std::uint64_t column = 0; column < m.nx; ++column) {
                values[run_index(column, row, m.nx)] = m.value(column, row);
                if (std::isfinite(m.value(column, row))) drawn.push_back(m.value(column, row));
            }

        // Live: cell by cell as the run measures them.
        for (std::size_t i = 0; i < values.size(); ++i) emit_value(i, values[i], unit{m.unit_kind});
        EXPECT_TRUE(ozu_test::process_events_until([&] { return colour_range_holds(color_range(), drawn); }));
        expect_colour_range_holds(color_range(), drawn);
        const QCPRange live = color_range();

        // What the operator reads at the ends of the colour scale.
        custom().replot();
        const QVector<QString> labels = plot_->color_scale()->axis()->tickVectorLabels();
        ASSERT_EQ(labels.size(), 2);
        const auto [low, high] = std::minmax_element(drawn.begin(), drawn.end());
        if (*low != *high) {
            EXPECT_NE(labels[0], labels[1]) << labels[0].toStdString();
        }

        // Reopened: the same values in one calculation.
        scalar_.calculation_started_.emit(phase::forward, signal::deflection, minimum, nullptr);
        for (std::size_t i = 0; i < values.size(); ++i)
            scalar_.line_value_.emit(i, values[i], unit{m.unit_kind}, phase::forward, signal::deflection, minimum,
                                     nullptr);
        plot_->color_scale()->setDataRange(QCPRange(-2, -1));
        scalar_.calculation_finished_.emit(phase::forward, signal::deflection, minimum, nullptr);
        EXPECT_TRUE(ozu_test::process_events_until([&] { return color_range().lower != -2; }));
        EXPECT_NEAR(color_range().lower, live.lower, 1e-12 * live.size());
        EXPECT_NEAR(color_range().upper, live.upper, 1e-12 * live.size());
    }
    // A cell without a value is drawn empty.
    make_map(3, 2);
    emit_value(0, 1.0);
    EXPECT_TRUE(std::isnan(cell(1, 0)));
    EXPECT_EQ(plot_->color_map()->gradient().nanHandling(), QCPColorGradient::nhTransparent);
}

TEST_F(HeightmapQtTest, AMapWithoutValuesShowsNoRangeOfAnEarlierMap) {
    show();
    plot_->set_auto_scale(true);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto fill = [&](double value) {
        scalar_.calculation_started_.emit(phase::forward, signal::deflection, minimum, nullptr);
        for (std::size_t i = 0; i < 6; ++i)
            scalar_.line_value_.emit(i, value, unit{unit::newton}, phase::forward, signal::deflection, minimum,
                                     nullptr);
        scalar_.calculation_finished_.emit(phase::forward, signal::deflection, minimum, nullptr);
    };
    // The numbers at the ends of the colour scale, as drawn.
    const auto labels = [&] {
        custom().replot();
        QStringList numbers;
        for (const QString& label : plot_->color_scale()->axis()->tickVectorLabels())
            if (!label.trimmed().isEmpty()) numbers << label;
        return numbers;
    };
    const struct {
        const char* name;
        std::function<void()> empty_the_map;
    } cases[] = {
        {"every curve without a value", [&] { fill(nan); }},
        {"the provider's values reset", [&] { scalar_.values_reset_.emit(); }},
        {"a new grid", [&] { make_map(4, 4); }},
        {"a grid without cells", [&] { make_map(0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_map(3, 2);
        fill(3e-12);
        ASSERT_TRUE(ozu_test::process_events_until([&] {
            return plot_->title() == QStringLiteral("Forward Minimum (pN)") && labels().size() == 2;
        })) << plot_->title().toStdString();

        c.empty_the_map();
        plot_->reset_color_range();
        EXPECT_TRUE(ozu_test::process_events_until([&] {
            return labels().isEmpty() && plot_->title() == QStringLiteral("Forward Minimum (N)");
        })) << plot_->title().toStdString()
            << ", " << labels().size() << " labels";
    }
    // The next value brings a range of its own.
    make_map(3, 2);
    emit_value(0, 5e-9);
    EXPECT_TRUE(ozu_test::process_events_until([&] {
        return labels().size() == 2 && plot_->title() == QStringLiteral("Forward Minimum (nN)");
    })) << plot_->title().toStdString();

    // Without cells the range typed into the panel stays, unshown; the map
    // is only redrawn.
    plot_->set_color_max(7);
    plot_->set_color_min(2);
    make_map(0, 0);
    int replots = 0;
    QObject::connect(&custom(), &QCustomPlot::afterReplot, &window_, [&] { ++replots; });
    plot_->reset_color_range();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return replots > 0; }));
    EXPECT_EQ(color_range(), QCPRange(2, 7));
}

TEST_F(HeightmapQtTest, AMapFilledLineByLineWidensItsColourRangeAsValuesArrive) {
    // The cells of a 5 x 5 run rise from line to line, as over a sample
    // that stiffens, with one far higher value in the fourth line.
    plot_->set_auto_scale(true);
    make_map(5, 5);
    std::vector<double> held;
    const auto value_of = [](std::size_t i) { return i == 17 ? 1e-6 : 2e-9 + 0.1e-9 * static_cast<double>(i); };
    for (std::size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE("cell " + std::to_string(i));
        emit_value(i, value_of(i));
        held.push_back(value_of(i));
        const auto [low, high] = std::minmax_element(held.begin(), held.end());
        EXPECT_TRUE(ozu_test::process_events_until([&] {
            const QCPRange r = color_range();
            return r.lower <= *low && r.upper >= *high;
        })) << color_range().lower << " .. " << color_range().upper << " for " << *low << " .. " << *high;
    }
    // The last line comes from the run's thread in one go: its first cell
    // asks the worker for a range, and its other cells are shown before that
    // answer arrives, which must still hold them.
    // They fall below every earlier value, each below the one before.
    const auto last_line_value = [](std::size_t i) { return 0.9e-9 - 0.1e-9 * static_cast<double>(i - 20); };
    std::thread provider([&] {
        for (std::size_t i = 20; i < 25; ++i) emit_value(i, last_line_value(i));
    });
    provider.join();
    for (std::size_t i = 20; i < 25; ++i) held.push_back(last_line_value(i));
    EXPECT_TRUE(ozu_test::process_events_until([&] { return colour_range_holds(color_range(), held); }));
    expect_colour_range_holds(color_range(), held);

    // The finished run's range holds them too.
    scalar_.calculation_finished_.emit(phase::forward, signal::deflection, minimum, nullptr);
    ozu_test::process_pending_events();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return colour_range_holds(color_range(), held); }));
    expect_colour_range_holds(color_range(), held);
}

TEST_F(HeightmapQtTest, AResetShowsTheCellsAsTheyAreThenNotAnEarlierRangeStillOnItsWay) {
    // A range asked for (as at a line's first cell), then a value arrives
    // before the worker has answered, then the reset: the earlier answer
    // comes after the reset and must not be shown.
    plot_->set_auto_scale(false);
    std::vector<double> held;
    for (std::size_t i = 0; i < 6; ++i) {
        held.push_back(1e-9 * static_cast<double>(1 + i));
        emit_value(i, held.back());
    }
    plot_->reset_color_range();
    // The fifth cell of the meander, 5e-9 until now.
    held[4] = 7e-9;
    plot_->color_map()->data()->setCell(1, 1, held[4]);
    // Both answers may come in one turn of the event loop: every range shown
    // after the reset counts, not only the last.
    std::vector<QCPRange> shown;
    QObject::connect(plot_->color_map(), &QCPColorMap::dataRangeChanged, &window_,
                     [&](const QCPRange& r) { shown.push_back(r); });
    const QCPRange unlikely(-2, -1);
    expect_colour_range_holds(recomputed_color_range(), held);
    for (const QCPRange& r : shown)
        if (r != unlikely) expect_colour_range_holds(r, held);
}

TEST_F(HeightmapQtTest, CalculationsOfThisPlotOrOfNobodyClearAndFillTheMapAndHoldBackSelectedLines) {
    int other_plot = 0;
    for (std::size_t i = 0; i < 6; ++i) emit_value(i, 1e-9);
    show();
    const auto on_provider_thread = [](const std::function<void()>& emits) {
        std::thread provider(emits);
        provider.join();
        ozu_test::process_pending_events();
    };
    const auto recalculated = [&](std::size_t index, double value, const std::string& name, void* requester) {
        scalar_.line_value_.emit(index, value, unit{unit::newton}, phase::forward, signal::deflection, name,
                                 requester);
    };

    on_provider_thread([&] {
        scalar_.calculation_started_.emit(phase::forward, signal::deflection, minimum, &other_plot);
        recalculated(1, 7e-9, minimum, &other_plot);
    });
    EXPECT_EQ(cell(0, 0), 1e-9) << "another plot's calculation cleared the map";
    EXPECT_EQ(cell(1, 0), 1e-9) << "another plot's value was shown";
    on_provider_thread(
        [&] { scalar_.calculation_finished_.emit(phase::forward, signal::deflection, minimum, &other_plot); });

    on_provider_thread([&] {
        scalar_.calculation_started_.emit(phase::backward, signal::deflection, e_modul, nullptr);
        scalar_.line_selected_.emit(3);
        recalculated(1, 7e-9, minimum, nullptr);
        recalculated(2, 9e-9, minimum, static_cast<plot_qt*>(plot_));
        recalculated(3, 5e-9, "Slope", nullptr);
    });
    // A cleared cell holds no value until its curve gives one.
    EXPECT_TRUE(std::isnan(cell(0, 0))) << "not cleared";
    EXPECT_EQ(cell(1, 0), 7e-9);
    EXPECT_EQ(cell(2, 0), 9e-9);
    EXPECT_TRUE(std::isnan(cell(2, 1))) << "another calculator's value was shown";
    EXPECT_EQ(plot_->selected_index(), 0u) << "a line selected during the run was shown";

    on_provider_thread([&] {
        scalar_.calculation_finished_.emit(phase::forward, signal::deflection, minimum, nullptr);
        scalar_.line_selected_.emit(4);
    });
    EXPECT_EQ(plot_->selected_index(), 4u);
    // Curve 4: row 1, which runs back, column 1.
    EXPECT_EQ(plot_->cross_hair(), QPointF(1e-6, 1e-6));
    EXPECT_TRUE(ozu_test::process_events_until(
        [&] { return plot_->title() == QStringLiteral("Forward Minimum (nN)"); }))
        << plot_->title().toStdString();

    // A reset of the provider's values empties every cell.
    on_provider_thread([&] { scalar_.values_reset_.emit(); });
    EXPECT_TRUE(std::isnan(cell(2, 0)));
}

TEST_F(HeightmapQtTest, TitleAndColourScaleTakeTheUnitOfTheValues) {
    EXPECT_EQ(plot_->title(), QStringLiteral(" Minimum (m)"));
    const auto color_ticker = [&] {
        return qSharedPointerDynamicCast<qcp_ticker_border>(plot_->color_scale()->axis()->ticker());
    };
    ASSERT_TRUE(color_ticker());
    EXPECT_EQ(color_ticker()->unit(), "");
    show();

    struct values {
        const char* name;
        std::int32_t unit_kind;
        double scale;
        const char* title;
        const char* ticker_unit;
    };
    const values cases[] = {
        {"metres", unit::meter, 1e-6, "Forward Minimum (\u00b5m)", "m"},
        {"newtons", unit::newton, 1e-9, "Forward Minimum (nN)", "N"},
        {"a unit without a symbol", 9, 1.0, "Forward Minimum (nN)", "N"},
    };
    for (const values& v : cases) {
        SCOPED_TRACE(v.name);
        const bool known = v.unit_kind <= unit::pascal;
        const auto emit_values = [&] {
            for (std::size_t i = 0; i < 6; ++i) emit_value(i, (1.0 + i) * v.scale, unit{v.unit_kind});
        };
        const auto logged = ozu_test::records_logged_while("heightmap_qt", log_level::error,
                                                           [&] { EXPECT_NO_THROW(emit_values()); });
        EXPECT_EQ(logged.size(), known ? 0u : 6u);
        if (!known) {
            EXPECT_EQ(cell(0, 0), 1e-9) << "a value without a symbol was shown";
        }
        scalar_.calculation_finished_.emit(phase::forward, signal::deflection, minimum, nullptr);
        EXPECT_TRUE(ozu_test::process_events_until(
            [&] { return plot_->title() == QString::fromUtf8(v.title); }))
            << plot_->title().toStdString();
        EXPECT_EQ(color_ticker()->unit(), v.ticker_unit);
    }
}

TEST_F(HeightmapQtTest, ViewsFitTheMapAndRangesBeyondItSnapBack) {
    show();
    const QRect rect = custom().axisRect()->rect();
    const auto expect_ratio_one = [&](const char* what) {
        EXPECT_NEAR(x_axis().range().size() / rect.width(), y_axis().range().size() / rect.height(),
                    1e-9 * x_axis().range().size() / rect.width())
            << what;
    };

    struct fit {
        std::uint64_t nx;
        std::uint64_t ny;
        bool whole_y;
    };
    for (const fit& f : {fit{3, 2, false}, fit{2, 5, true}, fit{4, 4, false}}) {
        SCOPED_TRACE(testing::Message() << f.nx << " x " << f.ny);
        make_map(f.nx, f.ny, 2e-6, 2e-6);
        ozu_test::process_pending_events();
        const double half_x = 2e-6 / f.nx / 2;
        const double half_y = 2e-6 / f.ny / 2;
        const QCPRange whole = f.whole_y ? y_axis().range() : x_axis().range();
        const double half = f.whole_y ? half_y : half_x;
        EXPECT_NEAR(whole.lower, -half, 1e-15);
        EXPECT_NEAR(whole.upper, 2e-6 + half, 1e-15);
        expect_ratio_one("fitted");
    }

    make_map(3, 2);
    ozu_test::process_pending_events();
    const double x_lower = -2e-6 / 6;
    const double x_upper = 2e-6 + 2e-6 / 6;
    const double dx = x_upper - x_lower;
    const double half = dx / 2;  // x is the larger extent
    struct zoom {
        const char* name;
        double lower;
        double upper;
        bool accepted;
    };
    const zoom zooms[] = {
        {"one cell wide", 0.5e-6, 0.5e-6 + dx / 3, false},
        {"a little wider than a cell", 0.5e-6, 0.5e-6 + dx / 3 * 1.01, true},
        {"lower end half the extent past the map", x_lower - half, x_lower - half + dx, false},
        {"panned a little", x_lower - 0.2e-6, x_upper - 0.2e-6, true},
        {"upper end half the extent past the map", x_upper + half - dx, x_upper + half, false},
    };
    QCPRange last = x_axis().range();
    for (const zoom& z : zooms) {
        SCOPED_TRACE(z.name);
        x_axis().setRange(z.lower, z.upper);
        if (z.accepted) last = QCPRange(z.lower, z.upper);
        EXPECT_EQ(x_axis().range(), last);
        expect_ratio_one("after the zoom");
    }

    // From the panel: with the lock on y follows at ratio 1, without it
    // stays.
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        plot_->set_xy_range_locked(locked);
        plot_->rescale();
        ozu_test::process_pending_events();
        const QCPRange y_before = y_axis().range();
        plot_->set_x_max(x_upper - 0.5e-6);
        EXPECT_DOUBLE_EQ(x_axis().range().upper, x_upper - 0.5e-6);
        if (locked)
            expect_ratio_one("locked");
        else
            EXPECT_EQ(y_axis().range(), y_before);
    }
    // A range from the panel beyond the map is refused like a drag.
    const QCPRange before = x_axis().range();
    plot_->set_x_min(x_lower - dx);
    EXPECT_EQ(x_axis().range(), before);
}

// A grid in metres under the axes' start range (0 .. 5) would be drawn a
// millionth of a pixel wide, which Qt's raster engine may not survive; the
// map is fitted instead, whether it is shown or replotted first.
TEST_F(HeightmapQtTest, AMapNotYetFittedIsFittedBeforeItIsDrawn) {
    const struct {
        const char* name;
        bool replot_first;
    } cases[] = {{"shown", false}, {"replotted", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget holder;
        auto* layout = new QHBoxLayout(&holder);
        auto* fresh = new heightmap_qt(&scalar_, bar_);
        layout->addWidget(fresh);
        holder.resize(500, 400);
        fresh->set_map_size(2, 2);
        fresh->set_map_range(-5e-6, 5e-6, -5e-6, 5e-6, unit{unit::meter});
        if (c.replot_first) {
            fresh->custom_plot()->replot();
            fresh->replot();
        }
        ASSERT_TRUE(ozu_test::show_and_activate(holder));
        ozu_test::process_pending_events();
        const QCPRange x = fresh->custom_plot()->xAxis->range();
        const QCPRange y = fresh->custom_plot()->yAxis->range();
        // Fitted as a rescale fits: x over the cells, y around them at
        // ratio 1.
        EXPECT_NEAR(x.lower, -7.5e-6, 1e-12);
        EXPECT_NEAR(x.upper, 7.5e-6, 1e-12);
        EXPECT_NEAR(y.center(), 0.0, 1e-12);
        EXPECT_GT(y.size(), 5e-6);
        EXPECT_LT(y.size(), 5e-5);
    }
}

TEST_F(HeightmapQtTest, CsvExportWritesTheValuesTheMapShows) {
    xy_.add_x_channel({phase::forward, signal::z_position});
    xy_.add_y_channel({phase::forward, signal::deflection});
    ozu_test::disable_tilt_correction(xy_);
    ozu_test::contact_truth truth;
    truth.contact_point = 40e-9;
    for (std::uint64_t line = 0; line < 6; ++line) {
        truth.adhesion = (0.5 + 0.25 * static_cast<double>(line)) * 1e-9;
        const auto curve = ozu_test::synthetic_force_curve(ozu_test::contact_model::dmt, truth, 200, 0.01,
                                                           line + 1, 90e-9);
        ozu_test::write_curve(set_, line, phase::forward, curve, true);
    }
    ozu_test::process_pending_events();

    ozu_test::temp_dir folder;
    const std::filesystem::path path = folder.path() / "minimum map.csv";
    plot_->export_plot(plot_qt::csv, path);
    std::vector<double> exported;
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        std::istringstream text(ozu_test::read_file(path));
        exported.clear();
        for (std::string row; std::getline(text, row);) {
            double number = 0.0;
            std::from_chars(row.data(), row.data() + row.size(), number);
            exported.push_back(number);
        }
        return exported.size() == 6;
    }));
    const std::pair<int, int> cells[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}};
    for (std::size_t i = 0; i < 6; ++i) {
        const double shown = cell(cells[i].first, cells[i].second);
        EXPECT_NE(shown, 0.0) << "curve " << i << " is not shown";
        EXPECT_NEAR(exported[i], shown, 1e-5 * std::fabs(shown)) << "curve " << i;
    }
}

TEST_F(HeightmapQtTest, PictureOfAModulusMapShowsTheGradientsColoursAndTheCrossHair) {
    plot_->set_calculator(e_modul);
    make_map(32, 32, 31e-6, 31e-6);
    show();
    // 1 MPa with 2 % noise, and a disc of 5 MPa around grid point (6, 25).
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    const auto in_disc = [](int c, int r) { return std::hypot(c - 6, r - 25) <= 5.0; };
    std::vector<double> values(32 * 32);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int r = static_cast<int>(i / 32);
        const int c = r % 2 == 0 ? static_cast<int>(i % 32) : 31 - static_cast<int>(i % 32);
        values[i] = (in_disc(c, r) ? 5e6 : 1e6) * (1.0 + noise(generator));
    }
    std::thread provider([&] {
        for (std::size_t i = 0; i < values.size(); ++i) emit_value(i, values[i], unit{unit::pascal}, e_modul);
        scalar_.calculation_finished_.emit(phase::forward, signal::deflection, e_modul, nullptr);
    });
    provider.join();
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return plot_->title() == QStringLiteral("Forward Young's Modulus E (MPa)"); }))
        << plot_->title().toStdString();
    // The colour range of the finished calculation: from the softest to the
    // stiffest cell.
    const auto [softest, stiffest] = std::minmax_element(values.begin(), values.end());
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return color_range().lower == *softest && color_range().upper == *stiffest;
    })) << color_range().lower
        << " .. " << color_range().upper;
    scalar_.line_selected_.emit(25 * 32 + (31 - 6));  // row 25 runs back: grid point (6, 25)
    ozu_test::process_pending_events();
    custom().replot();
    const QImage picture = ozu_test::save_picture(custom(), "heightmap_qt_modulus_map");

    const QCPRange range = color_range();
    EXPECT_NEAR(range.lower, 1e6, 0.2e6);
    EXPECT_NEAR(range.upper, 5e6, 0.2e6);
    QCPColorGradient gradient = kelvora::kvoqt::plot::details::gradient_table().at("Bronze");
    const auto pixel = [&](double x, double y) {
        return QPoint(static_cast<int>(std::lround(x_axis().coordToPixel(x))),
                      static_cast<int>(std::lround(y_axis().coordToPixel(y))));
    };
    const auto expect_cell_colour = [&](int c, int r, const char* what) {
        const std::size_t index = static_cast<std::size_t>(r) * 32 + (r % 2 == 0 ? c : 31 - c);
        const QColor expected = QColor::fromRgb(gradient.color(values[index], range));
        // A few pixels off the centre, clear of the cross-hair.
        const QColor shown = picture.pixelColor(pixel(c * 1e-6, r * 1e-6) + QPoint(4, 4));
        EXPECT_TRUE(ozu_test::colors_near(shown, expected, 12.0))
            << what << ": " << shown.name().toStdString() << " instead of " << expected.name().toStdString();
        return shown;
    };
    const QColor disc = expect_cell_colour(6, 25, "disc");
    const QColor background = expect_cell_colour(20, 8, "background");
    EXPECT_GT(ozu_test::color_distance(disc, background), 100.0);

    // The cross-hair crosses the selected cell: darker pixels on the row and
    // the column through its centre, where the disc around is light.
    const QPoint centre = pixel(6e-6, 25e-6);
    const auto dark = [&](QPoint at) {
        for (int d = -1; d <= 1; ++d)
            for (const QPoint p : {at + QPoint(d, 0), at + QPoint(0, d)})
                if (picture.pixelColor(p).lightness() < disc.lightness() - 60) return true;
        return false;
    };
    EXPECT_TRUE(dark(QPoint(centre.x() + 20, centre.y()))) << "no horizontal line";
    EXPECT_TRUE(dark(QPoint(centre.x(), centre.y() + 20))) << "no vertical line";
}

TEST_F(HeightmapQtTest, WorkHandedOverBeforeThePlotWasDeletedDoesNothing) {
    auto* doomed = new heightmap_qt(&scalar_, bar_);
    doomed->set_map_size(20, 20);
    doomed->set_map_range(0, 1, 0, 1, unit{unit::meter});
    std::thread provider([&] {
        for (std::size_t i = 0; i < 400; ++i) emit_value(i, static_cast<double>(i % 7));
        scalar_.calculation_started_.emit(phase::forward, signal::deflection, minimum, nullptr);
        scalar_.line_selected_.emit(3);
        scalar_.calculation_finished_.emit(phase::forward, signal::deflection, minimum, nullptr);
    });
    provider.join();
    // Part of it has run: colour ranges are being computed on the worker.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    doomed->reset_color_range();
    delete doomed;
    ozu_test::process_pending_events();
    // The provider still serves the plot that lives.
    emit_value(0, 3e-9);
    EXPECT_EQ(cell(0, 0), 3e-9);
}

}  // namespace
