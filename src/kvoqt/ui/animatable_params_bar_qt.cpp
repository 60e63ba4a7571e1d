/*
 * Opens and closes a panel by animating the geometry of its parent, the bar, while an event filter
 * on that parent holds the open size. set_host() must come before toggle() for an opening to do
 * anything; without a parent open() returns at once. The open_ flag links the two mechanisms: the
 * filter forces the width only while the flag is set, and would then override the steps of an
 * animation.
 */
#include "kvoqt/ui/animatable_params_bar_qt.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPropertyAnimation>
#include <QRect>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::kvoqt::ui {
namespace {

constexpr const char* logger = "animatable_params_bar_qt";
constexpr int open_width = 450;
constexpr int animation_ms = 300;

// One animation per opening or closing, acting on the bar (not the panel)
// and released by Qt once it stops.
QPropertyAnimation* start_bar_animation(QWidget* bar, int from_width, int to_width, int height,
                                        QEasingCurve::Type easing) {
    auto* animation = new QPropertyAnimation(bar, QByteArrayLiteral("geometry"));
    animation->setDuration(animation_ms);
    animation->setStartValue(QRect(0, 0, from_width, height));
    animation->setEndValue(QRect(0, 0, to_width, height));
    animation->setEasingCurve(easing);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

}  // namespace

animatable_params_bar_qt::animatable_params_bar_qt(QWidget* height_reference, void* owner)
    : QWidget(nullptr), height_reference_(height_reference), owner_(owner) {}

int animatable_params_bar_qt::reference_height() const {
    // A reference widget that has been deleted counts as height 0.
    return height_reference_ ? height_reference_->height() : 0;
}

void animatable_params_bar_qt::set_host(QWidget* host) {
    log_operation(logger, "set_host");
    // Must precede setParent(): afterwards parentWidget() is the new host and the old one would
    // keep its filter.
    if (parentWidget() != nullptr) parentWidget()->removeEventFilter(this);
    setParent(host);
    if (host != nullptr) host->installEventFilter(this);
}

void animatable_params_bar_qt::toggle() {
    log_operation(logger, "toggle");
    if (open_)
        close();
    else
        open();
}

void animatable_params_bar_qt::open() {
    QWidget* bar = parentWidget();
    if (bar == nullptr) return;
    auto* animation = start_bar_animation(bar, 0, open_width, reference_height(), QEasingCurve::InCirc);
    QPointer<animatable_params_bar_qt> self(this);
    connect(animation, &QAbstractAnimation::finished, [self] {
        if (!self) return;
        if (QWidget* parent = self->parentWidget()) parent->show();
        self->show();
        self->open_ = true;
        self->opened_.emit();
    });
    bar->show();
    show();
}

void animatable_params_bar_qt::close() {
    log_operation(logger, "close");
    // Cleared before the animation starts; otherwise the filter would answer a step at width 200
    // by setting 450 again.
    open_ = false;
    if (QWidget* bar = parentWidget()) {
        auto* animation = start_bar_animation(bar, open_width, 0, reference_height(), QEasingCurve::OutCirc);
        // The bar may replace and delete this panel before the closing ends.
        QPointer<animatable_params_bar_qt> self(this);
        connect(animation, &QAbstractAnimation::finished, [self] {
            if (!self) return;
            if (QWidget* parent = self->parentWidget()) parent->hide();
            self->hide();
        });
    }
    // Emitted without waiting for the animation, and also when there is no bar.
    closing_.emit();
}

bool animatable_params_bar_qt::eventFilter(QObject* watched, QEvent* event) {
    const bool host_moved = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (host_moved && watched == parentWidget()) {
        auto* host = parentWidget();
        // This sends another resize or move event only if the geometry differs, so the nested call
        // ends the recursion.
        if (open_) host->setGeometry(0, 0, open_width, reference_height());
        host->show();
        host->activateWindow();
        host->raise();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kelvora::kvoqt::ui
