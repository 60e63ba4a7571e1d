#pragma once

// A widget that asks for its overlay while the pointer is over it: entering
// and every move request a show, leaving requests a hide.

#include <QWidget>

#include "kvoqt/ui/fade_trigger_base.h"

namespace kelvora::kvoqt::ui {

class fade_trigger_widget_qt : public QWidget, public fade_trigger_base {
    Q_OBJECT

public:
    explicit fade_trigger_widget_qt(QWidget* parent = nullptr);

protected:
    void enterEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace kelvora::kvoqt::ui
