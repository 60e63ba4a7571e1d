/*
 * Runs the force curve plot against real curve and scalar providers and checks which graph each
 * line lands in, what is drawn, and what axes, titles and CSV files make of it. Lines reach the
 * plot in two ways: written into the data set, so that the providers work out curves and fits, or
 * emitted straight from the providers' signals with hand-picked values. Graphs 0 and 1 hold the
 * forward and backward curves, 2 and 3 their model curves. The plot stores lines apart from its
 * graphs, so several tests clear or switch the graphs and call replot() to see what was kept.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/plot/display_mode_graphs.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/plot/xy_line_axis_ticker_qt.h"
#include "kvoqt/plot/xy_line_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/unit_prefix.h"
#include "support/decimal_comma_locale.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/read_file.h"
#include "support/synthetic_force_curves.h"
#include "support/temp_dir.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using kelvora::kvoqt::plot::plot_qt;
using kelvora::kvoqt::plot::xy_line_axis_ticker_qt;
using kelvora::kvoqt::plot::xy_line_qt;
using kelvora::kvostd::spectroscopy::data_provider_scalar;
using kelvora::kvostd::spectroscopy::data_provider_xy;
using kelvora::kvostd::spectroscopy::data_set;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::util::unit;
using line = xy_line_qt::data_line_physical;
using phase = data_set::phase;
using signal = data_set::signal;

const QColor forward_blue(40, 110, 255);
const QColor backward_orange(237, 114, 37);
const QColor model_light_blue(130, 175, 255);
const std::string xy_e_modul = "Young's Modulus E";

// The unit kind is a plain number so that a test can also build a line whose unit has no symbol.
line make_line(std::vector<double> values, std::int32_t unit_kind) {
    line l;
    l.data_ = std::move(values);
    l.physical_.unit_ = unit{unit_kind};
    return l;
}

// Takes its argument by value, so the caller's vector stays as it was.
std::vector<double> scaled(std::vector<double> values, double factor) {
    for (double& v : values) v *= factor;
    return values;
}

// A line of x and y in nm and nN.
struct pair_in {
    std::vector<double> x_nm;
    std::vector<double> y_nn;
    // Converted to metres and newtons, the units the plot receives; 50 in x_nm becomes 50e-9.
    line x() const { return make_line(scaled(x_nm, 1e-9), unit::meter); }
    line y() const { return make_line(scaled(y_nn, 1e-9), unit::newton); }
};

// Spans 100 nm in x and 10 nN in y, which keeps the margins and zoom limits expected below easy to
// work out.
const pair_in ramp{{0, 50, 100}, {-2, 3, 8}};

// Reads the points in the container's order, so a comparison covers order as well as values.
std::vector<double> keys(const QCPGraph& graph) {
    std::vector<double> out;
    for (const auto& point : *graph.data()) out.push_back(point.key);
    return out;
}
std::vector<double> values(const QCPGraph& graph) {
    std::vector<double> out;
    for (const auto& point : *graph.data()) out.push_back(point.value);
    return out;
}

void expect_range(const QCPRange& range, double lower, double upper, const std::string& what) {
    // The tolerance follows the span, as these ranges are around 1e-7 wide and a usual absolute
    // tolerance would accept anything. It needs upper to be above lower.
    const double tolerance = 1e-9 * (upper - lower);
    EXPECT_NEAR(range.lower, lower, tolerance) << what;
    EXPECT_NEAR(range.upper, upper, tolerance) << what;
}

// The analysis chain of the workflow over a data set with one line, and a
// plot fed by it inside a window with a params bar.
class XyLineQtTest : public ozu_test::widget_test {
protected:
    // The channels are in place before the scalar provider gets its source, and one line exists,
    // so index 0 is valid from the start.
    XyLineQtTest() {
        set_.resize(1);
        xy_.add_x_channel({phase::forward, signal::z_position});
        xy_.add_x_channel({phase::backward, signal::z_position});
        xy_.add_y_channel({phase::forward, signal::deflection});
        xy_.add_y_channel({phase::backward, signal::deflection});
        scalar_.set_source(xy_);
    }

    // Builds the plot but leaves the window hidden; tests that depend on real drawing show it
    // themselves. The fixed size makes pixel counts comparable between pictures.
    void SetUp() override {
        widget_test::SetUp();
        ozu_test::disable_tilt_correction(xy_);
        auto* layout = new QHBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        bar_ = new ui::widget_params_bar_qt(&window_);
        bar_->set_height_reference(&window_);
        plot_ = new xy_line_qt(&xy_, bar_);
        plot_->set_scalar_provider(&scalar_);
        plot_->setFixedSize(800, 500);
        layout->addWidget(plot_);
        layout->addWidget(bar_);
    }

    QCustomPlot& custom() { return *plot_->custom_plot(); }
    QCPGraph& graph(int index) { return *custom().graph(index); }

    void emit_curve(const pair_in& pair, phase x_phase, phase y_phase) {
        xy_.curve_changed_.emit(0, pair.x(), pair.y(), {x_phase, signal::z_position}, {y_phase, signal::deflection});
    }
    // The same shortcut for a fit, under the name the plot is expected to draw as a model curve.
    void emit_model_curve(const pair_in& pair, phase x_phase, phase y_phase) {
        scalar_.fit_updated_.emit(0, pair.x(), pair.y(), x_phase, signal::z_position, y_phase, signal::deflection,
                                  xy_e_modul);
    }

    // Pixels near `colour` inside the axis rectangle of a picture of the
    // QCustomPlot.
    int pixels_near(const QImage& picture, const QColor& colour) {
        // Shrunk by one pixel on each side so that the axis lines at the edge are not counted.
        // QRect's bottom() and right() are the last pixels inside, hence the <= in the loops.
        const QRect inside = custom().axisRect()->rect().adjusted(1, 1, -1, -1);
        int count = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (ozu_test::colors_near(picture.pixelColor(x, y), colour)) ++count;
        return count;
    }

    // Members are destroyed in reverse order: the window goes first and takes the plot with it,
    // while the providers it points to and the data set they read still exist. Keep this order.
    data_set set_;
    data_provider_xy xy_{set_};
    data_provider_scalar scalar_;
    QWidget window_;
    ui::widget_params_bar_qt* bar_ = nullptr;
    xy_line_qt* plot_ = nullptr;
};

TEST_F(XyLineQtTest, MeasuredCurvesAndTheirHertzFitAreDrawnInTheirColours) {
    ozu_test::elasticity_enabled hertz;
    // Stay empty if no forward fit is published, which the test asserts against before it reads
    // them.
    std::optional<line> hertz_x, hertz_y;
    auto recording = scalar_.fit_updated_.connect(
        [&](std::size_t, line x, line y, phase p, signal, phase, signal, std::string name) {
            if (name == xy_e_modul && p == phase::forward) {
                hertz_x = std::move(x);
                hertz_y = std::move(y);
            }
        });
    // Keyed by the index of the graph that should show the curve; a later curve of the same phase
    // replaces the earlier one.
    std::map<int, std::pair<line, line>> published;
    auto curves = xy_.curve_changed_.connect(
        [&](std::size_t, line x, line y, data_provider_xy::channel c, data_provider_xy::channel) {
            published[c.phase_ == phase::backward ? 1 : 0] = {std::move(x), std::move(y)};
        });
    ozu_test::contact_truth truth;  // 1 MPa, 10 nm tip
    truth.contact_point = 40e-9;
    const auto forward = ozu_test::synthetic_force_curve(ozu_test::contact_model::hertz, truth, 400, 0.01, 1, 90e-9);
    // Another contact point and some adhesion keep the backward curve from lying on the forward
    // one, where its colour could be hidden.
    truth.contact_point = 50e-9;
    truth.adhesion = 0.5e-9;
    const auto backward = ozu_test::synthetic_force_curve(ozu_test::contact_model::dmt, truth, 400, 0.01, 2, 90e-9);
    ozu_test::write_curve(set_, 0, phase::forward, forward, true);
    ozu_test::write_curve(set_, 0, phase::backward, backward, true);
    ASSERT_TRUE(ozu_test::show_and_activate(window_));
    // Lets waiting drawing work run before the graphs are read.
    ozu_test::process_pending_events();

    // What the curve provider published: separations (positions less the
    // cantilever's bending) and the written forces, cut before the largest.
    const std::pair<int, const ozu_test::force_curve&> measured[] = {{0, forward}, {1, backward}};
    for (const auto& [index, written] : measured) {
        SCOPED_TRACE(index);
        const auto& [separation, force] = published[index];
        // 400 points are written and the provider cuts some off; this bound keeps the comparisons
        // below from passing on empty lines.
        ASSERT_GT(force.data_.size(), 300u);
        // Exact equality is meant: the graph has to hold the very numbers the provider published,
        // without scaling.
        EXPECT_EQ(keys(graph(index)), separation.data_);
        EXPECT_EQ(values(graph(index)), force.data_);
        // A sample of every 17th point is enough; 1e-17 N is tiny beside forces in nanonewtons.
        for (std::size_t i = 0; i < force.data_.size(); i += 17) EXPECT_NEAR(force.data_[i], written.y[i], 1e-17);
    }
    ASSERT_TRUE(hertz_x && hertz_y);
    ASSERT_FALSE(hertz_x->data_.empty());
    EXPECT_EQ(keys(graph(2)), hertz_x->data_);
    EXPECT_EQ(values(graph(2)), hertz_y->data_);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(graph(i).pen().widthF(), 1.25) << "graph " << i;

    const QImage both = ozu_test::save_picture(custom(), "xy_line_qt_forward_and_backward");
    EXPECT_GT(pixels_near(both, forward_blue), 20);
    EXPECT_GT(pixels_near(both, backward_orange), 20);
    EXPECT_GT(pixels_near(both, model_light_blue), 20);
    EXPECT_EQ(custom().xAxis->label(), QStringLiteral("Tip Sample Separation (nm)"));
    EXPECT_EQ(custom().yAxis->label(), QStringLiteral("Force (nN)"));

    // The mode alone does not redraw, so replot() has to follow. Mode 1 leaves out the backward
    // graphs, which the count of orange pixels must confirm with zero.
    plot_->set_display_mode(1);
    plot_->replot();
    const QImage forward_only = ozu_test::save_picture(custom(), "xy_line_qt_forward_only");
    EXPECT_EQ(pixels_near(forward_only, backward_orange), 0);
    EXPECT_GT(pixels_near(forward_only, forward_blue), 20);
}

TEST_F(XyLineQtTest, ACurveWithoutAFitIsDrawnWithoutAModelCurve) {
    ozu_test::elasticity_enabled hertz;
    ozu_test::contact_truth truth;
    truth.contact_point = 40e-9;
    const auto fitted = ozu_test::synthetic_force_curve(ozu_test::contact_model::hertz, truth, 400, 0.01, 1, 90e-9);
    // No contact: nothing for the model to fit.
    ozu_test::force_curve flat = fitted;
    std::fill(flat.y.begin(), flat.y.end(), 0.0);
    ASSERT_TRUE(ozu_test::show_and_activate(window_));

    // Each path first shows a curve that gets a fit and then one that does not, by another route
    // through the data set.
    struct path {
        const char* name;
        std::function<void()> show_fitted;
        std::function<void()> show_flat;
    };
    const path paths[] = {
        {"curves measured one after the other", [&] { ozu_test::write_curve(set_, 0, phase::forward, fitted, true); },
         [&] { ozu_test::write_curve(set_, 1, phase::forward, flat, true); }},
        {"the same curve measured again", [&] { ozu_test::write_curve(set_, 0, phase::forward, fitted, true); },
         [&] { ozu_test::write_curve(set_, 0, phase::forward, flat, true); }},
        {"curves selected one after the other",
         [&] {
             ozu_test::write_curve(set_, 0, phase::forward, fitted, false);
             ozu_test::write_curve(set_, 1, phase::forward, flat, false);
             // Both lines are already written here, so selecting one is what brings it onto the
             // plot.
             set_.select_line(0);
         },
         [&] { set_.select_line(1); }},
    };
    for (const path& p : paths) {
        SCOPED_TRACE(p.name);
        set_.resize(2);
        p.show_fitted();
        ozu_test::process_pending_events();
        // Without a model curve at this point, its absence after the flat curve would prove
        // nothing.
        ASSERT_GT(graph(2).dataCount(), 0) << "no model curve for the fitted curve";
        EXPECT_TRUE(graph(2).visible());

        p.show_flat();
        ozu_test::process_pending_events();
        // The measured curve still has to be there; only the model curve goes.
        EXPECT_GT(graph(0).dataCount(), 0) << "the curve is not drawn";
        EXPECT_EQ(graph(2).dataCount(), 0);
        EXPECT_FALSE(graph(2).visible());
        EXPECT_EQ(pixels_near(ozu_test::save_picture(custom(), "xy_line_qt_curve_without_fit"), model_light_blue), 0);
        // Nor does a redraw bring the earlier curve's model curve back.
        plot_->replot();
        EXPECT_EQ(graph(2).dataCount(), 0);
    }
}

TEST_F(XyLineQtTest, EachPhaseGoesToItsGraphAndMixedPhasesAreIgnored) {
    struct route {
        const char* name;
        bool model;
        phase x_phase;
        phase y_phase;
        int graph;  // -1: drawn nowhere
    };
    // Only the backward phase has graphs of its own; both pauses go to the forward ones, so a
    // backward pause lands in 0 and its model in 2. A line whose x and y come from different
    // phases is drawn nowhere.
    const route routes[] = {
        {"forward", false, phase::forward, phase::forward, 0},
        {"backward", false, phase::backward, phase::backward, 1},
        {"forward pause", false, phase::forward_pause, phase::forward_pause, 0},
        {"backward pause", false, phase::backward_pause, phase::backward_pause, 0},
        {"mixed curve", false, phase::forward, phase::backward, -1},
        {"forward model", true, phase::forward, phase::forward, 2},
        {"backward model", true, phase::backward, phase::backward, 3},
        {"backward pause model", true, phase::backward_pause, phase::backward_pause, 2},
        {"mixed model", true, phase::backward, phase::forward, -1},
    };
    for (const route& r : routes) {
        SCOPED_TRACE(r.name);
        // A fresh plot for each route starts with empty graphs, so nothing left by an earlier row
        // can satisfy or spoil the checks.
        xy_line_qt plot(&xy_, bar_);
        plot.set_scalar_provider(&scalar_);
        const pair_in pair{{2, 4}, {1, 3}};
        if (r.model)
            scalar_.fit_updated_.emit(0, pair.x(), pair.y(), r.x_phase, signal::z_position, r.y_phase,
                                      signal::deflection, xy_e_modul);
        else
            xy_.curve_changed_.emit(0, pair.x(), pair.y(), {r.x_phase, signal::z_position},
                                    {r.y_phase, signal::deflection});
        // Looks at all four graphs, not just the expected one, so a line drawn twice is noticed
        // too. With -1 no graph matches and each has to be empty.
        for (int g = 0; g < 4; ++g) {
            const QCPGraph& drawn = *plot.custom_plot()->graph(g);
            if (g == r.graph) {
                EXPECT_EQ(keys(drawn), scaled(pair.x_nm, 1e-9));
                EXPECT_EQ(values(drawn), scaled(pair.y_nn, 1e-9));
                EXPECT_TRUE(drawn.visible());
            } else {
                EXPECT_EQ(drawn.dataCount(), 0) << "graph " << g;
            }
        }
    }
}

TEST_F(XyLineQtTest, LinesThatCannotBeDrawnLeaveTheGraphAsItWas) {
    // Puts a good line in place, so that a rejected one has something to spoil.
    emit_curve(ramp, phase::forward, phase::forward);
    struct broken {
        const char* name;
        line x;
        line y;
        std::size_t logged;
    };
    // The first case pairs three x values with two y values and is dropped without a log record;
    // the second has matching lengths but a unit kind without a symbol, which logs one error.
    const broken cases[] = {
        {"lengths differ", ramp.x(), make_line({1e-9, 2e-9}, unit::newton), 0},
        {"unit without symbol", ramp.x(), make_line(scaled(ramp.y_nn, 1e-9), 9), 1},
    };
    for (const broken& c : cases) {
        SCOPED_TRACE(c.name);
        // Both channels are defaulted and so agree in phase, which rules out the mixed-phase check
        // as the reason for the rejection. No exception may reach the provider that emits.
        const auto logged = ozu_test::records_logged_while(
            "xy_line_qt", log_level::error, [&] { EXPECT_NO_THROW(xy_.curve_changed_.emit(0, c.x, c.y, {}, {})); });
        EXPECT_EQ(logged.size(), c.logged);
        EXPECT_EQ(keys(graph(0)), scaled(ramp.x_nm, 1e-9));
        EXPECT_EQ(values(graph(0)), scaled(ramp.y_nn, 1e-9));
        // The title has to survive as well, since it is made from the unit of the last line that
        // was drawn.
        EXPECT_EQ(custom().yAxis->label(), QStringLiteral("Force (nN)"));
    }
}

TEST_F(XyLineQtTest, AutoScaleAndRangeGuardsFollowTheData) {
    QCPAxis& x_axis = *custom().xAxis;
    QCPAxis& y_axis = *custom().yAxis;
    // Before any data no range passes.
    x_axis.setRange(1, 2);
    y_axis.setRange(-1, 3);
    // Both requests were turned back to QCustomPlot's default range of 0 to 5.
    expect_range(x_axis.range(), 0, 5, "x before data");
    expect_range(y_axis.range(), 0, 5, "y before data");

    emit_curve(ramp, phase::forward, phase::forward);
    // x spans 100 nm and gets 5 % below and 10 % above: 0 - 5 and 100 + 10. y spans 10 nN and gets
    // 5 % below and 20 % above: -2 - 0.5 and 8 + 2.
    expect_range(x_axis.range(), -5e-9, 110e-9, "x auto scaled");
    expect_range(y_axis.range(), -2.5e-9, 10e-9, "y auto scaled");

    struct zoom {
        const char* name;
        double lower_nm;
        double upper_nm;
        double expected_lower_nm;
        double expected_upper_nm;
    };
    // The limits come from the data, not the visible range: with 0 to 100 nm, half the span allows
    // -50 to 150, so -60 and 151 are refused. A width of 0.05 nm is below a thousandth of the
    // span, 0.1 nm. The rows build on each other, because a refused range falls back to the last
    // accepted one; do not reorder them.
    const zoom zooms[] = {
        {"more than half the span below", -60, 50, -5, 110}, {"narrower than a thousandth", 10, 10.05, -5, 110},
        {"inside the limits", -40, 140, -40, 140},           {"refused after an accepted range", -60, 50, -40, 140},
        {"more than half the span above", 0, 151, -40, 140},
    };
    for (const zoom& z : zooms) {
        x_axis.setRange(z.lower_nm * 1e-9, z.upper_nm * 1e-9);
        expect_range(x_axis.range(), z.expected_lower_nm * 1e-9, z.expected_upper_nm * 1e-9, z.name);
    }
}

TEST_F(XyLineQtTest, ModesAndResetsKeepTheStoredLines) {
    // Mode 1 is set before any line arrives, so the backward line is stored without being drawn:
    // graph 1 stays empty until mode 0 is back.
    plot_->set_display_mode(1);
    emit_curve(ramp, phase::forward, phase::forward);
    emit_curve(ramp, phase::backward, phase::backward);
    EXPECT_EQ(graph(0).dataCount(), 3);
    EXPECT_EQ(graph(1).dataCount(), 0);
    plot_->set_display_mode(0);
    // Draws from the stored lines; nothing is emitted again.
    plot_->replot();
    EXPECT_EQ(graph(1).dataCount(), 3);
    EXPECT_TRUE(graph(1).visible());

    // A mode without graphs takes no lines and draws nothing.
    plot_->set_display_mode(7);
    emit_model_curve(ramp, phase::forward, phase::forward);
    plot_->replot();
    for (int g = 0; g < 4; ++g) EXPECT_EQ(graph(g).dataCount(), 0) << "graph " << g;
    plot_->set_display_mode(0);
    plot_->replot();
    // The model curve sent during mode 7 was not stored, so returning to mode 0 cannot show it.
    // The two curves sent earlier are not affected, as the replot after the resets shows.
    EXPECT_EQ(graph(2).dataCount(), 0);

    emit_model_curve(ramp, phase::forward, phase::forward);
    // Either provider's reset empties and hides the graphs but leaves the stored lines alone.
    const std::pair<const char*, std::function<void()>> resets[] = {
        {"curve provider", [&] { xy_.reset_.emit(); }},
        {"scalar provider", [&] { scalar_.values_reset_.emit(); }},
    };
    for (const auto& [name, reset] : resets) {
        SCOPED_TRACE(name);
        reset();
        for (int g = 0; g < 4; ++g) {
            EXPECT_EQ(graph(g).dataCount(), 0) << "graph " << g;
            EXPECT_FALSE(graph(g).visible()) << "graph " << g;
        }
        // Brings the stored lines back, and also fills the graphs again so that the second reset
        // has something to clear.
        plot_->replot();
        // Graph 3 is left out because no backward model curve was emitted.
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(graph(g).dataCount(), 3) << "graph " << g;
            EXPECT_TRUE(graph(g).visible()) << "graph " << g;
        }
    }
}

TEST_F(XyLineQtTest, TitlesFollowThePrefixTheTicksChose) {
    // The forces reach 2000 nN, which is 2 micronewtons, so the y title starts with that prefix.
    emit_curve(pair_in{{0, 50, 100}, {0, 1000, 2000}}, phase::forward, phase::forward);
    EXPECT_EQ(custom().yAxis->label(), QString::fromUtf8("Force (\u00b5N)"));
    // Accepted by the range guard: 50 nN is well above a thousandth of the 2000 nN span, which is
    // 2 nN.
    custom().yAxis->setRange(0, 50e-9);
    // The prefix is chosen while ticks are made, so the title changes only with a replot. The x
    // range stays as it was and so does its title.
    custom().replot();
    EXPECT_EQ(custom().yAxis->label(), QStringLiteral("Force (nN)"));
    EXPECT_EQ(custom().xAxis->label(), QStringLiteral("Tip Sample Separation (nm)"));

    xy_line_axis_ticker_qt ticker(nullptr);
    ticker.set_unit("m");
    // Making the ticks picks the prefix, so it has to come before any label is asked for; 0 to
    // 5e-9 gives nano, and 1.5e-9 is then labelled 1.5.
    ticker.createTickVector(1e-9, QCPRange(0, 5e-9));
    EXPECT_EQ(ticker.unit_prefix(), kelvora::kvostd::util::up::nano);
    EXPECT_EQ(ticker.getTickLabel(1.5e-9, QLocale(), QLatin1Char('g'), 6), QStringLiteral("1.5"));
    // From here the process locale writes a decimal comma, and the next call passes a German
    // QLocale as well. Labels have to keep the dot in both cases.
    ozu_test::decimal_comma_locale comma;
    EXPECT_EQ(ticker.getTickLabel(1.5e-9, QLocale(QLocale::German), QLatin1Char('g'), 6), QStringLiteral("1.5"));
    EXPECT_EQ(ticker.getTickLabel(2.25e-9, QLocale(), QLatin1Char('g'), 6), QStringLiteral("2.25"));
}

TEST_F(XyLineQtTest, CurvesFromProviderThreadsAreDrawnOnTheGuiThreadInArrivalOrder) {
    const pair_in later{{10, 20, 30, 40}, {1, 2, 3, 4}};
    // The order of these signals matters: the reset comes after two forward curves and a model
    // curve but before the backward curve.
    std::thread provider([&] {
        emit_curve(ramp, phase::forward, phase::forward);
        emit_curve(later, phase::forward, phase::forward);
        emit_model_curve(ramp, phase::forward, phase::forward);
        scalar_.values_reset_.emit();
        emit_curve(ramp, phase::backward, phase::backward);
    });
    // Joined before any event is processed, so the work is waiting in the GUI thread's queue and
    // an empty graph shows that nothing was drawn on the other thread.
    provider.join();
    EXPECT_EQ(graph(0).dataCount(), 0) << "drawn on the provider's thread";
    ozu_test::process_pending_events();
    // The reset cleared what was drawn before it and the backward curve came after it. Had the
    // reset run last, graph 1 would be empty; had it run first, graphs 0 and 2 would be filled.
    EXPECT_EQ(graph(0).dataCount(), 0);
    EXPECT_EQ(graph(2).dataCount(), 0);
    EXPECT_EQ(graph(1).dataCount(), 3);
    plot_->replot();
    // Of the two forward curves the later one is stored, recognisable by its four points.
    EXPECT_EQ(keys(graph(0)), scaled(later.x_nm, 1e-9));

    // Handed-over work that finds its plot gone does nothing.
    auto* doomed = new xy_line_qt(&xy_, bar_);
    doomed->set_scalar_provider(&scalar_);
    std::thread late([&] {
        emit_curve(ramp, phase::forward, phase::forward);
        xy_.reset_.emit();
    });
    // The thread has to be finished before the delete, so that its work for the doomed plot is
    // already waiting when that plot goes.
    late.join();
    delete doomed;
    ozu_test::process_pending_events();
    // The fixture's plot listens to the same provider and handles the same curve and reset: the
    // reset leaves its graph empty, and the replot then shows the new curve in place of the
    // four-point one.
    EXPECT_EQ(graph(0).dataCount(), 0);
    plot_->replot();
    EXPECT_EQ(keys(graph(0)), scaled(ramp.x_nm, 1e-9));
}

TEST_F(XyLineQtTest, CsvExportWritesTheCurrentLinesCurves) {
    const auto forward = ozu_test::synthetic_force_curve(ozu_test::contact_model::hertz, {}, 64, 0.01, 1);
    const auto backward = ozu_test::synthetic_force_curve(ozu_test::contact_model::dmt, {}, 64, 0.01, 2);
    ozu_test::write_curve(set_, 0, phase::forward, forward, true);
    ozu_test::write_curve(set_, 0, phase::backward, backward, true);
    set_.select_line(0);

    ozu_test::temp_dir folder;
    const std::filesystem::path path = folder.path() / "force curve.csv";
    plot_->export_plot(plot_qt::csv, path);
    // One row per point of the longer curve; the provider cuts each before
    // its largest force.
    const auto forward_curve = xy_.curve(0, phase::forward);
    const auto backward_curve = xy_.curve(0, phase::backward);
    const std::size_t points = std::max(forward_curve.first.data_.size(), backward_curve.first.data_.size());
    // Rules out curves too short to say anything and makes sure that a second row exists to be
    // read.
    ASSERT_GT(points, 50u);
    std::vector<std::string> rows;
    // The export may finish after the call returns, so the file is read again from the start on
    // each try. Waiting for exactly one row per point also shows that there is no header row.
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        std::istringstream text(ozu_test::read_file(path));
        rows.clear();
        for (std::string row; std::getline(text, row);) rows.push_back(row);
        return rows.size() == points;
    }));
    std::vector<double> first;
    // The second row, so it is compared with the points at index 1.
    std::istringstream cells(rows[1]);
    for (std::string cell; std::getline(cells, cell, ',');) {
        double number = 0.0;
        // from_chars() ignores the locale and expects a dot; a cell it cannot read stays 0.0.
        std::from_chars(cell.data(), cell.data() + cell.size(), number);
        first.push_back(number);
    }
    // Six significant digits.
    const std::vector<double> expected{forward_curve.first.data_[1], forward_curve.second.data_[1],
                                       backward_curve.first.data_[1], backward_curve.second.data_[1]};
    ASSERT_EQ(first.size(), expected.size());
    // Rounding to six significant digits is off by at most 5e-6 of the value, which the relative
    // tolerance of 1e-5 covers for separations and forces alike.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(first[i], expected[i], 1e-5 * std::abs(expected[i])) << "column " << i;
}

}  // namespace
