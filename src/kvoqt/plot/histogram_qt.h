#pragma once

// How the values of one calculator result spread over a measurement (the
// Young's moduli of a grid, say): the values that the aggregation provider
// collected are binned and the non-empty bins drawn as orange bars.
//
// Binning: automatic (floor(sqrt(n)) bins from the smallest to the largest
// value), linear (bin range and bin count; a new bin width moves the upper
// bound) or logarithmic (decades from the lower bound, bins per decade). In
// logarithmic binning the x axis runs in decimal logarithms of the values
// (its labels show the values) and the stored x view is in logarithms; a
// bound of 0 or less counts as 1e-15. After every build the bin range is the
// first bin's lower and the last bin's upper edge.
//
// Results: only those of the plot's selection, aimed at this plot or at
// nobody, of the "histogram" aggregator. An update replaces the values and
// rebuilds; during a recalculation the plot clears, follows only the titles
// and draws once at the end (aggregation_finished_).
//
// View guards: a visible x range must stay wider than one and a half bins
// and within a quarter of the binned range past either end; the y range
// starts at 0, its upper end at most 1.25 times the highest count, and spans
// at least 3. A refused range is put back to the last accepted one.
//
// Threads: results arrive on the provider's thread, which bins them itself;
// the panel's binning changes rebuild on the worker
// "data_provider_aggregation_runner" (its failures are logged under
// "histogram_qt" and leave the bars as they were). Rebuilds run one at a
// time. Every change of the QCustomPlot, the x title and the emptying of the
// bars included, happens on the GUI thread. The recursive lock guards the
// bin range, bin width, view ranges and panel pointer; the range guards take
// it again on the GUI thread while a handed-over task holds it. Destruction
// disconnects from the provider first, then stops the worker; handed-over
// work that finds the plot gone does nothing. A unit without a symbol is
// logged under "histogram_qt" and not shown.

#include <QPointer>
#include <QSharedPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/sci_value.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/spectroscopy/calculator_to_aggregation.h"
#include "kvostd/util/unit.h"

namespace kelvora::kvostd::spectroscopy {
class data_provider_aggregation;
class histogram_builder;
}  // namespace kelvora::kvostd::spectroscopy

namespace kelvora::kvoqt::ui {
class plot_parameter_histogram_qt;
}

namespace kelvora::kvoqt::plot {

class histogram_x_axis_qt;
class histogram_x_axis_ticker_qt;

class histogram_qt : public plot_qt {
    Q_OBJECT

public:
    enum binning : std::int32_t { automatic = 0, linear = 1, logarithmic = 2 };
    using sci_range = std::pair<ui::sci_value, ui::sci_value>;

    // Connects to the provider at once; the provider must outlive the plot.
    histogram_qt(kvostd::spectroscopy::data_provider_aggregation* provider, ui::widget_params_bar_qt* params_bar);
    ~histogram_qt() override;

    kvostd::spectroscopy::data_provider_aggregation* provider() const { return provider_; }

    // For the parameter panel; GUI thread. The setters rebuild on the worker.
    binning binning_mode() const { return binning_mode_.load(); }
    void set_binning_mode(binning mode);
    sci_range bin_range() const;
    void set_bin_range_min(double v);
    void set_bin_range_max(double v);
    ui::sci_value bin_width() const;
    // Moves the upper binning bound to lower + width * bin count.
    void set_bin_width(const ui::sci_value& width);
    int bin_count() const { return bin_count_; }
    void set_bin_count(int count);
    int decade_count() const { return decade_count_; }
    void set_decade_count(int count);
    int bins_per_decade() const { return bins_per_decade_; }
    void set_bins_per_decade(int count);

    sci_range x_view_range() const;
    void set_x_view_min(double v);
    void set_x_view_max(double v);
    QCPRange y_view_range() const;
    void set_y_view_min(double v);
    void set_y_view_max(double v);
    void reset_x_range();
    void reset_y_range();
    // The plot's panel is the params bar's current content.
    bool parameters_shown() const;

    QCPBars* bars() const { return bars_; }
    histogram_x_axis_ticker_qt& x_ticker() const { return *x_ticker_; }
    std::uint64_t highest_count() const;
    // Lower and upper bound as stored (logarithms in logarithmic binning).
    std::pair<double, double> raw_bin_range() const;
    std::pair<double, double> raw_x_view() const;

protected:
    void update_axis_labels_impl() override;
    void rescale_impl() override;
    void replot_impl() override;
    void show_parameters_impl() override;
    void set_map_range_impl(double, double, double, double, const kvostd::util::unit&) override {}
    void set_map_size_impl(std::uint64_t, std::uint64_t) override {}
    void clear_impl() override;
    void set_interpolate_impl(bool) override {}
    void export_csv_impl(const std::filesystem::path& path) override;
    QRect plot_area_impl() override;
    void apply_screen_style() override;
    void apply_clipboard_style() override {}
    void apply_export_style() override;

private:
    using result_type = kvostd::spectroscopy::calculator_to_aggregation::result_data;
    enum class result_kind { updated, line_value, finished };

    void connect_provider();
    void on_gui_thread(std::function<void()> task);
    void on_result(result_kind kind, const result_type& result, kvostd::util::unit unit, phase_type phase,
                   signal_type signal, const std::string& calculator_name, const std::string& aggregator_name,
                   void* target);
    bool for_this(void* target) const;
    void set_values(std::vector<double> values);
    void post_rebuild();
    void rebuild();
    void build_linear(std::uint64_t generation);
    void build_logarithmic(std::uint64_t generation);
    void apply_ranges(const QCPRange& x, const QCPRange& y);
    void on_x_range_changed(const QCPRange& range);
    void on_y_range_changed(const QCPRange& range);
    void apply_view_ranges();
    void update_title();
    std::string unit_text() const;
    ui::plot_parameter_histogram_qt* shown_panel() const;

    QPointer<ui::plot_parameter_histogram_qt> panel_;
    kvostd::spectroscopy::data_provider_aggregation* provider_;
    std::unique_ptr<kvostd::spectroscopy::histogram_builder> builder_;
    histogram_x_axis_qt* x_axis_ = nullptr;
    QCPBars* bars_ = nullptr;
    QSharedPointer<histogram_x_axis_ticker_qt> x_ticker_;
    kvostd::util::unit unit_{};
    // The symbol of unit_, taken when a result brings the unit: the values'
    // texts (bin width, ranges) use it, also on the provider's thread, where
    // the x ticker's copy, set with the title on the GUI thread, may still be
    // the previous result's.
    std::string unit_symbol_;
    std::pair<double, double> bin_range_{0.0, 0.0};
    // Counts setting changes, so that a build begun before one does not
    // write its range and width over it.
    std::uint64_t settings_generation_ = 0;
    std::uint64_t highest_count_ = 0;
    std::pair<double, double> x_view_{0.0, 1.0};
    std::pair<double, double> y_view_{0.0, 1.0};
    std::atomic<binning> binning_mode_{automatic};
    int bin_count_ = 20;
    ui::sci_value bin_width_{0.0, std::string(), 2};
    int decade_count_ = 3;
    int bins_per_decade_ = 5;
    mutable std::recursive_mutex mutex_;
    // Held through a whole rebuild, hand-overs included.
    std::mutex rebuild_mutex_;
    // Handed-over work holds a weak reference and does nothing once the
    // plot is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Stopped in the destructor, after the provider is disconnected.
    std::unique_ptr<kvostd::mt::active_thread_object> worker_;
};

}  // namespace kelvora::kvoqt::plot
