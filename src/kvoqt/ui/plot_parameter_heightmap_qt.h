#pragma once

// The parameter panel of the height map: which phase and calculator it
// shows (the embedded selector), interpolation and gradient, automatic
// scaling, the colour range with its inversion and reset, and the map's x
// and y ranges with the lock that keeps them at scale ratio 1 and the reset
// that fits the whole map. While the panel is open its plot's background is
// highlighted.
//
// The controls are filled from the plot before they are connected, so the
// fill calls no action; "Interpolate" is not filled and starts unchecked.
// The plot shows its range changes through show_*_range, which write the
// edits and so pass the values back into the plot's setters; the plot
// ignores values it already has. GUI thread only; once the plot is gone the
// controls change nothing.

#include <QPointer>

#include <string>

#include "kvoqt/ui/animatable_params_bar_qt.h"
#include "kvoqt/ui/plot_panel_frame.h"
#include "tolvo/sigslot_connection.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace kelvora::kvostd::spectroscopy {
class data_provider_scalar;
}

namespace kelvora::kvoqt::plot {
class heightmap_qt;
}

namespace kelvora::kvoqt::ui {

class plot_parameter_scalar_qt;
class sci_line_edit_qt;
class widget_params_bar_qt;

class plot_parameter_heightmap_qt : public animatable_params_bar_qt {
public:
    plot_parameter_heightmap_qt(kvostd::spectroscopy::data_provider_scalar* provider, plot::heightmap_qt* plot,
                                widget_params_bar_qt* params_bar);

    // Minimum and maximum with two digits in `unit`.
    void show_color_range(double minimum, double maximum, const std::string& unit);
    void show_x_range(double minimum, double maximum, const std::string& unit);
    void show_y_range(double minimum, double maximum, const std::string& unit);

private:
    struct form {
        plot_panel_frame frame;
        QWidget* widget_parameterss_;
        QVBoxLayout* verticalLayout_4;
        QLabel* label_parameters_;
        QVBoxLayout* layout_parameters_;
        QFormLayout* formLayout;
        QLabel* label;
        QCheckBox* checkbox_interpolate_;
        QLabel* label_2;
        QComboBox* comboBox;
        QWidget* widget_scale_;
        QVBoxLayout* verticalLayout_3;
        QLabel* label_scale_;
        QFormLayout* formLayout_2;
        QLabel* label_auto_scale_;
        QCheckBox* checkBox_auto_scale_;
        QLabel* label_colorscale_range_;
        QHBoxLayout* horizontalLayout_3;
        QHBoxLayout* horizontalLayout_colorscale_range_;
        sci_line_edit_qt* lineEdit_colorscale_range_min_;
        QPushButton* pushButton_invert_colorscale_;
        sci_line_edit_qt* lineEdit_colorscale_range_max_;
        QPushButton* pushButton_reset_colorscale_;
        QVBoxLayout* verticalLayout_6;
        QHBoxLayout* horizontalLayout_7;
        QLabel* label_map_y_range_text_;
        QLabel* label_map_y_range_icon_;
        QHBoxLayout* horizontalLayout_8;
        QLabel* label_map_x_range_text_;
        QLabel* label_map_x_range_icon_;
        QHBoxLayout* horizontalLayout;
        QHBoxLayout* horizontalLayout_2;
        QPushButton* pushButton_lock_xy_range_;
        QVBoxLayout* verticalLayout_2;
        QHBoxLayout* horizontalLayout_5;
        sci_line_edit_qt* lineEdit_map_x_range_min_;
        sci_line_edit_qt* lineEdit_map_x_range_max_;
        QHBoxLayout* horizontalLayout_6;
        sci_line_edit_qt* lineEdit_map_y_range_min_;
        sci_line_edit_qt* lineEdit_map_y_range_max_;
        QPushButton* pushButton_reset_colormap_;
    };

    void build_form();
    void build_parameters_group();
    void build_scale_group();
    void build_map_range_row();
    void fill();
    void connect_controls();
    void invert_color_scale(bool inverted);

    form form_{};
    // A Qt child once placed in the form.
    plot_parameter_scalar_qt* selector_;
    QPointer<plot::heightmap_qt> plot_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvoqt::ui
