/*
 * Paints a label whose text may be wider than its room. Text that fits is left to QLabel;
 * otherwise a shortened copy is made at each paint, so it follows every resize.
 */
#include "kvoqt/ui/elided_label_qt.h"

#include <QFontMetrics>
#include <QMargins>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace kelvora::kvoqt::ui {

elided_label_qt::elided_label_qt(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
}

void elided_label_qt::set_text(const QString& text) {
    setText(text);
    setToolTip(text);
}

QSize elided_label_qt::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…"));
    // With an ellipsis 12 pixels wide, no contents margins and a margin of 2, a 200 pixel text
    // asks for 12 + 2 * 2 = 16; a label narrower than that keeps its own width.
    return {std::min(whole.width(), ellipsis + margins.left() + margins.right() + 2 * margin()), whole.height()};
}

void elided_label_qt::paintEvent(QPaintEvent* event) {
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    if (fontMetrics().horizontalAdvance(text()) <= room.width()) {
        QLabel::paintEvent(event);
        return;
    }
    // The frame as QLabel draws it, then the shortened text in its place.
    QPainter painter(this);
    drawFrame(&painter);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    QStyleOption option;
    option.initFrom(this);
    // visualAlignment mirrors left and right for right-to-left layouts.
    style()->drawItemText(&painter, room, static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                          option.palette, isEnabled(), shown, foregroundRole());
}

}  // namespace kelvora::kvoqt::ui
