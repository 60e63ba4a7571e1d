#pragma once

// The input field of every physical quantity the operator sets: a line edit
// that shows a sci_value as "12.5 mV" and takes
//   - typed numbers and one operation ("2*3", "1e-3"), committed 750 ms after
//     a digit or deletion, 10 s after an operator, at once on Enter and when
//     the focus leaves;
//   - prefix letters (m milli, Shift+M mega, u micro, ...): the shown number
//     stays and now means the new prefix; the letter of the prefix shown
//     toggles between a fixed prefix (italic suffix) and an automatic one, as
//     Ctrl+H does;
//   - arrow keys and, while focused, the wheel: steps of the value's decade,
//     ten times coarser with Ctrl held.
// Each notification of a new value is confirmed by a green tick that fades in
// and out in the bottom right corner.
//
// The widget belongs to the GUI thread. Setters called on another thread (a
// property binding's slot on a workflow thread) are carried out on the GUI
// thread later, without notification. The value-changed functions run on the
// GUI thread; what they throw is not caught here.

#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

#include "kvoqt/ui/lineedit_qt.h"
#include "kvoqt/ui/sci_value.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::ui {

class sci_line_edit_saved_qt;

class sci_line_edit_qt : public lineedit_qt {
    Q_OBJECT

public:
    explicit sci_line_edit_qt(QWidget* parent = nullptr);
    ~sci_line_edit_qt() override;

    tolvo::sigslot_connection connect_value_changed(std::function<void(double)> function);

    double value() const { return value_.value(); }
    const sci_value& sci() const { return value_; }

    // Each notifies (emits and flashes) only when asked to and the setting
    // changed.
    void set_value(double x, bool notify);
    void set_precision(int precision, bool notify);
    void set_unit(std::string unit, bool notify);
    void set_unit_prefix(int prefix, bool notify);
    // Takes the whole record but keeps a fixed prefix of ours when the new
    // record's is automatic; always notifies.
    void set_sci_value(const sci_value& value);

    // The value follows at once; the text at the next refresh.
    void set_minimum(double minimum);
    void set_maximum(double maximum);
    void set_real_valued(bool real_valued);
    void set_step_mode(int mode);
    // Wait after a step before the stepped value is committed.
    void set_commit_delay(std::int64_t milliseconds);

    // The prefix the text shows: the fixed one, or the one the last refresh
    // of an automatic value chose.
    int current_prefix() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void commit(bool notify);
    void timer_commit();
    void check_suffix();
    void clamp_cursor();
    void mark_suffix_italic();
    void prefix_key(int prefix);
    void toggle_automatic_prefix();
    void step(bool up);
    void notify_change();
    void start_timer(int milliseconds);
    void place_saved_indicator();
    bool whole_text_selected() const;
    // The line edit's own handling of a key, then the suffix check.
    void edit_by_key(QKeyEvent* event);

    sci_value value_;
    tolvo::sigslot_unorderedslots::signal<void(double)> value_changed_;
    QTimer commit_timer_;
    std::int64_t commit_delay_ms_ = 800;
    int shown_prefix_ = sci_value::no_prefix;
    sci_line_edit_saved_qt* saved_indicator_;
};

}  // namespace kelvora::kvoqt::ui
