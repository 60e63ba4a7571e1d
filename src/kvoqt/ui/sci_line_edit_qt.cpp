/*
 * Edits a number with prefix and unit as text, such as "10 mV". The record value_ is the source:
 * refresh formats it into the text, and commit parses the text back into it. Digit and operator
 * keys edit the text and start the commit timer, while prefix keys and steps change the record
 * directly and leave the notification to that timer. Return and loss of focus commit at once.
 * Listeners are told through notify_change, which also flashes the saved indicator.
 */
#include "kvoqt/ui/sci_line_edit_qt.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWheelEvent>

#include "kvoqt/ui/gui_thread_setter.h"
#include "kvoqt/ui/log_operation.h"
#include "kvoqt/ui/sci_line_edit_saved_qt.h"
#include "kvostd/util/parse_value_text.h"
#include "kvostd/util/run_in_ui_thread.h"

namespace kelvora::kvoqt::ui {

namespace up = kvostd::util::up;

namespace {

constexpr const char* sci_line_edit_logger = "sci_line_edit_qt";

// Waits of the commit timer after an edit by key.
constexpr int after_digit_ms = 750;
// An expression such as "2*" is unfinished until its next operand, so an operator waits longer.
// The digit that follows restarts the timer with the short wait.
constexpr int after_operator_ms = 10000;
constexpr int after_prefix_key_ms = 400;
// Texts count with their suffix.
constexpr int max_length = 20;

// What may stand in the number part of the text; the cursor stays among
// these characters and never enters the suffix.
bool number_character(QChar c) {
    // In "10 mV" the space ends the number part, so the cursor can go no further than position 2.
    return c.isDigit() || QStringLiteral("e.,+-*/^").contains(c);
}

// The prefix a key selects, or -1.
int prefix_of_key(int key, Qt::KeyboardModifiers modifiers) {
    // The shifted letters come first because Y, Z and P mean another prefix without Shift: Shift+P
    // is peta, P is pico. Other shifted keys fall through to the second switch, where Shift
    // matters only for M.
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    if (shift) {
        switch (key) {
            case Qt::Key_Y: return up::yotta;
            case Qt::Key_Z: return up::zetta;
            case Qt::Key_E: return up::exa;
            case Qt::Key_P: return up::peta;
            default: break;
        }
    }
    switch (key) {
        case Qt::Key_T: return up::tera;
        case Qt::Key_G: return up::giga;
        case Qt::Key_M: return shift ? up::mega : up::milli;
        case Qt::Key_K: return up::kilo;
        case Qt::Key_B:
        case Qt::Key_Space: return up::none;
        case Qt::Key_U: return up::micro;
        case Qt::Key_N: return up::nano;
        case Qt::Key_P: return up::pico;
        case Qt::Key_F: return up::femto;
        // Ctrl+A must stay "select all", so it is reported as no prefix and reaches the later
        // branches of keyPressEvent.
        case Qt::Key_A: return ctrl ? -1 : up::atto;
        case Qt::Key_Z: return up::zepto;
        case Qt::Key_Y: return up::yocto;
        default: return -1;
    }
}

// E is the exponent sign here. Shift+E does not get this far, as keyPressEvent has already taken
// it for the exa prefix.
bool is_operator_key(int key) {
    switch (key) {
        case Qt::Key_Asterisk:
        case Qt::Key_Plus:
        case Qt::Key_Minus:
        case Qt::Key_Period:
        case Qt::Key_Slash:
        case Qt::Key_AsciiCircum:
        case Qt::Key_E:
            return true;
        default:
            return false;
    }
}

}  // namespace

sci_line_edit_qt::sci_line_edit_qt(QWidget* parent) : lineedit_qt(parent) {
    connect(this, &QLineEdit::selectionChanged, this, [this] { check_suffix(); });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { clamp_cursor(); });
    connect(&commit_timer_, &QTimer::timeout, this, [this] { timer_commit(); });
    saved_indicator_ = new sci_line_edit_saved_qt(this);
}

sci_line_edit_qt::~sci_line_edit_qt() { commit_timer_.stop(); }

// The function receives the number alone. It is also called for changes of precision, unit or
// prefix, so the same number may arrive twice in a row.
tolvo::sigslot_connection sci_line_edit_qt::connect_value_changed(std::function<void(double)> function) {
    log_operation(sci_line_edit_logger, "connect_value_changed");
    return value_changed_.connect(std::move(function));
}

void sci_line_edit_qt::set_value(double x, bool notify) {
    if (handed_to_gui_thread(this, [this, x, notify] { set_value(x, notify); })) return;
    // Compared before the record is overwritten, and with the requested x. NaN differs from
    // everything, itself included, so setting it with notify reports a change each time.
    const bool changed = notify && x != value_.value();
    value_.set_value(x);
    refresh();
    if (changed) notify_change();
}

void sci_line_edit_qt::set_precision(int precision, bool notify) {
    if (handed_to_gui_thread(this, [this, precision, notify] { set_precision(precision, notify); })) return;
    log_operation(sci_line_edit_logger, "set_precision");
    const bool changed = notify && precision != value_.precision();
    value_.set_precision(precision);
    refresh();
    if (changed) notify_change();
}

void sci_line_edit_qt::set_unit(std::string unit, bool notify) {
    if (handed_to_gui_thread(this, [this, unit, notify] { set_unit(unit, notify); })) return;
    log_operation(sci_line_edit_logger, "set_unit");
    // This must precede the move below, which gives the string away.
    const bool changed = notify && unit != value_.unit();
    value_.set_unit(std::move(unit));
    refresh();
    if (changed) notify_change();
}

void sci_line_edit_qt::set_unit_prefix(int prefix, bool notify) {
    if (handed_to_gui_thread(this, [this, prefix, notify] { set_unit_prefix(prefix, notify); })) return;
    log_operation(sci_line_edit_logger, "set_unit_prefix");
    const bool changed = notify && prefix != value_.unit_prefix();
    value_.set_unit_prefix(prefix);
    refresh();
    // Also when the record refused the prefix: the caller asked for a change.
    if (changed) notify_change();
}

// Replaces the whole record and notifies even if nothing differs. A record with automatic prefix
// does not undo the field's own choice: a field fixed to milli asks the new record for milli
// again.
void sci_line_edit_qt::set_sci_value(const sci_value& value) {
    if (handed_to_gui_thread(this, [this, value] { set_sci_value(value); })) return;
    log_operation(sci_line_edit_logger, "set_sci_value");
    const int remembered = value_.unit_prefix();
    value_ = value;
    if (value.unit_prefix() == sci_value::automatic_prefix) value_.set_unit_prefix(remembered);
    refresh();
    notify_change();
    place_saved_indicator();
}

// Neither this nor the setters for maximum, real values and step mode refresh the text or notify.
void sci_line_edit_qt::set_minimum(double minimum) {
    if (handed_to_gui_thread(this, [this, minimum] { set_minimum(minimum); })) return;
    value_.set_minimum(minimum);
}

void sci_line_edit_qt::set_maximum(double maximum) {
    if (handed_to_gui_thread(this, [this, maximum] { set_maximum(maximum); })) return;
    value_.set_maximum(maximum);
}

void sci_line_edit_qt::set_real_valued(bool real_valued) {
    if (handed_to_gui_thread(this, [this, real_valued] { set_real_valued(real_valued); })) return;
    value_.set_real_valued(real_valued);
}

void sci_line_edit_qt::set_step_mode(int mode) {
    if (handed_to_gui_thread(this, [this, mode] { set_step_mode(mode); })) return;
    value_.set_step_mode(mode);
}

// Applies to steps by arrow key or wheel; typed edits use the fixed waits above.
void sci_line_edit_qt::set_commit_delay(std::int64_t milliseconds) {
    if (handed_to_gui_thread(this, [this, milliseconds] { set_commit_delay(milliseconds); })) return;
    commit_delay_ms_ = milliseconds;
}

// With an automatic prefix the record does not name the one in use, so the prefix last read back
// by refresh stands in.
int sci_line_edit_qt::current_prefix() const {
    return value_.unit_prefix() == sci_value::automatic_prefix ? shown_prefix_ : value_.unit_prefix();
}

void sci_line_edit_qt::refresh() {
    const std::string text = value_.to_string();
    // The text is read back here rather than from the widget: inside a task
    // of the hand-off the widget shows it only once that task has returned.
    if (value_.unit_prefix() == sci_value::automatic_prefix) {
        // Parsing the formatted text reveals which prefix the formatting chose: "10 mV" gives
        // milli. If the parse fails, the previous shown prefix stays.
        const up::parse_result shown = up::parse_value_text(text, value_.unit(), up::automatic);
        if (shown.ok) shown_prefix_ = shown.prefix;
    }
    QPointer<sci_line_edit_qt> self(this);
    kvostd::util::run_in_ui_thread([self, text] {
        if (!self) return;
        self->setText(QString::fromStdString(text));
        self->clamp_cursor();
        if (self->value_.unit_prefix() != sci_value::automatic_prefix) self->mark_suffix_italic();
    });
}

// Without notify a change is taken over silently, and the caller must see to the notification.
// When nothing changed, a running timer is left alone on purpose: after a step the record already
// holds the new value, so Return finds no difference and the timer still has to tell the
// listeners.
void sci_line_edit_qt::commit(bool notify) {
    const bool changed = value_.parse(text().toStdString());
    if (changed && notify) {
        commit_timer_.stop();
        refresh();
        notify_change();
    } else {
        // Also replaces a text that could not be read.
        refresh();
    }
}

void sci_line_edit_qt::timer_commit() {
    // The timer repeats by itself; stopping it here makes each start fire once.
    commit_timer_.stop();
    // The operator is still busy with the leading digits ("0 mV" after
    // deleting the 1 of "10 mV").
    const QString current = text();
    // Nothing is committed and the timer is not restarted, so such a text waits for the next edit,
    // Return or loss of focus.
    if (current.startsWith(QLatin1Char(' ')) || current.startsWith(QStringLiteral("0 "))) return;
    commit(false);
    notify_change();
}

void sci_line_edit_qt::check_suffix() {
    const QString unit = QString::fromStdString(value_.unit());
    const QString suffix = QString::fromStdString(sci_value::prefix_text(current_prefix())) + unit;
    const QString current = text();
    // The bare unit is accepted too, so a pasted text may name its unit without the prefix. With
    // an empty unit this test holds for any text and nothing is appended.
    if (current.endsWith(suffix) || current.endsWith(unit)) return;
    // setText can re-enter this method through selectionChanged; that ends at the test above,
    // since the text now carries its suffix. It also puts the cursor at the end, hence the clamp.
    setText(current + suffix);
    clamp_cursor();
    if (value_.unit_prefix() != sci_value::automatic_prefix) mark_suffix_italic();
}

void sci_line_edit_qt::clamp_cursor() {
    // Setting the cursor would drop the selection, and selecting everything leaves the cursor
    // behind the suffix.
    if (whole_text_selected()) return;
    const QString current = text();
    int count = 0;
    while (count < current.size() && number_character(current[count])) ++count;
    if (cursorPosition() > count) setCursorPosition(count);
}

void sci_line_edit_qt::mark_suffix_italic() {
    const int length =
        QString::fromStdString(sci_value::prefix_text(current_prefix()) + value_.unit()).length();
    // The widget may still show an older, shorter text, for which the start position would be
    // negative.
    if (length == 0 || length > text().length()) return;
    set_text_italic(text().length() - length, length);
}

// The key of the prefix already in use switches between fixed and automatic. Another prefix
// rescales the record, but an automatic field stays automatic. Listeners hear of it when the timer
// fires.
void sci_line_edit_qt::prefix_key(int prefix) {
    const int current = current_prefix();
    if (prefix == current) {
        toggle_automatic_prefix();
        return;
    }
    value_.rescale_to_prefix(prefix, current);
    if (value_.unit_prefix() != sci_value::automatic_prefix) value_.set_unit_prefix(prefix);
    start_timer(after_prefix_key_ms);
    refresh();
    place_saved_indicator();
}

void sci_line_edit_qt::toggle_automatic_prefix() {
    if (value_.unit_prefix() == sci_value::automatic_prefix) {
        // The visible text already has this prefix, so it needs no refresh. The record may refuse
        // the prefix, which is why the mode is tested again before marking.
        value_.set_unit_prefix(shown_prefix_);
        if (value_.unit_prefix() != sci_value::automatic_prefix) mark_suffix_italic();
    } else {
        value_.set_unit_prefix(sci_value::automatic_prefix);
        clear_text_formats();
        refresh();
    }
}

void sci_line_edit_qt::step(bool up) {
    // A typed value counts before the step.
    commit(false);
    // Ctrl makes decade steps ten times coarser until a step is made without.
    const bool ctrl = QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
    // Only modes 0 and 1 are exchanged; a field in another step mode keeps it with or without
    // Ctrl.
    if (ctrl && value_.step_mode() == 1) value_.set_step_mode(0);
    else if (!ctrl && value_.step_mode() == 0) value_.set_step_mode(1);
    // Each step restarts the wait, so a quick run of steps reaches the listeners as one
    // notification with the final value.
    start_timer(static_cast<int>(commit_delay_ms_));
    if (up) value_.step_up();
    else value_.step_down();
    refresh();
}

void sci_line_edit_qt::notify_change() {
    value_changed_.emit(value_.value());
    saved_indicator_->flash();
}

void sci_line_edit_qt::start_timer(int milliseconds) { commit_timer_.start(milliseconds); }

void sci_line_edit_qt::place_saved_indicator() {
    // Puts the indicator in the bottom right corner, one pixel in from the right: in a field 100
    // wide, an indicator 10 wide starts at x = 89.
    saved_indicator_->move(width() - 1 - saved_indicator_->width(), height() - saved_indicator_->height());
}

bool sci_line_edit_qt::whole_text_selected() const { return hasSelectedText() && selectedText() == text(); }

// A deletion or a replaced selection can take the suffix with it, so it is restored after the key
// has acted.
void sci_line_edit_qt::edit_by_key(QKeyEvent* event) {
    lineedit_qt::keyPressEvent(event);
    check_suffix();
}

void sci_line_edit_qt::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Accepted up front so that keys swallowed below do not travel on to the parent widget.
    event->accept();

    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        step(key == Qt::Key_Up);
        return;
    }
    if (key == Qt::Key_H && modifiers.testFlag(Qt::ControlModifier)) {
        toggle_automatic_prefix();
        return;
    }
    // Letters go by key code: Ctrl+Z is the z prefix, not undo.
    if (const int prefix = prefix_of_key(key, modifiers); prefix >= 0) {
        prefix_key(prefix);
        return;
    }
    if (key == Qt::Key_S) return;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        lineedit_qt::keyPressEvent(event);
        commit(true);
        return;
    }
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Delete) || key == Qt::Key_Backspace) {
        edit_by_key(event);
        start_timer(after_digit_ms);
        return;
    }
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll) || key == Qt::Key_Home ||
        key == Qt::Key_End || key == Qt::Key_Insert) {
        edit_by_key(event);
        return;
    }
    if (key == Qt::Key_Left) {
        if (whole_text_selected()) setCursorPosition(0);
        edit_by_key(event);
        return;
    }
    if (key == Qt::Key_Right) {
        if (whole_text_selected()) {
            setCursorPosition(text().length());
            // If the cursor was already at the end, the line above only drops the selection and no
            // cursor signal arrives, so the clamp is called directly.
            clamp_cursor();
        }
        edit_by_key(event);
        return;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // A digit needs a length below 20, suffix included, even if it would replace a selection.
        if (text().length() >= max_length) return;
        edit_by_key(event);
        start_timer(after_digit_ms);
        return;
    }
    if (is_operator_key(key)) {
        if (text().length() > max_length) return;
        // An operator continues the selected value instead of replacing it: with "10 mV" selected,
        // "*" gives "10* mV".
        if (whole_text_selected()) {
            setCursorPosition(text().length());
            clamp_cursor();
        }
        edit_by_key(event);
        start_timer(after_operator_ms);
        return;
    }
    // Everything else (Ctrl+X among it) is swallowed.
}

void sci_line_edit_qt::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // Without focus the wheel goes to the base class, so scrolling past the field does not change
    // its value.
    if (hasFocus() && delta != 0) {
        step(delta > 0);
        event->accept();
        return;
    }
    lineedit_qt::wheelEvent(event);
}

void sci_line_edit_qt::focusInEvent(QFocusEvent* event) {
    lineedit_qt::focusInEvent(event);
    clamp_cursor();
}

void sci_line_edit_qt::focusOutEvent(QFocusEvent* event) {
    commit(true);
    lineedit_qt::focusOutEvent(event);
}

void sci_line_edit_qt::resizeEvent(QResizeEvent* event) {
    lineedit_qt::resizeEvent(event);
    place_saved_indicator();
}

}  // namespace kelvora::kvoqt::ui
