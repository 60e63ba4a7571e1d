#include "kvoqt/ui/fade_trigger_widget_qt.h"

namespace kelvora::kvoqt::ui {

fade_trigger_widget_qt::fade_trigger_widget_qt(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is held.
    setAttribute(Qt::WA_MouseTracking);
}

void fade_trigger_widget_qt::enterEvent(QEvent* event) {
    request_show();
    QWidget::enterEvent(event);
}

void fade_trigger_widget_qt::mouseMoveEvent(QMouseEvent* event) {
    request_show();
    QWidget::mouseMoveEvent(event);
}

void fade_trigger_widget_qt::leaveEvent(QEvent* event) {
    request_hide();
    QWidget::leaveEvent(event);
}

}  // namespace kelvora::kvoqt::ui
