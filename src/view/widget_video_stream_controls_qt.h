#pragma once

// The one-row bar of camera controls over the live video: focus in and out,
// exposure, gain, illumination, laser on or off, and the lens configuration.
//
// The bar holds no camera. Its owner hands it one callable per control and
// keeps its sliders, visibility and lens list up to date. The setters of the
// sliders do not block signals, so a camera's report of a new value is written
// back to it once (an equal value emits nothing); the lens setters do block
// them, so choosing in the box is the only way the bar changes a lens.
//
// Every press of a focus button is matched by exactly one release, also when
// the button is released outside itself without a move in between, so a
// focus motor that started always gets its stop. GUI thread only.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class widget_video_stream_controls_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_video_stream_controls_qt(QWidget* parent = nullptr);
    ~widget_video_stream_controls_qt() override;

    widget_video_stream_controls_qt(const widget_video_stream_controls_qt&) = delete;
    widget_video_stream_controls_qt& operator=(const widget_video_stream_controls_qt&) = delete;

    // The value converted to int, limited to the slider's range.
    void set_exposure(double value);
    void set_gain(double value);
    void set_illumination(int value);
    void set_focus_visible(bool visible);
    // The laser group lies inside the illumination group and goes with it.
    void set_illumination_visible(bool visible);
    void set_laser_visible(bool visible);
    // Shows the button of the state the laser is in: laser-on while on.
    void set_laser_on(bool on);
    // The lens group shows only when there is more than one lens to choose.
    void set_lenses(const std::vector<std::string>& names);
    void set_current_lens(const std::string& name);

    void bind_exposure(std::function<void(int)> callable);
    void bind_gain(std::function<void(int)> callable);
    void bind_illumination(std::function<void(int)> callable);
    void bind_focus_in(std::function<void()> callable);
    void bind_focus_out(std::function<void()> callable);
    // Either focus button released.
    void bind_focus_stop(std::function<void()> callable);
    // The buttons swap before the callable runs.
    void bind_laser_on_clicked(std::function<void()> callable);
    void bind_laser_off_clicked(std::function<void()> callable);
    void bind_lens(std::function<void(const std::string&)> callable);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct form;

    void show_lens_group_for_choice();

    std::unique_ptr<form> form_;
};
