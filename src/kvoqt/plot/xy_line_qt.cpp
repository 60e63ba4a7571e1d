/*
 * Draws the measured curves and their model curves as graphs of one QCustomPlot. Provider signals
 * hand their lines to the GUI thread, where store_line keeps the latest line of each graph and
 * plot_graph draws it if the display mode includes that graph. Drawing updates the shared data
 * bounds, from which fit_axes sets the axis ranges and guard_range limits dragging and zooming.
 * Clearing the plot leaves the stored lines alone, so replot_impl can draw them again without
 * asking a provider.
 */
#include "kvoqt/plot/xy_line_qt.h"

#include <QGridLayout>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "kvoqt/plot/display_mode_graphs.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/plot/xy_line_axis_ticker_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/palette.h"
#include "kvoqt/ui/plot_parameter_xy_line_qt.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/unit_prefix.h"
#include "kvostd/util/unit_symbol.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvoqt::plot {

namespace {

constexpr const char* xy_line_logger = "xy_line_qt";
// These numbers are QCustomPlot's graph indices, given in the order of the addGraph calls, and
// also the keys of the pens, the stored lines and the model sources. A new graph needs a number
// below graph_count and a pen, or plot_graph's pens_.at() throws.
constexpr int graph_count = 4;
constexpr int forward_graph = 0;
constexpr int backward_graph = 1;
constexpr int forward_model_graph = 2;
constexpr int backward_model_graph = 3;
// Every graph is drawn a little thicker than a hairline.
constexpr double graph_pen_width = 1.25;

using kvostd::spectroscopy::data_set;

// Whatever is not backward is drawn on the forward graphs.
bool is_backward(data_set::phase phase) {
    return phase == data_set::phase::backward;
}

}  // namespace

xy_line_qt::xy_line_qt(kvostd::spectroscopy::data_provider_xy* curve_provider, ui::widget_params_bar_qt* params_bar)
    : plot_qt(params_bar),
      curve_provider_(curve_provider),
      pens_{{forward_graph, QPen(ui::color_blue)},
            {backward_graph, QPen(ui::color_orange)},
            {forward_model_graph, QPen(ui::color_light_blue)},
            {backward_model_graph, QPen(ui::color_amber)}} {
    custom_plot_->setMinimumWidth(0);
    // Applies the style to the widget first, so that font() returns the styled font and not the
    // default one.
    ensurePolished();
    label_font_ = font();
    label_font_.setPointSize(12);
    label_font_.setStyleStrategy(QFont::PreferAntialias);

    auto x_ticker = QSharedPointer<xy_line_axis_ticker_qt>::create(this);
    auto y_ticker = QSharedPointer<xy_line_axis_ticker_qt>::create(this);
    // The axes share ownership of the tickers; these plain pointers hold only as long as the axes
    // keep them.
    x_ticker_ = x_ticker.data();
    y_ticker_ = y_ticker.data();
    custom_plot_->xAxis->setTicker(x_ticker);
    custom_plot_->yAxis->setTicker(y_ticker);
    for (QCPAxis* axis : {custom_plot_->xAxis, custom_plot_->yAxis}) {
        axis->setTickLabelFont(label_font_);
        axis->setLabelFont(label_font_);
        axis->setTickLength(0, 0);
        axis->setSubTicks(false);
    }
    // A count QCustomPlot aims at when it picks a round tick step, not an exact one.
    x_ticker_->setTickCount(4);
    y_ticker_->setTickCount(3);

    custom_plot_->setInteractions(QCP::iRangeZoom | QCP::iRangeDrag);
    QCPAxisRect* rect = custom_plot_->axisRect();
    rect->setAutoMargins(QCP::msLeft | QCP::msBottom);
    rect->setSizeConstraintRect(QCPLayoutElement::scrOuterRect);
    // Only the top and right values last: the left and bottom margins are automatic and get
    // recomputed to fit the labels.
    rect->setMargins(QMargins(5, 5, 5, 5));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(custom_plot_);

    for (int graph = 0; graph < graph_count; ++graph) custom_plot_->addGraph(custom_plot_->xAxis, custom_plot_->yAxis);

    custom_plot_->xAxis->setNumberPrecision(3);

    // Runs for each range change, whether by mouse or by fit_axes, so bounds_ must be up to date
    // before a range is set.
    connect(custom_plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& range) {
                guard_range(custom_plot_->xAxis, range.lower, range.upper, bounds_.x_min, bounds_.x_max, accepted_x_);
            });
    connect(custom_plot_->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& range) {
                guard_range(custom_plot_->yAxis, range.lower, range.upper, bounds_.y_min, bounds_.y_max, accepted_y_);
            });

    set_screen_style();
    // Connected last, so that a curve arriving at once finds the axes, tickers and graphs in
    // place.
    connect_curve_provider();
}

xy_line_qt::~xy_line_qt() {
    // Waits for a handler running on a provider's thread; afterwards nothing
    // new is handed over, and what was handed over finds alive_ gone.
    connections_.clear();
    alive_.reset();
    // The axes live until the QWidget base deletes the plot, after this class's members are gone;
    // a range change in between would reach guard_range with dead bounds.
    QObject::disconnect(custom_plot_->xAxis, nullptr, this, nullptr);
    QObject::disconnect(custom_plot_->yAxis, nullptr, this, nullptr);
}

void xy_line_qt::connect_curve_provider() {
    const auto on_curve = [this](std::size_t /*line*/, data_line_physical x, data_line_physical y,
                                 kvostd::spectroscopy::data_provider_xy::channel x_channel,
                                 kvostd::spectroscopy::data_provider_xy::channel y_channel) {
        // A pair with mixed phases belongs to neither the forward nor the backward graph.
        if (x_channel.phase_ != y_channel.phase_) return;
        hand_over(std::move(x), std::move(y), is_backward(x_channel.phase_) ? backward_graph : forward_graph);
    };
    connections_.add(curve_provider_->curve_changed_.connect(on_curve));
    connections_.add(curve_provider_->curve_selected_.connect(on_curve));
    connections_.add(curve_provider_->reset_.connect([this] { hand_over_clear(); }));
}

void xy_line_qt::set_scalar_provider(kvostd::spectroscopy::data_provider_scalar* scalar_provider) {
    ui::log_operation(xy_line_logger, "set_scalar_provider");
    scalar_provider_ = scalar_provider;
    const auto on_model_curve = [this](std::size_t /*line*/, data_line_physical x, data_line_physical y,
                                       data_set::phase x_phase, data_set::signal /*x_signal*/, data_set::phase y_phase,
                                       data_set::signal /*y_signal*/, std::string calculator_name) {
        if (x_phase != y_phase) return;
        const int graph = is_backward(x_phase) ? backward_model_graph : forward_model_graph;
        kvostd::util::run_in_ui_thread([alive = std::weak_ptr<int>(alive_), this, x = std::move(x), y = std::move(y),
                                        graph, name = std::move(calculator_name)] {
            if (alive.expired()) return;
            // Noted even if the display mode hides the graph, so that a later value of this
            // calculator also takes down the stored, undrawn line.
            model_sources_[graph] = name;
            store_line(x, y, graph);
        });
    };
    // A calculator publishes a curve's value before its model curve, if it
    // has one: its value for another curve (or the same curve under other
    // settings) takes down the model curve it drew, which the next model
    // curve replaces. A curve without a fit is so drawn without one.
    const auto on_value = [this](std::size_t /*line*/, double /*value*/, kvostd::util::unit /*unit*/,
                                 data_set::phase phase, data_set::signal /*signal*/, std::string calculator_name,
                                 void* /*context*/) {
        const int graph = is_backward(phase) ? backward_model_graph : forward_model_graph;
        kvostd::util::run_in_ui_thread(
            [alive = std::weak_ptr<int>(alive_), this, graph, name = std::move(calculator_name)] {
                if (alive.expired()) return;
                // With a model curve of calculator "A" on graph 2, a forward value from "B"
                // changes nothing, while one from "A" removes the curve. The lookup waits for the
                // GUI thread because model_sources_ is changed there.
                const auto source = model_sources_.find(graph);
                if (source != model_sources_.end() && source->second == name) drop_model_curve(graph);
            });
    };
    connections_.add(scalar_provider_->value_updated_.connect(on_value));
    connections_.add(scalar_provider_->fit_updated_.connect(on_model_curve));
    connections_.add(scalar_provider_->selected_value_.connect(on_value));
    connections_.add(scalar_provider_->selected_fit_.connect(on_model_curve));
    connections_.add(scalar_provider_->values_reset_.connect([this] { hand_over_clear(); }));
}

// Checking the token without locking it is enough: the task and the plot's destructor both run on
// the GUI thread, so the plot cannot go away between the check and the use.
void xy_line_qt::hand_over(data_line_physical x, data_line_physical y, int graph) {
    kvostd::util::run_in_ui_thread(
        [alive = std::weak_ptr<int>(alive_), this, x = std::move(x), y = std::move(y), graph] {
            if (alive.expired()) return;
            store_line(x, y, graph);
        });
}

void xy_line_qt::hand_over_clear() {
    kvostd::util::run_in_ui_thread([alive = std::weak_ptr<int>(alive_), this] {
        if (alive.expired()) return;
        clear_impl();
    });
}

// Keeps the line even when the display mode hides its graph, so a replot after a mode change can
// show it. A mode without an entry in display_mode_graphs stores nothing.
void xy_line_qt::store_line(const data_line_physical& x, const data_line_physical& y, int graph) {
    const auto mode = display_mode_graphs.find(display_mode_);
    if (mode == display_mode_graphs.end()) return;
    x_lines_[graph] = x;
    y_lines_[graph] = y;
    if (std::find(mode->second.begin(), mode->second.end(), graph) != mode->second.end()) plot_graph(graph);
}

void xy_line_qt::drop_model_curve(int graph) {
    // The stored lines go too, otherwise the next replot_impl would bring the old model curve
    // back.
    model_sources_.erase(graph);
    x_lines_.erase(graph);
    y_lines_.erase(graph);
    QCPGraph* drawn = custom_plot_->graph(graph);
    drawn->data()->clear();
    drawn->setVisible(false);
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

// Draws one graph from its stored lines, or leaves it as it is when a line is missing, the lengths
// differ or a unit has no symbol.
void xy_line_qt::plot_graph(int graph) {
    const auto x_line = x_lines_.find(graph);
    const auto y_line = y_lines_.find(graph);
    if (x_line == x_lines_.end() || y_line == y_lines_.end()) return;
    const std::vector<double>& xs = x_line->second.data_;
    const std::vector<double>& ys = y_line->second.data_;
    // Points are paired by index, and the loop below reads ys up to the size of xs.
    if (xs.size() != ys.size()) return;

    std::string x_unit;
    std::string y_unit;
    try {
        x_unit = kvostd::util::unit_symbol(x_line->second.physical_.unit_);
        y_unit = kvostd::util::unit_symbol(y_line->second.physical_.unit_);
    } catch (const std::exception& e) {
        // Thrown on, this would end in the provider's emit and from there in
        // the data set's writer; a curve the plot cannot title stays undrawn.
        kvostd::util::log(
            kvostd::util::log_level::error, xy_line_logger,
            fmt::format("plot_graph() cannot draw graph {}: a unit without a symbol ({})", graph, e.what()));
        return;
    }
    // Set only after both symbols were found, so a failure leaves the titles matching what is
    // drawn. All graphs share these units, and the one drawn last decides them.
    x_unit_ = x_unit;
    y_unit_ = y_unit;
    x_ticker_->set_unit(x_unit_);
    y_ticker_->set_unit(y_unit_);

    // The forward curve starts the bounds afresh and the other graphs only widen them: forward x
    // from 0 to 10, then backward from -2 to 8, gives -2 to 10. In a replot the forward graph
    // therefore has to come before the others.
    if (graph == forward_graph) bounds_ = data_bounds{};
    for (std::size_t i = 0; i < xs.size(); ++i) {
        // The order of the arguments matters: with the bound first, std::min and std::max return
        // the bound when the value is NaN, so such a point does not spoil the range.
        bounds_.x_min = std::min(bounds_.x_min, xs[i]);
        bounds_.x_max = std::max(bounds_.x_max, xs[i]);
        bounds_.y_min = std::min(bounds_.y_min, ys[i]);
        bounds_.y_max = std::max(bounds_.y_max, ys[i]);
    }

    // Needed besides the tickers' own call, which comes only with a new prefix; a new unit under
    // the same prefix would otherwise keep the old title.
    update_axis_labels();

    QPen pen = pens_.at(graph);
    pen.setWidthF(graph_pen_width);
    QCPGraph* drawn = custom_plot_->graph(graph);
    drawn->setVisible(true);
    drawn->setPen(pen);
    // The last argument promises that the x values already ascend, so QCustomPlot skips sorting;
    // the provider has to deliver them in that order.
    drawn->setData(QVector<double>(xs.begin(), xs.end()), QVector<double>(ys.begin(), ys.end()), true);
    if (auto_scale())
        fit_axes();
    else
        custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

void xy_line_qt::fit_axes() {
    const double dx = bounds_.x_max - bounds_.x_min;
    const double dy = bounds_.y_max - bounds_.y_min;
    // setRange ignores what is no valid range, as while the bounds still
    // hold no data.
    custom_plot_->xAxis->setRange(bounds_.x_min - 0.05 * dx, bounds_.x_max + 0.10 * dx);
    custom_plot_->yAxis->setRange(bounds_.y_min - 0.05 * dy, bounds_.y_max + 0.20 * dy);
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

// Refuses a range that reaches half a data span or more beyond the data, or shows a thousandth of
// the span or less, and goes back to the last accepted one instead of clamping. For data from 0 to
// 100, -49 to 149 passes, -50 to 100 does not, and the visible width must exceed 0.1. A zero span
// accepts nothing.
void xy_line_qt::guard_range(QCPAxis* axis, double lower, double upper, double minimum, double maximum,
                             axis_range& accepted) {
    const double span = maximum - minimum;
    if (span != 0.0 && lower > minimum - 0.5 * span && upper < maximum + 0.5 * span && upper - lower > 0.001 * span) {
        accepted = {lower, upper};
        return;
    }
    // Emits rangeChanged once more; the accepted range either passes or is
    // the current range already, which setRange leaves alone.
    axis->setRange(accepted.lower, accepted.upper);
}

// Also called by a ticker while the plot is being redrawn, so it only sets texts and must not
// start a replot. Prefix "n" and unit "m" give "Tip Sample Separation (nm)".
void xy_line_qt::update_axis_labels_impl() {
    const std::string x_prefix = kvostd::util::up::prefix_symbol(x_ticker_->unit_prefix());
    const std::string y_prefix = kvostd::util::up::prefix_symbol(y_ticker_->unit_prefix());
    custom_plot_->xAxis->setLabel(
        QString::fromStdString(fmt::format("Tip Sample Separation ({}{})", x_prefix, x_unit_)));
    custom_plot_->yAxis->setLabel(QString::fromStdString(fmt::format("Force ({}{})", y_prefix, y_unit_)));
}

// Fits on request even when auto scale is off.
void xy_line_qt::rescale_impl() {
    ui::log_operation(xy_line_logger, "rescale");
    fit_axes();
}

// Redraws from the stored lines; a graph without one stays hidden after the clearing.
void xy_line_qt::replot_impl() {
    clear_impl();
    const auto mode = display_mode_graphs.find(display_mode_);
    if (mode == display_mode_graphs.end()) return;
    for (const int graph : mode->second) plot_graph(graph);
}

// Empties the graphs but keeps the stored lines and the bounds, so the axes are fitted to the
// extent of the curves last drawn.
void xy_line_qt::clear_impl() {
    for (int graph = 0; graph < graph_count; ++graph) {
        custom_plot_->graph(graph)->data()->clear();
        custom_plot_->graph(graph)->setVisible(false);
    }
    fit_axes();
}

void xy_line_qt::show_parameters_impl() {
    ui::log_operation(xy_line_logger, "show_parameters");
    toggle_parameter_panel([this] { return new ui::plot_parameter_xy_line_qt(this, params_bar_); });
}

void xy_line_qt::export_csv_impl(const std::filesystem::path& path) {
    curve_provider_->export_csv(kvostd::util::path_to_utf8(path));
}

// In the plot's own coordinates, starting at 0,0; the layout margin around the plot is not
// included.
QRect xy_line_qt::plot_area_impl() {
    return custom_plot_->rect();
}

void xy_line_qt::set_grid_pen(const QPen& pen) {
    custom_plot_->xAxis->grid()->setPen(pen);
    custom_plot_->yAxis->grid()->setPen(pen);
}

void xy_line_qt::apply_screen_style() {
    set_grid_pen(QPen(ui::color_foreground, 0.25, Qt::SolidLine));
}

void xy_line_qt::apply_export_style() {
    set_grid_pen(QPen(ui::color_black, 1.25, Qt::SolidLine));
}

}  // namespace kelvora::kvoqt::plot
