/*
 * Builds the height map's parameter form in code, loads it from the plot and then routes each
 * control to a setter of the plot. Data runs both ways: a control calls the plot through the
 * guarded pointer plot_, and show_color_range, show_x_range and show_y_range write the plot's
 * ranges into the edits. All widgets and layouts are reached through form_, which the build
 * methods populate in a fixed order, since later ones append to layouts made by earlier ones. The
 * constructor therefore has to build, fill and connect in that sequence.
 */
#include "kvoqt/ui/plot_parameter_heightmap_qt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "kvoqt/plot/heightmap_qt.h"
#include "kvoqt/ui/plot_parameter_scalar_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "kvoqt/ui/widget_params_bar_qt.h"

namespace kelvora::kvoqt::ui {

namespace {

// The context string is part of the lookup key of a translation. Changing it would detach these
// texts from their catalogue entries, and they would show untranslated.
QString translated(const char* text) {
    return QCoreApplication::translate("plot_parameter_heightmap_qt", text);
}

const QString icons = QStringLiteral(":/my_ozu/rc/my_ozu/");

// The button gets no picture and no click action here; the callers set the icon and
// connect_controls adds the action.
QPushButton* flat_button(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    return button;
}

// The placeholder is passed as source text and translated here, so callers hand over the plain
// "min" or "max".
sci_line_edit_qt* range_edit(QWidget* parent, const char* name, const char* placeholder) {
    auto* edit = new sci_line_edit_qt(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(translated(placeholder));
    return edit;
}

// The layout is created without a parent. The caller has to add it to another layout, which then
// takes ownership and gives the widgets in it their place.
QHBoxLayout* row_layout(const char* name, int spacing) {
    auto* layout = new QHBoxLayout();
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(spacing);
    return layout;
}

void show_range(sci_line_edit_qt* minimum_edit, sci_line_edit_qt* maximum_edit, double minimum, double maximum,
                const std::string& unit) {
    // The minimum goes in first, so for a change from 0..1 to 5..6 the edits hold 5 and 1 between
    // the two calls.
    minimum_edit->set_sci_value(sci_value(minimum, unit, 2));
    maximum_edit->set_sci_value(sci_value(maximum, unit, 2));
}

}  // namespace

// Neither the plot nor the params bar may be null: the bar is dereferenced in the initialiser
// list, and fill and mark_plot_while_open use the plot without a check. The selector is made
// before the form exists and waits in selector_ until fill gives it its place.
plot_parameter_heightmap_qt::plot_parameter_heightmap_qt(kvostd::spectroscopy::data_provider_scalar* provider,
                                                         plot::heightmap_qt* plot, widget_params_bar_qt* params_bar)
    : animatable_params_bar_qt(params_bar->height_reference(), plot),
      selector_(new plot_parameter_scalar_qt(provider, plot)),
      plot_(plot) {
    build_form();
    fill();
    connect_controls();
    mark_plot_while_open(*this, *plot, connections_);
}

// Creates the whole widget tree and sets its texts, but reads nothing from the plot. The two
// groups are stacked below the close row in the order of their build calls, so swapping those
// calls would swap the groups on screen.
void plot_parameter_heightmap_qt::build_form() {
    setObjectName(QStringLiteral("plot_parameter_heightmap_qt"));
    resize(450, 435);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // This has to precede the group builders, because both end by adding their widget to
    // form_.frame.outer_layout, which is null until now.
    form_.frame = build_plot_panel_frame(*this, "horizontalLayout_4");
    form_.frame.close_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form_.frame.close_button->setLayoutDirection(Qt::LeftToRight);

    build_parameters_group();
    build_scale_group();

    // The texts are set in one place after all widgets exist; moving this block above the group
    // builders would dereference null pointers.
    setWindowTitle(translated("Form"));
    form_.label_parameters_->setText(translated("Parameters"));
    form_.label->setText(translated("Interpolate   "));
    form_.checkbox_interpolate_->setText(QString());
    form_.label_2->setText(translated("Gradient "));
    form_.label_scale_->setText(translated("Scale"));
    form_.label_auto_scale_->setText(translated("Auto Scale"));
    form_.checkBox_auto_scale_->setText(QString());
    form_.label_colorscale_range_->setText(translated("Colorscale Range"));
    form_.label_map_y_range_text_->setText(translated("Map Range"));
    form_.label_map_x_range_text_->setText(translated("Map Range"));
    // Qt matches child object names with slots named on_<object>_<signal>. The actions of this
    // form do not depend on that; connect_controls makes them explicitly.
    QMetaObject::connectSlotsByName(this);
}

// Builds the upper group as a column: heading, place for the selector, then the form with
// interpolation and gradient. The combo box stays empty here, since its entries come from the plot
// in fill.
void plot_parameter_heightmap_qt::build_parameters_group() {
    form_.widget_parameterss_ = new QWidget(this);
    form_.widget_parameterss_->setObjectName(QStringLiteral("widget_parameterss_"));
    form_.verticalLayout_4 = new QVBoxLayout(form_.widget_parameterss_);
    form_.verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    form_.verticalLayout_4->setSpacing(0);
    form_.verticalLayout_4->setContentsMargins(0, 9, 0, 0);

    form_.label_parameters_ = new QLabel(form_.widget_parameterss_);
    form_.label_parameters_->setObjectName(QStringLiteral("label_parameters_"));
    form_.label_parameters_->setFont(bold_label_font());
    form_.verticalLayout_4->addWidget(form_.label_parameters_);

    // Left empty on purpose of order: fill adds the selector to this layout, which puts it between
    // the heading and the form rows.
    form_.layout_parameters_ = new QVBoxLayout();
    form_.layout_parameters_->setObjectName(QStringLiteral("layout_parameters_"));
    form_.layout_parameters_->setSpacing(0);
    form_.layout_parameters_->setContentsMargins(9, 16, 6, 6);
    form_.verticalLayout_4->addLayout(form_.layout_parameters_);

    form_.formLayout = new QFormLayout();
    form_.formLayout->setObjectName(QStringLiteral("formLayout"));
    form_.formLayout->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form_.formLayout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form_.formLayout->setFormAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form_.formLayout->setHorizontalSpacing(12);
    form_.formLayout->setVerticalSpacing(6);
    form_.formLayout->setContentsMargins(6, 6, 6, 6);

    form_.label = new QLabel(form_.widget_parameterss_);
    form_.label->setObjectName(QStringLiteral("label"));
    // Rows are addressed by number and role, so the label and its control have to name the same
    // row: 0 for interpolation, 1 for the gradient.
    form_.formLayout->setWidget(0, QFormLayout::LabelRole, form_.label);
    form_.checkbox_interpolate_ = new QCheckBox(form_.widget_parameterss_);
    form_.checkbox_interpolate_->setObjectName(QStringLiteral("checkbox_interpolate_"));
    form_.formLayout->setWidget(0, QFormLayout::FieldRole, form_.checkbox_interpolate_);

    form_.label_2 = new QLabel(form_.widget_parameterss_);
    form_.label_2->setObjectName(QStringLiteral("label_2"));
    form_.formLayout->setWidget(1, QFormLayout::LabelRole, form_.label_2);
    form_.comboBox = new QComboBox(form_.widget_parameterss_);
    form_.comboBox->setObjectName(QStringLiteral("comboBox"));
    form_.comboBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    form_.comboBox->setMinimumSize(QSize(24, 24));
    form_.formLayout->setWidget(1, QFormLayout::FieldRole, form_.comboBox);

    // The form layout has no parent until this call. Adding it here makes it part of
    // widget_parameterss_'s layout tree, and Qt deletes it along with that.
    form_.verticalLayout_4->addLayout(form_.formLayout);
    form_.frame.outer_layout->addWidget(form_.widget_parameterss_);
}

// Builds the lower group, whose form has three rows: 0 for automatic scaling, 1 for the colour
// range, 2 for the map's x and y ranges. Row 2 is shared work: build_map_range_row sets its label
// cell and starts its field layout, and this method adds the reset button and puts the field in
// place.
void plot_parameter_heightmap_qt::build_scale_group() {
    form_.widget_scale_ = new QWidget(this);
    form_.widget_scale_->setObjectName(QStringLiteral("widget_scale_"));
    form_.verticalLayout_3 = new QVBoxLayout(form_.widget_scale_);
    form_.verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    form_.verticalLayout_3->setSpacing(6);
    form_.verticalLayout_3->setContentsMargins(9, 6, 6, 6);

    form_.label_scale_ = new QLabel(form_.widget_scale_);
    form_.label_scale_->setObjectName(QStringLiteral("label_scale_"));
    form_.label_scale_->setFont(bold_label_font());
    form_.verticalLayout_3->addWidget(form_.label_scale_);

    form_.formLayout_2 = new QFormLayout();
    form_.formLayout_2->setObjectName(QStringLiteral("formLayout_2"));
    form_.formLayout_2->setContentsMargins(9, 16, 12, 0);

    form_.label_auto_scale_ = new QLabel(form_.widget_scale_);
    form_.label_auto_scale_->setObjectName(QStringLiteral("label_auto_scale_"));
    form_.formLayout_2->setWidget(0, QFormLayout::LabelRole, form_.label_auto_scale_);
    form_.checkBox_auto_scale_ = new QCheckBox(form_.widget_scale_);
    form_.checkBox_auto_scale_->setObjectName(QStringLiteral("checkBox_auto_scale_"));
    form_.formLayout_2->setWidget(0, QFormLayout::FieldRole, form_.checkBox_auto_scale_);

    form_.label_colorscale_range_ = new QLabel(form_.widget_scale_);
    form_.label_colorscale_range_->setObjectName(QStringLiteral("label_colorscale_range_"));
    form_.label_colorscale_range_->setStyleSheet(QString());
    form_.formLayout_2->setWidget(1, QFormLayout::LabelRole, form_.label_colorscale_range_);

    // Two layouts are nested here. The inner one holds minimum, invert button and maximum, and the
    // outer one adds the reset button. invert_color_scale reverses the inner one alone, so the
    // reset button keeps its place at the right.
    form_.horizontalLayout_3 = row_layout("horizontalLayout_3", 0);
    form_.horizontalLayout_3->setSizeConstraint(QLayout::SetMinimumSize);
    form_.horizontalLayout_colorscale_range_ = row_layout("horizontalLayout_colorscale_range_", 0);
    form_.lineEdit_colorscale_range_min_ = range_edit(form_.widget_scale_, "lineEdit_colorscale_range_min_", "min");
    form_.horizontalLayout_colorscale_range_->addWidget(form_.lineEdit_colorscale_range_min_);

    form_.pushButton_invert_colorscale_ = flat_button(form_.widget_scale_, "pushButton_invert_colorscale_");
    QIcon invert_icon;
    // Both check states get the same picture, so the icon changes only when the button is
    // disabled. The state of the inversion is carried by the button's checked state and the order
    // of the edits.
    for (const auto state : {QIcon::Off, QIcon::On}) {
        invert_icon.addFile(icons + QStringLiteral("leftright_arrows_24_tainted_white.png"), QSize(), QIcon::Normal,
                            state);
        invert_icon.addFile(icons + QStringLiteral("leftright_arrows_24_dark_gray.png"), QSize(), QIcon::Disabled,
                            state);
    }
    form_.pushButton_invert_colorscale_->setIcon(invert_icon);
    form_.pushButton_invert_colorscale_->setIconSize(QSize(24, 24));
    // Being checkable makes clicked deliver the new state, which connect_controls passes on to
    // invert_color_scale.
    form_.pushButton_invert_colorscale_->setCheckable(true);
    form_.horizontalLayout_colorscale_range_->addWidget(form_.pushButton_invert_colorscale_);

    form_.lineEdit_colorscale_range_max_ = range_edit(form_.widget_scale_, "lineEdit_colorscale_range_max_", "max");
    form_.horizontalLayout_colorscale_range_->addWidget(form_.lineEdit_colorscale_range_max_);
    form_.horizontalLayout_3->addLayout(form_.horizontalLayout_colorscale_range_);

    // One icon serves both reset buttons, the one for the colours here and the one for the map
    // below; setIcon copies the QIcon, so the local may go out of scope.
    QIcon reset_icon;
    reset_icon.addFile(icons + QStringLiteral("reset_24_tainted_white.png"), QSize(), QIcon::Normal, QIcon::Off);
    form_.pushButton_reset_colorscale_ = flat_button(form_.widget_scale_, "pushButton_reset_colorscale_");
    form_.pushButton_reset_colorscale_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    form_.pushButton_reset_colorscale_->setIcon(reset_icon);
    form_.horizontalLayout_3->addWidget(form_.pushButton_reset_colorscale_);
    form_.formLayout_2->setLayout(1, QFormLayout::FieldRole, form_.horizontalLayout_3);

    // This has to run before the map's reset button is added: it creates form_.horizontalLayout
    // and puts the lock and the edits in it, so the button appended afterwards stands to their
    // right.
    build_map_range_row();

    form_.pushButton_reset_colormap_ = flat_button(form_.widget_scale_, "pushButton_reset_colormap_");
    form_.pushButton_reset_colormap_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    form_.pushButton_reset_colormap_->setLayoutDirection(Qt::LeftToRight);
    form_.pushButton_reset_colormap_->setIcon(reset_icon);
    form_.horizontalLayout->addWidget(form_.pushButton_reset_colormap_);
    // The field cell is set only now that the row is complete. This also gives horizontalLayout,
    // parentless so far, its owner.
    form_.formLayout_2->setLayout(2, QFormLayout::FieldRole, form_.horizontalLayout);

    form_.verticalLayout_3->addLayout(form_.formLayout_2);
    form_.frame.outer_layout->addWidget(form_.widget_scale_);
}

// Builds two matching halves of form row 2: a column of two label rows for the label cell, and
// beside it the lock button with a column of two edit rows, x above y. The label half is placed in
// the form here, while the other is left in form_.horizontalLayout for build_scale_group to finish
// and place.
void plot_parameter_heightmap_qt::build_map_range_row() {
    QWidget* parent = form_.widget_scale_;
    // All labels made here belong to widget_scale_; their texts, where they have any, are set at
    // the end of build_form.
    const auto label = [parent](const char* name) {
        auto* made = new QLabel(parent);
        made->setObjectName(QString::fromLatin1(name));
        return made;
    };
    form_.verticalLayout_6 = new QVBoxLayout();
    form_.verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_6"));
    form_.verticalLayout_6->setSpacing(6);
    // The y icon stands in the first row, beside the x edits, as the form
    // has always had it.
    form_.horizontalLayout_7 = row_layout("horizontalLayout_7", 12);
    form_.label_map_y_range_text_ = label("label_map_y_range_text_");
    form_.label_map_y_range_icon_ = label("label_map_y_range_icon_");
    form_.label_map_y_range_icon_->setPixmap(QPixmap(icons + QStringLiteral("range_y_24_tainted_white.png")));
    form_.horizontalLayout_7->addWidget(form_.label_map_y_range_text_);
    form_.horizontalLayout_7->addWidget(form_.label_map_y_range_icon_);
    form_.verticalLayout_6->addLayout(form_.horizontalLayout_7);
    form_.horizontalLayout_8 = row_layout("horizontalLayout_8", 12);
    form_.label_map_x_range_text_ = label("label_map_x_range_text_");
    form_.label_map_x_range_icon_ = label("label_map_x_range_icon_");
    form_.label_map_x_range_icon_->setPixmap(QPixmap(icons + QStringLiteral("range_x_24_tainted_white.png")));
    form_.horizontalLayout_8->addWidget(form_.label_map_x_range_text_);
    form_.horizontalLayout_8->addWidget(form_.label_map_x_range_icon_);
    form_.verticalLayout_6->addLayout(form_.horizontalLayout_8);
    // Both label rows share the single label cell of row 2, because the lock button spans the two
    // edit rows and the form can treat them only as one field.
    form_.formLayout_2->setLayout(2, QFormLayout::LabelRole, form_.verticalLayout_6);

    form_.horizontalLayout = row_layout("horizontalLayout", 0);
    form_.horizontalLayout_2 = row_layout("horizontalLayout_2", 0);
    form_.pushButton_lock_xy_range_ = flat_button(parent, "pushButton_lock_xy_range_");
    form_.pushButton_lock_xy_range_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Ignored);
    // With both flags off, pressing Enter in one of the edits does not toggle the lock, should the
    // panel ever stand in a dialog.
    form_.pushButton_lock_xy_range_->setAutoDefault(false);
    form_.pushButton_lock_xy_range_->setDefault(false);
    // The picture follows the button by itself: Off shows the open lock and On the closed one,
    // each with a grey version for the disabled button. No code has to swap icons when the state
    // changes.
    QIcon lock_icon;
    lock_icon.addFile(icons + QStringLiteral("locker_unlocked_24x48_tainted_white.png"), QSize(), QIcon::Normal,
                      QIcon::Off);
    lock_icon.addFile(icons + QStringLiteral("locker_locked_24x48_tainted_white.png"), QSize(), QIcon::Normal,
                      QIcon::On);
    lock_icon.addFile(icons + QStringLiteral("locker_unlocked_24x48_dark_grey.png"), QSize(), QIcon::Disabled,
                      QIcon::Off);
    lock_icon.addFile(icons + QStringLiteral("locker_locked_24x48_dark_grey.png"), QSize(), QIcon::Disabled,
                      QIcon::On);
    form_.pushButton_lock_xy_range_->setIcon(lock_icon);
    // 48 pixels high against the 24 of the other icons, as the lock stands beside two rows of
    // edits.
    form_.pushButton_lock_xy_range_->setIconSize(QSize(24, 48));
    form_.pushButton_lock_xy_range_->setCheckable(true);
    form_.horizontalLayout_2->addWidget(form_.pushButton_lock_xy_range_);

    // The edits sit in their own column so that the lock applies visibly to both rows:
    // horizontalLayout_2 places the button first and this column next to it.
    form_.verticalLayout_2 = new QVBoxLayout();
    form_.verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    form_.horizontalLayout_5 = row_layout("horizontalLayout_5", 6);
    form_.lineEdit_map_x_range_min_ = range_edit(parent, "lineEdit_map_x_range_min_", "min");
    form_.lineEdit_map_x_range_max_ = range_edit(parent, "lineEdit_map_x_range_max_", "max");
    form_.horizontalLayout_5->addWidget(form_.lineEdit_map_x_range_min_);
    form_.horizontalLayout_5->addWidget(form_.lineEdit_map_x_range_max_);
    form_.verticalLayout_2->addLayout(form_.horizontalLayout_5);
    form_.horizontalLayout_6 = row_layout("horizontalLayout_6", 6);
    form_.lineEdit_map_y_range_min_ = range_edit(parent, "lineEdit_map_y_range_min_", "min");
    form_.lineEdit_map_y_range_max_ = range_edit(parent, "lineEdit_map_y_range_max_", "max");
    form_.horizontalLayout_6->addWidget(form_.lineEdit_map_y_range_min_);
    form_.horizontalLayout_6->addWidget(form_.lineEdit_map_y_range_max_);
    form_.verticalLayout_2->addLayout(form_.horizontalLayout_6);
    form_.horizontalLayout_2->addLayout(form_.verticalLayout_2);
    form_.horizontalLayout->addLayout(form_.horizontalLayout_2);
}

// Loads the plot's present settings into the controls. plot_ is used without a check, which holds
// because the constructor calls this with a live plot. Calling it again later would add the
// gradients to the combo box a second time, and by then the controls are connected.
void plot_parameter_heightmap_qt::fill() {
    form_.pushButton_invert_colorscale_->setChecked(plot_->color_scale_inverted());
    form_.pushButton_lock_xy_range_->setChecked(plot_->xy_range_locked());
    form_.checkBox_auto_scale_->setChecked(plot_->auto_scale());
    // Adding the selector to a layout inside widget_parameterss_ makes that widget its parent,
    // which from then on deletes it.
    form_.layout_parameters_->addWidget(selector_);
    // The plot hands its ranges over as ready sci_value pairs, so number, unit and digits reach
    // the edits as the plot chose them.
    const auto [x_min, x_max] = plot_->x_range();
    form_.lineEdit_map_x_range_min_->set_sci_value(x_min);
    form_.lineEdit_map_x_range_max_->set_sci_value(x_max);
    const auto [y_min, y_max] = plot_->y_range();
    form_.lineEdit_map_y_range_min_->set_sci_value(y_min);
    form_.lineEdit_map_y_range_max_->set_sci_value(y_max);
    const auto [color_min, color_max] = plot_->color_range();
    form_.lineEdit_colorscale_range_min_->set_sci_value(color_min);
    form_.lineEdit_colorscale_range_max_->set_sci_value(color_max);
    const std::string current = plot_->gradient();
    // A combo box selects its first entry as soon as one is added. If no name equals the current
    // gradient, the first one therefore stays selected, and an empty list leaves nothing selected.
    for (const std::string& name : plot_->gradient_names()) {
        const QString text = QString::fromStdString(name);
        form_.comboBox->addItem(text, text);
        // count() already includes the entry just added, so its index is one less: after the third
        // entry the count is 3 and the index 2. If a name occurred twice, the last match would
        // win.
        if (name == current) form_.comboBox->setCurrentIndex(form_.comboBox->count() - 1);
    }
}

// Connects the finished form to the plot. The Qt connections use the panel as context and end with
// it; those of the numeric edits are kept in connections_. Each handler tests plot_ first, since
// the panel can outlive its plot.
void plot_parameter_heightmap_qt::connect_controls() {
    // stateChanged also fires when code changes the box, not just on a click, so a later
    // setChecked reaches the plot too. A partially checked state would count as off.
    connect(form_.checkbox_interpolate_, &QCheckBox::stateChanged, this, [this](int state) {
        if (plot_) plot_->set_interpolate(state == Qt::Checked);
    });
    // This signal too follows changes made by code, so adding the first entry in fill would have
    // set a gradient had the connection been made earlier.
    connect(form_.comboBox, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (plot_) plot_->set_gradient(text.toStdString());
    });
    connect(form_.checkBox_auto_scale_, &QCheckBox::stateChanged, this, [this](int state) {
        if (plot_) plot_->set_auto_scale(state == Qt::Checked);
    });
    // clicked is sent by a user's click or by click(), but not by setChecked. That difference lets
    // the reset below put the button in a known state without running the inversion.
    connect(form_.pushButton_invert_colorscale_, &QPushButton::clicked, this,
            [this](bool checked) { invert_color_scale(checked); });
    connect(form_.pushButton_reset_colorscale_, &QPushButton::clicked, this, [this] {
        // The click unchecks the button again and runs its action.
        form_.pushButton_invert_colorscale_->setChecked(true);
        // The start is checked whatever the state was before, so the click always ends at
        // unchecked and sends false. Thus invert_color_scale(false) runs once, restoring the order
        // of the edits even if the scale was not inverted.
        form_.pushButton_invert_colorscale_->click();
        // The range is reset after the inversion has been undone, so the plot computes it with the
        // scale the right way round.
        if (plot_) plot_->reset_color_range();
    });
    connect(form_.pushButton_lock_xy_range_, &QPushButton::clicked, this, [this](bool checked) {
        if (plot_) plot_->set_xy_range_locked(checked);
    });
    // Only the map's ranges have their reset here; the colours have their own button, and the lock
    // keeps its state.
    connect(form_.pushButton_reset_colormap_, &QPushButton::clicked, this, [this] {
        if (plot_) plot_->rescale();
    });

    using setter = void (plot::heightmap_qt::*)(double);
    // Each edit is paired with the member function that takes its value. A new numeric edit needs
    // just a row here, provided its setter takes a single double; a wrong pairing would compile
    // without complaint.
    const std::pair<sci_line_edit_qt*, setter> edits[] = {
        {form_.lineEdit_colorscale_range_min_, &plot::heightmap_qt::set_color_min},
        {form_.lineEdit_colorscale_range_max_, &plot::heightmap_qt::set_color_max},
        {form_.lineEdit_map_x_range_min_, &plot::heightmap_qt::set_x_min},
        {form_.lineEdit_map_x_range_max_, &plot::heightmap_qt::set_x_max},
        {form_.lineEdit_map_y_range_min_, &plot::heightmap_qt::set_y_min},
        {form_.lineEdit_map_y_range_max_, &plot::heightmap_qt::set_y_max},
    };
    for (const auto& [edit, set] : edits) {
        // The setter is copied into the lambda by name, because a structured binding cannot be
        // captured directly in C++17 and the array is gone once this method returns.
        connections_.add(edit->connect_value_changed([this, set = set](double value) {
            // QPointer offers no ->* operator, so the raw pointer is taken out for the call, after
            // the check in the same statement.
            if (plot_) (plot_.data()->*set)(value);
        }));
    }
}

// Takes the new state, not a request to toggle. The layout changes even when the plot is gone, so
// button and edits stay consistent.
void plot_parameter_heightmap_qt::invert_color_scale(bool inverted) {
    // The two edits swap places, so that the one at the dark end of the
    // gradient stays at the left.
    form_.horizontalLayout_colorscale_range_->setDirection(inverted ? QBoxLayout::RightToLeft
                                                                    : QBoxLayout::LeftToRight);
    // Only places are exchanged, not meanings: with the scale inverted the row reads maximum,
    // button, minimum, and the minimum edit, now at the right, still sets the plot's colour
    // minimum.
    if (plot_) plot_->set_color_scale_inverted(inverted);
}

// The edits are addressed by role, not by position, so the caller passes the smaller bound first
// even while the scale is inverted.
void plot_parameter_heightmap_qt::show_color_range(double minimum, double maximum, const std::string& unit) {
    show_range(form_.lineEdit_colorscale_range_min_, form_.lineEdit_colorscale_range_max_, minimum, maximum, unit);
}

// Both edits are written even if only one bound has moved; there is no comparison with what they
// show.
void plot_parameter_heightmap_qt::show_x_range(double minimum, double maximum, const std::string& unit) {
    show_range(form_.lineEdit_map_x_range_min_, form_.lineEdit_map_x_range_max_, minimum, maximum, unit);
}

// Fills the second row of edits and leaves the x edits alone; with the lock on, a change of both
// axes takes a call of each method.
void plot_parameter_heightmap_qt::show_y_range(double minimum, double maximum, const std::string& unit) {
    show_range(form_.lineEdit_map_y_range_min_, form_.lineEdit_map_y_range_max_, minimum, maximum, unit);
}

}  // namespace kelvora::kvoqt::ui
