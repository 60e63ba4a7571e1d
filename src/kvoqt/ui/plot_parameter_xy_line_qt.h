#pragma once

// The parameter panel of the force-curve plot: "Show Backwards Curve"
// switches between display mode 0 (forward and backward curves with their
// model curves) and mode 1 (forward only) and redraws the plot; "Auto Scale"
// switches the plot's rescaling on new curves. While the panel is open its
// plot's background is highlighted.
//
// The controls are connected before they are filled from the plot, so the
// fill runs through their actions. GUI thread only; once the plot is gone
// the controls change nothing.

#include <QPointer>

#include "kvoqt/ui/animatable_params_bar_qt.h"
#include "kvoqt/ui/plot_panel_frame.h"
#include "tolvo/sigslot_connection.h"

class QCheckBox;
class QFormLayout;
class QLabel;

namespace kelvora::kvoqt::plot {
class xy_line_qt;
}

namespace kelvora::kvoqt::ui {

class widget_params_bar_qt;

class plot_parameter_xy_line_qt : public animatable_params_bar_qt {
public:
    plot_parameter_xy_line_qt(plot::xy_line_qt* plot, widget_params_bar_qt* params_bar);

private:
    struct form {
        plot_panel_frame frame;
        QWidget* widget_parameters_;
        QVBoxLayout* verticalLayout_2;
        QLabel* label_parameters_;
        QWidget* widget_content_parameters_;
        QFormLayout* formLayout;
        QCheckBox* checkBox_show_backwards_;
        QCheckBox* checkBox_auto_scale_;
    };

    void build_form();
    void connect_controls();
    void fill();

    form form_{};
    QPointer<plot::xy_line_qt> plot_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvoqt::ui
