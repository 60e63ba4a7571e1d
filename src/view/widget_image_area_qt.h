#pragma once

// The picture panel of the measurement page: a stack of the live video of a
// camera (page 0), the experiment picture (page 1) and the list of the
// measurement's grids (page 2), which a loaded or imported experiment
// without a picture shows instead. A row of view buttons floats over the
// top-left corner and fades in while the pointer is over the panel.
//
// The camera buttons switch the camera only once the camera view is ready;
// before that a click changes nothing but the buttons' checked states. After
// every switch the buttons show which cameras are there: missing overview and
// microscope cameras are hidden, missing top and side view cameras disabled.
// Leaving page 0 hides the video view, which lets its camera go; coming back
// shows it, which takes the camera up again.
//
// The main window creates the panel, binds the two view models through the
// getters and chooses the first view; the measurement page places it; the
// wizard steps reach the pages, the current camera and the crosshair switch
// through it. GUI thread only.

#include <QWidget>

#include <memory>

#include "kvoqt/ui/fade_trigger_widget_qt.h"
#include "kvostd/camera/camera_device.h"

namespace kelvora::kvoqt::ui {
class animated_fade_qt;
}

namespace kelvora::my_ozu::application {
class video_stream;
}

namespace kelvora::my_ozu::view {

class widget_image_area_controls_qt;
class widget_spec_file_list_qt;
class widget_still_image_qt;
class widget_video_stream_qt;

class widget_image_area_qt : public kvoqt::ui::fade_trigger_widget_qt {
    Q_OBJECT

public:
    // Stack pages.
    enum page_index : int { live_video_page = 0, experiment_picture_page = 1, file_list_page = 2 };

    explicit widget_image_area_qt(QWidget* parent = nullptr);
    ~widget_image_area_qt() override;

    widget_image_area_qt(const widget_image_area_qt&) = delete;
    widget_image_area_qt& operator=(const widget_image_area_qt&) = delete;

    void show_overview_camera();
    void show_microscope_camera();
    // Lets the camera go and shows the experiment picture.
    void show_experiment_view();

    // Hides or shows the camera buttons. Hidden live views leave the
    // experiment picture when it holds one, else the file list, whose panel
    // shows no buttons.
    void set_live_views_visible(bool visible);
    // The microscope view's crosshair through the cantilever; nothing before
    // the camera view is ready.
    void set_crosshair_enabled(bool enabled);
    // Shows the buttons of the cameras that are there.
    void update_view_buttons();

    // A copy of the shown camera's handle; empty when none is shown.
    kvostd::camera::camera_device current_camera() const;

    widget_video_stream_qt* video_stream() const;
    widget_still_image_qt* still_image() const;
    widget_spec_file_list_qt* file_list() const;

Q_SIGNALS:
    // The visible page or the shown camera changed.
    void widget_changed();

protected:
    // Draws the style sheet's background, which a plain QWidget subclass
    // would not.
    void paintEvent(QPaintEvent* event) override;

private:
    struct form;

    void show_top_camera();
    void show_side_camera();
    void switch_camera(int view, void (application::video_stream::*show)());
    void show_picture_page();

    std::unique_ptr<form> form_;
    // Owned by the panel as its child, outside the layout.
    widget_image_area_controls_qt* view_buttons_ = nullptr;
    std::unique_ptr<kvoqt::ui::animated_fade_qt> fade_;
};

}  // namespace kelvora::my_ozu::view
