#pragma once

// The force-curve plot: the force (N) against the tip-sample separation (m)
// of the last curve a curve provider published or selected, forward in blue
// (graph 0) and backward in orange (graph 1), with the model curves that the
// scalar provider's calculators fitted to them in lighter tints over them
// (graphs 2 and 3). A calculator's value for a curve takes down the model
// curve it drew before, so a curve without a fit is drawn without one (the
// provider publishes a value before its model curve). Only the backward
// phase counts as backward; the pause phases are drawn as forward curves. The display mode chooses which graphs
// are drawn (display_mode_graphs); lines of the other graphs are still kept,
// so a replot after a mode change draws them.
//
// Axes: SI-prefixed tick labels, titled "Tip Sample Separation (nm)" and
// "Force (nN)" after the prefix the ticks chose. With auto scale the axes
// span the data with 5 % below and 10 % (x) or 20 % (y) above. Zooming and
// dragging are bounded: a range reaching more than half the data span beyond
// either end of the data, or narrower than a thousandth of it, is undone at
// once, back to the last range that was accepted. The data bounds follow
// the forward curve: they are reset whenever graph 0 is drawn and widened by
// every graph drawn after it. Before any data the axes stay at [0, 5].
//
// Threads: the providers' signals arrive on their threads. The handlers only
// copy the lines and hand them to the GUI thread, where they are stored and
// drawn in the order they arrived; the stored lines, the data bounds, the
// unit texts and the tickers belong to the GUI thread alone. Destruction
// disconnects from both providers first, and handed-over work that finds the
// plot gone does nothing. A line with a unit that has no symbol is not drawn
// and is logged under "xy_line_qt".

#include <QFont>
#include <QPen>

#include <limits>
#include <map>
#include <memory>
#include <string>

#include "kvoqt/plot/plot_qt.h"
#include "kvostd/spectroscopy/data_buffer.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"

class QCPAxis;

namespace kelvora::kvoqt::plot {

class xy_line_axis_ticker_qt;

class xy_line_qt : public plot_qt {
    Q_OBJECT

public:
    using data_line_physical = kvostd::spectroscopy::data_buffer::data_line_physical;

    // Connects to the curve provider at once; both must outlive the plot.
    xy_line_qt(kvostd::spectroscopy::data_provider_xy* curve_provider, ui::widget_params_bar_qt* params_bar);
    ~xy_line_qt() override;

    // Connects the calculators' model curves and the provider's reset.
    void set_scalar_provider(kvostd::spectroscopy::data_provider_scalar* scalar_provider);
    kvostd::spectroscopy::data_provider_scalar* scalar_provider() const { return scalar_provider_; }

    // Takes effect with the next replot.
    int display_mode() const { return display_mode_; }
    void set_display_mode(int mode) { display_mode_ = mode; }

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
    // The axes' range before any data.
    struct axis_range {
        double lower = 0.0;
        double upper = 5.0;
    };
    struct data_bounds {
        double x_min = std::numeric_limits<double>::max();
        double x_max = -std::numeric_limits<double>::max();
        double y_min = std::numeric_limits<double>::max();
        double y_max = -std::numeric_limits<double>::max();
    };

    void connect_curve_provider();
    // Hands a line pair to the GUI thread, where store_line takes it.
    void hand_over(data_line_physical x, data_line_physical y, int graph);
    void hand_over_clear();

    void store_line(const data_line_physical& x, const data_line_physical& y, int graph);
    // Forgets and hides the model curve of a model graph.
    void drop_model_curve(int graph);
    void plot_graph(int graph);
    void fit_axes();
    void set_grid_pen(const QPen& pen);
    // Undoes a range beyond the data's limits; see the header comment.
    void guard_range(QCPAxis* axis, double lower, double upper, double minimum, double maximum, axis_range& accepted);

    kvostd::spectroscopy::data_provider_xy* curve_provider_;
    kvostd::spectroscopy::data_provider_scalar* scalar_provider_ = nullptr;
    int display_mode_ = 0;
    std::map<int, QPen> pens_;
    QFont label_font_;
    xy_line_axis_ticker_qt* x_ticker_ = nullptr;
    xy_line_axis_ticker_qt* y_ticker_ = nullptr;
    std::string x_unit_;
    std::string y_unit_;
    data_bounds bounds_;
    axis_range accepted_x_;
    axis_range accepted_y_;
    std::map<int, data_line_physical> x_lines_;
    std::map<int, data_line_physical> y_lines_;
    // The calculator whose model curve each model graph holds.
    std::map<int, std::string> model_sources_;
    // Handed-over work holds a weak reference and does nothing once the
    // plot is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora::kvoqt::plot
