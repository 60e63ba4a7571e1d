#pragma once

// Animates the background colour of one sub-control of a widget (the chunk
// of a progress bar) by rewriting the widget's whole style sheet on every
// step: "<base style> <selector>{ background-color:rgba(r, g, b, a); }".
// A style sheet is the only way to colour a sub-control that the widget's
// style draws itself.
//
// A new animation is refused while one runs, whatever its end colour. The
// target is not owned; a target destroyed during an animation is left alone.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

class QPropertyAnimation;

namespace kelvora::kvoqt::ui {

class background_animatable_qt : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor color READ get_color WRITE set_color)

public:
    background_animatable_qt();
    ~background_animatable_qt() override;

    background_animatable_qt(const background_animatable_qt&) = delete;
    background_animatable_qt& operator=(const background_animatable_qt&) = delete;

    void set_base_style(const std::string& style);
    void set_selector(const std::string& selector);

    // From the target's current window colour to `end`, in 350 ms.
    void animate_to(QWidget* target, const QColor& end);

    // The end colour of the last animation started.
    QColor get_color() const { return color_; }
    // One animation step: writes the target's style sheet with `color`.
    // Without a target (before the first animation) it does nothing.
    void set_color(const QColor& color);

private:
    QString selector_ = QStringLiteral("*");
    QString base_style_;
    // Before the animation: constructing it reads the "color" property.
    QColor color_;
    QPropertyAnimation* animation_;
    QPointer<QWidget> target_;
};

}  // namespace kelvora::kvoqt::ui
