#pragma once

// The live picture of one camera (overview, microscope, top or side view)
// with what calibration and positioning draw on it: a blue crosshair through
// the cantilever in the microscope view, red rectangles around the features
// the lens-to-stage correlation tracks, the cantilever marker during the
// camera-stage calibration, and full-picture notices while a camera connects
// or when none is connected. A left click goes to the model, which centres
// the clicked point; a settings button shows and hides the camera controls.
//
// The view is the view side of the video-stream model: the model chooses and
// wires the camera and calls the hooks below from camera, worker and GUI
// threads. Every hook hands its work to the GUI thread; the posted work
// checks that the view still exists. Of the frames, only the newest waits
// for the GUI thread, and while one waits the next is not read: a GUI that
// falls behind the camera skips frames, which the camera then never
// converts. A frame is read and shown only while the view is visible, which
// the camera's thread learns from a flag that showEvent and hideEvent keep,
// never from the widget itself. Hiding the view releases the camera (and
// drops a frame still waiting), showing it restores the last one and shows
// the camera's newest frame at once.
//
// The destructor first marks the view as going, so that work a hook posted
// before does nothing even when it runs during the destruction (the
// destruction ends a camera change still under way, whose progress report
// may make the GUI thread run what was queued for it); then it drops every
// model connection, so that no hook reaches a view that is half destroyed.

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "application/video_stream.h"
#include "kvoqt/ui/graphics_view_base_qt.h"

class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class widget_video_stream_controls_qt;

namespace kelvora::my_ozu::view {

class widget_video_stream_qt : public kvoqt::ui::graphics_view_base_qt, public application::video_stream {
    Q_OBJECT

public:
    explicit widget_video_stream_qt(QWidget* parent = nullptr);
    ~widget_video_stream_qt() override;

    widget_video_stream_qt(const widget_video_stream_qt&) = delete;
    widget_video_stream_qt& operator=(const widget_video_stream_qt&) = delete;

    // From any thread.
    void on_camera_change_started() override;
    void on_camera_updated() override;
    void on_frame(const cv::Mat& frame) override;
    bool shows_frames() const override;
    void on_camera_event(kvostd::camera::event_reason reason) override;
    void on_cameras_changed() override;
    void on_exposure_changed(double value) override;
    void on_gain_changed(double value) override;
    void on_laser_changed(bool on) override;
    void on_lenses_changed() override;

Q_SIGNALS:
    // The camera set-up may have changed: after every notice update, on a
    // camera event and when the list of cameras changes.
    void cameras_changed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct form;

    // GUI thread only from here on.
    void show_pending_frame();
    void show_frame(const cv::Mat& frame, bool size_changed);
    void draw_crosshair();
    void hide_crosshair();
    void rebuild_feature_rectangles();
    void remove_feature_rectangles();
    void show_cantilever_marker();
    void remove_cantilever_marker();
    void remove_overlays();
    void update_connection_notice();
    void refresh_camera_controls();
    void refresh_lens_list();
    // A frame-sized picture of one colour with a notice text on it.
    QPixmap notice_picture(const QColor& background, const QFont& font, const QString& text) const;
    // From any thread: runs `task` on the GUI thread unless the view is gone
    // or going by then.
    void run_while_whole(std::function<void(widget_video_stream_qt&)> task);

    // Made on the GUI thread, copied into every posted task.
    QPointer<widget_video_stream_qt> self_;
    // Cleared first thing in the destructor. GUI thread only.
    bool whole_ = true;
    std::unique_ptr<QGraphicsLineItem> horizontal_line_;
    std::unique_ptr<QGraphicsLineItem> vertical_line_;
    bool crosshair_shown_ = false;
    QGraphicsPixmapItem* cantilever_marker_ = nullptr;
    std::unique_ptr<form> form_;
    std::vector<QGraphicsRectItem*> feature_rectangles_;
    QGraphicsPixmapItem* notice_ = nullptr;
    // Compared and stored by the frame hook on the camera's thread, read by
    // the notices on the GUI thread.
    std::atomic<int> frame_width_{2592};
    std::atomic<int> frame_height_{1944};
    std::atomic<bool> visible_{false};
    // The newest frame not yet shown, handed from the camera's thread.
    mutable std::mutex pending_mutex_;
    cv::Mat pending_frame_;
    bool pending_size_changed_ = false;
    bool show_posted_ = false;
};

}  // namespace kelvora::my_ozu::view
