/*
 * Implements the plot base's virtual functions with the least a test can observe: counters and a
 * path list grow when the base calls in, and most other hooks do nothing. The constructor lays out
 * the inherited custom_plot_, fills one graph with a full sine period, and applies the screen
 * style last.
 */
#pragma once

// A small plot for tests of the plot base and the plot view: one sine graph,
// a plain parameter panel, and a CSV export that writes a stub file and
// remembers where.

#include <QVBoxLayout>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/plot/qcustomplot_include.h"
#include "kvoqt/ui/animatable_params_bar_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"

namespace ozu_test {

class sine_test_plot : public kelvora::kvoqt::plot::plot_qt {
public:
    explicit sine_test_plot(kelvora::kvoqt::ui::widget_params_bar_qt* params_bar) : plot_qt(params_bar) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(custom_plot_);
        QCPGraph* graph = custom_plot_->addGraph();
        QVector<double> x, y;
        // Gives 201 points, so both ends are included: i = 0 is 0 and i = 200 is 2 * pi.
        for (int i = 0; i <= 200; ++i) {
            x.push_back(i * 2 * M_PI / 200);
            y.push_back(std::sin(x.back()));
        }
        graph->setData(x, y);
        graph->setPen(QPen(QColor(130, 175, 255), 2));
        custom_plot_->xAxis->setRange(0, 2 * M_PI);
        custom_plot_->yAxis->setRange(-1.2, 1.2);
        // Called here and not in a base constructor, because only now do virtual calls reach this
        // class's overrides.
        set_screen_style();
    }

    // Grows only when a panel is built, so a reused panel leaves it unchanged.
    int panels_made = 0;
    int rescales = 0;
    std::vector<std::filesystem::path> csv_paths;

protected:
    void update_axis_labels_impl() override {}
    void rescale_impl() override { ++rescales; }
    // A queued replot waits for the event loop, so tests that read the result at once call
    // replot() on the QCustomPlot themselves.
    void replot_impl() override { custom_plot_->replot(QCustomPlot::rpQueuedReplot); }
    void show_parameters_impl() override {
        toggle_parameter_panel([this] {
            ++panels_made;
            return new kelvora::kvoqt::ui::animatable_params_bar_qt(params_bar_->height_reference(), this);
        });
    }
    void set_map_range_impl(double, double, double, double, const kelvora::kvostd::util::unit&) override {}
    void set_map_size_impl(std::uint64_t, std::uint64_t) override {}
    void clear_impl() override {}
    void set_interpolate_impl(bool) override {}
    void export_csv_impl(const std::filesystem::path& path) override {
        // Recorded before writing, so the path is listed even if the file cannot be opened.
        csv_paths.push_back(path);
        // The temporary stream closes at the end of the statement, so the stub is complete when
        // this returns.
        std::ofstream(path) << "x,y\n";
    }
    QRect plot_area_impl() override { return custom_plot_->axisRect()->rect(); }
    void apply_screen_style() override {}
    void apply_clipboard_style() override {}
    void apply_export_style() override {}
};

}  // namespace ozu_test
