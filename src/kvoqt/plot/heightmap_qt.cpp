/*
 * Draws the values a data provider reports as a coloured grid with a colour scale, a title and a
 * cross hair on the selected point. Provider handlers pass their work on through on_gui_thread;
 * there a value is checked against the shown selection, brings its unit along and is written to
 * its cell. The colour range comes either straight from the cells or from a worker thread that
 * scans a copy of them. Axis changes return through the range-changed handlers, where accept_range
 * refuses views too far out or too narrow and ratio_guard_ keeps the two axes from chasing each
 * other. The grid needs its size before a value can land in it.
 */
#include "kvoqt/plot/heightmap_qt.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMouseEvent>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>
#include <utility>

#include "kvoqt/plot/elided_plot_texts.h"
#include "kvoqt/plot/gradient_table.h"
#include "kvoqt/plot/heightmap_color_range.h"
#include "kvoqt/plot/heightmap_ticker_qt.h"
#include "kvoqt/plot/qcp_axis.h"
#include "kvoqt/plot/qcp_ticker_border.h"
#include "kvoqt/plot/run_if_alive.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/plot_parameter_heightmap_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/math/almost_equal.h"
#include "kvostd/spectroscopy/phase_name.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/unit_prefix.h"
#include "kvostd/util/unit_symbol.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvoqt::plot {

namespace {

constexpr const char* logger = "heightmap_qt";
constexpr const char* runner_logger = "heightmap_qt::runner_thread";
const QColor light_text(239, 240, 241);
// Ranges closer than this are the same: the panel echoes every value it is
// shown back into the setters.
constexpr double same_value_tolerance = 2.220446049250313e-16;
// For the first fifth of the map the colour range follows the cheap min/max.
constexpr double cheap_rescale_fraction = 0.2;
// What a cell holds until its curve gives a value.
constexpr double heightmap_empty_cell = std::numeric_limits<double>::quiet_NaN();

bool differs(double a, double b) {
    return !kvostd::math::almost_equal(a, b, same_value_tolerance);
}

bool differs(const std::pair<double, double>& a, const QCPRange& b) {
    return differs(a.first, b.lower) || differs(a.second, b.upper);
}

// Column (row) of a coordinate on a grid of `points` cells whose first and
// last centres lie at `first` and `last`.
int cell_index(double coordinate, double first, double last, std::uint64_t points) {
    // Coinciding ends would divide by zero, and points = 0 would wrap points - 1 round to a huge
    // number, so both give index 0.
    if (points <= 1 || first == last) return 0;
    // With 11 points from 0 to 10, coordinate 3.4 rounds to cell 3, and coordinate 12 gives 12,
    // which the clamp brings back to 10.
    const double position = std::round((coordinate - first) / (last - first) * static_cast<double>(points - 1));
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(points - 1)));
}

double cell_centre(int index, double first, double last, std::uint64_t points) {
    // A lone point sits at first, as the division below would be by zero. Otherwise this undoes
    // cell_index: index 3 of 11 points from 0 to 10 gives 3.
    if (points <= 1) return first;
    return first + index * (last - first) / static_cast<double>(points - 1);
}

}  // namespace

heightmap_qt::heightmap_qt(kvostd::spectroscopy::data_provider_scalar* provider, ui::widget_params_bar_qt* params_bar)
    : plot_qt(params_bar),
      provider_(provider),
      worker_(std::make_unique<kvostd::mt::active_thread_object>(
          "heightmap_qt runner", [](std::exception_ptr failure) {
              kvostd::util::log(kvostd::util::log_level::error, runner_logger,
                                "Exception: " + kvostd::util::exception_report(failure));
          })) {
    // Gives the widget its final style first, so that font() below returns the font it is really
    // shown in.
    ensurePolished();
    label_font_ = font();
    label_font_.setPointSize(12);
    label_font_.setStyleStrategy(QFont::PreferAntialias);

    // The new row pushes the axis rect from row 0 to row 1; the colour scale's place and
    // plot_area_impl both count on that.
    custom_plot_->plotLayout()->insertRow(0);
    title_ = new details::elided_title_element(custom_plot_, QString(), label_font_);
    title_->setTextColor(light_text);
    custom_plot_->plotLayout()->addElement(0, 0, title_);

    QCPAxisRect* rect = custom_plot_->axisRect(0);
    rect->removeAxis(rect->axis(QCPAxis::atBottom));
    rect->removeAxis(rect->axis(QCPAxis::atLeft));
    x_axis_ = new details::qcp_axis(rect, QCPAxis::atBottom);
    y_axis_ = new details::qcp_axis(rect, QCPAxis::atLeft);
    rect->addAxis(QCPAxis::atBottom, x_axis_);
    rect->addAxis(QCPAxis::atLeft, y_axis_);
    // Removing the default axes left the plot's own pointers null; the base
    // styles its axes through them.
    custom_plot_->xAxis = x_axis_;
    custom_plot_->yAxis = y_axis_;
    for (QCPAxis* axis : {x_axis_, y_axis_}) {
        // Axes made by hand start on the plot's current layer. QCustomPlot draws its "grid" layer
        // beneath the main layer and its "axes" layer above it.
        axis->setLayer(QStringLiteral("axes"));
        axis->grid()->setLayer(QStringLiteral("grid"));
    }
    // Dragging and zooming were tied to the default axes that have just been removed, so the new
    // pair has to be named.
    rect->setRangeDragAxes(x_axis_, y_axis_);
    rect->setRangeZoomAxes(x_axis_, y_axis_);

    color_map_ = new QCPColorMap(x_axis_, y_axis_);
    color_scale_ = new QCPColorScale(custom_plot_);
    // Starts without cells: map_has_cells stays false until set_map_size_impl gives the map a
    // size.
    color_map_->data()->setSize(0, 0);
    color_map_->data()->setRange(QCPRange(0, 0), QCPRange(0, 0));

    for (const auto& [name, gradient] : details::gradient_table()) gradient_names_.push_back(name);
    set_gradient("Bronze");

    color_map_->rescaleDataRange(true);
    color_map_->setInterpolate(false);
    // The outermost cells are drawn whole, reaching past the first and last cell centres.
    color_map_->setTightBoundary(false);
    custom_plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // The margins are fixed further down; automatic ones would be worked out anew from the tick
    // labels and override them.
    rect->setAutoMargins(QCP::msNone);

    connect(x_axis_, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &heightmap_qt::on_x_range_changed);
    connect(y_axis_, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &heightmap_qt::on_y_range_changed);
    connect(color_scale_, &QCPColorScale::dataRangeChanged, this, &heightmap_qt::on_color_range_changed);

    x_ticker_ = QSharedPointer<heightmap_ticker_qt>::create();
    y_ticker_ = QSharedPointer<heightmap_ticker_qt>::create();
    x_axis_->setSubTicks(false);
    y_axis_->setSubTicks(false);
    x_axis_->setTicker(x_ticker_);
    y_axis_->setTicker(y_ticker_);
    y_axis_->setTickLabelRotation(-90);
    for (QCPAxis* axis : {x_axis_, y_axis_}) {
        axis->setLabelFont(label_font_);
        axis->setTickLabelFont(label_font_);
    }

    color_ticker_ = QSharedPointer<details::qcp_ticker_border>::create();
    // The title shows the ticker's unit prefix, so a new prefix has to rewrite it. The callback
    // holds only a weak pointer to alive_, so it does not keep the widget's token alive itself.
    prefix_connection_ = color_ticker_->connect_prefix_changed(
        [this, alive = std::weak_ptr<int>(alive_)](kvostd::util::up::unit_prefix) {
            run_if_alive(alive, [this] { update_title(); });
        });

    custom_plot_->plotLayout()->addElement(1, 1, color_scale_);
    // The map takes over the scale's gradient and data range here, and from now on QCustomPlot
    // passes a change of either on to the other. Dragging or zooming the scale therefore recolours
    // the map.
    color_map_->setColorScale(color_scale_);
    QCPAxis* color_axis = color_scale_->axis();
    color_axis->setTickLabelRotation(90);
    color_axis->setTicker(color_ticker_);
    // Ten pixels inwards and none outwards: as long as the bar is wide, so a tick crosses the
    // whole bar.
    color_axis->setTickLength(10, 0);
    color_axis->setTickLabelFont(label_font_);
    color_axis->setLabelFont(label_font_);
    color_scale_->setLabel(QString());
    color_scale_->setBarWidth(10);
    color_axis->setSubTicks(false);
    color_axis->setTicks(true);
    color_scale_->setMargins(QMargins(5, 10, 10, 20));
    color_scale_->setRangeDrag(true);
    color_scale_->setRangeZoom(true);

    update_axis_labels();

    // Makes the minimum size below count for the outer rect, margins included: of 100 by 100
    // pixels, 60 by 70 are left for the cells.
    rect->setSizeConstraintRect(QCPLayoutElement::scrOuterRect);
    rect->setMargins(QMargins(20, 10, 20, 20));
    // Two maps share what the measurement page leaves beside its results.
    rect->setMinimumSize(100, 100);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(custom_plot_);

    horizontal_line_ = new QCPItemStraightLine(custom_plot_);
    vertical_line_ = new QCPItemStraightLine(custom_plot_);
    for (QCPItemStraightLine* line : {horizontal_line_, vertical_line_}) {
        line->point1->setAxes(x_axis_, y_axis_);
        line->point2->setAxes(x_axis_, y_axis_);
        line->setVisible(false);
    }

    set_screen_style();
    // Comes after the axes, tickers, colour scale and lines are built, since the handlers use them
    // as soon as a signal arrives.
    connect_provider();
    // A string-based connection is matched by name at run time, so renaming the slot or changing
    // its parameters still compiles and only fails when the widget is built.
    connect(custom_plot_, SIGNAL(mouseRelease(QMouseEvent*)), this, SLOT(mouse_release(QMouseEvent*)));
}

heightmap_qt::~heightmap_qt() {
    // Waits for a handler running on the provider's thread; afterwards
    // nothing new arrives, and what was handed over finds alive_ gone.
    connections_.clear();
    selected_line_connection_.disconnect();
    prefix_connection_.disconnect();
    // Has to come before the worker's reset: the computation that still finishes there must find
    // the token gone when it hands over its range.
    alive_.reset();
    // A colour range being computed finishes, unseen; queued ones are dropped.
    worker_.reset();
    // The plot is a child widget and outlives this destructor's body, together with its axes and
    // scale. Without the cuts, a range change during their teardown could call handlers on members
    // that are already destroyed.
    QObject::disconnect(x_axis_, nullptr, this, nullptr);
    QObject::disconnect(y_axis_, nullptr, this, nullptr);
    QObject::disconnect(color_scale_, nullptr, this, nullptr);
    QObject::disconnect(custom_plot_, nullptr, this, nullptr);
    gradient_names_.clear();
    gradient_name_.clear();
    x_ticker_.reset();
    y_ticker_.reset();
    color_ticker_.reset();
}

void heightmap_qt::on_gui_thread(std::function<void()> task) {
    // Every provider handler that touches the widget goes through here; tasks capture their
    // arguments by value, because they can run after the handler has returned.
    run_if_alive(alive_, std::move(task));
}

void heightmap_qt::connect_provider() {
    using kvostd::spectroscopy::data_set;
    selected_line_connection_ = provider_->line_selected_.connect(
        [this](std::size_t line) { on_gui_thread([this, line] { select_point(line); }); });
    // Adapts a member handler to the provider's seven-argument signal and packs the arguments into
    // one value_arguments, which can then move to the GUI thread as a unit. Both value signals
    // share it.
    const auto values = [this](void (heightmap_qt::*handler)(value_arguments)) {
        return [this, handler](std::size_t index, double value, kvostd::util::unit unit, data_set::phase phase,
                               data_set::signal signal, std::string name, void* requester) {
            (this->*handler)(value_arguments{index, value, unit, phase, signal, std::move(name), requester});
        };
    };
    connections_.add(provider_->value_updated_.connect(values(&heightmap_qt::on_value_updated)));
    connections_.add(provider_->calculation_started_.connect(
        [this](data_set::phase, data_set::signal, std::string, void* requester) { on_calculation_started(requester); }));
    connections_.add(provider_->line_value_.connect(values(&heightmap_qt::on_value_recalculated)));
    connections_.add(provider_->calculation_finished_.connect(
        [this](data_set::phase phase, data_set::signal signal, std::string name, void* requester) {
            on_calculation_finished(phase, signal, std::move(name), requester);
        }));
    connections_.add(provider_->values_reset_.connect([this] { on_gui_thread([this] { clear_impl(); }); }));
}

// Provider handlers --------------------------------------------------------

void heightmap_qt::on_value_updated(value_arguments arguments) {
    on_gui_thread([this, arguments = std::move(arguments)] { show_updated_value(arguments); });
}

void heightmap_qt::on_calculation_started(void* requester) {
    // At once, so that no line selected during the run is followed.
    selected_line_connection_.block();
    // A run another plot asked for leaves these cells alone; one without a requester counts as
    // everybody's and clears them.
    if (requested_by_this(requester)) on_gui_thread([this] { clear_impl(); });
}

void heightmap_qt::on_value_recalculated(value_arguments arguments) {
    on_gui_thread([this, arguments = std::move(arguments)] { show_recalculated_value(arguments); });
}

void heightmap_qt::on_calculation_finished(phase_type phase, signal_type signal, std::string name, void* requester) {
    // Done at once, like the blocking, and for every requester's run, because the start handler
    // blocks for every one as well.
    selected_line_connection_.unblock();
    // Index 0 and value 0.0 only fill the struct; finish_calculation reads the selection and the
    // requester.
    on_gui_thread([this, arguments = value_arguments{0, 0.0, {}, phase, signal, std::move(name), requester}] {
        finish_calculation(arguments);
    });
}

// GUI thread ---------------------------------------------------------------

bool heightmap_qt::selection_matches(phase_type phase, signal_type signal, const std::string& name) const {
    // Asked when the task runs, not when the signal came, so values queued before the user changed
    // the selection are dropped.
    return phase == this->phase() && signal == this->signal() && name == calculator();
}

bool heightmap_qt::requested_by_this(void* requester) const {
    // The pointer is converted to plot_qt first because a base part can lie at another address
    // than the whole object, and void pointers compare bare addresses. A requester must therefore
    // be handed over as its plot_qt pointer.
    return requester == nullptr || requester == static_cast<const void*>(static_cast<const plot_qt*>(this));
}

// Shows one value as it is measured. With auto scale on, the way the colour range is kept up
// depends on the index: full scans early on, then a scan by the worker at the start of each row
// and mere widening in between. With auto scale off the value is just stored and drawn.
void heightmap_qt::show_updated_value(const value_arguments& arguments) {
    if (!selection_matches(arguments.phase, arguments.signal, arguments.name)) return;
    // The unit is applied for the first value and whenever it changes; if it has no symbol the
    // value is dropped before it reaches a cell.
    if ((!unit_applied_ || arguments.unit != unit_) && !apply_unit(arguments.unit)) return;
    set_cell(arguments.index, arguments.value);
    if (auto_scale()) note_arrived_value(arguments.value);
    const double cells = static_cast<double>(points_x_) * static_cast<double>(points_y_);
    // On a 10 by 10 map this holds for indices 0 to 19. Indices 20, 30, 40 and so on start a row
    // and take the next branch, and the others take the last one.
    if (static_cast<double>(arguments.index) < cheap_rescale_fraction * cells && auto_scale()) {
        apply_value_range();
        color_map_->rescaleAxes(false);
        replot();
    } else if (arguments.index != 0 && points_x_ != 0 && arguments.index % points_x_ == 0 && auto_scale()) {
        // Widened right away, so the value is not drawn in an end colour while the worker is busy.
        // The replot comes from auto_color_range once the scan is through.
        widen_color_range(arguments.value);
        auto_color_range();
    } else {
        if (auto_scale()) {
            widen_color_range(arguments.value);
            color_map_->rescaleAxes(false);
        }
        replot();
    }
}

// Scans all cells on the calling thread and applies the result before returning, unlike
// auto_color_range. When no cell is finite, the range stays as it was.
void heightmap_qt::apply_value_range() {
    QCPColorMapData& data = *color_map_->data();
    std::vector<double> cells;
    cells.reserve(static_cast<std::size_t>(data.keySize()) * static_cast<std::size_t>(data.valueSize()));
    for (int row = 0; row < data.valueSize(); ++row)
        for (int column = 0; column < data.keySize(); ++column) cells.push_back(data.cell(column, row));
    if (const auto range = details::finite_value_range(cells)) apply_color_range(QCPRange(range->first, range->second));
}

// Gathers the extent of the values that came after the last range request, as the worker's copy
// lacks them: 3, then 7, then NaN leave 3 to 7. auto_color_range empties it with each new request.
void heightmap_qt::note_arrived_value(double value) {
    if (!std::isfinite(value)) return;
    if (!arrived_since_range_request_) {
        arrived_since_range_request_ = std::make_pair(value, value);
        return;
    }
    auto& [lower, upper] = *arrived_since_range_request_;
    lower = std::min(lower, value);
    upper = std::max(upper, value);
}

// Grows the shown range and never shrinks it: with 2 to 8 on show, a 9 gives 2 to 9 and a 5
// changes nothing. Shrinking is left to the full scans.
void heightmap_qt::widen_color_range(double value) {
    if (!std::isfinite(value)) return;
    const QCPRange now = color_map_->dataRange();
    if (value >= now.lower && value <= now.upper) return;
    const auto [lower, upper] = details::widened_range(std::min(now.lower, value), std::max(now.upper, value));
    apply_color_range(QCPRange(lower, upper));
}

// Only stores the value. Neither a replot nor a colour range is worked out per value here; with
// auto scale on, finish_calculation does that once at the end of the run.
void heightmap_qt::show_recalculated_value(const value_arguments& arguments) {
    if (!selection_matches(arguments.phase, arguments.signal, arguments.name)) return;
    if (!requested_by_this(arguments.requester)) return;
    phase_text_ = kvostd::spectroscopy::phase_name(arguments.phase);
    if ((!unit_applied_ || arguments.unit != unit_) && !apply_unit(arguments.unit)) return;
    set_cell(arguments.index, arguments.value);
}

void heightmap_qt::finish_calculation(const value_arguments& arguments) {
    if (!selection_matches(arguments.phase, arguments.signal, arguments.name)) return;
    if (!requested_by_this(arguments.requester) || !map_has_cells()) return;
    phase_text_ = kvostd::spectroscopy::phase_name(arguments.phase);
    update_axis_labels();
    // With auto scale off, the colour range and the view the user has chosen survive the run.
    if (auto_scale()) {
        auto_color_range();
        rescale();
    }
}

// Returns false when the unit has no symbol. The lookup comes before any state changes, so unit_,
// the ticker and the title then stay with the previous unit, and the next value with the bad unit
// is tried and logged again.
bool heightmap_qt::apply_unit(kvostd::util::unit unit) {
    std::string symbol;
    try {
        symbol = kvostd::util::unit_symbol(unit);
    } catch (const std::exception& e) {
        // Thrown on, it would only be dropped with its hand-off task, unseen;
        // a value the map cannot label stays unshown, and the log says why.
        kvostd::util::log(kvostd::util::log_level::error, logger,
                          fmt::format("A value with a unit without a symbol ({}) is not shown: {}", unit.type_,
                                      e.what()));
        return false;
    }
    // Stored before the labels are updated, because update_title reads unit_.
    unit_ = unit;
    unit_applied_ = true;
    color_ticker_->set_unit(symbol);
    update_axis_labels();
    return true;
}

// Points are counted in a meander: even rows run forwards, odd rows backwards. With four columns,
// index 5 is row 1 with offset 1, hence column 4 - 1 - 1 = 2. A map without columns gives -1, -1,
// and a huge row is capped so that it cannot wrap in the cast to int.
std::pair<int, int> heightmap_qt::cell_of(std::uint64_t index) const {
    if (points_x_ == 0) return {-1, -1};
    const std::uint64_t row = index / points_x_;
    const std::uint64_t offset = index % points_x_;
    const std::uint64_t column = row % 2 == 0 ? offset : points_x_ - 1 - offset;
    return {static_cast<int>(column), static_cast<int>(std::min<std::uint64_t>(row, INT32_MAX))};
}

void heightmap_qt::set_cell(std::size_t index, double value) {
    // Curves beyond the map have no cell; the map data would ignore them
    // too, but with a debug message each.
    if (points_x_ == 0 || index / points_x_ >= points_y_) return;
    const auto [column, row] = cell_of(index);
    color_map_->data()->setCell(column, row, value);
}

bool heightmap_qt::map_has_cells() const {
    return color_map_->data()->keySize() > 0 && color_map_->data()->valueSize() > 0;
}

// Has the worker find the range of all finite cells and applies it back on the GUI thread, so the
// call returns before the range is there. Without cells it only takes the labels away and replots.
void heightmap_qt::auto_color_range() {
    const std::weak_ptr<int> alive(alive_);
    const auto done = [this, alive] { run_if_alive(alive, [this] { replot(); }); };
    if (!map_has_cells()) {
        show_no_color_range();
        done();
        return;
    }
    // The worker gets a copy: the live cells change on this thread meanwhile.
    QCPColorMapData& data = *color_map_->data();
    const std::size_t columns = static_cast<std::size_t>(data.keySize());
    const std::size_t rows = static_cast<std::size_t>(data.valueSize());
    std::vector<double> cells;
    cells.reserve(columns * rows);
    for (std::size_t row = 0; row < rows; ++row)
        for (std::size_t column = 0; column < columns; ++column)
            cells.push_back(data.cell(static_cast<int>(column), static_cast<int>(row)));
    // A reset asked for while an earlier computation is under way shows the
    // cells as they are at the reset, never an older range arriving after it.
    const std::uint64_t generation = ++color_range_generation_;
    // The copy just taken already holds these values, so gathering starts afresh for what comes
    // after it.
    arrived_since_range_request_.reset();
    // On the worker thread only the captured copies are used; members are touched solely inside
    // the tasks given to run_if_alive.
    worker_->post([this, alive, done, cells = std::move(cells), generation] {
        const auto range = details::finite_value_range(cells);
        run_if_alive(alive, [this, range, generation] {
            // With requests 1 and 2 posted, the answer to 1 finds the counter at 2 and is dropped;
            // its replot still takes place.
            if (generation != color_range_generation_) return;
            // Values a run showed meanwhile were not in the copy; the range
            // must not shrink below them until the next request.
            const auto held = range ? range : arrived_since_range_request_;
            if (!held) {
                show_no_color_range();
                return;
            }
            // Joins the scan with what came in meanwhile: 2 to 8 from the copy and a late 9 give 2
            // to 9. If nothing arrived, value_or yields the held range itself.
            const auto [arrived_lower, arrived_upper] = arrived_since_range_request_.value_or(*held);
            // Widening is needed again for a copy without finite values: a single late 5 would
            // otherwise give a range of no size, and becomes 4.95 to 5.05.
            const auto [held_lower, held_upper] =
                details::widened_range(std::min(held->first, arrived_lower), std::max(held->second, arrived_upper));
            apply_color_range(QCPRange(held_lower, held_upper));
        });
        done();
    });
}

// Brings back the labels show_no_color_range took away. The change of the scale ends in
// on_color_range_changed, which updates color_bounds_ and the panel.
void heightmap_qt::apply_color_range(const QCPRange& range) {
    color_ticker_->set_labelled(true);
    color_map_->setDataRange(range);
    color_scale_->setDataRange(range);
}

void heightmap_qt::show_no_color_range() {
    // The range the scale keeps is an earlier map's: its ends and prefix go
    // until this map has a value.
    color_ticker_->set_labelled(false);
}

// Shows the whole map with equal scales on both axes. The axis with more points keeps its full
// range and the other takes its scale: a map 10 wide and 20 high, with more rows than columns, on
// 200 by 200 pixels gets 20 units across, centred on the map.
void heightmap_qt::fit_view() {
    // Off while the ranges are set, since each change would otherwise pull the other axis along
    // before that one has its own range.
    ratio_guard_ = false;
    if (points_y_ > points_x_) {
        // The view is stored before the axis is set, because a refused range falls back to it.
        // With a single column accept_range refuses even the full width, and the fallback is then
        // the very same range.
        x_view_ = {x_lower_, x_upper_};
        x_axis_->setRange(x_lower_, x_upper_);
        y_view_ = {y_lower_, y_upper_};
        y_axis_->setRange(y_lower_, y_upper_);
        x_axis_->setScaleRatio(y_axis_, 1.0);
    } else {
        y_view_ = {y_lower_, y_upper_};
        y_axis_->setRange(y_lower_, y_upper_);
        x_view_ = {x_lower_, x_upper_};
        x_axis_->setRange(x_lower_, x_upper_);
        y_axis_->setScaleRatio(x_axis_, 1.0);
    }
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
    ratio_guard_ = range_lock_;
}

// Fits the view when the map lies outside it or would shrink to less than a pixel. True means that
// fit_view has already replotted, so the caller need not.
bool heightmap_qt::fit_view_if_map_lost() {
    // A grid without extent has nothing to fit; written as negations, the tests also catch NaN
    // bounds.
    if (!(x_upper_ > x_lower_) || !(y_upper_ > y_lower_)) return false;
    const QRect area = x_axis_->axisRect()->rect();
    // Not laid out yet: nothing is drawn, and no ratio can be kept.
    if (area.width() <= 0 || area.height() <= 0) return false;
    const QCPRange x = x_axis_->range();
    const QCPRange y = y_axis_->range();
    // A map 1e-6 wide in a view 5 wide on 500 pixels would cover 1e-4 pixels, so the view is
    // fitted anew.
    const double map_width = area.width() * (x_upper_ - x_lower_) / x.size();
    const double map_height = area.height() * (y_upper_ - y_lower_) / y.size();
    const bool overlaps = x.lower < x_upper_ && x.upper > x_lower_ && y.lower < y_upper_ && y.upper > y_lower_;
    // Qt's raster engine can crash drawing an image into a rectangle a
    // millionth of a pixel wide, as the axes' start range gives a grid in
    // metres.
    if (overlaps && map_width >= 1.0 && map_height >= 1.0) return false;
    fit_view();
    return true;
}

void heightmap_qt::on_x_range_changed(const QCPRange& range) {
    // A refused range has been put back by now, so it reaches neither the panel nor the other
    // axis.
    if (!accept_range(x_axis_, range, points_x_, x_lower_, x_upper_, x_view_)) return;
    if (auto* panel = shown_panel()) panel->show_x_range(range.lower, range.upper, x_ticker_->unit());
    follow_at_ratio_one(y_axis_, x_axis_);
}

void heightmap_qt::on_y_range_changed(const QCPRange& range) {
    if (!accept_range(y_axis_, range, points_y_, y_lower_, y_upper_, y_view_)) return;
    if (auto* panel = shown_panel()) panel->show_y_range(range.lower, range.upper, y_ticker_->unit());
    follow_at_ratio_one(x_axis_, y_axis_);
}

// Accepts a view that stays within half the map's longer side beyond its bounds and spans more
// than extent / points. On a map from 0 to 10 both ways with 10 points, it must lie strictly
// between -5 and 15 and be wider than 1. Without points every view is refused.
bool heightmap_qt::accept_range(QCPAxis* axis, const QCPRange& range, std::uint64_t points, double lower_bound,
                                double upper_bound, std::pair<double, double>& view) {
    const double half = 0.5 * std::max(x_upper_ - x_lower_, y_upper_ - y_lower_);
    const double extent = upper_bound - lower_bound;
    const bool acceptable = points != 0 && range.lower > lower_bound - half && range.upper < upper_bound + half &&
                            range.size() > extent / static_cast<double>(points);
    if (!acceptable) {
        // Emits rangeChanged once more, with the last view, which passes or
        // is the current range already and changes nothing.
        axis->setRange(view.first, view.second);
        return false;
    }
    view = {range.lower, range.upper};
    return true;
}

void heightmap_qt::follow_at_ratio_one(QCPAxis* follower, QCPAxis* leader) {
    if (!ratio_guard_) return;
    // Off during the call: the follower's own change signal would come back here with the roles
    // swapped.
    ratio_guard_ = false;
    follower->setScaleRatio(leader, 1.0);
    ratio_guard_ = range_lock_;
}

void heightmap_qt::on_color_range_changed(const QCPRange& range) {
    // Kept in step with the scale, so that changing one end in the panel
    // keeps the other where it is shown.
    color_bounds_ = {range.lower, range.upper};
    if (auto* panel = shown_panel()) panel->show_color_range(range.lower, range.upper, color_ticker_->unit());
}

void heightmap_qt::apply_ranges(std::pair<double, double> x_requested, std::pair<double, double> y_requested) {
    // The colour setters change only color_bounds_ and count on this line to bring it to the
    // scale.
    color_scale_->setDataRange(QCPRange(color_bounds_.first, color_bounds_.second));
    const bool x_differs = differs(x_requested, x_axis_->range());
    const bool y_differs = differs(y_requested, y_axis_->range());
    if (x_differs && y_differs) {
        // Lets y take its range without pulling x along. The guard is back before x is set, so
        // under the lock y is then fitted to x's scale.
        ratio_guard_ = false;
        y_axis_->setRange(y_requested.first, y_requested.second);
        ratio_guard_ = range_lock_;
        x_axis_->setRange(x_requested.first, x_requested.second);
    } else if (x_differs || y_differs) {
        ratio_guard_ = range_lock_;
        y_axis_->setRange(y_requested.first, y_requested.second);
        x_axis_->setRange(x_requested.first, x_requested.second);
    } else if (range_lock_) {
        // Reached when the lock is on and no axis range changes, as when it has just been switched
        // on. x takes y's scale first; where accept_range refuses that, the second call fits y to
        // x instead.
        ratio_guard_ = true;
        x_axis_->setScaleRatio(y_axis_, 1.0);
        y_axis_->setScaleRatio(x_axis_, 1.0);
    }
    replot();
}

void heightmap_qt::select_point(std::size_t index) {
    // point_selected_ is asked as well, so that the very first selection is not taken for a
    // repeat.
    if (point_selected_ && index == selected_index_) return;
    selected_index_ = index;
    point_selected_ = true;
    update_cross_hair();
}

void heightmap_qt::update_cross_hair() {
    const auto [column, row] = cell_of(selected_index_);
    const double x = cell_centre(column, grid_x_.first, grid_x_.second, points_x_);
    const double y = cell_centre(row, grid_y_.first, grid_y_.second, points_y_);
    // A straight line item runs across the whole plot, so the offsets of 1 only set its direction.
    // cross_hair reads y from this line's point1 and x from the vertical one's, the coordinates
    // left without an offset.
    horizontal_line_->point1->setCoords(x - 1, y);
    horizontal_line_->point2->setCoords(x + 1, y);
    vertical_line_->point1->setCoords(x, y + 1);
    vertical_line_->point2->setCoords(x, y - 1);
    horizontal_line_->setVisible(true);
    vertical_line_->setVisible(true);
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

void heightmap_qt::update_title() {
    const std::string text =
        fmt::format("{} {} ({}{})", phase_text_, calculator(),
                    kvostd::util::up::prefix_symbol(color_ticker_->unit_prefix()), kvostd::util::unit_symbol(unit_));
    title_->setText(QCoreApplication::translate("heightmap_qt", text.c_str()));
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

ui::plot_parameter_heightmap_qt* heightmap_qt::shown_panel() const {
    // The parameter bar can be showing other content than this map's panel; range changes are then
    // not sent to it.
    if (panel_ == nullptr || params_bar_ == nullptr || params_bar_->content() != panel_.data()) return nullptr;
    return panel_.data();
}

// Called when the grid's ends are set and when its size is set, as the bounds depend on both and
// the two arrive separately. The zero checks keep a grid without points from dividing by zero.
void heightmap_qt::update_map_bounds() {
    const double half_x =
        points_x_ == 0 ? 0.0 : std::fabs(grid_x_.second - grid_x_.first) / static_cast<double>(points_x_) / 2.0;
    const double half_y =
        points_y_ == 0 ? 0.0 : std::fabs(grid_y_.second - grid_y_.first) / static_cast<double>(points_y_) / 2.0;
    // Taking min and max keeps the lower bound below the upper one even when the grid runs from
    // high to low.
    x_lower_ = std::min(grid_x_.first, grid_x_.second) - half_x;
    x_upper_ = std::max(grid_x_.first, grid_x_.second) + half_x;
    y_lower_ = std::min(grid_y_.first, grid_y_.second) - half_y;
    y_upper_ = std::max(grid_y_.first, grid_y_.second) + half_y;
}

// Panel operations -----------------------------------------------------------

void heightmap_qt::set_gradient(const std::string& name) {
    const auto& table = details::gradient_table();
    const auto found = table.find(name);
    // An unknown name changes nothing, the stored name included.
    if (found == table.end()) return;
    // An inverted map stays inverted in the new gradient.
    QCPColorGradient gradient = inversion_applied_ ? found->second.inverted() : found->second;
    // Cells without a value are drawn empty, whatever the gradient.
    gradient.setNanHandling(QCPColorGradient::nhTransparent);
    color_scale_->setGradient(gradient);
    color_map_->setGradient(gradient);
    gradient_name_ = name;
    replot();
}

void heightmap_qt::set_color_scale_inverted(bool on) {
    inversion_requested_ = on;
    // inverted() flips whatever gradient is shown, so it is applied only when the wish and the
    // present state differ; asking for true twice flips once. The scale follows through its link
    // with the map.
    if (inversion_requested_ != inversion_applied_) {
        color_map_->setGradient(color_map_->gradient().inverted());
        inversion_applied_ = !inversion_applied_;
    }
    on_gui_thread([this] { replot(); });
}

void heightmap_qt::set_xy_range_locked(bool on) {
    range_lock_ = on;
    ratio_guard_ = on;
    // The present views are passed on unchanged, so switching the lock on leads to the branch that
    // evens out the scales.
    apply_ranges(x_view_, y_view_);
}

heightmap_qt::sci_range heightmap_qt::x_range() const {
    const QCPRange range = x_axis_->range();
    return {ui::sci_value(range.lower, x_ticker_->unit(), 2), ui::sci_value(range.upper, x_ticker_->unit(), 2)};
}

heightmap_qt::sci_range heightmap_qt::y_range() const {
    const QCPRange range = y_axis_->range();
    return {ui::sci_value(range.lower, y_ticker_->unit(), 2), ui::sci_value(range.upper, y_ticker_->unit(), 2)};
}

heightmap_qt::sci_range heightmap_qt::color_range() const {
    const QCPRange range = color_map_->dataRange();
    return {ui::sci_value(range.lower, color_ticker_->unit(), 2),
            ui::sci_value(range.upper, color_ticker_->unit(), 2)};
}

// Like the other three axis setters, takes the opposite end from the last accepted view. A value
// too far out is not caught here; accept_range refuses it and puts the old view back.
void heightmap_qt::set_x_min(double v) {
    if (differs(v, x_axis_->range().lower)) apply_ranges({v, x_view_.second}, y_view_);
}

void heightmap_qt::set_x_max(double v) {
    if (differs(v, x_axis_->range().upper)) apply_ranges({x_view_.first, v}, y_view_);
}

void heightmap_qt::set_y_min(double v) {
    if (differs(v, y_axis_->range().lower)) apply_ranges(x_view_, {v, y_view_.second});
}

void heightmap_qt::set_y_max(double v) {
    if (differs(v, y_axis_->range().upper)) apply_ranges(x_view_, {y_view_.first, v});
}

void heightmap_qt::set_color_min(double v) {
    // Written before the test, as apply_ranges takes the colour range from color_bounds_ and not
    // from its arguments.
    color_bounds_.first = v;
    if (differs(v, color_scale_->dataRange().lower)) apply_ranges(x_view_, y_view_);
}

void heightmap_qt::set_color_max(double v) {
    color_bounds_.second = v;
    if (differs(v, color_scale_->dataRange().upper)) apply_ranges(x_view_, y_view_);
}

void heightmap_qt::reset_color_range() {
    ui::log_operation(logger, "reset_color_range");
    auto_color_range();
}

QString heightmap_qt::title() const {
    return title_->text();
}

QPointF heightmap_qt::cross_hair() const {
    return {vertical_line_->point1->coords().x(), horizontal_line_->point1->coords().y()};
}

// The base's operations --------------------------------------------------------

void heightmap_qt::update_axis_labels_impl() {
    on_gui_thread([this] { update_title(); });
}

void heightmap_qt::rescale_impl() {
    on_gui_thread([this] { fit_view(); });
}

void heightmap_qt::replot_impl() {
    if (fit_view_if_map_lost()) return;
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

void heightmap_qt::show_parameters_impl() {
    ui::log_operation(logger, "show_parameters");
    toggle_parameter_panel([this] {
        // Remembered so that shown_panel can tell whether the parameter bar is showing this very
        // panel.
        panel_ = new ui::plot_parameter_heightmap_qt(provider_, this, params_bar_);
        return panel_.data();
    });
}

void heightmap_qt::set_map_range_impl(double x0, double x1, double y0, double y1, const kvostd::util::unit& unit) {
    // Looked up first because it throws for a unit without a symbol; the grid is then still
    // untouched.
    const std::string& symbol = kvostd::util::unit_symbol(unit);
    grid_x_ = {x0, x1};
    grid_y_ = {y0, y1};
    update_map_bounds();
    x_ticker_->set_data_range(x0, x1);
    y_ticker_->set_data_range(y0, y1);
    x_ticker_->set_unit(symbol);
    y_ticker_->set_unit(symbol);
    color_map_->data()->setKeyRange(QCPRange(x0, x1));
    color_map_->data()->setValueRange(QCPRange(y0, y1));
}

void heightmap_qt::set_map_size_impl(std::uint64_t nx, std::uint64_t ny) {
    points_x_ = nx;
    points_y_ = ny;
    update_map_bounds();
    color_map_->data()->setSize(static_cast<int>(nx), static_cast<int>(ny));
    // NaN, not zero, so that cells without a value stay transparent and do not count towards the
    // colour range.
    color_map_->data()->fill(heightmap_empty_cell);
    show_no_color_range();
}

void heightmap_qt::clear_impl() {
    QCPColorMapData& data = *color_map_->data();
    // Leaves a map of zero by zero cells, so the size has to be given back before the fill.
    data.clear();
    // The cells keep their places on the grid: the key and value ranges are
    // those of the grid's first and last points, as set_map_range set them.
    data.setKeyRange(QCPRange(grid_x_.first, grid_x_.second));
    data.setValueRange(QCPRange(grid_y_.first, grid_y_.second));
    data.setSize(static_cast<int>(points_x_), static_cast<int>(points_y_));
    data.fill(heightmap_empty_cell);
    show_no_color_range();
    on_gui_thread([this] {
        color_map_->rescaleAxes(false);
        replot();
    });
}

void heightmap_qt::set_interpolate_impl(bool on) {
    color_map_->setInterpolate(on);
    replot();
}

void heightmap_qt::export_csv_impl(const std::filesystem::path& path) {
    provider_->export_csv(kvostd::util::path_to_utf8(path), phase(), signal(), calculator());
}

QRect heightmap_qt::plot_area_impl() {
    // Row 1, since the title occupies row 0.
    return custom_plot_->plotLayout()->element(1, 0)->rect();
}

void heightmap_qt::apply_color_axis_look(const QColor& colour) {
    QCPAxis* axis = color_scale_->axis();
    axis->setBasePen(QPen(colour));
    axis->setTickPen(QPen(colour));
    axis->setLabelColor(colour);
    axis->setTickLabelColor(colour);
}

void heightmap_qt::apply_screen_style() {
    apply_color_axis_look(light_text);
    // Two equal points give a straight line no direction, which QCustomPlot
    // draws as a diagonal: the lines wait for the first selected point.
    horizontal_line_->setVisible(point_selected_);
    vertical_line_->setVisible(point_selected_);
}

void heightmap_qt::apply_clipboard_style() {
    // The cross hair stays out of copied images; apply_screen_style shows it again if a point has
    // been selected.
    horizontal_line_->setVisible(false);
    vertical_line_->setVisible(false);
}

void heightmap_qt::apply_export_style() {
    apply_color_axis_look(QColor(0, 0, 0));
    horizontal_line_->setVisible(false);
    vertical_line_->setVisible(false);
}

// Widget events ----------------------------------------------------------------

void heightmap_qt::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (width() > 0 && height() > 0) {
        if (fit_view_if_map_lost()) return;
        // The replot lays out the axis rect at its new size, which setScaleRatio measures; the
        // other way round, the ratio would fit the old size. It is evened out here whether or not
        // the lock is on.
        custom_plot_->replot(QCustomPlot::rpRefreshHint);
        y_axis_->setScaleRatio(x_axis_, 1.0);
        x_axis_->setScaleRatio(y_axis_, 1.0);
    } else {
        rescale();
    }
}

void heightmap_qt::mouse_release(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    double x = 0.0;
    double y = 0.0;
    color_map_->pixelsToCoords(event->pos(), x, y);
    if (x >= x_lower_ && x <= x_upper_ && y >= y_lower_ && y <= y_upper_ && points_x_ != 0 && points_y_ != 0) {
        // With four columns, a click on column 2 of row 1 gives (1 + 1) * 4 - 2 - 1 = 5, which
        // cell_of turns back into the same cell.
        const auto column = static_cast<std::uint64_t>(cell_index(x, grid_x_.first, grid_x_.second, points_x_));
        const auto row = static_cast<std::uint64_t>(cell_index(y, grid_y_.first, grid_y_.second, points_y_));
        // The inverse of the meander order.
        const std::uint64_t index =
            row % 2 == 0 ? row * points_x_ + column : (row + 1) * points_x_ - column - 1;
        // Marked here first, so the cross hair also moves while the provider's line signal is
        // blocked; if the provider reports the same line back, select_point returns early.
        select_point(index);
        provider_->select_line(index);
        selected_index_ = index;
    }
    event->accept();
}

}  // namespace kelvora::kvoqt::plot
