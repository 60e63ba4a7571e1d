/*
 * Builds the histogram's parameter form in code, loads it from the plot and routes edits, radio
 * buttons and resets to the plot's setters. Binning is the central state: choose_binning brings
 * the radio buttons, the enabled fields, the lower limits and the plot to one mode, while
 * show_look changes the form's appearance alone. In the other direction the show_ methods write
 * values into the edits, and they go through show_if_changed so that an edit already showing the
 * value is left untouched. The form has to be built before it is filled and filled before it is
 * connected.
 */
#include "kvoqt/ui/plot_parameter_histogram_qt.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "kvoqt/plot/histogram_qt.h"
#include "kvoqt/ui/plot_parameter_scalar_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/math/almost_equal.h"
#include "kvostd/spectroscopy/data_provider_aggregation.h"

namespace kelvora::kvoqt::ui {

namespace {

// This is 2 to the power of -52, the gap between 1 and the next larger double, so only values that
// differ by rounding count as equal.
constexpr double same_value_tolerance = 2.220446049250313e-16;
// The negated maximum is the lowest finite double, in effect no lower limit.
// numeric_limits<double>::min() would be wrong here, being the smallest positive normal number.
constexpr double lowest_bin_bound = -std::numeric_limits<double>::max();
// Logarithmic binning needs positive bounds.
constexpr double lowest_log_bin_bound = 1e-20;

// The context string is part of each translation's key, so it has to stay as it is for the
// catalogue entries to be found.
QString histogram_panel_text(const char* text) {
    return QCoreApplication::translate("plot_parameter_histogram_qt", text);
}

// Works for widget types whose constructor takes just a parent. The parent owns the result and,
// for radio buttons, also decides which of them exclude one another.
template <class T>
T* named(QWidget* parent, const char* name) {
    auto* made = new T(parent);
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

// The row has no parent yet; the caller adds it to a layout that takes it over.
QHBoxLayout* histogram_row_layout(const char* name, int spacing) {
    auto* layout = new QHBoxLayout();
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column_layout(QWidget* parent, const char* name) {
    // With a parent the layout becomes that widget's own top layout, of which a widget can have
    // only one. Without one it is a nested layout that the caller still has to add somewhere.
    auto* layout = parent != nullptr ? new QVBoxLayout(parent) : new QVBoxLayout();
    layout->setObjectName(QString::fromLatin1(name));
    return layout;
}

// The height is fixed while the width may follow the layout, so the edits do not grow tall when
// the panel does.
sci_line_edit_qt* fixed_height_edit(QWidget* parent, const char* name) {
    auto* edit = named<sci_line_edit_qt>(parent, name);
    edit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return edit;
}

// For the small whole numbers of bins and decades. The width is capped at 50 pixels, and the
// permitted range follows later from set_count_limits.
sci_line_edit_qt* count_edit(QWidget* parent, const char* name) {
    auto* edit = fixed_height_edit(parent, name);
    edit->setMinimumSize(QSize(0, 0));
    edit->setMaximumWidth(50);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return edit;
}

// The lower limit of 1 keeps the counts from becoming 0 or negative. Set the limits before the
// value, as fill does, so that the value is entered under the limits that will apply to it.
void set_count_limits(sci_line_edit_qt* edit, double maximum) {
    edit->set_step_mode(4);
    edit->set_commit_delay(0);
    edit->set_minimum(1);
    edit->set_maximum(maximum);
}

// Writes `value` unless the edit shows it already: the same number in the
// same text, so that a width of 5 now in mN/m replaces 5 shown in mN.
void show_if_changed(sci_line_edit_qt* edit, const sci_value& value) {
    const double shown = edit->value();
    const double next = value.value();
    // NaN compares unequal to itself, so without the first test an edit showing NaN would be
    // written again on every refresh.
    const bool same_number =
        (std::isnan(shown) && std::isnan(next)) || kvostd::math::almost_equal(next, shown, same_value_tolerance);
    // As set_sci_value would take it: an automatic prefix keeps the edit's.
    sci_value taken = value;
    // The comparison uses a copy with the prefix the edit would apply. Otherwise a value with an
    // automatic prefix could differ in text from the edit although writing it would change
    // nothing.
    if (value.unit_prefix() == sci_value::automatic_prefix) taken.set_unit_prefix(edit->sci().unit_prefix());
    // Both tests are needed. The text catches a changed unit with the same number, and the number
    // catches a change too small for the digits shown: if 1.0001 and 1.0002 both read 1.00, the
    // new one is still stored.
    if (same_number && taken.to_string() == edit->sci().to_string()) return;
    // The original is written, not the adjusted copy, since the edit resolves an automatic prefix
    // itself.
    edit->set_sci_value(value);
}

// Each call makes its own button and icon; what is reset depends only on the handler that
// connect_controls attaches.
QPushButton* reset_button(QWidget* parent, const char* name) {
    auto* button = named<QPushButton>(parent, name);
    button->setFlat(true);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    QIcon icon;
    icon.addFile(QStringLiteral(":/my_ozu/rc/my_ozu/reset_24_tainted_white.png"), QSize(), QIcon::Normal,
                 QIcon::Off);
    button->setIcon(icon);
    return button;
}

}  // namespace

// The provider, the plot and the params bar must not be null, as all three are dereferenced during
// construction. Only the provider's scalar source may be missing; selector_ is then null and has
// to be tested before use, as fill does.
plot_parameter_histogram_qt::plot_parameter_histogram_qt(kvostd::spectroscopy::data_provider_aggregation* provider,
                                                         plot::histogram_qt* plot, widget_params_bar_qt* params_bar)
    : animatable_params_bar_qt(params_bar->height_reference(), plot),
      // Without a scalar provider there is nothing to choose from.
      selector_(provider->source() != nullptr ? new plot_parameter_scalar_qt(provider->source(), plot) : nullptr),
      plot_(plot) {
    build_form();
    fill();
    connect_controls();
    mark_plot_while_open(*this, *plot, connections_);
}

// Creates all widgets, then sets their texts, without reading the plot. The groups appear below
// the close row in the order of the three build calls: parameters, scale, binning.
void plot_parameter_histogram_qt::build_form() {
    setObjectName(QStringLiteral("plot_parameter_histogram_qt"));
    resize(450, 800);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(1);
    policy.setVerticalStretch(1);
    setSizePolicy(policy);
    // The frame has to come first, because each group builder ends by appending its widget to the
    // outer layout created here.
    form_.frame = build_plot_panel_frame(*this, "horizontalLayout_7");
    form_.frame.close_row->setSizeConstraint(QLayout::SetMinimumSize);
    form_.frame.close_button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    build_parameters_group();
    build_scale_group();
    build_binning_group();

    // These lines dereference widgets from all three groups, so they have to stay behind the build
    // calls.
    setWindowTitle(histogram_panel_text("Form"));
    form_.label_parameters_->setText(histogram_panel_text("Parameters"));
    form_.label_scaling->setText(histogram_panel_text("Scale"));
    form_.label_7->setText(histogram_panel_text("Auto Scale"));
    form_.checkBox_scale_type_->setText(QString());
    form_.label_x_range_->setText(histogram_panel_text("X Range"));
    form_.label->setText(histogram_panel_text("Y Range"));
    form_.label_6->setText(histogram_panel_text("X Scale Type"));
    form_.radioButton_linear_scale_x->setText(histogram_panel_text("Linear"));
    form_.radioButton_log_scale_x->setText(histogram_panel_text("Logarithmic"));
    form_.label_binning_->setText(histogram_panel_text("Binning"));
    form_.radioButton_auto_binning_->setText(histogram_panel_text("Auto Binning"));
    form_.radioButton_linear_binning_->setText(histogram_panel_text("Linear Binning"));
    form_.label_binning_linear_no_bins_->setText(histogram_panel_text("Bin Count"));
    form_.label_2->setText(histogram_panel_text("Bin Width"));
    form_.radioButton_log_binning_->setText(histogram_panel_text("Logarithmic Binning"));
    form_.label_8->setText(histogram_panel_text("Starting Decade"));
    form_.label_3->setText(histogram_panel_text("Decade Count"));
    form_.label_4->setText(histogram_panel_text("Bin Per Decade Count"));
    form_.label_5->setText(histogram_panel_text("Bins Range"));
    // Qt connects slots named on_<object>_<signal> to children of matching name. The form's
    // actions do not rely on it, as connect_controls sets them up one by one.
    QMetaObject::connectSlotsByName(this);
}

// Builds the heading and an empty container below it. The selector goes into the container's
// layout verticalLayout_2 during fill; without a scalar source the container stays empty.
void plot_parameter_histogram_qt::build_parameters_group() {
    form_.widget_item_parameters = named<QWidget>(this, "widget_item_parameters");
    form_.widget_item_parameters->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    form_.verticalLayout_5 = column_layout(form_.widget_item_parameters, "verticalLayout_5");
    form_.label_parameters_ = named<QLabel>(form_.widget_item_parameters, "label_parameters_");
    form_.label_parameters_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    form_.label_parameters_->setFont(bold_label_font());
    form_.verticalLayout_5->addWidget(form_.label_parameters_);
    form_.parameters_widget_ = named<QWidget>(form_.widget_item_parameters, "parameters_widget_");
    form_.parameters_widget_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    form_.verticalLayout_2 = column_layout(form_.parameters_widget_, "verticalLayout_2");
    form_.verticalLayout_2->setSpacing(0);
    form_.verticalLayout_2->setContentsMargins(10, 16, 10, 4);
    form_.verticalLayout_5->addWidget(form_.parameters_widget_);
    form_.frame.outer_layout->addWidget(form_.widget_item_parameters);
}

// Builds the axis settings: a form with automatic scaling in row 0, the x range in row 1 and the y
// range in row 2, and under it the choice between a linear and a logarithmic x axis.
void plot_parameter_histogram_qt::build_scale_group() {
    form_.widget_item_scaling = named<QWidget>(this, "widget_item_scaling");
    form_.verticalLayout_8 = column_layout(form_.widget_item_scaling, "verticalLayout_8");
    form_.verticalLayout_8->setContentsMargins(9, 12, 9, 12);
    form_.label_scaling = named<QLabel>(form_.widget_item_scaling, "label_scaling");
    form_.label_scaling->setFont(bold_label_font());
    form_.verticalLayout_8->addWidget(form_.label_scaling);
    form_.widget = named<QWidget>(form_.widget_item_scaling, "widget");
    form_.verticalLayout_9 = column_layout(form_.widget, "verticalLayout_9");
    form_.widget_scale_ = named<QWidget>(form_.widget, "widget_scale_");
    QWidget* scale = form_.widget_scale_;
    form_.formLayout_2 = new QFormLayout(scale);
    form_.formLayout_2->setObjectName(QStringLiteral("formLayout_2"));
    form_.formLayout_2->setHorizontalSpacing(12);
    // setContentsMargins takes all four sides at once, so the top margin is read back to keep the
    // style's value while the other three become 0.
    form_.formLayout_2->setContentsMargins(0, form_.formLayout_2->contentsMargins().top(), 0, 0);

    form_.label_7 = named<QLabel>(scale, "label_7");
    form_.formLayout_2->setWidget(0, QFormLayout::LabelRole, form_.label_7);
    form_.checkBox_scale_type_ = named<QCheckBox>(scale, "checkBox_scale_type_");
    form_.formLayout_2->setWidget(0, QFormLayout::FieldRole, form_.checkBox_scale_type_);

    form_.label_x_range_ = named<QLabel>(scale, "label_x_range_");
    QFont normal;
    // 50 is the normal weight on Qt 5's scale, where 75 is bold.
    normal.setWeight(50);
    form_.label_x_range_->setFont(normal);
    form_.formLayout_2->setWidget(1, QFormLayout::LabelRole, form_.label_x_range_);
    // The row is nested so that it can have two spacings: the inner layout sets the two edits 6
    // pixels apart, and the outer one joins the reset button to them without a gap.
    form_.horizontalLayout_2 = histogram_row_layout("horizontalLayout_2", 0);
    form_.horizontalLayout_5 = histogram_row_layout("horizontalLayout_5", 6);
    form_.lineEdit_x_range_min_ = fixed_height_edit(scale, "lineEdit_x_range_min_");
    form_.lineEdit_x_range_max_ = fixed_height_edit(scale, "lineEdit_x_range_max_");
    form_.horizontalLayout_5->addWidget(form_.lineEdit_x_range_min_);
    form_.horizontalLayout_5->addWidget(form_.lineEdit_x_range_max_);
    form_.horizontalLayout_2->addLayout(form_.horizontalLayout_5);
    form_.pushButton_histogram_reset_x_range_ = reset_button(scale, "pushButton_histogram_reset_x_range_");
    form_.horizontalLayout_2->addWidget(form_.pushButton_histogram_reset_x_range_);
    form_.formLayout_2->setLayout(1, QFormLayout::FieldRole, form_.horizontalLayout_2);

    form_.label = named<QLabel>(scale, "label");
    form_.formLayout_2->setWidget(2, QFormLayout::LabelRole, form_.label);
    // Same nesting as in the x row, with 6 between the edits and 0 before the reset button.
    form_.horizontalLayout_3 = histogram_row_layout("horizontalLayout_3", 0);
    form_.horizontalLayout_6 = histogram_row_layout("horizontalLayout_6", 6);
    form_.lineEdit_y_range_min_ = fixed_height_edit(scale, "lineEdit_y_range_min_");
    form_.lineEdit_y_range_max_ = fixed_height_edit(scale, "lineEdit_y_range_max_");
    form_.horizontalLayout_6->addWidget(form_.lineEdit_y_range_min_);
    form_.horizontalLayout_6->addWidget(form_.lineEdit_y_range_max_);
    form_.horizontalLayout_3->addLayout(form_.horizontalLayout_6);
    form_.pushButton_histogram_reset_y_range_ = reset_button(scale, "pushButton_histogram_reset_y_range_");
    form_.horizontalLayout_3->addWidget(form_.pushButton_histogram_reset_y_range_);
    form_.formLayout_2->setLayout(2, QFormLayout::FieldRole, form_.horizontalLayout_3);

    form_.verticalLayout_9->addWidget(form_.widget_scale_);
    form_.verticalLayout_8->addWidget(form_.widget);

    form_.horizontalLayout_4 = histogram_row_layout("horizontalLayout_4", 6);
    form_.horizontalLayout_4->setContentsMargins(12, 0, 0, 0);
    form_.label_6 = named<QLabel>(form_.widget_item_scaling, "label_6");
    // Radio buttons with the same parent exclude one another by default. These two share
    // widget_item_scaling and the three for the binning have another parent, so one button can be
    // checked in each set at the same time.
    form_.radioButton_linear_scale_x = named<QRadioButton>(form_.widget_item_scaling, "radioButton_linear_scale_x");
    form_.radioButton_log_scale_x = named<QRadioButton>(form_.widget_item_scaling, "radioButton_log_scale_x");
    form_.horizontalLayout_4->addWidget(form_.label_6);
    form_.horizontalLayout_4->addWidget(form_.radioButton_linear_scale_x);
    form_.horizontalLayout_4->addWidget(form_.radioButton_log_scale_x);
    form_.verticalLayout_8->addLayout(form_.horizontalLayout_4);
    form_.frame.outer_layout->addWidget(form_.widget_item_scaling);
}

// Builds the three binning choices as one column. The fields of the linear and the logarithmic
// choice each follow their radio button, and the bins range, which belongs to neither block,
// closes the column.
void plot_parameter_histogram_qt::build_binning_group() {
    form_.widget_item_binning_ = named<QWidget>(this, "widget_item_binning_");
    QWidget* group = form_.widget_item_binning_;
    form_.verticalLayout_4 = column_layout(group, "verticalLayout_4");
    form_.label_binning_ = named<QLabel>(group, "label_binning_");
    form_.label_binning_->setFont(bold_label_font());
    form_.verticalLayout_4->addWidget(form_.label_binning_);
    // Despite its name this is a layout, not a widget, so it cannot be hidden or disabled as a
    // whole.
    form_.binning_widget_ = column_layout(nullptr, "binning_widget_");
    form_.binning_widget_->setContentsMargins(9, 16, 0, 0);
    form_.verticalLayout_3 = column_layout(nullptr, "verticalLayout_3");
    form_.verticalLayout_3->setContentsMargins(0, 0, 12, 0);

    // All three binning buttons have to keep the same parent, group. Moving one into the block it
    // controls would take it out of the exclusive set, and it would be disabled together with that
    // block.
    form_.radioButton_auto_binning_ = named<QRadioButton>(group, "radioButton_auto_binning_");
    form_.verticalLayout_3->addWidget(form_.radioButton_auto_binning_);
    form_.radioButton_linear_binning_ = named<QRadioButton>(group, "radioButton_linear_binning_");
    form_.verticalLayout_3->addWidget(form_.radioButton_linear_binning_);

    // The linear fields have a widget of their own so that show_look can enable or disable them
    // with a single call; Qt passes the state of a widget on to its children.
    form_.widget_linear_binning_ = named<QWidget>(group, "widget_linear_binning_");
    form_.widget_linear_binning_->setMinimumSize(QSize(0, 0));
    form_.verticalLayout_6 = column_layout(form_.widget_linear_binning_, "verticalLayout_6");
    form_.formLayout_linear_binning_ = new QFormLayout();
    form_.formLayout_linear_binning_->setObjectName(QStringLiteral("formLayout_linear_binning_"));
    form_.formLayout_linear_binning_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form_.formLayout_linear_binning_->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form_.formLayout_linear_binning_->setHorizontalSpacing(12);
    QWidget* linear = form_.widget_linear_binning_;
    form_.label_binning_linear_no_bins_ = named<QLabel>(linear, "label_binning_linear_no_bins_");
    form_.lineEdit_binning_linear_no_bins_ = count_edit(linear, "lineEdit_binning_linear_no_bins_");
    form_.formLayout_linear_binning_->addRow(form_.label_binning_linear_no_bins_,
                                             form_.lineEdit_binning_linear_no_bins_);
    form_.label_2 = named<QLabel>(linear, "label_2");
    form_.lineEdit_binning_linear_bin_width_ = fixed_height_edit(linear, "lineEdit_binning_linear_bin_width_");
    form_.lineEdit_binning_linear_bin_width_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form_.formLayout_linear_binning_->addRow(form_.label_2, form_.lineEdit_binning_linear_bin_width_);
    form_.verticalLayout_6->addLayout(form_.formLayout_linear_binning_);
    form_.verticalLayout_3->addWidget(form_.widget_linear_binning_);

    form_.radioButton_log_binning_ = named<QRadioButton>(group, "radioButton_log_binning_");
    form_.verticalLayout_3->addWidget(form_.radioButton_log_binning_);
    // The counterpart for the logarithmic fields, switched in the same way and separately from the
    // linear ones.
    form_.widget_log_binning_ = named<QWidget>(group, "widget_log_binning_");
    form_.widget_log_binning_->setMinimumSize(QSize(0, 0));
    form_.verticalLayout_7 = column_layout(form_.widget_log_binning_, "verticalLayout_7");
    form_.formLayout_log_binning_ = new QFormLayout();
    form_.formLayout_log_binning_->setObjectName(QStringLiteral("formLayout_log_binning_"));
    form_.formLayout_log_binning_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form_.formLayout_log_binning_->setHorizontalSpacing(12);
    QWidget* log = form_.widget_log_binning_;
    form_.label_8 = named<QLabel>(log, "label_8");
    // This edit and the minimum of the bins range below stand for the same bound of the plot; both
    // are connected to set_bin_range_min.
    form_.lineEdit_binning_log_starting_decade_ = fixed_height_edit(log, "lineEdit_binning_log_starting_decade_");
    form_.formLayout_log_binning_->addRow(form_.label_8, form_.lineEdit_binning_log_starting_decade_);
    form_.label_3 = named<QLabel>(log, "label_3");
    form_.lineEdit_binning_log_no_decades_ = count_edit(log, "lineEdit_binning_log_no_decades_");
    form_.formLayout_log_binning_->addRow(form_.label_3, form_.lineEdit_binning_log_no_decades_);
    form_.label_4 = named<QLabel>(log, "label_4");
    form_.lineEdit_binning_log_no_bins_per_decade_ = count_edit(log, "lineEdit_binning_log_no_bins_per_decade_");
    form_.formLayout_log_binning_->addRow(form_.label_4, form_.lineEdit_binning_log_no_bins_per_decade_);
    form_.verticalLayout_7->addLayout(form_.formLayout_log_binning_);
    form_.verticalLayout_3->addWidget(form_.widget_log_binning_);

    form_.formLayout = new QFormLayout();
    form_.formLayout->setObjectName(QStringLiteral("formLayout"));
    form_.formLayout->setHorizontalSpacing(12);
    form_.formLayout->setVerticalSpacing(6);
    form_.formLayout->setContentsMargins(0, 0, 0, 0);
    form_.label_5 = named<QLabel>(group, "label_5");
    form_.label_5->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    form_.label_5->setMargin(6);
    form_.horizontalLayout = histogram_row_layout("horizontalLayout", 6);
    form_.horizontalLayout->setContentsMargins(0, 0, 12, 0);
    // The range edits are children of the group, not of the linear block, so disabling that block
    // does not reach them and show_look has to switch them itself.
    form_.lineEdit_bin_range_min_ = fixed_height_edit(group, "lineEdit_bin_range_min_");
    form_.lineEdit_bin_range_min_->setMinimumWidth(100);
    // 32767 is the default length limit of a QLineEdit, so the text is not restricted further.
    form_.lineEdit_bin_range_min_->setMaxLength(32767);
    form_.lineEdit_bin_range_max_ = fixed_height_edit(group, "lineEdit_bin_range_max_");
    form_.lineEdit_bin_range_max_->setMinimumSize(QSize(0, 0));
    for (auto* edit : {form_.lineEdit_bin_range_min_, form_.lineEdit_bin_range_max_}) {
        // 16777215 is Qt's largest widget size, which means that no maximum applies. The edits
        // share the width of the row.
        edit->setMaximumSize(QSize(16777215, 16777215));
        form_.horizontalLayout->addWidget(edit);
    }
    form_.formLayout->addRow(form_.label_5, form_.horizontalLayout);
    form_.verticalLayout_3->addLayout(form_.formLayout);

    form_.binning_widget_->addLayout(form_.verticalLayout_3);
    form_.verticalLayout_4->addLayout(form_.binning_widget_);
    form_.frame.outer_layout->addWidget(form_.widget_item_binning_);
}

// Loads the plot's settings into the form before any handler is connected, so nothing written here
// goes back through connect_controls. plot_ is used unchecked, relying on the live plot passed to
// the constructor.
void plot_parameter_histogram_qt::fill() {
    // Placing the selector in the container's layout also makes the container its parent and
    // owner.
    if (selector_ != nullptr) form_.verticalLayout_2->addWidget(selector_);
    form_.checkBox_scale_type_->setChecked(plot_->auto_scale());
    form_.lineEdit_binning_linear_no_bins_->setText(QString::number(plot_->bin_count()));
    form_.lineEdit_binning_linear_bin_width_->set_sci_value(plot_->bin_width());
    form_.lineEdit_binning_log_no_decades_->setText(QString::number(plot_->decade_count()));
    form_.lineEdit_binning_log_no_bins_per_decade_->setText(QString::number(plot_->bins_per_decade()));
    const auto [bin_min, bin_max] = plot_->bin_range();
    form_.lineEdit_bin_range_min_->set_sci_value(bin_min);
    // The starting decade begins as the lower bound of the bins, whatever the binning mode; from
    // here on the two edits are refreshed separately.
    form_.lineEdit_binning_log_starting_decade_->set_sci_value(bin_min);
    form_.lineEdit_bin_range_max_->set_sci_value(bin_max);
    const auto [x_min, x_max] = plot_->x_view_range();
    form_.lineEdit_x_range_min_->set_sci_value(x_min);
    form_.lineEdit_x_range_max_->set_sci_value(x_max);
    // The y range comes as plain numbers instead of sci_value pairs, hence the other setter for
    // these two edits.
    const QCPRange y = plot_->y_view_range();
    form_.lineEdit_y_range_min_->set_value(y.lower, true);
    form_.lineEdit_y_range_max_->set_value(y.upper, true);

    form_.lineEdit_y_range_min_->set_step_mode(4);
    form_.lineEdit_y_range_max_->set_step_mode(4);
    // Permitted are 1 to 999 linear bins, 1 to 10 decades and 1 to 99 bins in each decade. The
    // logarithmic fields thus allow up to 10 times 99, that is 990 bins.
    set_count_limits(form_.lineEdit_binning_linear_no_bins_, 999);
    set_count_limits(form_.lineEdit_binning_log_no_decades_, 10);
    set_count_limits(form_.lineEdit_binning_log_no_bins_per_decade_, 99);
    // The text alone leaves the edits' values at their new minimum, which
    // their next refresh would show.
    form_.lineEdit_binning_linear_no_bins_->set_value(plot_->bin_count(), false);
    form_.lineEdit_binning_log_no_decades_->set_value(plot_->decade_count(), false);
    form_.lineEdit_binning_log_no_bins_per_decade_->set_value(plot_->bins_per_decade(), false);

    // Uses show_look and setChecked rather than choose_binning, since the mode comes from the plot
    // and need not be set there again.
    switch (plot_->binning_mode()) {
        case plot::histogram_qt::linear:
            show_look(look::linear);
            form_.radioButton_linear_binning_->setChecked(true);
            break;
        case plot::histogram_qt::logarithmic:
            show_look(look::logarithmic);
            form_.radioButton_log_binning_->setChecked(true);
            break;
        // Besides the automatic mode this takes in any value without a case of its own, so one of
        // the three buttons is checked in every case.
        default:
            show_look(look::automatic);
            form_.radioButton_auto_binning_->setChecked(true);
            break;
    }
}

// Connects the form to the plot. The radio buttons use clicked, which setChecked does not send, so
// show_look and choose_binning can move the marks without starting another round of handlers.
// Handlers that reach the plot test plot_ first, as it may be deleted before the panel.
void plot_parameter_histogram_qt::connect_controls() {
    connect(form_.radioButton_auto_binning_, &QRadioButton::clicked, this,
            [this] { choose_binning(look::automatic); });
    connect(form_.radioButton_linear_binning_, &QRadioButton::clicked, this,
            [this] { choose_binning(look::linear); });
    connect(form_.radioButton_log_binning_, &QRadioButton::clicked, this,
            [this] { choose_binning(look::logarithmic); });
    // A linear axis only conflicts with logarithmic binning, so the binning is changed in that
    // case alone and falls back to automatic. With linear or automatic binning the click leaves
    // everything as it is.
    connect(form_.radioButton_linear_scale_x, &QRadioButton::clicked, this, [this] {
        if (plot_ && plot_->binning_mode() == plot::histogram_qt::logarithmic) choose_binning(look::automatic);
    });
    // A logarithmic axis implies logarithmic binning. Clicking the other button, instead of just
    // checking it, sends its clicked signal and so runs choose_binning(look::logarithmic).
    connect(form_.radioButton_log_scale_x, &QRadioButton::clicked, this,
            [this] { form_.radioButton_log_binning_->click(); });
    connect(form_.pushButton_histogram_reset_x_range_, &QPushButton::clicked, this, [this] {
        if (plot_) plot_->reset_x_range();
    });
    connect(form_.pushButton_histogram_reset_y_range_, &QPushButton::clicked, this, [this] {
        if (plot_) plot_->reset_y_range();
    });
    // stateChanged follows changes made by code as well as clicks, so the box has to be filled
    // before this connection is made.
    connect(form_.checkBox_scale_type_, &QCheckBox::stateChanged, this, [this](int state) {
        if (plot_) plot_->set_auto_scale(state == Qt::Checked);
    });

    using count_setter = void (plot::histogram_qt::*)(int);
    // The count setters take an int, which is why they have a table apart from the setters taking
    // a double below.
    const std::pair<sci_line_edit_qt*, count_setter> counts[] = {
        {form_.lineEdit_binning_linear_no_bins_, &plot::histogram_qt::set_bin_count},
        {form_.lineEdit_binning_log_no_decades_, &plot::histogram_qt::set_decade_count},
        {form_.lineEdit_binning_log_no_bins_per_decade_, &plot::histogram_qt::set_bins_per_decade},
    };
    for (const auto& [edit, set] : counts) {
        connections_.add(edit->connect_value_changed([this, set = set](double value) {
            // The cast cuts off the fraction, so 12.9 becomes 12. With the lower limit of 1 on
            // these edits the result is at least 1.
            if (plot_) (plot_.data()->*set)(static_cast<int>(value));
        }));
    }
    // Connected on its own because set_bin_width takes a sci_value, which fits neither table.
    connections_.add(form_.lineEdit_binning_linear_bin_width_->connect_value_changed([this](double value) {
        if (plot_) plot_->set_bin_width(sci_value(value, std::string(), 2));
    }));
    using value_setter = void (plot::histogram_qt::*)(double);
    // set_bin_range_min appears twice, for the minimum edit and for the starting decade. show_look
    // enables the first for linear binning and the second for logarithmic, so the user can change
    // the bound through just one of them at a time.
    const std::pair<sci_line_edit_qt*, value_setter> values[] = {
        {form_.lineEdit_bin_range_min_, &plot::histogram_qt::set_bin_range_min},
        {form_.lineEdit_bin_range_max_, &plot::histogram_qt::set_bin_range_max},
        {form_.lineEdit_binning_log_starting_decade_, &plot::histogram_qt::set_bin_range_min},
        {form_.lineEdit_x_range_min_, &plot::histogram_qt::set_x_view_min},
        {form_.lineEdit_x_range_max_, &plot::histogram_qt::set_x_view_max},
        {form_.lineEdit_y_range_min_, &plot::histogram_qt::set_y_view_min},
        {form_.lineEdit_y_range_max_, &plot::histogram_qt::set_y_view_max},
    };
    for (const auto& [edit, set] : values) {
        // The member pointer is copied into the lambda, as the table exists only while this method
        // runs, and the connection is stored in connections_ to last beyond it.
        connections_.add(edit->connect_value_changed([this, set = set](double value) {
            if (plot_) (plot_.data()->*set)(value);
        }));
    }
}

// Sets which fields can be used and which axis type is marked. It neither marks a binning button
// nor tells the plot; that is left to the callers, fill and choose_binning.
void plot_parameter_histogram_qt::show_look(look which) {
    const bool log = which == look::logarithmic;
    (log ? form_.radioButton_log_scale_x : form_.radioButton_linear_scale_x)->setChecked(true);
    // Linear enables its block and the bins range, logarithmic enables only its own block, and
    // automatic disables both blocks and the range. Disabled edits still display what the show_
    // methods write.
    form_.widget_linear_binning_->setEnabled(which == look::linear);
    form_.widget_log_binning_->setEnabled(log);
    form_.lineEdit_bin_range_min_->setEnabled(which == look::linear);
    form_.lineEdit_bin_range_max_->setEnabled(which == look::linear);
}

// The one way for the user to change the mode, reached from the binning buttons and from the axis
// buttons. The form is brought to the new mode first and the plot is told last.
void plot_parameter_histogram_qt::choose_binning(look which) {
    show_look(which);
    const bool log = which == look::logarithmic;
    // The limits change before the plot does, so a range shown in the course of the mode change
    // already meets the new limits. Leaving logarithmic binning lifts the positive limit again.
    form_.lineEdit_bin_range_min_->set_minimum(log ? lowest_log_bin_bound : lowest_bin_bound);
    form_.lineEdit_bin_range_max_->set_minimum(log ? lowest_log_bin_bound : lowest_bin_bound);
    // After a click on a binning button the mark is already there, but coming from the linear axis
    // button the automatic one still has to be marked. Setting it again does no harm.
    if (!log && which != look::automatic) form_.radioButton_linear_binning_->setChecked(true);
    if (which == look::automatic) form_.radioButton_auto_binning_->setChecked(true);
    if (log) form_.radioButton_log_binning_->setChecked(true);
    // With the plot gone the form still changes consistently; only the call below is left out.
    if (!plot_) return;
    // The plot comes after the radio buttons because show_bins_range reads the logarithmic button
    // to pick its limits. In the reverse order a range shown during this call would be judged by
    // the old mode.
    plot_->set_binning_mode(log                      ? plot::histogram_qt::logarithmic
                            : which == look::linear ? plot::histogram_qt::linear
                                                     : plot::histogram_qt::automatic);
}

// Takes a complete sci_value, so the unit and prefix come from the caller, unlike the ranges,
// whose values are put together here with two digits.
void plot_parameter_histogram_qt::show_bin_width(const sci_value& width) {
    show_if_changed(form_.lineEdit_binning_linear_bin_width_, width);
}

void plot_parameter_histogram_qt::show_bins_range(double minimum, double maximum, const std::string& unit) {
    sci_value lower(minimum, unit, 2);
    sci_value upper(maximum, unit, 2);
    // The form's own button decides, not the plot's mode. The positive limit is attached to the
    // values themselves, so it goes along when they are written to the edits.
    if (form_.radioButton_log_binning_->isChecked()) {
        lower.set_minimum(lowest_log_bin_bound);
        upper.set_minimum(lowest_log_bin_bound);
    }
    // The bounds are compared one by one, so if only the maximum moved, the minimum edit is not
    // written.
    show_if_changed(form_.lineEdit_bin_range_min_, lower);
    show_if_changed(form_.lineEdit_bin_range_max_, upper);
}

// The bins range and the starting decade are separate displays of the lower bound. show_bins_range
// does not touch this edit, so a change of the bound needs both calls to appear in both places.
void plot_parameter_histogram_qt::show_starting_decade(double value, const std::string& unit) {
    show_if_changed(form_.lineEdit_binning_log_starting_decade_, sci_value(value, unit, 2));
}

// This is the visible part of the x axis, independent of the bins range, which has its own edits
// and its own method.
void plot_parameter_histogram_qt::show_x_range(double minimum, double maximum, const std::string& unit) {
    show_if_changed(form_.lineEdit_x_range_min_, sci_value(minimum, unit, 2));
    show_if_changed(form_.lineEdit_x_range_max_, sci_value(maximum, unit, 2));
}

// Takes no unit, in line with fill, which also enters the y bounds as bare numbers.
void plot_parameter_histogram_qt::show_y_range(double minimum, double maximum) {
    show_if_changed(form_.lineEdit_y_range_min_, sci_value(minimum, std::string(), 2));
    show_if_changed(form_.lineEdit_y_range_max_, sci_value(maximum, std::string(), 2));
}

void plot_parameter_histogram_qt::select_auto_binning() {
    // A click does more than setChecked would: it sends clicked and so runs choose_binning, which
    // updates the fields and switches the plot to automatic binning as if the user had pressed the
    // button.
    form_.radioButton_auto_binning_->click();
}

}  // namespace kelvora::kvoqt::ui
