#pragma once

// A QLineEdit that reports focus, clicks and hovering as Qt signals, carries
// its colours as properties a style sheet can set, forwards every user edit
// as UTF-8 text on a tolvo signal, and can draw a range of its text in
// another character format (the scientific line edit shows its unit suffix
// in italics this way).
//
// The background and text colour become the widget's own style sheet
// "color: <text>; background-color: <background>;". The intermediate pair
// writes the same style from its own colours; whichever setter ran last
// decides what the widget shows.

#include <QColor>
#include <QLineEdit>
#include <QTextCharFormat>

#include <string>

#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::ui {

class lineedit_qt : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QColor background_color READ background_color WRITE set_background_color)
    Q_PROPERTY(QColor background_color_disabled READ background_color_disabled WRITE set_background_color_disabled)
    Q_PROPERTY(QColor background_color_deactivated READ background_color_deactivated WRITE
                   set_background_color_deactivated)
    Q_PROPERTY(QColor text_color READ text_color WRITE set_text_color)
    Q_PROPERTY(QColor text_color_disabled READ text_color_disabled WRITE set_text_color_disabled)
    Q_PROPERTY(int text_margin_left READ text_margin_left WRITE set_text_margin_left)
    Q_PROPERTY(int text_margin_right READ text_margin_right WRITE set_text_margin_right)
    Q_PROPERTY(QColor intermediate_background_color READ intermediate_background_color WRITE
                   set_intermediate_background_color)
    Q_PROPERTY(QColor intermediate_text_color READ intermediate_text_color WRITE set_intermediate_text_color)

public:
    using text_edited_signal = tolvo::sigslot_unorderedslots::signal<void(std::string)>;

    explicit lineedit_qt(QWidget* parent = nullptr);
    ~lineedit_qt() override;

    QColor background_color() const { return background_color_; }
    void set_background_color(const QColor& color);
    QColor background_color_disabled() const { return background_color_disabled_; }
    void set_background_color_disabled(const QColor& color);
    QColor background_color_deactivated() const { return background_color_deactivated_; }
    void set_background_color_deactivated(const QColor& color);
    QColor text_color() const { return text_color_; }
    void set_text_color(const QColor& color);
    QColor text_color_disabled() const { return text_color_disabled_; }
    void set_text_color_disabled(const QColor& color);
    QColor intermediate_background_color() const { return intermediate_background_color_; }
    void set_intermediate_background_color(const QColor& color);
    QColor intermediate_text_color() const { return intermediate_text_color_; }
    void set_intermediate_text_color(const QColor& color);

    int text_margin_left() const;
    void set_text_margin_left(int margin);
    int text_margin_right() const;
    void set_text_margin_right(int margin);

    // Draws `length` characters from `start` on in `format`; each call
    // replaces the formats of the previous one.
    void set_text_format(int start, int length, const QTextCharFormat& format);
    void set_text_italic(int start, int length);
    void clear_text_formats();

    // Every user edit (not programmatic changes), as UTF-8.
    text_edited_signal& signal_text_edited() { return text_edited_; }

Q_SIGNALS:
    void focused(bool has_focus);
    void clicked();
    void double_clicked();
    void hover_enter();
    void hover_leave();
    void custom_property_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void apply_style(const QColor& text, const QColor& background);
    // Stores `color` and reports the change; false when it was already set.
    bool change_color(QColor& member, const QColor& color);

    QColor background_color_;
    QColor background_color_disabled_;
    QColor background_color_deactivated_;
    QColor text_color_;
    QColor text_color_disabled_;
    QColor intermediate_background_color_;
    QColor intermediate_text_color_;
    // A release counts as a click wherever it happens, as long as the press
    // was ours.
    bool pressed_ = false;
    text_edited_signal text_edited_;
};

}  // namespace kelvora::kvoqt::ui
