#pragma once

// Fades a target widget in and out at a trigger's request, by animating the
// opacity of a QGraphicsOpacityEffect installed on the target.
//
// A request for the fade already running is ignored, so a stream of pointer
// moves does not restart it. A fade-in starts from whatever opacity the
// effect shows now (an interrupted fade-out turns back smoothly); a fade-out
// always starts from the shown opacity. The effect belongs to the target and
// stays with it; the animations and trigger connections are ours.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "kvoqt/ui/fade_trigger_base.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace kelvora::kvoqt::ui {

class animated_fade_qt : public QObject {
    Q_OBJECT

public:
    animated_fade_qt(QWidget* target, fade_trigger_base* trigger);
    ~animated_fade_qt() override;

    animated_fade_qt(const animated_fade_qt&) = delete;
    animated_fade_qt& operator=(const animated_fade_qt&) = delete;

    // A new target gets a new effect; a null target fades nothing any more.
    void set_target(QWidget* target);

    // Take effect with the next fade.
    void set_duration(int milliseconds) { duration_ms_ = milliseconds; }
    void set_shown_opacity(double opacity) { shown_opacity_ = opacity; }
    void set_hidden_opacity(double opacity) { hidden_opacity_ = opacity; }

    // At once, without a fade (nothing before an effect exists).
    void set_opacity(double opacity);

    tolvo::sigslot_connection connect_fade_in_finished(std::function<void()> function);

private:
    void set_up();
    void fade_in();
    void fade_out();

    QPointer<QWidget> target_;
    fade_trigger_base* trigger_;
    QPointer<QGraphicsOpacityEffect> effect_;
    std::unique_ptr<QPropertyAnimation> fade_in_;
    std::unique_ptr<QPropertyAnimation> fade_out_;
    int duration_ms_ = 250;
    double shown_opacity_ = 1.0;
    double hidden_opacity_ = 0.25;
    tolvo::sigslot_unorderedslots::signal<void()> fade_in_finished_;
    tolvo::sigslot_unorderedslots::signal<void()> fade_out_finished_;
    // Last, so the trigger is let go of before anything a slot uses.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::kvoqt::ui
