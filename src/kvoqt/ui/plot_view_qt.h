#pragma once

// Where a plot is shown: the view fills its area with the plot and floats
// the plot tool bar 4 pixels inside the top right corner of the plot's
// drawing area, fading it in while the pointer is over the view. The view
// owns its plot; a new plot replaces (and deletes) the old one and takes over
// the same tool bar.

#include <memory>

#include "kvoqt/ui/fade_trigger_widget_qt.h"

class QVBoxLayout;

namespace kelvora::kvoqt::plot {
class plot_qt;
}

namespace kelvora::kvoqt::ui {

class animated_fade_qt;
class plot_view_tool_bar;

class plot_view_qt : public fade_trigger_widget_qt {
    Q_OBJECT

public:
    explicit plot_view_qt(QWidget* parent = nullptr);
    ~plot_view_qt() override;

    plot::plot_qt* plot() const { return plot_.get(); }
    void set_plot(std::unique_ptr<plot::plot_qt> plot);

    plot_view_tool_bar* tool_bar() const { return tool_bar_; }

protected:
    bool event(QEvent* event) override;

private:
    void place_tool_bar();

    QVBoxLayout* vertical_layout_;
    std::unique_ptr<plot::plot_qt> plot_;
    plot_view_tool_bar* tool_bar_;
    std::unique_ptr<animated_fade_qt> fade_;
};

}  // namespace kelvora::kvoqt::ui
