/*
 * Fades a widget in and out by animating the opacity of a graphics effect placed on it. set_up()
 * makes the effect and one animation for each direction, then connects the trigger's show and hide
 * requests to them; set_target() repeats this for another widget. Starting one direction stops the
 * other, so the two do not write the opacity at the same time.
 */
#include "kvoqt/ui/animated_fade_qt.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include "kvoqt/ui/log_operation.h"

namespace kelvora::kvoqt::ui {
namespace {
constexpr const char* animated_fade_logger = "animated_fade_qt";
}

animated_fade_qt::animated_fade_qt(QWidget* target, fade_trigger_base* trigger)
    : target_(target), trigger_(trigger) {
    set_up();
}

animated_fade_qt::~animated_fade_qt() { connections_.clear(); }

void animated_fade_qt::set_target(QWidget* target) {
    log_operation(animated_fade_logger, "set_target");
    connections_.clear();
    target_ = target;
    set_up();
}

void animated_fade_qt::set_opacity(double opacity) {
    log_operation(animated_fade_logger, "set_opacity");
    if (effect_) effect_->setOpacity(opacity);
}

tolvo::sigslot_connection animated_fade_qt::connect_fade_in_finished(std::function<void()> function) {
    log_operation(animated_fade_logger, "connect_fade_in_finished");
    return fade_in_finished_.connect(std::move(function));
}

void animated_fade_qt::set_up() {
    connections_.clear();
    // Without a target or a trigger nothing is connected, so no request starts a fade.
    if (!target_ || trigger_ == nullptr) return;

    effect_ = new QGraphicsOpacityEffect(target_);
    fade_in_ = std::make_unique<QPropertyAnimation>(effect_.data(), QByteArrayLiteral("opacity"));
    fade_out_ = std::make_unique<QPropertyAnimation>(effect_.data(), QByteArrayLiteral("opacity"));
    // Replaces (and deletes) an effect an earlier set-up put on this target.
    target_->setGraphicsEffect(effect_);

    connect(fade_in_.get(), &QAbstractAnimation::finished, this, [this] { fade_in_finished_.emit(); });
    connect(fade_out_.get(), &QAbstractAnimation::finished, this, [this] { fade_out_finished_.emit(); });

    connections_.add(trigger_->signal_show_requested().connect([this] { fade_in(); }));
    connections_.add(trigger_->signal_hide_requested().connect([this] { fade_out(); }));
}

void animated_fade_qt::fade_in() {
    if (!target_ || !effect_ || !fade_in_ || !fade_out_) return;
    // A repeated request lets the running fade go on instead of restarting it.
    if (fade_in_->state() == QAbstractAnimation::Running) return;
    fade_out_->stop();
    // Starting from the present opacity avoids a jump: a fade-out stopped at 0.4 is taken up at
    // 0.4.
    fade_in_->setStartValue(effect_->opacity());
    fade_in_->setEndValue(shown_opacity_);
    fade_in_->setDuration(duration_ms_);
    fade_in_->start();
}

void animated_fade_qt::fade_out() {
    if (!target_ || !effect_ || !fade_in_ || !fade_out_) return;
    if (fade_out_->state() == QAbstractAnimation::Running) return;
    // stop() does not emit finished(), so an interrupted fade-in is not reported as complete.
    fade_in_->stop();
    fade_out_->setStartValue(shown_opacity_);
    fade_out_->setEndValue(hidden_opacity_);
    fade_out_->setDuration(duration_ms_);
    fade_out_->start();
}

}  // namespace kelvora::kvoqt::ui
