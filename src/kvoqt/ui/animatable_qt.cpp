/*
 * Slides a widget by animating its whole geometry; slide_in() computes and stores the two end
 * points, and slide_out() runs the same path backwards from the stored points without looking at
 * the parent again.
 */
#include "kvoqt/ui/animatable_qt.h"

#include <QPropertyAnimation>
#include <QRect>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::kvoqt::ui {
namespace {

constexpr const char* animatable_logger = "animatable_qt";
constexpr int slide_ms = 175;
constexpr int top_offset = 55;

// A new animation per slide, released by Qt once it stops.
QPropertyAnimation* start_geometry_animation(QWidget* widget, const QRect& from, const QRect& to) {
    auto* animation = new QPropertyAnimation(widget, QByteArrayLiteral("geometry"));
    animation->setDuration(slide_ms);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

}  // namespace

animatable_qt::animatable_qt(QWidget* parent) : QWidget(parent) {}

void animatable_qt::slide_in() {
    log_operation(animatable_logger, "slide_in");
    slid_in_ = true;
    const int parent_width = parentWidget() != nullptr ? parentWidget()->width() : 0;
    start_ = QPoint(parent_width, top_offset);
    // With a parent 1000 wide and a slide width of 300, x goes from 1000 to 700 while the width
    // goes from 0 to 300, so the right edge stays at 1000.
    end_ = QPoint(parent_width - slide_width_, top_offset);
    start_geometry_animation(this, QRect(start_, QSize(0, slide_height_)),
                             QRect(end_, QSize(slide_width_, slide_height_)));
    show();
}

void animatable_qt::slide_out() {
    log_operation(animatable_logger, "slide_out");
    slid_in_ = false;
    auto* animation = start_geometry_animation(this, QRect(end_, QSize(slide_width_, slide_height_)),
                                               QRect(start_, QSize(0, slide_height_)));
    // Hiding waits for the end, since a hidden widget would show nothing of the slide.
    connect(animation, &QAbstractAnimation::finished, this, &QWidget::hide);
}

}  // namespace kelvora::kvoqt::ui
