#pragma once

// The colour map of one scalar result per force curve over the measurement
// grid (the minimum force, the Young's modulus, ... of every point): one
// cell per grid point, coloured through a named gradient, a colour scale at
// the right, the title "<phase> <calculator> (<prefix><unit>)" and a
// cross-hair on the selected curve. Clicking a cell selects its curve in the
// scalar provider.
//
// Cells: the provider numbers curves in measurement order; curve i lies in
// row i / nx, in column i mod nx in even rows and nx - 1 - (i mod nx) in odd
// rows (the stage meanders), row 0 at the lowest y. The map's bounds are the
// grid's extent widened by half a cell on each side.
//
// Values: during a measurement they arrive one by one (value_updated_), and
// the colour range follows: it holds every value the map draws, from the
// smallest to the largest of all cells (heightmap_color_range), on the GUI
// thread for the first fifth of the map, then at the first cell of every
// new row on the worker; in between it widens to take in each value that
// arrives outside it. A cell without a value (not measured, or a curve
// without a result) holds NaN and is drawn empty; it takes no part in the
// colour range. A map without any value (new, cleared, or every curve
// without a result) shows no range: the colour scale shows no numbers and
// the title no prefix until a value comes. A calculation of the plot's
// selection (or of nobody's, as when a data set is loaded) clears the map
// when it starts, fills it with line_value_, and at its end sets the title,
// the colour range and the whole view. A calculation another plot asked for changes
// nothing. Between a calculation's start and end the provider's selected
// line is not followed.
//
// View: the axis with more grid points shows the whole map and the other
// follows at scale ratio 1 (while the range lock is on). Zooming in further
// than one cell, or panning an end by more than half the larger extent past
// the map, is undone at once, back to the last view accepted; ranges typed
// into the panel are judged the same way. The cross-hair appears with the
// first selected curve, curve 0 included. A new gradient keeps the map
// inverted while the inversion is on.
//
// Threads: the provider's signals arrive on its worker. Their handlers block
// or unblock the selected-line connection at once and hand everything else to
// the GUI thread in arrival order; every write of the map's cells, clear or
// resize happens there, and so does every read of the plot's selection. The
// histogram range is computed on the worker "heightmap_qt runner" from a copy
// of the cells taken on the GUI thread; the worker never reads the live map.
// Destruction disconnects from the provider first, then stops the worker;
// handed-over work that finds the plot gone does nothing. A value whose unit
// has no symbol is not shown and is logged under "heightmap_qt".

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/sci_value.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/util/unit.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvoqt::ui {
class plot_parameter_heightmap_qt;
}

namespace kelvora::kvoqt::plot {

class heightmap_ticker_qt;

namespace details {
class qcp_ticker_border;
}

class heightmap_qt : public plot_qt {
    Q_OBJECT

public:
    using sci_range = std::pair<ui::sci_value, ui::sci_value>;

    // Connects to the provider at once; the provider must outlive the plot.
    heightmap_qt(kvostd::spectroscopy::data_provider_scalar* provider, ui::widget_params_bar_qt* params_bar);
    ~heightmap_qt() override;

    // For the parameter panel; GUI thread.
    std::vector<std::string> gradient_names() const { return gradient_names_; }
    std::string gradient() const { return gradient_name_; }
    // An unknown name changes nothing.
    void set_gradient(const std::string& name);
    bool color_scale_inverted() const { return inversion_requested_; }
    void set_color_scale_inverted(bool on);
    bool xy_range_locked() const { return range_lock_; }
    void set_xy_range_locked(bool on);
    sci_range x_range() const;
    sci_range y_range() const;
    sci_range color_range() const;
    void set_x_min(double v);
    void set_x_max(double v);
    void set_y_min(double v);
    void set_y_max(double v);
    void set_color_min(double v);
    void set_color_max(double v);
    void reset_color_range();

    QCPColorMap* color_map() const { return color_map_; }
    QCPColorScale* color_scale() const { return color_scale_; }
    QString title() const;
    std::uint64_t selected_index() const { return selected_index_; }
    // The cross-hair's centre; (0, 0) before a point was selected, when
    // both lines are degenerate and invisible.
    QPointF cross_hair() const;

protected:
    void update_axis_labels_impl() override;
    void rescale_impl() override;
    void replot_impl() override;
    void show_parameters_impl() override;
    void set_map_range_impl(double x0, double x1, double y0, double y1, const kvostd::util::unit& unit) override;
    void set_map_size_impl(std::uint64_t nx, std::uint64_t ny) override;
    void clear_impl() override;
    void set_interpolate_impl(bool on) override;
    void export_csv_impl(const std::filesystem::path& path) override;
    QRect plot_area_impl() override;
    void apply_screen_style() override;
    void apply_clipboard_style() override;
    void apply_export_style() override;

    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void mouse_release(QMouseEvent* event);

private:
    struct value_arguments {
        std::size_t index;
        double value;
        kvostd::util::unit unit;
        phase_type phase;
        signal_type signal;
        std::string name;
        void* requester;
    };

    void connect_provider();
    // Runs `task` on the GUI thread, in order, unless the plot is gone by
    // then.
    void on_gui_thread(std::function<void()> task);

    // Provider handlers, on the provider's thread.
    void on_value_updated(value_arguments arguments);
    void on_calculation_started(void* requester);
    void on_value_recalculated(value_arguments arguments);
    void on_calculation_finished(phase_type phase, signal_type signal, std::string name, void* requester);

    // The rest on the GUI thread.
    void show_updated_value(const value_arguments& arguments);
    void show_recalculated_value(const value_arguments& arguments);
    void finish_calculation(const value_arguments& arguments);
    bool selection_matches(phase_type phase, signal_type signal, const std::string& name) const;
    bool requested_by_this(void* requester) const;
    // False (and logged) for a unit without a symbol.
    bool apply_unit(kvostd::util::unit unit);
    void set_cell(std::size_t index, double value);
    bool map_has_cells() const;
    void clear_map();
    void auto_color_range();
    void apply_color_range(const QCPRange& range);
    void show_no_color_range();
    // The cells' own finite minimum and maximum, on the GUI thread.
    void apply_value_range();
    // Keeps a shown value for the answer of the pending range computation.
    void note_arrived_value(double value);
    // Takes a value lying outside the colour range into it.
    void widen_color_range(double value);
    void fit_view();
    // Fits the view when the axes would draw the whole map smaller than a
    // pixel or beside the plot; true when it did.
    bool fit_view_if_map_lost();
    void on_x_range_changed(const QCPRange& range);
    void on_y_range_changed(const QCPRange& range);
    // Takes the range as the axis's view, or puts the axis back to its view:
    // see the header comment.
    bool accept_range(QCPAxis* axis, const QCPRange& range, std::uint64_t points, double lower_bound,
                      double upper_bound, std::pair<double, double>& view);
    // While the ratio guard is on.
    void follow_at_ratio_one(QCPAxis* follower, QCPAxis* leader);
    void on_color_range_changed(const QCPRange& range);
    // After a change from the panel: the requested views go to the axes,
    // which accept or refuse them like any other range.
    void apply_ranges(std::pair<double, double> x_requested, std::pair<double, double> y_requested);
    void update_map_bounds();
    void apply_color_axis_look(const QColor& colour);
    void select_point(std::size_t index);
    void update_cross_hair();
    void update_title();
    // The panel while the params bar shows it, else null.
    ui::plot_parameter_heightmap_qt* shown_panel() const;
    // Column and row of a curve index in meander order.
    std::pair<int, int> cell_of(std::uint64_t index) const;

    QPointer<ui::plot_parameter_heightmap_qt> panel_;
    kvostd::spectroscopy::data_provider_scalar* provider_;
    QCPAxis* x_axis_ = nullptr;
    QCPAxis* y_axis_ = nullptr;
    QCPColorMap* color_map_ = nullptr;
    QCPColorScale* color_scale_ = nullptr;
    QSharedPointer<heightmap_ticker_qt> x_ticker_;
    QSharedPointer<heightmap_ticker_qt> y_ticker_;
    QSharedPointer<details::qcp_ticker_border> color_ticker_;
    QCPItemStraightLine* horizontal_line_ = nullptr;
    QCPItemStraightLine* vertical_line_ = nullptr;
    QCPTextElement* title_ = nullptr;
    QFont label_font_;
    std::uint64_t points_x_ = 0;
    std::uint64_t points_y_ = 0;
    std::uint64_t selected_index_ = 0;
    // The first selection draws the cross-hair even for curve 0.
    bool point_selected_ = false;
    // First and last grid coordinate along x and y: the cells' centres.
    std::pair<double, double> grid_x_{0.0, 0.0};
    std::pair<double, double> grid_y_{0.0, 0.0};
    // The grid widened by half a cell on each side.
    double x_upper_ = 0.0;
    double x_lower_ = 0.0;
    double y_upper_ = 0.0;
    double y_lower_ = 0.0;
    // The axis ranges last accepted; lower, upper.
    std::pair<double, double> x_view_{0.0, 0.0};
    std::pair<double, double> y_view_{0.0, 0.0};
    // The colour scale's range as last shown or typed.
    std::pair<double, double> color_bounds_{0.0, 0.0};
    bool ratio_guard_ = true;
    bool range_lock_ = true;
    // Counts the worker's colour range computations on the GUI thread; a
    // result applies only while no later one has been asked for.
    std::uint64_t color_range_generation_ = 0;
    // The lowest and highest value shown by a run since the last computation
    // was asked for: its result comes later and must still hold them.
    std::optional<std::pair<double, double>> arrived_since_range_request_;
    bool inversion_requested_ = false;
    bool inversion_applied_ = false;
    kvostd::util::unit unit_;
    bool unit_applied_ = false;
    std::string gradient_name_;
    std::vector<std::string> gradient_names_;
    tolvo::sigslot_connection selected_line_connection_;
    tolvo::sigslot_connection prefix_connection_;
    // Handed-over work holds a weak reference and does nothing once the
    // plot is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Stopped in the destructor, after the provider is disconnected.
    std::unique_ptr<kvostd::mt::active_thread_object> worker_;
};

}  // namespace kelvora::kvoqt::plot
