/*
 * Lays out three icon buttons and routes their clicks to the plot the bar currently points at. The
 * handlers read plot_ at the moment of the click, so set_plot redirects them without reconnecting,
 * and with a null plot a click does nothing. The bar neither owns the plot nor notices its
 * deletion, so whoever replaces the plot must also call set_plot.
 */
#include "kvoqt/ui/plot_view_tool_bar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QSpacerItem>

#include "kvoqt/plot/plot_qt.h"
#include "kvoqt/ui/plot_tool_button_qt.h"

namespace kelvora::kvoqt::ui {

namespace {

// The equal minimum and maximum pin the button to 20 by 20 pixels whatever the layout has to
// spare. The parent owns the button.
plot_tool_button_qt* make_button(QWidget* parent, const char* name, const char* icon_file) {
    auto* button = new plot_tool_button_qt(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(QSize(20, 20));
    button->setMaximumSize(QSize(20, 20));
    QIcon icon;
    icon.addFile(QString::fromLatin1(icon_file), QSize(), QIcon::Normal, QIcon::Off);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setFlat(true);
    button->setText(QString());
    return button;
}

}  // namespace

plot_view_tool_bar::plot_view_tool_bar(plot::plot_qt* plot, QWidget* parent) : QWidget(parent), plot_(plot) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("plot_view_tool_bar"));
    resize(72, 28);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(QSize(72, 20));
    setMaximumSize(QSize(80, 28));
    // A QWidget selector also matches subclasses, so the buttons inside the bar take the same
    // background and lose their borders too.
    setStyleSheet(QStringLiteral("QWidget\n{\n\tborder: 0px solid transparent;\n\tbackground-color:rgb(238, 105, 36);\n\n}"));
    horizontal_layout_ = new QHBoxLayout(this);
    horizontal_layout_->setSpacing(4);
    horizontal_layout_->setObjectName(QStringLiteral("horizontalLayout"));
    horizontal_layout_->setContentsMargins(4, 0, 4, 0);
    parameters_ = make_button(this, "pushButton_parameters_", ":/my_ozu/rc/my_ozu/chart_settings_28_black.png");
    horizontal_layout_->addWidget(parameters_);
    rescale_ = make_button(this, "pushButton_rescale_plot_", ":/my_ozu/rc/my_ozu/chart_resize_28_black.png");
    horizontal_layout_->addWidget(rescale_);
    export_ = make_button(this, "pushButton_export_", ":/my_ozu/rc/my_ozu/data_export_28_black.png");
    horizontal_layout_->addWidget(export_);
    // The expanding spacer takes up spare width, which keeps the buttons together at the left.
    horizontal_layout_->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    setWindowTitle(QCoreApplication::translate("plot_view_tool_bar", "Form"));
    QMetaObject::connectSlotsByName(this);

    connect(parameters_, &QPushButton::clicked, this, [this] {
        if (plot_ != nullptr) plot_->show_parameters();
    });
    connect(rescale_, &QPushButton::clicked, this, [this] {
        if (plot_ != nullptr) plot_->rescale();
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        if (plot_ == nullptr) return;
        // The panel may have closed itself since the last click.
        if (plot_->export_shown()) plot_->hide_export();
        else plot_->show_export();
    });
}

}  // namespace kelvora::kvoqt::ui
