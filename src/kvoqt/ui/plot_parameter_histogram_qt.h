#pragma once

// The parameter panel of the histogram: which phase and calculator it shows
// (the embedded selector, fed by the scalar provider behind the aggregation
// provider), automatic scaling, the x and y view ranges with their resets,
// the x scale type, and the binning: automatic, linear (bin count, bin
// width) or logarithmic (starting decade, decade count, bins per decade),
// with the range of values the bins cover. While the panel is open its
// plot's background is highlighted.
//
// The controls are filled from the plot before they are connected, so the
// fill sends nothing. The plot reports its rebuilt values through the
// show_* operations, which write an edit only when the value differs from
// the shown one (NaN over NaN counts as the same), so an echo ends there.
// Choosing the logarithmic x scale selects logarithmic binning; choosing
// the linear one while binning is logarithmic returns to automatic binning.
// GUI thread only; once the plot is gone the controls change nothing.

#include <QPointer>

#include <string>

#include "kvoqt/ui/animatable_params_bar_qt.h"
#include "kvoqt/ui/plot_panel_frame.h"
#include "tolvo/sigslot_connection.h"

class QCheckBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kelvora::kvostd::spectroscopy {
class data_provider_aggregation;
}

namespace kelvora::kvoqt::plot {
class histogram_qt;
}

namespace kelvora::kvoqt::ui {

class plot_parameter_scalar_qt;
class sci_line_edit_qt;
class sci_value;
class widget_params_bar_qt;

class plot_parameter_histogram_qt : public animatable_params_bar_qt {
public:
    plot_parameter_histogram_qt(kvostd::spectroscopy::data_provider_aggregation* provider,
                                plot::histogram_qt* plot, widget_params_bar_qt* params_bar);

    void show_bin_width(const sci_value& width);
    void show_bins_range(double minimum, double maximum, const std::string& unit);
    void show_starting_decade(double value, const std::string& unit);
    void show_x_range(double minimum, double maximum, const std::string& unit);
    void show_y_range(double minimum, double maximum);
    void select_auto_binning();

private:
    enum class look { automatic, linear, logarithmic };

    struct form {
        plot_panel_frame frame;
        QWidget* widget_item_parameters;
        QVBoxLayout* verticalLayout_5;
        QLabel* label_parameters_;
        QWidget* parameters_widget_;
        QVBoxLayout* verticalLayout_2;
        QWidget* widget_item_scaling;
        QVBoxLayout* verticalLayout_8;
        QLabel* label_scaling;
        QWidget* widget;
        QVBoxLayout* verticalLayout_9;
        QWidget* widget_scale_;
        QFormLayout* formLayout_2;
        QLabel* label_7;
        QCheckBox* checkBox_scale_type_;
        QLabel* label_x_range_;
        QHBoxLayout* horizontalLayout_2;
        QHBoxLayout* horizontalLayout_5;
        sci_line_edit_qt* lineEdit_x_range_min_;
        sci_line_edit_qt* lineEdit_x_range_max_;
        QPushButton* pushButton_histogram_reset_x_range_;
        QLabel* label;
        QHBoxLayout* horizontalLayout_3;
        QHBoxLayout* horizontalLayout_6;
        sci_line_edit_qt* lineEdit_y_range_min_;
        sci_line_edit_qt* lineEdit_y_range_max_;
        QPushButton* pushButton_histogram_reset_y_range_;
        QHBoxLayout* horizontalLayout_4;
        QLabel* label_6;
        QRadioButton* radioButton_linear_scale_x;
        QRadioButton* radioButton_log_scale_x;
        QWidget* widget_item_binning_;
        QVBoxLayout* verticalLayout_4;
        QLabel* label_binning_;
        QVBoxLayout* binning_widget_;
        QVBoxLayout* verticalLayout_3;
        QRadioButton* radioButton_auto_binning_;
        QRadioButton* radioButton_linear_binning_;
        QWidget* widget_linear_binning_;
        QVBoxLayout* verticalLayout_6;
        QFormLayout* formLayout_linear_binning_;
        QLabel* label_binning_linear_no_bins_;
        sci_line_edit_qt* lineEdit_binning_linear_no_bins_;
        QLabel* label_2;
        sci_line_edit_qt* lineEdit_binning_linear_bin_width_;
        QRadioButton* radioButton_log_binning_;
        QWidget* widget_log_binning_;
        QVBoxLayout* verticalLayout_7;
        QFormLayout* formLayout_log_binning_;
        QLabel* label_8;
        sci_line_edit_qt* lineEdit_binning_log_starting_decade_;
        QLabel* label_3;
        sci_line_edit_qt* lineEdit_binning_log_no_decades_;
        QLabel* label_4;
        sci_line_edit_qt* lineEdit_binning_log_no_bins_per_decade_;
        QFormLayout* formLayout;
        QLabel* label_5;
        QHBoxLayout* horizontalLayout;
        sci_line_edit_qt* lineEdit_bin_range_min_;
        sci_line_edit_qt* lineEdit_bin_range_max_;
    };

    void build_form();
    void build_parameters_group();
    void build_scale_group();
    void build_binning_group();
    void fill();
    void connect_controls();
    void show_look(look which);
    // The look, the bins-range minima and the plot's mode of a binning.
    void choose_binning(look which);

    form form_{};
    // A Qt child once placed in the form.
    plot_parameter_scalar_qt* selector_;
    QPointer<plot::histogram_qt> plot_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvoqt::ui
