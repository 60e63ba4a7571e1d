/*
 * Adds colour properties, text formats and extra signals to a line edit. The colour setters store
 * a value and, for the normal and intermediate pairs, rewrite the widget's single style sheet
 * through apply_style(). Text formats travel through a synthetic input-method event that
 * set_text_format() builds for the italic and clear operations too. The event handlers let
 * QLineEdit act first and then emit, so slots see its updated state.
 */
#include "kvoqt/ui/lineedit_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputMethodEvent>
#include <QList>
#include <QMargins>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* lineedit_logger = "lineedit_qt";
}

lineedit_qt::lineedit_qt(QWidget* parent) : QLineEdit(parent) {
    // The object filters its own events, which lets it notice Enter and Leave without overriding
    // their handlers.
    installEventFilter(this);
    connect(this, &QLineEdit::textEdited, this,
            [this](const QString& text) { text_edited_.emit(text.toUtf8().toStdString()); });
}

lineedit_qt::~lineedit_qt() {
    removeEventFilter(this);
    text_edited_.disconnect_all();
}

// The result tells the setters whether anything changed; for an equal colour they skip both the
// restyling and the signal.
bool lineedit_qt::change_color(QColor& member, const QColor& color) {
    if (member == color) return false;
    member = color;
    return true;
}

// Each call replaces the whole style sheet, so both colours have to be passed even if one changed.
// A red text with an unset background gives "color: #ff0000; background-color: #000000;". The name
// carries no alpha, so a partly transparent colour is written as opaque.
void lineedit_qt::apply_style(const QColor& text, const QColor& background) {
    // QColor::name() of an invalid colour is "#000000", which is what an
    // unset colour should show.
    setStyleSheet(QStringLiteral("color: %1; background-color: %2;").arg(text.name(), background.name()));
    update();
}

void lineedit_qt::set_background_color(const QColor& color) {
    log_operation(lineedit_logger, "set_background_color");
    if (!change_color(background_color_, color)) return;
    apply_style(text_color_, background_color_);
    Q_EMIT custom_property_changed();
}

void lineedit_qt::set_text_color(const QColor& color) {
    log_operation(lineedit_logger, "set_text_color");
    if (!change_color(text_color_, color)) return;
    apply_style(text_color_, background_color_);
    Q_EMIT custom_property_changed();
}

// The disabled and deactivated colours are only stored and announced; setting them leaves the
// current style sheet alone.
void lineedit_qt::set_background_color_disabled(const QColor& color) {
    log_operation(lineedit_logger, "set_background_color_disabled");
    if (change_color(background_color_disabled_, color)) Q_EMIT custom_property_changed();
}

void lineedit_qt::set_background_color_deactivated(const QColor& color) {
    log_operation(lineedit_logger, "set_background_color_deactivated");
    if (change_color(background_color_deactivated_, color)) Q_EMIT custom_property_changed();
}

void lineedit_qt::set_text_color_disabled(const QColor& color) {
    log_operation(lineedit_logger, "set_text_color_disabled");
    if (change_color(text_color_disabled_, color)) Q_EMIT custom_property_changed();
}

// No comparison with the old value here: the normal colours may have been applied since, so even
// an unchanged colour must write the style again. custom_property_changed() is not emitted.
void lineedit_qt::set_intermediate_background_color(const QColor& color) {
    log_operation(lineedit_logger, "set_intermediate_background_color");
    intermediate_background_color_ = color;
    apply_style(intermediate_text_color_, intermediate_background_color_);
}

void lineedit_qt::set_intermediate_text_color(const QColor& color) {
    log_operation(lineedit_logger, "set_intermediate_text_color");
    intermediate_text_color_ = color;
    apply_style(intermediate_text_color_, intermediate_background_color_);
}

int lineedit_qt::text_margin_left() const { return textMargins().left(); }

void lineedit_qt::set_text_margin_left(int margin) {
    // Starts from the current margins so that the other three sides keep their values.
    QMargins margins = textMargins();
    if (margins.left() == margin) return;
    margins.setLeft(margin);
    setTextMargins(margins);
}

int lineedit_qt::text_margin_right() const { return textMargins().right(); }

void lineedit_qt::set_text_margin_right(int margin) {
    QMargins margins = textMargins();
    if (margins.right() == margin) return;
    margins.setRight(margin);
    setTextMargins(margins);
}

void lineedit_qt::set_text_format(int start, int length, const QTextCharFormat& format) {
    log_operation(lineedit_logger, "set_text_format");
    // A line edit takes formats only through an input-method event, whose
    // attribute positions count from the cursor.
    QList<QInputMethodEvent::Attribute> attributes;
    // With the cursor at 7, a range starting at 3 gets position -4. The offset holds only for the
    // cursor position at this moment.
    attributes << QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, start - cursorPosition(), length,
                                               format);
    // The preedit text is empty and no commit string is set, so the event changes the formats but
    // not the text. sendEvent() delivers it before returning, which is why it can live on the
    // stack.
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(this, &event);
}

void lineedit_qt::set_text_italic(int start, int length) {
    log_operation(lineedit_logger, "set_text_italic");
    QTextCharFormat format;
    format.setFontItalic(true);
    set_text_format(start, length, format);
    update();
}

void lineedit_qt::clear_text_formats() {
    log_operation(lineedit_logger, "clear_text_formats");
    // A default format over the full length takes the place of the earlier ones.
    set_text_format(0, text().length(), QTextCharFormat());
    update();
}

bool lineedit_qt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this) {
        if (event->type() == QEvent::Enter) Q_EMIT hover_enter();
        if (event->type() == QEvent::Leave) Q_EMIT hover_leave();
    }
    // Enter and Leave are only observed; they go on to the normal handling.
    return QLineEdit::eventFilter(watched, event);
}

void lineedit_qt::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    pressed_ = true;
}

void lineedit_qt::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    // A release without a recorded press emits nothing. The flag is cleared before the signal, so
    // slots already find the click finished. The button is not checked, so any of them counts.
    if (!pressed_) return;
    pressed_ = false;
    Q_EMIT clicked();
}

// The second press of a double click arrives here rather than in mousePressEvent(), so pressed_
// stays false and the release after it emits no second clicked().
void lineedit_qt::mouseDoubleClickEvent(QMouseEvent* event) {
    QLineEdit::mouseDoubleClickEvent(event);
    Q_EMIT double_clicked();
}

void lineedit_qt::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    Q_EMIT focused(true);
}

void lineedit_qt::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    Q_EMIT focused(false);
}

}  // namespace kelvora::kvoqt::ui
