/*
 * Draws the distribution of one aggregated result as bars on a linear or logarithmic axis. Values
 * from the provider pass through on_result into the builder, and rebuild bins them and hands the
 * bars to the GUI thread. Binning setters store a setting, raise settings_generation_ and queue a
 * rebuild on the worker; view setters move the axes without binning. Axis changes come back
 * through the two range handlers, which accept or undo them and tell the panel. mutex_ guards the
 * settings and is locked again by nested calls; rebuild_mutex_ lets one build run at a time and is
 * taken before mutex_.
 */
#include "kvoqt/plot/histogram_qt.h"

#include <QCoreApplication>
#include <QGridLayout>

#include <boost/exception/diagnostic_information.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "kvoqt/plot/histogram_axis_qt.h"
#include "kvoqt/plot/run_if_alive.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/plot_parameter_histogram_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/math/almost_equal.h"
#include "kvostd/spectroscopy/calculator_to_aggregation_histogram.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"
#include "kvostd/spectroscopy/histogram_builder.h"
#include "kvostd/spectroscopy/phase_name.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/unit_prefix.h"
#include "kvostd/util/unit_symbol.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvoqt::plot {

namespace {

constexpr const char* histogram_logger = "histogram_qt";
const QColor histogram_light_text(239, 240, 241);
const QColor bar_outline(49, 54, 59);
const QColor bar_fill(237, 114, 37);
// Values closer than this are the same: the panel echoes every value it is
// shown back into the setters.
constexpr double histogram_same_value_tolerance = 2.220446049250313e-16;
// Logarithms of bounds of 0 or less.
constexpr double smallest_positive_bound = 1e-15;
constexpr double bar_outline_width = 0.25;

// NaN counts as equal to NaN here, unlike in C++ itself; otherwise a NaN echoed by the panel would
// look like a change and start another rebuild.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || kvostd::math::almost_equal(a, b, histogram_same_value_tolerance);
}

// 100 gives 2; 0 and negative bounds, which have no logarithm, give -15.
double log_bound(double v) {
    return std::log10(v <= 0.0 ? smallest_positive_bound : v);
}

// The exception is thrown again because Boost can describe the current exception only inside a
// catch block.
void log_worker_failure(std::exception_ptr failure) {
    std::string report;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        report = boost::current_exception_diagnostic_information();
    }
    kvostd::util::log(kvostd::util::log_level::error, histogram_logger, "Exception: " + report);
}

}  // namespace

// The order matters: axis, bars and ticker exist before set_screen_style uses them, and the
// provider is connected only after that, since its handlers may run on another thread at once and
// rely on all of them.
histogram_qt::histogram_qt(kvostd::spectroscopy::data_provider_aggregation* provider,
                           ui::widget_params_bar_qt* params_bar)
    : plot_qt(params_bar),
      provider_(provider),
      builder_(std::make_unique<kvostd::spectroscopy::histogram_builder>()),
      worker_(std::make_unique<kvostd::mt::active_thread_object>("data_provider_aggregation_runner",
                                                                  log_worker_failure)) {
    QCPAxisRect* rect = custom_plot_->axisRect(0);
    // Without the removal the new axis would be stacked on the side as a second bottom axis.
    rect->removeAxis(rect->axis(QCPAxis::atBottom));
    x_axis_ = new histogram_x_axis_qt(rect, QCPAxis::atBottom);
    rect->addAxis(QCPAxis::atBottom, x_axis_);
    // Removing the default axis left the plot's own pointer null; the base
    // styles its axes through it.
    custom_plot_->xAxis = x_axis_;
    // QCustomPlot does this for its default axes only; the grid of a replacement would otherwise
    // stay on the layer that was current when the axis was made.
    x_axis_->grid()->setLayer(QStringLiteral("grid"));
    // The rect's drag and zoom settings still named the removed axis, so without these two calls
    // the mouse could not move or zoom the new one horizontally.
    rect->setRangeDragAxes(x_axis_, custom_plot_->yAxis);
    rect->setRangeZoomAxes(x_axis_, custom_plot_->yAxis);
    // Above the bars.
    x_axis_->setLayer(QStringLiteral("overlay"));

    bars_ = new QCPBars(x_axis_, custom_plot_->yAxis);
    // The ticker is shared and calls back while the plot is being drawn; the weak reference keeps
    // a late call from reaching a destroyed plot.
    x_ticker_ = QSharedPointer<histogram_x_axis_ticker_qt>::create(
        [this, alive = std::weak_ptr<int>(alive_)] { run_if_alive(alive, [this] { update_title(); }); });

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(custom_plot_);

    set_screen_style();

    connect(x_axis_, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &histogram_qt::on_x_range_changed);
    connect(custom_plot_->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &histogram_qt::on_y_range_changed);

    connect_provider();
    update_axis_labels_impl();
    clear_impl();
}

histogram_qt::~histogram_qt() {
    // Waits for a handler running on the provider's thread; afterwards
    // nothing new arrives.
    connections_.clear();
    // A rebuild under way finishes; queued ones are dropped. Its hand-overs
    // find the plot gone below.
    worker_.reset();
    // From here on every task handed over with the weak reference does nothing. The axes are
    // disconnected next, because the base takes the plot apart only after this class's members are
    // gone, and a range change sent then must not reach the handlers.
    alive_.reset();
    QObject::disconnect(x_axis_, nullptr, this, nullptr);
    QObject::disconnect(custom_plot_->yAxis, nullptr, this, nullptr);
}

void histogram_qt::on_gui_thread(std::function<void()> task) {
    run_if_alive(alive_, std::move(task));
}

void histogram_qt::connect_provider() {
    using kvostd::spectroscopy::data_set;
    // Builds one handler per kind, so that the three signals that carry a result share the filter
    // in on_result. A start carries no result and is judged by its target alone; a reset clears
    // the plot whatever it shows.
    const auto results = [this](result_kind kind) {
        return [this, kind](const result_type& result, kvostd::util::unit unit, data_set::phase phase,
                            data_set::signal signal, std::string calculator_name, std::string aggregator_name,
                            void* target) {
            on_result(kind, result, unit, phase, signal, calculator_name, aggregator_name, target);
        };
    };
    connections_.add(provider_->aggregate_updated_.connect(results(result_kind::updated)));
    connections_.add(provider_->aggregation_started_.connect(
        [this](data_set::phase, data_set::signal, std::string, void* target) {
            if (for_this(target)) clear_impl();
        }));
    connections_.add(provider_->aggregate_line_value_.connect(results(result_kind::line_value)));
    connections_.add(provider_->aggregation_finished_.connect(results(result_kind::finished)));
    connections_.add(provider_->aggregates_reset_.connect([this] { clear_impl(); }));
}

// A null target addresses every plot. The comparison uses the address of the plot_qt part, because
// a void pointer made from another base of the same object may hold a different address and would
// not match.
bool histogram_qt::for_this(void* target) const {
    return target == nullptr || target == static_cast<const void*>(static_cast<const plot_qt*>(this));
}

// Runs on the provider's thread. Results of another aggregator, phase, signal, calculator or
// target are dropped before any state changes. A line value refreshes the unit and the title only;
// an update or a finish also bins the values, on this same thread.
void histogram_qt::on_result(result_kind kind, const result_type& result, kvostd::util::unit unit, phase_type phase,
                             signal_type signal, const std::string& calculator_name,
                             const std::string& aggregator_name, void* target) {
    using kvostd::spectroscopy::calculator_to_aggregation_histogram;
    if (aggregator_name != calculator_to_aggregation_histogram::class_name()) return;
    if (phase != this->phase() || signal != this->signal() || calculator_name != calculator() || !for_this(target))
        return;
    // The pointer form of the cast yields null for another result type; the labels are then still
    // updated, but nothing is binned.
    const auto* histogram = dynamic_cast<const calculator_to_aggregation_histogram::result_data_histogram*>(&result);
    {
        std::lock_guard lock(mutex_);
        phase_text_ = kvostd::spectroscopy::phase_name(phase);
        if (kind != result_kind::finished) {
            unit_ = unit;
            // Before the values are binned below: the bin width and the
            // panel's ranges are written in this unit at once, on this
            // thread. A unit without a symbol keeps the last one, as the
            // title does.
            try {
                unit_symbol_ = kvostd::util::unit_symbol(unit);
            } catch (const std::out_of_range&) {
            }
        }
    }
    update_axis_labels();
    // The values are copied here: the provider goes on filling its record.
    if (kind != result_kind::line_value && histogram != nullptr) set_values(histogram->data_);
}

void histogram_qt::set_values(std::vector<double> values) {
    builder_->clear();
    builder_->set_values(std::move(values));
    rebuild();
}

// Setters call this after releasing mutex_. The binning runs on the worker, so the panel does not
// wait for it, and the job reads the settings when it runs, not when it was posted.
void histogram_qt::post_rebuild() {
    worker_->post([this] { rebuild(); });
}

void histogram_qt::rebuild() {
    // The provider's thread and the worker both rebuild; one at a time, so
    // that the bars handed over last are those of the latest settings.
    std::lock_guard rebuilding(rebuild_mutex_);
    // Nothing is handed over for an empty builder, so a setting changed on an empty plot is only
    // stored. It takes effect when values arrive.
    if (builder_->empty()) return;
    const std::weak_ptr<int> alive(alive_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Read before the mode and the other settings. A change made after this point leaves the
        // build with an older number, and the build then does not overwrite the newer bin range.
        generation = settings_generation_;
    }
    // In each case the build hands over its bars first and the panel update second; tasks run in
    // order, so the panel shows what the build has stored. The replot comes last and draws both
    // the new bars and the new ranges.
    switch (binning_mode()) {
        case linear: {
            {
                std::lock_guard lock(mutex_);
                // The count is raised to at least 1 before the cast, since -1 would turn into
                // 4294967295 as an unsigned number.
                builder_->set_range(bin_range_.first, bin_range_.second)
                    .set_auto_bins(false)
                    .set_auto_range(false)
                    .set_bin_count(static_cast<std::uint32_t>(std::max(bin_count_, 1)));
            }
            build_linear(generation);
            run_if_alive(alive, [this] {
                std::lock_guard lock(mutex_);
                if (auto* panel = shown_panel()) {
                    panel->show_bin_width(bin_width_);
                    panel->show_bins_range(bin_range_.first, bin_range_.second, unit_text());
                }
            });
            break;
        }
        case logarithmic: {
            {
                std::lock_guard lock(mutex_);
                // The builder wants the total number of bins: 3 decades with 5 bins each make 15.
                // Both factors are at least 1, so the product is never 0 or negative.
                builder_->set_range(bin_range_.first, bin_range_.second)
                    .set_auto_bins(false)
                    .set_auto_range(false)
                    .set_decades(static_cast<std::uint32_t>(std::max(decade_count_, 1)))
                    .set_bin_count(static_cast<std::uint32_t>(std::max(bins_per_decade_, 1) *
                                                              std::max(decade_count_, 1)));
            }
            build_logarithmic(generation);
            run_if_alive(alive, [this] {
                std::lock_guard lock(mutex_);
                if (auto* panel = shown_panel()) {
                    panel->show_bins_range(bin_range_.first, bin_range_.second, unit_text());
                    panel->show_starting_decade(bin_range_.first, unit_text());
                }
            });
            break;
        }
        default: {
            builder_->set_auto_bins(true).set_auto_range(true);
            build_linear(generation);
            run_if_alive(alive, [this] {
                // In this mode the axes are fitted to the bars even when auto_scale() is off.
                // mutex_ need not be held here, as the range handlers called by this lock it
                // themselves.
                custom_plot_->rescaleAxes();
                std::lock_guard lock(mutex_);
                if (auto* panel = shown_panel()) {
                    panel->show_bin_width(bin_width_);
                    panel->show_bins_range(bin_range_.first, bin_range_.second, unit_text());
                    panel->show_starting_decade(bin_range_.first, unit_text());
                    panel->select_auto_binning();
                }
            });
            break;
        }
    }
    run_if_alive(alive, [this] {
        std::lock_guard lock(mutex_);
        custom_plot_->replot(QCustomPlot::rpRefreshHint);
    });
}

// Reads the bins on the building thread into plain vectors, and only the task at the end touches
// the axis, the ticker and the bars. Bins from 0 to 100 in 20 steps give a width of 5 and a first
// bar centred at 2.5.
void histogram_qt::build_linear(std::uint64_t generation) {
    const auto h = builder_->build();
    const auto& axis = h.axis();
    const int n = axis.size();
    const double lower = n > 0 ? axis.bin(0).lower() : 0.0;
    const double upper = n > 0 ? axis.bin(n - 1).upper() : 0.0;
    QVector<double> keys;
    QVector<double> counts;
    double highest = 0.0;
    for (int i = 0; i < n; ++i) {
        const double count = static_cast<double>(h.at(i));
        highest = std::max(highest, count);
        // Empty bins get no bar, so a later rescale fits the axis to the filled bins instead of
        // the whole bin range.
        if (count <= 0.0) continue;
        const auto bin = axis.bin(i);
        keys.push_back((bin.lower() + bin.upper()) / 2.0);
        counts.push_back(count);
    }
    const double width = n > 0 ? (upper - lower) / n : 0.0;
    {
        std::lock_guard lock(mutex_);
        // A setting changed while this build ran wins; its own rebuild follows.
        if (generation == settings_generation_) {
            // The edges the builder really used replace the requested ones. With automatic binning
            // this is how the panel and the x range handler learn the range.
            bin_range_ = {lower, upper};
            // The values' own unit: the ticker learns it only when the title
            // handed to the GUI thread is made, after this build.
            bin_width_ = ui::sci_value(width, unit_text(), 2);
            bin_width_.set_minimum(0.0);
        }
    }
    on_gui_thread([this, keys, counts, lower, upper, width, highest] {
        std::lock_guard lock(mutex_);
        x_ticker_->set_logarithmic(false);
        // A zero width would make the ticker divide by it.
        if (width > 0.0) x_ticker_->set_bin_width(width);
        // Ticks are counted from the first bin's lower edge, which keeps them on bin edges when
        // the range does not begin at a multiple of the step.
        x_ticker_->setTickOrigin(lower);
        bars_->setData(keys, counts, false);
        bars_->setWidth(width);
        // Set before apply_ranges, whose setRange calls run the range handlers at once; those
        // judge the new ranges by this count and by the ticker's bin width. A highest count of 8
        // asks for a y range of 0 to 9, one count of headroom.
        highest_count_ = static_cast<std::uint64_t>(highest);
        apply_ranges(QCPRange(lower, upper), QCPRange(0.0, highest + 1.0));
    });
}

// Like build_linear, but ticks, bar positions and widths are in decades, the coordinates of the
// axis, while bin_range_ keeps plain values. Bins from 0.01 to 1 in 10 steps are 0.2 decades wide,
// and the first bar stands at -1.9.
void histogram_qt::build_logarithmic(std::uint64_t generation) {
    const auto h = builder_->build_log();
    const auto& axis = h.axis();
    const int n = axis.size();
    const double lower = n > 0 ? axis.bin(0).lower() : 0.0;
    const double upper = n > 0 ? axis.bin(n - 1).upper() : 0.0;
    const double log_lower = n > 0 ? std::log10(lower) : 0.0;
    const double log_upper = n > 0 ? std::log10(upper) : 0.0;
    const double width = n > 0 ? (log_upper - log_lower) / n : 0.0;
    int per_decade = 1;
    {
        std::lock_guard lock(mutex_);
        per_decade = std::max(bins_per_decade_, 1);
    }
    QVector<double> ticks;
    QVector<double> keys;
    QVector<double> counts;
    double highest = 0.0;
    for (int i = 0; i < n; ++i) {
        const auto bin = axis.bin(i);
        // One tick opens each decade, and the last bin's upper edge closes the axis. With 5 bins
        // per decade and 10 bins, the ticks are the lower edges of bins 0 and 5 and the upper edge
        // of bin 9.
        if (i % per_decade == 0) ticks.push_back(std::log10(bin.lower()));
        if (i == n - 1) ticks.push_back(std::log10(bin.upper()));
        const double count = static_cast<double>(h.at(i));
        highest = std::max(highest, count);
        // The bar stands in the middle of its bin on the logarithmic axis.
        if (count > 0.0) {
            keys.push_back(std::log10(bin.lower()) + width / 2.0);
            counts.push_back(count);
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (generation == settings_generation_) bin_range_ = {lower, upper};
    }
    on_gui_thread([this, ticks, keys, counts, log_lower, log_upper, width, highest] {
        std::lock_guard lock(mutex_);
        // The ticker shows these positions at any zoom, so they have to be replaced whenever the
        // bins move.
        if (x_ticker_->tick_positions() != ticks) x_ticker_->set_tick_positions(ticks);
        x_ticker_->set_logarithmic(true);
        if (width > 0.0) x_ticker_->set_bin_width(width);
        x_ticker_->setTickOrigin(log_lower);
        bars_->setData(keys, counts, false);
        bars_->setWidth(width);
        highest_count_ = static_cast<std::uint64_t>(highest);
        apply_ranges(QCPRange(log_lower, log_upper), QCPRange(0.0, highest + 1.0));
    });
}

// With auto scaling the axes follow the new bins; without it they return to the last view, so
// arriving data changes the bars but not what the user looks at. The setRange calls enter the
// range handlers while mutex_ is held here.
void histogram_qt::apply_ranges(const QCPRange& x, const QCPRange& y) {
    std::lock_guard lock(mutex_);
    if (auto_scale()) {
        x_axis_->setRange(x);
        custom_plot_->yAxis->setRange(y);
    } else {
        x_axis_->setRange(x_view_.first, x_view_.second);
        custom_plot_->yAxis->setRange(y_view_.first, y_view_.second);
    }
}

// Accepts a view that passes the bins by less than a quarter of their range on either side and is
// wider than one and a half bins. For bins of 5 from 0 to 100 it must lie between -25 and 125 and
// span more than 7.5.
void histogram_qt::on_x_range_changed(const QCPRange& range) {
    std::lock_guard lock(mutex_);
    const double d = bin_range_.second - bin_range_.first;
    const double c = 0.25 * d;
    bool accept = false;
    // Without a bin range, as before the first build, no view is accepted and the axis returns to
    // x_view_.
    if (d != 0.0) {
        if (x_ticker_->logarithmic()) {
            // The exponents are turned into values because bin_range_ holds values. Bins from 1 to
            // 1000 allow an upper end below 1249.75, an exponent of about 3.097. The width is
            // compared in decades: at 5 bins per decade the view must exceed 0.3.
            accept = bin_range_.first - c < std::pow(10.0, range.lower) &&
                     std::pow(10.0, range.upper) < bin_range_.second + c &&
                     range.size() * bins_per_decade_ > 1.5;
        } else {
            accept = range.lower > bin_range_.first - c && range.upper < bin_range_.second + c &&
                     range.size() > 1.5 * x_ticker_->bin_width();
        }
    }
    if (!accept) {
        // Emits rangeChanged once more with the last view, which then is the
        // axis's range already and changes nothing further.
        x_axis_->setRange(x_view_.first, x_view_.second);
        return;
    }
    // x_view_ is in axis coordinates, so it holds exponents on a logarithmic axis; the panel is
    // given plain values.
    x_view_ = {range.lower, range.upper};
    if (auto* panel = shown_panel()) {
        const bool log = binning_mode() == logarithmic;
        panel->show_x_range(log ? std::pow(10.0, range.lower) : range.lower,
                            log ? std::pow(10.0, range.upper) : range.upper, unit_text());
    }
}

// Corrects the ends of the range one by one, where the x handler refuses the range as a whole. The
// lower end is cut at 0, and an upper end above 1.25 times the highest count returns to the last
// one: with a highest count of 8, 10 is allowed and 12 is not.
void histogram_qt::on_y_range_changed(const QCPRange& range) {
    std::lock_guard lock(mutex_);
    QCPAxis* y_axis = custom_plot_->yAxis;
    if (highest_count_ == 0) {
        y_axis->setRange(y_view_.first, y_view_.second);
        return;
    }
    double lower = std::max(range.lower, 0.0);
    double upper = range.upper;
    if (upper > 1.25 * static_cast<double>(highest_count_)) upper = y_view_.second;
    // A view of fewer than 3 counts is undone at both ends, so zooming from 0 to 9 into 7 to 9
    // brings back 0 to 9.
    if (upper - lower < 3.0) std::tie(lower, upper) = y_view_;
    // Stored before setRange, which calls this handler again; the nested call finds the corrected
    // range equal to the view and stops there.
    y_view_ = {lower, upper};
    if (lower != range.lower || upper != range.upper) y_axis->setRange(lower, upper);
    if (auto* panel = shown_panel()) panel->show_y_range(lower, upper);
}

// Reads the views when it runs, not when it was handed over, so after several setters in a row the
// axes take the latest values.
void histogram_qt::apply_view_ranges() {
    std::lock_guard lock(mutex_);
    custom_plot_->yAxis->setRange(y_view_.first, y_view_.second);
    x_axis_->setRange(x_view_.first, x_view_.second);
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

// Runs after every unit change and whenever the ticker picks another prefix. The title takes the
// prefix from the ticker, so title and tick labels name the same one.
void histogram_qt::update_title() {
    std::lock_guard lock(mutex_);
    std::string symbol;
    try {
        symbol = kvostd::util::unit_symbol(unit_);
    } catch (const std::exception& e) {
        // Thrown on, it would reach the provider's emit; the title stays.
        kvostd::util::log(
            kvostd::util::log_level::error, histogram_logger,
            fmt::format("A unit without a symbol ({}) cannot label the x axis: {}", unit_.type_, e.what()));
        return;
    }
    x_ticker_->set_unit(symbol);
    unit_symbol_ = symbol;
    const std::string text = fmt::format("{} {} ({}{})", phase_text_, calculator(),
                                         kvostd::util::up::prefix_symbol(x_ticker_->unit_prefix()), symbol);
    x_axis_->setLabel(QString::fromStdString(text));
    // Queued, because the request may come from the ticker in the middle of a draw, where a direct
    // replot would be ignored by QCustomPlot.
    custom_plot_->replot(QCustomPlot::rpQueuedReplot);
}

// Called both with and without mutex_ held, bin_range() being one caller that holds it, so the
// mutex must allow the same thread to lock it twice.
std::string histogram_qt::unit_text() const {
    std::lock_guard lock(mutex_);
    return unit_symbol_;
}

// Null once the panel is destroyed, while the bar shows something else, or without a bar; callers
// test the result each time before they show a value.
ui::plot_parameter_histogram_qt* histogram_qt::shown_panel() const {
    if (panel_ == nullptr || params_bar_ == nullptr || params_bar_->content() != panel_.data()) return nullptr;
    return panel_.data();
}

// Panel operations -----------------------------------------------------------

void histogram_qt::set_binning_mode(binning mode) {
    {
        std::lock_guard lock(mutex_);
        const binning previous = binning_mode_.load();
        if (mode == previous) return;
        if (mode == logarithmic) {
            // The view is converted along with the mode so that the same stretch of values stays
            // in sight: 1 to 1000 becomes 0 to 3, and going back gives 1 to 1000 again. A change
            // between the other modes leaves it as it is.
            x_view_ = {log_bound(x_view_.first), log_bound(x_view_.second)};
        } else if (previous == logarithmic) {
            x_view_ = {std::pow(10.0, x_view_.first), std::pow(10.0, x_view_.second)};
        }
        binning_mode_.store(mode);
        ++settings_generation_;
    }
    post_rebuild();
}

histogram_qt::sci_range histogram_qt::bin_range() const {
    std::lock_guard lock(mutex_);
    return {ui::sci_value(bin_range_.first, unit_text(), 2), ui::sci_value(bin_range_.second, unit_text(), 2)};
}

void histogram_qt::set_bin_range_min(double v) {
    {
        std::lock_guard lock(mutex_);
        // Breaks a circle: a rebuild shows its range in the panel, the panel calls this setter
        // with the same number, and without the return that would queue the next rebuild.
        if (same(v, bin_range_.first)) return;
        bin_range_.first = v;
        builder_->set_range(bin_range_.first, bin_range_.second);
        ++settings_generation_;
    }
    post_rebuild();
}

void histogram_qt::set_bin_range_max(double v) {
    {
        std::lock_guard lock(mutex_);
        if (same(v, bin_range_.second)) return;
        bin_range_.second = v;
        builder_->set_range(bin_range_.first, bin_range_.second);
        ++settings_generation_;
    }
    post_rebuild();
}

ui::sci_value histogram_qt::bin_width() const {
    std::lock_guard lock(mutex_);
    return bin_width_;
}

void histogram_qt::set_bin_width(const ui::sci_value& width) {
    {
        std::lock_guard lock(mutex_);
        if (same(width.value(), bin_width_.value())) return;
        bin_width_ = width;
        // The lower edge and the bin count stay, and the upper edge moves: from 0 with 10 bins, a
        // width of 5 ends the range at 50.
        bin_range_.second = bin_range_.first + width.value() * bin_count_;
        ++settings_generation_;
    }
    post_rebuild();
}

void histogram_qt::set_bin_count(int count) {
    {
        std::lock_guard lock(mutex_);
        // Stored as given; rebuild raises it to at least 1. No test for an equal value is needed,
        // since a rebuild does not write the count back to the panel.
        bin_count_ = count;
        ++settings_generation_;
    }
    post_rebuild();
}

void histogram_qt::set_decade_count(int count) {
    {
        std::lock_guard lock(mutex_);
        decade_count_ = count;
        ++settings_generation_;
    }
    post_rebuild();
}

void histogram_qt::set_bins_per_decade(int count) {
    {
        std::lock_guard lock(mutex_);
        // Besides the binning, this sets at once how far the x axis can be zoomed in on a
        // logarithmic axis: at 10 bins per decade a view has to be wider than 0.15 decades.
        bins_per_decade_ = count;
        ++settings_generation_;
    }
    post_rebuild();
}

histogram_qt::sci_range histogram_qt::x_view_range() const {
    std::lock_guard lock(mutex_);
    return {ui::sci_value(x_view_.first, unit_text(), 2), ui::sci_value(x_view_.second, unit_text(), 2)};
}

void histogram_qt::set_x_view_min(double v) {
    std::lock_guard lock(mutex_);
    // The panel gives a plain value while the view holds exponents, so 100 is stored as 2.
    if (binning_mode() == logarithmic) v = log_bound(v);
    x_view_.first = v;
    // When the axis already stands at this value, as with an echo of on_x_range_changed, nothing
    // is handed over.
    if (!same(v, x_axis_->range().lower)) on_gui_thread([this] { apply_view_ranges(); });
}

void histogram_qt::set_x_view_max(double v) {
    std::lock_guard lock(mutex_);
    if (binning_mode() == logarithmic) v = log_bound(v);
    x_view_.second = v;
    if (!same(v, x_axis_->range().upper)) on_gui_thread([this] { apply_view_ranges(); });
}

QCPRange histogram_qt::y_view_range() const {
    std::lock_guard lock(mutex_);
    return {y_view_.first, y_view_.second};
}

void histogram_qt::set_y_view_min(double v) {
    std::lock_guard lock(mutex_);
    y_view_.first = v;
    if (!same(v, custom_plot_->yAxis->range().lower)) on_gui_thread([this] { apply_view_ranges(); });
}

void histogram_qt::set_y_view_max(double v) {
    std::lock_guard lock(mutex_);
    y_view_.second = v;
    if (!same(v, custom_plot_->yAxis->range().upper)) on_gui_thread([this] { apply_view_ranges(); });
}

void histogram_qt::reset_x_range() {
    ui::log_operation(histogram_logger, "reset_x_range");
    // Fits the axis to the bars; the new range then passes through on_x_range_changed like one
    // made with the mouse.
    x_axis_->rescale();
    on_gui_thread([this] { replot(); });
}

void histogram_qt::reset_y_range() {
    ui::log_operation(histogram_logger, "reset_y_range");
    custom_plot_->yAxis->rescale();
    on_gui_thread([this] { replot(); });
}

bool histogram_qt::parameters_shown() const {
    std::lock_guard lock(mutex_);
    return shown_panel() != nullptr;
}

std::uint64_t histogram_qt::highest_count() const {
    std::lock_guard lock(mutex_);
    return highest_count_;
}

std::pair<double, double> histogram_qt::raw_bin_range() const {
    std::lock_guard lock(mutex_);
    return bin_range_;
}

std::pair<double, double> histogram_qt::raw_x_view() const {
    std::lock_guard lock(mutex_);
    return x_view_;
}

// The base's operations --------------------------------------------------------

void histogram_qt::update_axis_labels_impl() {
    // Handed over because on_result asks for new labels on the provider's thread, while the title
    // belongs to the GUI thread.
    on_gui_thread([this] { update_title(); });
}

void histogram_qt::rescale_impl() {
    custom_plot_->rescaleAxes(false);
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

void histogram_qt::replot_impl() {
    custom_plot_->replot(QCustomPlot::rpRefreshHint);
}

void histogram_qt::show_parameters_impl() {
    ui::log_operation(histogram_logger, "show_parameters");
    // The callback creates the panel when the toggle needs one. panel_ is set under mutex_, as
    // shown_panel reads it under the same lock.
    toggle_parameter_panel([this] {
        auto* panel = new ui::plot_parameter_histogram_qt(provider_, this, params_bar_);
        std::lock_guard lock(mutex_);
        panel_ = panel;
        return panel;
    });
}

void histogram_qt::clear_impl() {
    // After a rebuild under way has handed its bars over, so none follow.
    std::lock_guard rebuilding(rebuild_mutex_);
    // Rebuilds still queued on the worker now find the builder empty and return, so they cannot
    // bring the old bars back.
    builder_->clear();
    on_gui_thread([this] {
        std::lock_guard lock(mutex_);
        bars_->data()->clear();
        custom_plot_->yAxis->setRange(0.0, 32.0);
        custom_plot_->rescaleAxes(false);
        custom_plot_->replot(QCustomPlot::rpRefreshHint);
    });
}

void histogram_qt::export_csv_impl(const std::filesystem::path& path) {
    // The builder goes along with the binning mode, so the provider can write the histogram with
    // the settings the plot uses.
    provider_->export_csv(kvostd::util::utf8_to_wide(kvostd::util::path_to_utf8(path)), *builder_,
                          binning_mode() == logarithmic);
}

QRect histogram_qt::plot_area_impl() {
    return custom_plot_->plotLayout()->elementAt(0)->rect();
}

void histogram_qt::apply_screen_style() {
    bars_->setPen(QPen(QBrush(bar_outline), bar_outline_width));
    bars_->setBrush(QBrush(bar_fill));
    // Bar widths are in axis units, so the width set by a build covers exactly one bin at any
    // zoom; on a logarithmic axis the unit is decades.
    bars_->setWidthType(QCPBars::wtPlotCoords);

    QCPAxisRect* rect = custom_plot_->axisRect(0);
    // Left and bottom margins are computed to fit the labels, so of the fixed margins set below
    // only the top and right ones take effect.
    rect->setAutoMargins(QCP::msLeft | QCP::msBottom);
    rect->setSizeConstraintRect(QCPLayoutElement::scrOuterRect);
    rect->setMargins(QMargins(10, 10, 10, 10));
    custom_plot_->setInteractions(QCP::iRangeZoom | QCP::iRangeDrag);

    const QPen invisible(QColor(0, 0, 0, 0));
    x_axis_->grid()->setPen(invisible);
    x_axis_->setTicker(x_ticker_);
    x_axis_->setTickPen(QPen(histogram_light_text));
    x_axis_->setTickLength(0, 5);
    x_axis_->setSubTicks(false);
    x_axis_->setLabelPadding(10);
    // getTickStep passes its step through cleanMantissa, which rounds by this strategy and prefers
    // a readable step to the exact tick count.
    x_ticker_->setTickStepStrategy(QCPAxisTicker::tssReadability);

    QCPAxis* y_axis = custom_plot_->yAxis;
    y_axis->setTicker(QSharedPointer<histogram_y_axis_ticker_qt>::create());
    y_axis->setLabel(QCoreApplication::translate("plot_qt", "Counts"));
    y_axis->setTickLength(0, 5);
    y_axis->setSubTicks(false);
    y_axis->grid()->setPen(invisible);

    ensurePolished();
    QFont label_font = font();
    label_font.setPointSize(12);
    label_font.setStyleStrategy(QFont::PreferAntialias);
    for (QCPAxis* axis : {static_cast<QCPAxis*>(x_axis_), y_axis}) {
        axis->setLabelFont(label_font);
        axis->setTickLabelFont(label_font);
    }
}

// Changes only the tick and bar outline colours to black; whatever else the screen style has set
// stays in force.
void histogram_qt::apply_export_style() {
    x_axis_->setTickPen(QPen(QColor(0, 0, 0)));
    bars_->setPen(QPen(QBrush(QColor(0, 0, 0)), bar_outline_width));
}

}  // namespace kelvora::kvoqt::plot
