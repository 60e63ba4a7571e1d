/*
 * Colours a widget step by step: animate_to fixes the widget and both end colours, then the
 * property animation calls set_color through the "color" property, and each call composes a whole
 * new style sheet. The base style and selector are read anew at every step, so they should be set
 * before animate_to.
 */
#include "kvoqt/ui/background_animatable_qt.h"

#include <QPalette>
#include <QPropertyAnimation>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* background_animatable_logger = "background_animatable_qt";
constexpr int duration_ms = 350;
}  // namespace

background_animatable_qt::background_animatable_qt()
    : animation_(new QPropertyAnimation(this, QByteArrayLiteral("color"))) {}

// The animation was made without a parent (its first argument is only the object it animates), so
// it is deleted here.
background_animatable_qt::~background_animatable_qt() { delete animation_; }

void background_animatable_qt::set_base_style(const std::string& style) {
    log_operation(background_animatable_logger, "set_base_style");
    base_style_ = QString::fromStdString(style);
}

void background_animatable_qt::set_selector(const std::string& selector) {
    log_operation(background_animatable_logger, "set_selector");
    selector_ = QString::fromStdString(selector);
}

void background_animatable_qt::animate_to(QWidget* target, const QColor& end) {
    log_operation(background_animatable_logger, "animate_to");
    if (animation_->state() != QAbstractAnimation::Stopped || target == nullptr) return;
    // Must precede start(), which already writes the first step through set_color; with no target
    // that step would be dropped.
    target_ = target;
    color_ = end;
    animation_->setStartValue(target->palette().color(QPalette::Window));
    animation_->setDuration(duration_ms);
    animation_->setEndValue(end);
    animation_->start();
}

void background_animatable_qt::set_color(const QColor& color) {
    if (!target_) return;
    target_->setStyleSheet(base_style_ + QLatin1Char(' ') + selector_ +
                           QStringLiteral("{ background-color:rgba(%1, %2, %3, %4); }")
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue())
                               .arg(color.alpha()));
}

}  // namespace kelvora::kvoqt::ui
