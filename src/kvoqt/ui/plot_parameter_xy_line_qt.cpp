/*
 * Builds the panel's widgets and ties its two check boxes to the plot. The constructor creates the
 * widgets first, because the connections and the fill both use them, and highlights the plot last.
 * The plot's settings are read once, in the fill; after that, changes flow from a check box to the
 * plot.
 */
#include "kvoqt/ui/plot_parameter_xy_line_qt.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "kvoqt/plot/xy_line_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"

namespace kelvora::kvoqt::ui {

namespace {

// The class has no Q_OBJECT, so tr() would look the texts up under a base class's name. Naming the
// context here keeps them under the panel's own.
QString xy_line_panel_text(const char* text) {
    return QCoreApplication::translate("plot_parameter_xy_line_qt", text);
}

// The display modes the panel offers.
constexpr int both_directions = 0;
constexpr int forward_only = 1;

}  // namespace

// Both pointers are dereferenced during construction, so neither may be null. Only later does the
// QPointer cover a plot that has gone.
plot_parameter_xy_line_qt::plot_parameter_xy_line_qt(plot::xy_line_qt* plot, widget_params_bar_qt* params_bar)
    : animatable_params_bar_qt(params_bar->height_reference(), plot), plot_(plot) {
    build_form();
    connect_controls();
    fill();
    mark_plot_while_open(*this, *plot, connections_);
}

void plot_parameter_xy_line_qt::build_form() {
    setObjectName(QStringLiteral("plot_parameter_xy_line_qt"));
    resize(450, 170);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    form_.frame = build_plot_panel_frame(*this, "horizontalLayout_7");

    form_.widget_parameters_ = new QWidget(this);
    form_.widget_parameters_->setObjectName(QStringLiteral("widget_parameters_"));
    form_.widget_parameters_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    form_.verticalLayout_2 = new QVBoxLayout(form_.widget_parameters_);
    form_.verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    form_.verticalLayout_2->setSpacing(0);
    form_.verticalLayout_2->setContentsMargins(0, 4, 0, 0);

    form_.label_parameters_ = new QLabel(form_.widget_parameters_);
    form_.label_parameters_->setObjectName(QStringLiteral("label_parameters_"));
    form_.label_parameters_->setFont(bold_label_font());
    form_.verticalLayout_2->addWidget(form_.label_parameters_);

    form_.widget_content_parameters_ = new QWidget(form_.widget_parameters_);
    form_.widget_content_parameters_->setObjectName(QStringLiteral("widget_content_parameters_"));
    form_.widget_content_parameters_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    form_.formLayout = new QFormLayout(form_.widget_content_parameters_);
    form_.formLayout->setObjectName(QStringLiteral("formLayout"));
    form_.formLayout->setContentsMargins(0, 24, 0, 0);

    form_.checkBox_show_backwards_ = new QCheckBox(form_.widget_content_parameters_);
    form_.checkBox_show_backwards_->setObjectName(QStringLiteral("checkBox_show_backwards_"));
    form_.formLayout->setWidget(0, QFormLayout::LabelRole, form_.checkBox_show_backwards_);
    form_.checkBox_auto_scale_ = new QCheckBox(form_.widget_content_parameters_);
    form_.checkBox_auto_scale_->setObjectName(QStringLiteral("checkBox_auto_scale_"));
    // Both boxes span no field: they sit in the label column, in rows 0 and 3, and the rows
    // between hold nothing.
    form_.formLayout->setWidget(3, QFormLayout::LabelRole, form_.checkBox_auto_scale_);

    form_.verticalLayout_2->addWidget(form_.widget_content_parameters_);
    form_.frame.outer_layout->addWidget(form_.widget_parameters_);

    setWindowTitle(xy_line_panel_text("Form"));
    form_.label_parameters_->setText(xy_line_panel_text("Parameters"));
    form_.checkBox_show_backwards_->setText(xy_line_panel_text("Show Backwards Curve"));
    form_.checkBox_auto_scale_->setText(xy_line_panel_text("Auto Scale"));
    QMetaObject::connectSlotsByName(this);
}

void plot_parameter_xy_line_qt::connect_controls() {
    connect(form_.checkBox_show_backwards_, &QCheckBox::stateChanged, this, [this](int state) {
        if (!plot_) return;
        // The state is compared with both values, so a partially checked box would leave the mode
        // alone and just redraw.
        if (state == Qt::Checked) plot_->set_display_mode(both_directions);
        if (state == Qt::Unchecked) plot_->set_display_mode(forward_only);
        plot_->replot();
    });
    connect(form_.checkBox_auto_scale_, &QCheckBox::stateChanged, this, [this](int state) {
        if (plot_) plot_->set_auto_scale(state == Qt::Checked);
    });
}

void plot_parameter_xy_line_qt::fill() {
    // A new check box is unchecked, and setChecked signals only a change. In mode 0 the box
    // becomes checked, so the handler sets mode 0 again and replots; in mode 1 nothing is
    // signalled and the plot stays untouched. Any other mode also shows as unchecked.
    form_.checkBox_show_backwards_->setChecked(plot_->display_mode() == both_directions);
    form_.checkBox_auto_scale_->setChecked(plot_->auto_scale());
}

}  // namespace kelvora::kvoqt::ui
