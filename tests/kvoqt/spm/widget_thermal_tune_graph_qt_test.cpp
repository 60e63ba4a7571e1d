// The thermal tune graph on its own: which data and axis ranges each call
// leaves, its look, and that work handed over from another thread touches
// the plot on the GUI thread only.

#include "kvoqt/spm/widget_thermal_tune_graph_qt.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/plot/qcustomplot_include.h"
#include "support/qt_harness.h"

namespace {

namespace spm = kelvora::kvoqt::spm;

struct thermal_graph_ranges {
    QCPRange key;
    QCPRange value;
};

// The comparison is exact. The expected bounds are the very doubles handed to the plot as a range
// or as data, so no tolerance is needed.
bool thermal_same_range(const QCPRange& a, const QCPRange& b) {
    return a.lower == b.lower && a.upper == b.upper;
}

// A spectrum over 1-40 kHz, its keys given from the top down.
const std::vector<double> thermal_spectrum_keys = {40e3, 30e3, 17e3, 10e3, 1e3};
// Values pair with the keys by index: 9e-11 belongs to 17 kHz and is the peak, and 5e-12 belongs
// to 1 kHz. The smallest and largest entries, 2e-12 and 9e-11, are the bounds a rescaled value
// axis must take.
const std::vector<double> thermal_spectrum_values = {2e-12, 3e-12, 9e-11, 4e-12, 5e-12};
// What the operator zoomed to.
const thermal_graph_ranges thermal_operator_zoom{{5e3, 6e3}, {0.0, 1.0}};

class ThermalTuneGraphTest : public ozu_test::widget_test {
protected:
    // Found by object name inside the widget, so the tests look at the real plot and need no
    // accessor on the graph. The helpers below dereference the result unchecked.
    QCustomPlot* plot() const { return graph.findChild<QCustomPlot*>("widget_plot_"); }
    // Index 0 is the spectrum and 1 the fit. The count covers only data that has reached the plot,
    // so pending events must be processed before it shows a new call.
    int points(int index) const { return plot()->graph(index)->data()->size(); }
    thermal_graph_ranges ranges() const { return {plot()->xAxis->range(), plot()->yAxis->range()}; }
    // Sets the axes directly, past the graph widget, as a zoom by hand would. Any later difference
    // from these ranges therefore comes from the widget's own rescaling.
    void zoom(const thermal_graph_ranges& r) const {
        plot()->xAxis->setRange(r.key);
        plot()->yAxis->setRange(r.value);
    }

    spm::widget_thermal_tune_graph_qt graph;
};

// Each case starts from 3 spectrum points, 2 fit points and the operator's zoom, then makes one
// call. The sizes 3, 2, 5 and 0 differ, so the counts tell which graph was replaced and which kept
// its data. Calls with keys and values of unequal length must change neither graph.
TEST_F(ThermalTuneGraphTest, EachCallLeavesItsDataAndRescalesOnlyForASpectrumWhileAutoScaleIsOn) {
    using graph_call = std::function<void(spm::widget_thermal_tune_graph_qt&)>;
    struct graph_case {
        const char* name;
        bool auto_scale;
        graph_call call;
        int spectrum_points;
        int fit_points;
        // Null: the operator's zoom stays.
        const thermal_graph_ranges* rescaled;
    };
    const thermal_graph_ranges spectrum_extent{{1e3, 40e3}, {2e-12, 9e-11}};
    const std::vector<double> three = {1.0, 2.0, 3.0};
    const std::vector<double> two = {1.0, 2.0};
    const std::vector<graph_case> cases = {
        {"unequal spectrum", true, [&](auto& g) { g.set_spectrum(three, two); }, 3, 2, nullptr},
        {"unequal fit", true, [&](auto& g) { g.set_fit(two, three); }, 3, 2, nullptr},
        {"spectrum, auto scale on", true,
         [&](auto& g) { g.set_spectrum(thermal_spectrum_keys, thermal_spectrum_values); }, 5, 2, &spectrum_extent},
        {"spectrum, auto scale off", false,
         [&](auto& g) { g.set_spectrum(thermal_spectrum_keys, thermal_spectrum_values); }, 5, 2, nullptr},
        {"fit, auto scale on", true, [&](auto& g) { g.set_fit(thermal_spectrum_keys, thermal_spectrum_values); }, 3, 5,
         nullptr},
        {"empty spectrum", true, [&](auto& g) { g.set_spectrum({}, {}); }, 0, 2, nullptr},
        {"empty fit", true, [&](auto& g) { g.set_fit({}, {}); }, 3, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left auto scale off, so it is set anew for each one.
        graph.auto_scale_.set_value(true, true);
        graph.set_spectrum(three, three);
        graph.set_fit(two, two);
        // The baseline data has to arrive before the zoom below. Otherwise its rescale, with auto
        // scale on, would run later and overwrite the zoom.
        ozu_test::process_pending_events();
        ASSERT_EQ(points(0), 3);
        ASSERT_EQ(points(1), 2);
        zoom(thermal_operator_zoom);
        graph.auto_scale_.set_value(c.auto_scale, true);

        c.call(graph);
        // An explicit replot follows each call to show that drawing alone does not move the axes.
        graph.replot();
        ozu_test::process_pending_events();

        EXPECT_EQ(points(0), c.spectrum_points);
        EXPECT_EQ(points(1), c.fit_points);
        // A null pointer selects the zoom. Only the five-point spectrum with auto scale on expects
        // 1-40 kHz and 2e-12 to 9e-11 instead.
        const thermal_graph_ranges expected = c.rescaled ? *c.rescaled : thermal_operator_zoom;
        EXPECT_TRUE(thermal_same_range(ranges().key, expected.key)) << ranges().key.lower << " " << ranges().key.upper;
        EXPECT_TRUE(thermal_same_range(ranges().value, expected.value))
            << ranges().value.lower << " " << ranges().value.upper;
    }
    // The keys came unsorted; the graph holds them in order.
    graph.set_spectrum(thermal_spectrum_keys, thermal_spectrum_values);
    ozu_test::process_pending_events();
    // The last pair given, 1e3 with 5e-12, must come first. Checking the value as well shows that
    // each value moved together with its key.
    EXPECT_EQ(plot()->graph(0)->data()->begin()->key, 1e3);
    EXPECT_EQ(plot()->graph(0)->data()->begin()->value, 5e-12);
}

TEST_F(ThermalTuneGraphTest, SwitchingAutoScaleOnOnlyReplotsAndTheNextSpectrumRescales) {
    int replots = 0;
    QObject::connect(plot(), &QCustomPlot::afterReplot, plot(), [&] { ++replots; });
    // With auto scale off the data arrives without touching the axes, which leaves a spectrum in
    // the plot that a wrong rescale on switching could fit to.
    graph.auto_scale_.set_value(false, true);
    graph.set_spectrum(thermal_spectrum_keys, thermal_spectrum_values);
    ozu_test::process_pending_events();
    zoom(thermal_operator_zoom);
    // The setup may have replotted, so counting restarts just before the switch.
    replots = 0;

    graph.auto_scale_.set_value(true, true);
    ozu_test::process_pending_events();
    // Exactly one replot is expected: none would leave the switch without effect on the plot, and
    // two would mean redundant drawing.
    EXPECT_EQ(replots, 1);
    EXPECT_TRUE(thermal_same_range(ranges().key, thermal_operator_zoom.key));
    EXPECT_TRUE(thermal_same_range(ranges().value, thermal_operator_zoom.value));

    graph.set_spectrum(thermal_spectrum_keys, thermal_spectrum_values);
    ozu_test::process_pending_events();
    EXPECT_TRUE(thermal_same_range(ranges().key, QCPRange(1e3, 40e3)));
}

TEST_F(ThermalTuneGraphTest, WorkHandedOverFromAnotherThreadTouchesThePlotOnTheGuiThreadOnly) {
    std::vector<std::thread::id> plot_threads;
    const auto record = [&] { plot_threads.push_back(std::this_thread::get_id()); };
    // A direct connection runs the recorder in whichever thread emits the signal. A queued one
    // would run it in the plot's own thread and hide a call from the worker.
    QObject::connect(plot(), &QCustomPlot::beforeReplot, plot(), record, Qt::DirectConnection);
    QObject::connect(plot()->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plot(), record,
                     Qt::DirectConnection);
    QObject::connect(plot()->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plot(), record,
                     Qt::DirectConnection);

    // Auto scale starts off, so a rescale later on can only come from the worker switching it on,
    // which it does after handing over the spectrum.
    graph.auto_scale_.set_value(false, true);
    ozu_test::process_pending_events();
    // Drops the thread ids recorded during setup, so the check for emptiness below covers the
    // worker's calls alone.
    plot_threads.clear();
    std::thread worker([&] {
        graph.set_spectrum(thermal_spectrum_keys, thermal_spectrum_values);
        graph.set_fit({16e3, 17e3, 18e3}, {1e-11, 8e-11, 1e-11});
        graph.replot();
        graph.auto_scale_.set_value(true, true);
    });
    // The GUI thread is blocked here and processes no events, so queued work cannot run yet. After
    // the join the worker's calls are complete and the checks below read a settled state.
    worker.join();
    // Nothing has reached the plot yet.
    EXPECT_EQ(points(0), 0);
    EXPECT_EQ(points(1), 0);
    EXPECT_TRUE(plot_threads.empty());

    ozu_test::process_pending_events();
    EXPECT_EQ(points(0), 5);
    EXPECT_EQ(points(1), 3);
    // Auto scale is read when the spectrum reaches the plot: it rescaled
    // both axes, and the two replots followed.
    EXPECT_GE(plot_threads.size(), 4u);
    // The test body runs on the GUI thread, so its own id is the one each recorded replot and
    // range change must carry.
    for (const auto& id : plot_threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_TRUE(thermal_same_range(ranges().key, QCPRange(1e3, 40e3)));
}

TEST_F(ThermalTuneGraphTest, LooksDarkWithLightAxesAndTheTwoPens) {
    const QColor light(239, 240, 241);
    struct pen_case {
        int graph;
        QColor colour;
        double width;
    };
    // Graph 0, the spectrum, has the thin orange pen, and graph 1, the fit, the thicker blue one.
    for (const auto& c : {pen_case{0, QColor(237, 114, 37), 0.5}, pen_case{1, QColor(40, 110, 255), 1.5}}) {
        const QPen pen = plot()->graph(c.graph)->pen();
        EXPECT_EQ(pen.color(), c.colour);
        EXPECT_EQ(pen.widthF(), c.width);
        EXPECT_EQ(pen.style(), Qt::SolidLine);
        EXPECT_EQ(pen.capStyle(), Qt::SquareCap);
        EXPECT_EQ(pen.joinStyle(), Qt::BevelJoin);
    }
    for (QCPAxis* axis : {plot()->xAxis, plot()->yAxis}) {
        EXPECT_EQ(axis->basePen().color(), light);
        EXPECT_EQ(axis->tickPen().color(), light);
        EXPECT_EQ(axis->subTickPen().color(), light);
        EXPECT_EQ(axis->labelColor(), light);
        EXPECT_EQ(axis->tickLabelColor(), light);
        EXPECT_EQ(axis->scaleType(), QCPAxis::stLinear);
    }
    EXPECT_EQ(plot()->xAxis->label(), QStringLiteral("Frequency [Hz]"));
    EXPECT_EQ(plot()->yAxis->label(), QStringLiteral("Amplitude Spectral Density [m/sqrt(Hz)]"));
    EXPECT_FALSE(plot()->legend->visible());
    EXPECT_TRUE(plot()->interactions().testFlag(QCP::iRangeZoom));
    EXPECT_TRUE(plot()->interactions().testFlag(QCP::iRangeDrag));
    EXPECT_EQ(graph.objectName(), QStringLiteral("widget_thermal_tune_graph_qt"));
    // Nothing has set auto scale in this test, so this is its default.
    EXPECT_TRUE(graph.auto_scale_.get_value());

    graph.resize(640, 480);
    ASSERT_TRUE(ozu_test::show_and_activate(graph));
    // The pixel at (2, 2) lies in the corner of the plot, where it should show the background. It
    // is compared with a small tolerance.
    const QImage picture = plot()->grab().toImage();
    EXPECT_TRUE(ozu_test::colors_near(picture.pixelColor(2, 2), QColor(49, 54, 59), 2.0));
}

}  // namespace
