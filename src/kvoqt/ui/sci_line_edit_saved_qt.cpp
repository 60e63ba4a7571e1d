/*
 * Builds a fixed 24-pixel square that starts fully transparent and leaves its opacity to a fade
 * object. The end of the fade-in asks for the fade-out, so one request to show runs the whole
 * flash without a timer here.
 */
#include "kvoqt/ui/sci_line_edit_saved_qt.h"

#include <QCoreApplication>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

#include "kvoqt/ui/animated_fade_qt.h"

namespace kelvora::kvoqt::ui {

sci_line_edit_saved_qt::sci_line_edit_saved_qt(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("sci_line_edit_saved_qt"));
    resize(side, side);
    setMinimumSize(side, side);
    setMaximumSize(side, side);
    vertical_layout_ = new QVBoxLayout(this);
    vertical_layout_->setSpacing(0);
    vertical_layout_->setObjectName(QStringLiteral("verticalLayout"));
    vertical_layout_->setContentsMargins(0, 0, 0, 0);
    setWindowTitle(QCoreApplication::translate("sci_line_edit_saved_qt", "Form"));
    QMetaObject::connectSlotsByName(this);

    fade_ = std::make_unique<animated_fade_qt>(this, this);
    fade_->set_duration(fade_ms);
    fade_->set_shown_opacity(1.0);
    fade_->set_hidden_opacity(0.0);
    fade_->set_opacity(0.0);
    // The tick only confirms: once fully shown it goes again.
    fade_in_finished_ = fade_->connect_fade_in_finished([this] { request_hide(); });
}

sci_line_edit_saved_qt::~sci_line_edit_saved_qt() = default;

// A QWidget subclass that paints itself gets no style sheet background from Qt. Drawing the
// PE_Widget primitive puts it on screen; without this call the square would stay empty.
void sci_line_edit_saved_qt::paintEvent(QPaintEvent* /*event*/) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

}  // namespace kelvora::kvoqt::ui
