#pragma once

// The view model behind the main window's live camera image. It chooses the
// camera shown (top view, side view, overview or microscope), wires that
// camera's frames, events and exposure and gain changes to the view, keeps the
// illumination and laser handles that belong to it, tracks each camera change
// as the progress item "Changing Camera", and turns a left click in the
// overview or microscope image into a stage move that brings the point to the
// centre.
//
// Operations run on the GUI thread. Notifications arrive on camera, worker and
// discovery threads; the view re-posts them, the model does not. A camera
// switch holds the recursive model mutex from its first step, so the frame
// slots, which only try it, never read a camera handle being replaced: frames
// that arrive meanwhile are dropped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/event_reason.h"
#include "kvostd/math/point_xy_template.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_orderedslots.h"

namespace kelvora::kvostd::illumination {
class device;
}

namespace kelvora::kvostd::workflow {
class lens_stage_correlation_workflow;
}

namespace kelvora::my_ozu::application {

class my_ozu_session;
class my_ozu_workflow_manager;

class video_stream {
public:
    using click_signal = tolvo::sigslot_orderedslots::signal<void(double, double)>;

    video_stream();
    video_stream(const video_stream&) = delete;
    video_stream& operator=(const video_stream&) = delete;
    virtual ~video_stream();

    virtual void on_camera_change_started() = 0;
    // The camera was opened, or its lens list or current lens changed.
    virtual void on_camera_updated() = 0;
    virtual void on_frame(const cv::Mat& frame) = 0;
    // Whether the view shows frames now; asked on the camera's thread. The
    // frames of a view that shows none are not read, and a frame nobody
    // reads costs the camera no conversion.
    virtual bool shows_frames() const { return true; }
    virtual void on_camera_event(kvostd::camera::event_reason reason) = 0;
    virtual void on_cameras_changed() = 0;
    virtual void on_exposure_changed(double value) = 0;
    virtual void on_gain_changed(double value) = 0;
    virtual void on_laser_changed(bool on) = 0;
    // Never called by the model; the view refreshes its lens choice.
    virtual void on_lenses_changed() = 0;

    // Binds the session, whose workflow manager must exist; a second call
    // does nothing.
    void init(my_ozu_session& session);

    bool is_camera_view_ready() const;
    // Kinds 2, 3, 5 and 6 only.
    bool is_camera_available(int kind) const;

    void show_top_camera();
    void show_side_camera();
    void show_overview_camera();
    void show_microscope_camera();
    // Shows the camera that was live before the last change, if any.
    void restore_camera();
    // Shows no camera when the shown one is ready and live.
    void release_camera();
    // Hands the view the shown camera's newest frame now, for a view that
    // starts showing frames: it would otherwise keep its picture from before
    // until the camera's next frame. Nothing while the camera is not live,
    // while the lens correction's previews are shown or while a camera
    // change holds the model.
    void show_current_frame();

    void begin_camera_change();
    void start_progress_tracker();
    // (Re)wires the shown camera.
    void camera_changed();

    // Returns whether the stage was asked to move, or, at the calibration's
    // lens/stage step, true for a click that only marks a point.
    bool handle_left_click(double x, double y);
    void left_click(double x, double y);
    void right_click(double x, double y);

    bool is_camera_connected() const;
    kvostd::camera::camera_device camera() const;
    // Drops the event, frame, exposure and gain connections.
    void disconnect();

    std::string current_lens_name() const;
    std::vector<std::string> lens_names() const;
    double exposure() const;
    void set_exposure(double value);
    double gain() const;
    void set_gain(double value);
    void focus_in();
    void focus_out();
    void focus_stop();
    bool focus_supported() const;
    bool has_illumination() const;
    unsigned illumination() const;
    void set_illumination(unsigned value);
    bool laser_on() const;
    // 1 on, 0 off.
    void set_laser(int on);
    // A laser handle is held and the scan head lets the laser be switched.
    bool has_laser_support() const;

    kvostd::math::point_xy_template<double> cantilever_position() const;
    // The point the crosshair marks on the current lens's picture: the
    // cantilever, or before it is known the place to which the cantilever
    // position's procedure brings a clicked feature; (0, 0) for none.
    kvostd::math::point_xy_template<double> crosshair_point() const;
    bool correlation_point_visible() const;
    kvostd::workflow::lens_stage_correlation_workflow& lens_stage_correlation() const;

    // True while the lens correction runs.
    bool camera_event_flag() const { return lens_correction_running_.load(); }
    // The view draws a crosshair through the reference point while set.
    bool microscope_view_active() const { return crosshair_.load(); }
    void set_microscope_view_active(bool active) { crosshair_.store(active); }

    click_signal left_click_signal;
    click_signal right_click_signal;

protected:
    // Drops every held connection, the two made by init included; a derived
    // view calls it first in its destructor, so no slot reaches a half
    // destroyed object.
    void release_connections();

private:
    using laser_device_type = kvostd::workflow::camera_view_workflow::laser_device_type;

    // The lens correction's state: 1 running, 0 idle, 2 calculating.
    void lens_correction_state_changed(std::int32_t state);

    my_ozu_workflow_manager& manager() const;
    void show_camera(int kind);
    void deliver_camera_frame();
    void deliver_lens_correction_frame();
    void finish_progress();

    mutable std::recursive_mutex mutex_;
    my_ozu_session* session_ = nullptr;
    kvostd::camera::camera_device camera_;
    std::shared_ptr<kvostd::illumination::device> illumination_;
    std::shared_ptr<laser_device_type> laser_device_;

    tolvo::sigslot_connection event_connection_;
    tolvo::sigslot_connection frame_connection_;
    tolvo::sigslot_connection exposure_connection_;
    tolvo::sigslot_connection gain_connection_;
    tolvo::sigslot_connection frame_received_connection_;
    tolvo::sigslot_connection left_click_connection_;
    tolvo::sigslot_connection laser_connection_;
    tolvo::sigslot_connection lens_correction_state_connection_;
    tolvo::sigslot_connection cameras_changed_connection_;

    std::atomic<bool> lens_correction_running_{false};
    // Frame deliveries holding the model or about to try it. They never wait
    // for another thread there, so show_current_frame may wait for them; a
    // camera change it does not wait for.
    std::atomic<int> frames_in_delivery_{0};
    std::atomic<bool> crosshair_{false};
    // Finished from camera and worker threads, replaced on the GUI thread.
    std::mutex progress_mutex_;
    kvostd::app_framework::app_progress_handle progress_tracker_;
    int previous_camera_ = 0;
};

}  // namespace kelvora::my_ozu::application
