#pragma once

// The jog panel of the motorised sample stage: arrows for the horizontal
// axes, two buttons for the vertical axis, two that advance or retract the
// scanner, and a speed slider; while the stage is not referenced, a notice
// with a button that starts the reference search instead.
//
// A move lasts as long as its button is held: pressing emits the move,
// releasing emits the stop. Qt releases a held button when the pointer
// leaves it and presses it again when the pointer returns, so a move stops
// and resumes with the pointer. The panel only emits signals; the wizard
// steps that embed it connect them to their workflow, and call
// show_referenced or show_not_referenced before it shows anything.

#include <QWidget>

#include <memory>

namespace kelvora::my_ozu::view {

class widget_stage_control_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_stage_control_qt(QWidget* parent = nullptr);
    ~widget_stage_control_qt() override;

    widget_stage_control_qt(const widget_stage_control_qt&) = delete;
    widget_stage_control_qt& operator=(const widget_stage_control_qt&) = delete;

    // The six move buttons, the speed slider and both scanner buttons.
    void set_controls_enabled(bool enabled);
    void set_z_axis_visible(bool visible);
    void set_scanner_actions_visible(bool visible);

    void show_not_referenced();
    // The notice, with its button disabled while the search runs.
    void show_reference_search_running();
    void show_referenced();

    // Moves the slider without emitting stage_speed_changed.
    void set_speed(int speed);

Q_SIGNALS:
    void stage_stop();
    void stage_move_left();
    void stage_move_right();
    void stage_move_forth();
    void stage_move_back();
    void stage_move_up();
    void stage_move_down();
    // 1 to 100.
    void stage_speed_changed(int speed);
    void stage_do_reference();
    void scanner_retract();
    void scanner_advance();
    void scanner_stop();

private:
    struct form;

    void apply_group_visibility();
    void show_reference_notice(bool search_enabled);

    std::unique_ptr<form> form_;
    bool z_axis_visible_ = true;
    bool scanner_visible_ = false;
};

}  // namespace kelvora::my_ozu::view
