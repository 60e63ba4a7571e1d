#pragma once

// A lens in front of a camera: its description, the active correction, and
// the OpenCV matrices that remove the lens distortion from the camera's
// frames.
//
// Frames are undistorted with the camera matrix
//     (W·fx, 0, W·cx; 0, H·fy, H·cy; 0, 0, 1)
// for a frame of W × H pixels and the active correction's fractions, and the
// distortion vector (k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4). The
// camera matrix is rebuilt only when the frame size or the active correction
// changes, and the scratch image keeps its buffer, so a stream of equal
// frames allocates nothing after the first.
//
// Correction is enabled at construction when the lens has corrections (the
// first becomes active), and afterwards only by `correction_enabled(true)`
// on a calibrated active correction. Selecting or updating the active
// correction disables it when the new one is calibrated (the caller enables
// it again on purpose), and falls back to the first record when the new one
// is not. A frame is left untouched when correction is off, when it is empty,
// or when the matrix has no positive focal lengths (an uncalibrated record
// would otherwise turn the frame into one colour).
//
// Every operation takes the lens's own lock: a device's frame thread
// undistorts while workflow threads select and enable corrections.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "kvostd/camera/camera_lens_config.h"
#include "kvostd/camera/lens_correction.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::camera::lens {

class base : util::non_copyable {
public:
    // Use the factories (lens/factories.h); lenses are owned by std::shared_ptr.
    explicit base(camera_lens_config description);
    virtual ~base();

    const lens_uid& uid() const { return uid_; }
    std::string name() const;
    camera_lens_config description() const;
    std::vector<lens_correction> corrections() const;
    lens_correction current_correction() const;

    // Replaces the first record with the correction's uid, or appends it.
    void update_correction(const lens_correction& correction);
    // Makes the correction (the argument itself) active when the list has a
    // record of its uid; otherwise nothing changes.
    void select_correction(const lens_correction& correction);
    void select_correction(const lens_correction_uid& uid);
    // Removes every record of that uid; the active copy stays in use.
    void remove_correction(const lens_correction& correction);
    // A copy with a fresh uid; the lens is not changed.
    lens_correction new_correction(const lens_correction& correction) const;

    // Enabled only when asked and the active correction holds a calibration.
    void correction_enabled(bool enabled);
    bool correction_enabled() const;

    // Corrects an 8-bit frame in place, keeping its size and type.
    void undistort(cv::Mat& frame);

    // The matrices as the last frame used them, and how often the camera
    // matrix has been built: what the frame path costs.
    cv::Mat camera_matrix() const;
    cv::Mat distortion_vector() const;
    std::uint64_t camera_matrix_builds() const;

private:
    void select_locked(const lens_correction& correction);
    void validate_active_locked();
    void build_distortion_vector_locked();
    void build_camera_matrix_locked(int width, int height);

    const lens_uid uid_;  // never changes, so it is read without the lock
    mutable std::mutex mutex_;
    camera_lens_config description_;
    lens_correction active_;
    bool enabled_ = false;
    cv::Mat distortion_;  // 12 × 1, CV_64F
    cv::Mat camera_;      // 3 × 3, CV_64F
    cv::Mat scratch_;
    std::int32_t width_ = 0;  // frame size of the last camera matrix
    std::int32_t height_ = 0;
    std::uint64_t camera_builds_ = 0;
};

}  // namespace kelvora::kvostd::camera::lens
