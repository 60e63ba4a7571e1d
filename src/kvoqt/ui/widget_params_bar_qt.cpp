/*
 * Builds a bar around an empty placeholder widget and swaps parameter panels into its place. The
 * shown widget is tracked through a QPointer, so one deleted elsewhere reads as null and the next
 * swap skips the teardown. A new panel is given the bar as its host before it is shown.
 */
#include "kvoqt/ui/widget_params_bar_qt.h"

#include <QPainter>
#include <QSizePolicy>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include "kvoqt/ui/animatable_params_bar_qt.h"
#include "kvoqt/ui/log_operation.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* widget_params_bar_logger = "widget_params_bar_qt";
}

widget_params_bar_qt::widget_params_bar_qt(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_params_bar_qt"));
    setEnabled(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    policy.setVerticalStretch(1);
    setSizePolicy(policy);
    setWindowTitle(QStringLiteral("Form"));

    verticalLayout_ = new QVBoxLayout(this);
    verticalLayout_->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout_->setSpacing(0);
    verticalLayout_->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("widget_content_"));
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout_2_ = new QVBoxLayout(content);
    verticalLayout_2_->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2_->setSpacing(0);
    verticalLayout_2_->setContentsMargins(0, 0, 0, 0);
    verticalLayout_->addWidget(content);
    content_ = content;
}

void widget_params_bar_qt::set_height_reference(QWidget* reference) {
    log_operation(widget_params_bar_logger, "set_height_reference");
    height_reference_ = reference;
}

void widget_params_bar_qt::show_parameters(animatable_params_bar_qt* panel) {
    log_operation(widget_params_bar_logger, "show_parameters");
    // Replacing a panel by itself would delete the panel being shown.
    if (panel != nullptr && panel == content_) return;

    if (QWidget* previous = content_) {
        // The first content is the plain placeholder, for which the cast gives null, so only a
        // real panel is closed.
        if (auto* previous_panel = dynamic_cast<animatable_params_bar_qt*>(previous)) previous_panel->close();
        previous->hide();
        // Detaching takes the old widget out of the bar at once; deleteLater keeps the object
        // alive until the event loop runs, so a call still inside it can return.
        previous->setParent(nullptr);
        previous->deleteLater();
    }
    content_ = panel;
    if (panel == nullptr) return;
    panel->set_host(this);
    panel->show();
}

void widget_params_bar_qt::paintEvent(QPaintEvent* /*event*/) {
    // Qt paints no style sheet background for a QWidget subclass by itself; drawing PE_Widget does
    // it.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

}  // namespace kelvora::kvoqt::ui
