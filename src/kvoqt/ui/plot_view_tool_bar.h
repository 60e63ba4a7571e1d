#pragma once

// The small orange bar over a plot's top right corner: show the plot's
// parameters, rescale the plot, open or close its export panel. The export
// button closes the plot's panel when it shows and opens it otherwise: the
// panel also closes itself, on Escape or a click beside it.

#include <QWidget>

namespace kelvora::kvoqt::plot {
class plot_qt;
}

class QHBoxLayout;

namespace kelvora::kvoqt::ui {

class plot_tool_button_qt;

class plot_view_tool_bar : public QWidget {
public:
    explicit plot_view_tool_bar(plot::plot_qt* plot, QWidget* parent = nullptr);

    plot::plot_qt* plot() const { return plot_; }
    void set_plot(plot::plot_qt* plot) { plot_ = plot; }

    plot_tool_button_qt* parameters_button() const { return parameters_; }
    plot_tool_button_qt* rescale_button() const { return rescale_; }
    plot_tool_button_qt* export_button() const { return export_; }

private:
    QHBoxLayout* horizontal_layout_;
    plot_tool_button_qt* parameters_;
    plot_tool_button_qt* rescale_;
    plot_tool_button_qt* export_;
    plot::plot_qt* plot_;
};

}  // namespace kelvora::kvoqt::ui
