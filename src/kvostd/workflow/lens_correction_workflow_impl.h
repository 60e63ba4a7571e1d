#pragma once

// lens_correction_workflow_impl: measures the distortion of a camera's lens
// (focal lengths, optical centre and OpenCV's twelve distortion factors of
// the rational and thin-prism model) from views of a chessboard of 9 x 6
// inner corners that the camera sees while the motorised stage carries the
// board around under it.
//
// A run (machine lens_correction_workflow_sm):
//   start (caller's thread)  stores the camera; the machine emits running
//   initialize task          camera to calibration frames (format 2, at most
//                            2 fps, correction off, frame handler on); the
//                            progress item "Camera Lens Calibration"; the
//                            stage referenced if needed and sent to the low
//                            corner of its travel at 25 %; the search on;
//                            then the sweep starts on a thread of its own
//   capture wait             800 ms, then the evaluation
//   evaluation               the latest searched frame's corners become a
//                            view when the pattern was found; after 25 views
//                            the calculation follows
//   calculation              OpenCV's calibrateCamera over the views; an RMS
//                            error in (0, 2] is accepted (outcome succeeded,
//                            calibrated), anything else ends as an abort
// Every frame the camera announces is copied into the preview image and
// searched on a thread of its own; a frame that comes while a search runs is
// dropped. The sweep runs ten laps round the travel, each 0.3 mm further
// inside, and holds still while the search keeps missing the pattern
// (stalling); it stops the stage and sends it home when the machine leaves
// the capture states. A stage command that fails (a move that does not end
// within its bound) ends the sweep and the run as an abort, logged.
//
// An abort stops the stage at once on the caller's thread; the abort task on
// the worker then empties the views, releases the camera and ends the run:
// state idle, then outcome aborted. An abort during the calculation lets the
// calculation finish and ends the run the same way, with that one outcome.
//
// Signals: calibration_finished_ (the outcome, 1 succeeded or 2 aborted),
// preview_ (after every search, from the search's thread, with the image
// lock held) and state_changed_ (the public state), emitted on the thread
// that processes the event: the caller's for start, the worker's, or the
// sweep's for its time-out.
//
// The result stays in properties().result until a caller takes it; the
// workflow writes no file and changes no lens record, except that it
// switches the correction of the camera's current lens off while it runs.
//
// Destruction ends a run without an outcome: every wait ends, the frame
// handler is disconnected, the stage stopped, the sweep and the search
// waited for, then the worker; the camera is back at format 0.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "kvostd/app_framework/app_progress_handle.h"
#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/lens_correction.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/non_copyable.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_correction_workflow_sm.h"
#include "kvostd/workflow/stop_flag.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow {

class lens_correction_workflow_impl : util::non_copyable {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using view = std::vector<cv::Point2f>;
    // Fills the record from the views of frames of the given size; the
    // answer whether it could is not consulted (the error decides).
    using calculation =
        std::function<bool(const std::vector<view>& views, cv::Size image_size, camera::lens_correction& record)>;

    // The stage core must outlive the workflow.
    explicit lens_correction_workflow_impl(core::stage_core& stage);
    ~lens_correction_workflow_impl();

    // Keeps the device, also while a run goes on (the machine then ignores
    // the start). A device without lens correction, or an empty handle, is
    // refused with std::runtime_error "Selected camera_device does not
    // support lens correction " + its name, and nothing starts.
    void start(camera::camera_device device);
    // Ignored in idle and while aborting.
    void abort();

    // Idle, and the last run ended with an accepted result.
    bool calibrated() const;
    lens_correction_workflow_common::state state() const;
    // The same without waiting for a processing under way; for other workflows.
    lens_correction_workflow_common::state published_state() const;
    // The public value of a machine state.
    static lens_correction_workflow_common::state state_at(std::uint8_t current);
    // Read and written without a lock: the settings before a start, the
    // result once calibrated() says so.
    lens_correction_workflow_common::properties& properties() { return properties_; }
    // The latest frame with the corners found drawn into it; safe to read
    // while preview_ is emitted.
    const cv::Mat& preview_image() const { return preview_image_; }
    // The device of the last start.
    camera::camera_device camera() const;

    // For tests: computes the record in place of calibrate_camera(). Set
    // before a start.
    void set_calculation(calculation computed);

    // The model points of one view: (column, row, 0) times the square size,
    // row by row.
    static std::vector<cv::Point3f> object_points(cv::Size pattern_size, float square_size);
    // OpenCV's camera calibration over the views. Fills the record (focal
    // lengths and optical centre relative to the image size, the twelve
    // factors, the RMS error in pixels) and answers true when every number
    // is finite; otherwise leaves it as it is and answers false.
    static bool calibrate_camera(const std::vector<view>& views, cv::Size image_size, cv::Size pattern_size,
                                 float square_size, camera::lens_correction& record);

    signal<void(std::int32_t)> calibration_finished_;
    signal<void()> preview_;
    signal<void(lens_correction_workflow_common::state)> state_changed_;

    // The machine's guard and action bodies; nobody else calls these.
    bool idle_for_start() const;
    void start_action();
    void capture_action();
    void process_frame_action();
    void calculate_action();
    void done_action();
    void abort_action();
    void abort_done_action();

private:
    using machine = app_framework::state_machine_wrapper<lens_correction_workflow_sm>;
    template <class State>
    bool in_state() const {
        return machine_.current_state() == machine::state_index<State>;
    }

    // Worker tasks.
    void initialize_task();
    void capture_wait_task();
    void process_frame_task();
    void calculate_task();
    void abort_task();

    // Camera.
    void prepare_camera(const camera::camera_device& device);
    void release_camera();
    void on_next_camera_frame(const std::weak_ptr<camera::device::base>& device);
    void search_task();
    void find_calibration_pattern();

    // Stage: false when an abort or the destruction ended the wait for the
    // reference.
    bool prepare_stage();
    // The sweep's thread: a failing stage ends the run as an abort.
    void sweep_stage();
    void sweep_laps();
    bool capturing() const;
    // False when the destruction ended the wait.
    bool wait_for_sweep(const std::string& function);

    void update_progress();
    void post(std::function<void()> task);
    void on_worker_exception(std::exception_ptr failure);

    core::stage_core& stage_core_;
    lens_correction_workflow_common::properties properties_;
    cv::Mat preview_image_;
    // The preview image, the corners and the search.
    mutable std::recursive_mutex image_mutex_;
    // Under image_mutex_: the preview image holds a frame no search has seen.
    bool frame_unsearched_ = false;
    // Worker only.
    std::vector<view> image_points_;
    mutable std::mutex camera_mutex_;
    camera::camera_device camera_;
    calculation calculation_;
    // Ends every wait of the tasks and the sweep once destruction begins.
    stop_flag stop_;
    // Guards closing_ with the posting of tasks and the launching of the
    // sweep and the searches: none of them starts once closing_ is set.
    std::mutex lifecycle_mutex_;
    bool closing_ = false;
    std::unique_ptr<mt::active_thread_object> worker_;
    std::future<void> stage_sweep_;
    std::future<void> pattern_search_;
    machine machine_;
    std::mutex connection_mutex_;
    tolvo::sigslot_connection frame_connection_;
    std::atomic<bool> calculating_{false};
    std::atomic<bool> abort_requested_{false};
    std::atomic<bool> pattern_found_{false};
    std::atomic<bool> calibrated_{false};
    // The abort action touches the item from the caller's thread.
    std::mutex progress_mutex_;
    app_framework::app_progress_handle progress_;
    // Under image_mutex_.
    view corners_;
    // Written by the initialize task before the sweep starts.
    double sweep_x_low_ = 0.0;
    double sweep_x_high_ = 0.0;
    double sweep_y_low_ = 0.0;
    double sweep_y_high_ = 0.0;
};

}  // namespace kelvora::kvostd::workflow
