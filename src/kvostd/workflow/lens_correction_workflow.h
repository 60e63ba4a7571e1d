#pragma once

// The lens-correction step of the camera/stage calibration: the session's
// handle on the calibration of a camera's lens against a chessboard on the
// stage (lens_correction_workflow_impl.h tells the run).

#include <atomic>
#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/lens_correction.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class stage_core;
}

namespace kelvora::kvostd::workflow {

namespace lens_correction_workflow_common {

// running covers initialising, capturing, searching and aborting.
enum class state : std::int32_t { idle = 0, running = 1, calculating = 2 };

// How a run ended.
enum class outcome : std::int32_t { succeeded = 1, aborted = 2 };

// The calibration's settings, its last result and its counters. The
// settings keep their values unless a caller changes them before a start.
struct properties {
    // Half sizes of the corner refinement's window and dead zone, in pixels.
    cv::Size corner_refine_window{1, 1};
    cv::Size corner_refine_zero_zone{0, 0};
    cv::TermCriteria corner_refine_criteria{cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 0.1};
    // Inner corners of the chessboard: per row, per column.
    cv::Size pattern_size{9, 6};
    // Corner spacing of the board's model; any unit, the calibration does
    // not depend on it.
    float square_size = 3.0F;
    // Views to collect.
    std::uint64_t frame_count = 25;
    // Largest accepted RMS re-projection error, pixels.
    double max_projection_error = 2.0;
    // Wait before each evaluation of the latest searched frame.
    std::int64_t capture_interval_ms = 800;
    // Searched frames in a row without the pattern from which a run stalls.
    std::uint64_t stall_frame_limit = 15;

    // The record of the last calculation, also a rejected one; only the
    // workflow's calibrated() says whether it was accepted.
    camera::lens_correction result;
    // Views collected in the current or the last run.
    std::atomic<std::uint64_t> captured_frames{0};
    // Searched frames in a row without the pattern; only a search that finds
    // the pattern resets it, so a run starts with the last run's count.
    std::atomic<std::uint64_t> frames_without_pattern{0};
    // Arriving frames are searched for the pattern.
    std::atomic<bool> search_enabled{false};
};

}  // namespace lens_correction_workflow_common

class lens_correction_workflow_impl;

class lens_correction_workflow final : public app_framework::workflow_module_base<lens_correction_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // 1 after a calibration with a result, 2 after an abort.
        signal_ref<void(std::int32_t)> on_calibration_finished;
        signal_ref<void()> on_preview;
        signal_ref<void(lens_correction_workflow_common::state)> on_state_changed;
    };

    explicit lens_correction_workflow(core::stage_core& stage);
    ~lens_correction_workflow() override;

    // Starts a calibration on the device; the device is kept also when a run
    // goes on already (the start is then ignored). Throws std::runtime_error
    // "Selected camera_device does not support lens correction " + the
    // device's name for a device without lens correction.
    void start(camera::camera_device device);
    // Ends a run as aborted; nothing while idle or aborting.
    void abort();
    // The settings and, once calibrated(), the result.
    lens_correction_workflow_common::properties& properties();

    bool idle() const;
    // Also while aborting; false while the distortion is calculated.
    bool running() const;
    // Idle, and the last run ended with an accepted result.
    bool calibrated() const;
    // Valid as long as the workflow.
    const cv::Mat& preview_image() const;
    signals& signals_pi();

private:
    std::unique_ptr<lens_correction_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
