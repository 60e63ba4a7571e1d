/*
 * Sets up a dark plot with two curves and lets callers replace either curve's points from outside
 * the GUI thread. Both setters end in the same posting function, which checks and copies the
 * vectors and queues the write into the plot. New points are not drawn by that write: a caller
 * follows set_spectrum() or set_fit() with replot(), whose task is queued behind it. Changing
 * auto_scale_ also asks for a replot, through a connection the destructor drops first.
 */
#include "kvoqt/spm/widget_thermal_tune_graph_qt.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QPointer>
#include <QVector>

#include "kvoqt/plot/qcustomplot_include.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "ui_widget_thermal_tune_graph_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

// Run-time texts are translated in the class's own context.
constexpr const char* thermal_graph_context = "kelvora::kvoqt::spm::widget_thermal_tune_graph_qt";

// Indices into the plot's graphs, fixed by the order of the addGraph() calls in the constructor;
// swapping those calls would swap the two curves.
constexpr int thermal_graph_spectrum = 0;
constexpr int thermal_graph_fit = 1;

const QColor thermal_graph_axis_colour(239, 240, 241);
const QColor thermal_graph_background(49, 54, 59);
const QColor thermal_graph_spectrum_colour(237, 114, 37);
const QColor thermal_graph_fit_colour(40, 110, 255);

QPen thermal_graph_pen(const QColor& colour, double width) {
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

void colour_thermal_graph_axis(QCPAxis& axis) {
    axis.setBasePen(QPen(thermal_graph_axis_colour));
    axis.setTickPen(QPen(thermal_graph_axis_colour));
    axis.setSubTickPen(QPen(thermal_graph_axis_colour));
    axis.setLabelColor(thermal_graph_axis_colour);
    axis.setTickLabelColor(thermal_graph_axis_colour);
}

}  // namespace

widget_thermal_tune_graph_qt::widget_thermal_tune_graph_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_thermal_tune_graph_qt>()) {
    form_->setupUi(this);
    QCustomPlot* plot = form_->widget_plot_;

    QFont font;
    font.setStyleStrategy(QFont::PreferAntialias);
    plot->xAxis->setTickLabelFont(font);
    plot->yAxis->setTickLabelFont(font);
    plot->legend->setFont(font);

    plot->setInteraction(QCP::iRangeZoom, true);
    plot->setInteraction(QCP::iRangeDrag, true);
    colour_thermal_graph_axis(*plot->xAxis);
    colour_thermal_graph_axis(*plot->yAxis);
    plot->setBackground(QBrush(thermal_graph_background));

    plot->xAxis->setLabel(QCoreApplication::translate(thermal_graph_context, "Frequency [Hz]"));
    plot->yAxis->setLabel(
        QCoreApplication::translate(thermal_graph_context, "Amplitude Spectral Density [m/sqrt(Hz)]"));

    plot->addGraph()->setPen(thermal_graph_pen(thermal_graph_spectrum_colour, 0.5));
    plot->addGraph()->setPen(thermal_graph_pen(thermal_graph_fit_colour, 1.5));

    connections_.add(auto_scale_.value_changed().connect([this](bool) { replot(); }));
}

widget_thermal_tune_graph_qt::~widget_thermal_tune_graph_qt() {
    // Dropped before the form, because the slot calls replot() on this object.
    connections_.clear();
    form_.reset();
}

void widget_thermal_tune_graph_qt::set_spectrum(const std::vector<double>& keys, const std::vector<double>& values) {
    post_graph_data(thermal_graph_spectrum, keys, values, true);
}

void widget_thermal_tune_graph_qt::set_fit(const std::vector<double>& keys, const std::vector<double>& values) {
    post_graph_data(thermal_graph_fit, keys, values, false);
}

void widget_thermal_tune_graph_qt::replot() {
    // The task may run after this widget is gone, so it holds a guarded pointer and tests it on
    // the GUI thread, where widgets are destroyed.
    const QPointer<widget_thermal_tune_graph_qt> graph(this);
    kvostd::util::run_in_ui_thread([graph] {
        if (graph) graph->form_->widget_plot_->replot(QCustomPlot::rpRefreshHint);
    });
}

void widget_thermal_tune_graph_qt::post_graph_data(int graph_index, const std::vector<double>& keys,
                                                   const std::vector<double>& values, bool may_rescale) {
    // Three keys with two values, for example, leave the previous curve standing; two empty
    // vectors pass and clear it.
    if (keys.size() != values.size()) return;
    const QPointer<widget_thermal_tune_graph_qt> graph(this);
    kvostd::util::run_in_ui_thread([graph, graph_index, may_rescale, keys = QVector<double>(keys.begin(), keys.end()),
                                    values = QVector<double>(values.begin(), values.end())] {
        if (!graph) return;
        QCPGraph* data = graph->form_->widget_plot_->graph(graph_index);
        // The false says the keys are not known to be sorted, so QCustomPlot sorts them itself.
        // The false given to rescaleAxes() lets the axes shrink as well as grow.
        data->setData(keys, values, false);
        // Read when the data arrive: a switch made meanwhile counts.
        if (may_rescale && graph->auto_scale_.get_value()) data->rescaleAxes(false);
    });
}

}  // namespace kelvora::kvoqt::spm
