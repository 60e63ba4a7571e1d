#pragma once

// The abstract base of the three plots (height map, histogram, force
// curves): a widget owning one QCustomPlot, the selection of results it shows
// (phase, signal, calculator), the connections its subclass makes to a data
// provider, the screen, clipboard and export looks, the Copy key, and CSV and
// PNG export. Axis and plot titles that do not fit elide ("…") and show
// whole as the plot's tool tip.
//
// Looks: light grey axes on the dark plot background on screen and on the
// clipboard; black axes on a transparent background in exported pictures.
// The screen look is back whenever a copy or an export returns. Hovering over
// the plot gives it the keyboard focus, so Copy acts on the plot under the
// pointer. Everything that depends on the kind of plot is a protected
// virtual. GUI thread only; subclasses move their providers' callbacks there.
// The one exception is the selection: the panels set it on the GUI thread
// while a subclass checks arriving results against it on the provider's
// thread, so it is read and written under a lock of its own (the
// calculator's name is handed out as a copy).

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/util/unit.h"
#include "tolvo/sigslot_connection.h"

class QCustomPlot;

namespace kelvora::kvoqt::ui {
class animatable_params_bar_qt;
class plot_export;
class widget_params_bar_qt;
}  // namespace kelvora::kvoqt::ui

namespace kelvora::kvoqt::plot {

class plot_qt : public QWidget, kvostd::util::non_copyable_::non_copyable {
    Q_OBJECT

public:
    enum export_type : std::int32_t { csv = 0, png = 1 };

    using phase_type = kvostd::spectroscopy::data_set::phase;
    using signal_type = kvostd::spectroscopy::data_set::signal;

    // `params_bar` hosts the plot's parameter panel. Subclasses pass no
    // parent and set the screen look once their axes exist.
    explicit plot_qt(ui::widget_params_bar_qt* params_bar, QWidget* parent = nullptr);
    ~plot_qt() override;

    phase_type phase() const { return phase_.load(); }
    void set_phase(phase_type phase) { phase_.store(phase); }
    signal_type signal() const { return signal_.load(); }
    std::string calculator() const {
        std::lock_guard lock(calculator_mutex_);
        return calculator_;
    }
    void set_calculator(const std::string& name) {
        std::lock_guard lock(calculator_mutex_);
        calculator_ = name;
    }
    bool auto_scale() const { return auto_scale_; }
    void set_auto_scale(bool on) { auto_scale_ = on; }

    void update_axis_labels() { update_axis_labels_impl(); }
    void rescale() { rescale_impl(); }
    void replot() { replot_impl(); }
    // Opens the plot's parameter panel, or closes it when open.
    void show_parameters() { show_parameters_impl(); }
    void set_map_range(double x_min, double x_max, double y_min, double y_max, const kvostd::util::unit& unit) {
        set_map_range_impl(x_min, x_max, y_min, y_max, unit);
    }
    void set_map_size(std::uint64_t x_points, std::uint64_t y_points) { set_map_size_impl(x_points, y_points); }
    void set_interpolate(bool on) { set_interpolate_impl(on); }
    // Where the plot view puts its tool bar: at this rectangle's top right.
    QRect plot_area() { return plot_area_impl(); }

    void set_screen_style();
    void set_clipboard_style();
    void set_export_style();

    // Marks the plot whose parameters are shown.
    void highlight_background();
    void restore_background();

    // CSV: the data provider writes the file. PNG: three times the plot's
    // pixels, black on transparent, replacing the file whole or not at all
    // (util::replace_file); a file that cannot be written is logged
    // and reported on the error channel. Other types throw
    // std::runtime_error "Invalid export_type".
    void export_plot(export_type type, const std::filesystem::path& path);

    // The sliding export panel with one button per format.
    void show_export();
    void hide_export();
    // Slid in and not sliding out.
    bool export_shown() const;
    void register_exporters();

    QCustomPlot* custom_plot() const { return custom_plot_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    virtual void update_axis_labels_impl() = 0;
    virtual void rescale_impl() = 0;
    virtual void replot_impl() = 0;
    virtual void show_parameters_impl() = 0;
    virtual void set_map_range_impl(double x_min, double x_max, double y_min, double y_max,
                                    const kvostd::util::unit& unit) = 0;
    virtual void set_map_size_impl(std::uint64_t x_points, std::uint64_t y_points) = 0;
    virtual void clear_impl() = 0;
    virtual void set_interpolate_impl(bool on) = 0;
    virtual void export_csv_impl(const std::filesystem::path& path) = 0;
    virtual QRect plot_area_impl() = 0;
    virtual void apply_screen_style() = 0;
    virtual void apply_clipboard_style() = 0;
    virtual void apply_export_style() = 0;

    // The whole of show_parameters_impl: makes a panel with `make_panel`
    // (owner this plot, host the params bar) unless the one made last is
    // still the params bar's content, then opens or closes it.
    void toggle_parameter_panel(const std::function<ui::animatable_params_bar_qt*()>& make_panel);

    QCustomPlot* custom_plot_;
    ui::widget_params_bar_qt* params_bar_;
    // Display text of the shown phase, for axis titles.
    std::string phase_text_;
    tolvo::sigslot_scoped_connections connections_;

private:
    void apply_look(const QColor& axis_colour, const QBrush& background);
    bool write_png(const std::filesystem::path& path) const;
    void copy_to_clipboard();

    ui::plot_export* export_panel_ = nullptr;
    std::atomic<phase_type> phase_{phase_type::forward};
    std::atomic<signal_type> signal_{signal_type::deflection};
    mutable std::mutex calculator_mutex_;
    std::string calculator_;  // under calculator_mutex_
    bool auto_scale_ = true;
    QPointer<ui::animatable_params_bar_qt> last_panel_;
};

}  // namespace kelvora::kvoqt::plot
