/*
 * Holds one lens's corrections under a single mutex and removes distortion from frames with the
 * active one. Public methods take the lock and pass work to the `_locked` helpers, which must not
 * lock again because the mutex is not recursive. Selecting or updating a correction changes the
 * active copy and resets the cached frame size, so the next frame rebuilds the camera matrix.
 */
#include "kvostd/camera/lens/base.h"

#include <algorithm>
#include <utility>

#include <opencv2/calib3d.hpp>

#include "kvostd/util/random_uuid.h"

namespace kelvora::kvostd::camera::lens {

// `uid_` is declared before `description_`, so the uid is copied before the description is moved
// from; swapping the members would break this.
base::base(camera_lens_config description) : uid_(description.uid), description_(std::move(description)) {
    enabled_ = !description_.lens_corrections.empty();
    if (enabled_) active_ = description_.lens_corrections.front();
    build_distortion_vector_locked();
}

base::~base() = default;

std::string base::name() const {
    std::lock_guard lock(mutex_);
    return description_.name;
}

camera_lens_config base::description() const {
    std::lock_guard lock(mutex_);
    return description_;
}

std::vector<lens_correction> base::corrections() const {
    std::lock_guard lock(mutex_);
    return description_.lens_corrections;
}

lens_correction base::current_correction() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void base::update_correction(const lens_correction& correction) {
    std::lock_guard lock(mutex_);
    auto& list = description_.lens_corrections;
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.uid == correction.uid; });
    if (found == list.end()) {
        // An appended record never becomes active, so the first correction added to a lens without
        // any must be selected before it can be enabled.
        list.push_back(correction);
        return;
    }
    *found = correction;
    if (active_.uid == correction.uid) {
        active_ = correction;
        validate_active_locked();
    }
}

void base::select_correction(const lens_correction& correction) {
    std::lock_guard lock(mutex_);
    select_locked(correction);
}

void base::select_correction(const lens_correction_uid& uid) {
    std::lock_guard lock(mutex_);
    const auto& list = description_.lens_corrections;
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.uid == uid; });
    if (found != list.end()) select_locked(lens_correction(*found));
}

// Once its record is gone, the active correction cannot be selected again by uid, and an update
// with that uid appends a record without touching the active copy.
void base::remove_correction(const lens_correction& correction) {
    std::lock_guard lock(mutex_);
    std::erase_if(description_.lens_corrections, [&](const auto& c) { return c.uid == correction.uid; });
}

lens_correction base::new_correction(const lens_correction& correction) const {
    lens_correction fresh = correction;
    fresh.uid = util::random_uuid<lens_correction_tag_key>();
    return fresh;
}

void base::correction_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    // Asking for correction on an uncalibrated record switches it off, even if construction had
    // enabled it.
    enabled_ = enabled && active_.projection_error > 0;
}

bool base::correction_enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void base::undistort(cv::Mat& frame) {
    std::lock_guard lock(mutex_);
    if (!enabled_ || frame.empty()) return;
    build_camera_matrix_locked(frame.cols, frame.rows);
    // The negated comparisons also reject NaN, which `<= 0` would let through.
    if (!(camera_.at<double>(0, 0) > 0) || !(camera_.at<double>(1, 1) > 0)) return;
    // OpenCV cannot undistort in place.
    frame.copyTo(scratch_);
    cv::undistort(scratch_, frame, camera_, distortion_);
}

cv::Mat base::camera_matrix() const {
    std::lock_guard lock(mutex_);
    // A plain `cv::Mat` copy would share its buffer with the lens and be read outside the lock.
    return camera_.clone();
}

cv::Mat base::distortion_vector() const {
    std::lock_guard lock(mutex_);
    return distortion_.clone();
}

std::uint64_t base::camera_matrix_builds() const {
    std::lock_guard lock(mutex_);
    return camera_builds_;
}

void base::select_locked(const lens_correction& correction) {
    const auto& list = description_.lens_corrections;
    if (std::none_of(list.begin(), list.end(), [&](const auto& c) { return c.uid == correction.uid; })) return;
    active_ = correction;
    validate_active_locked();
}

// With records A (error 0.4) and B (error 0), selecting A disables correction, while selecting B
// makes the first record active and leaves the enabled flag as it was. The empty check keeps
// `front()` off an empty list.
void base::validate_active_locked() {
    if (active_.projection_error > 0 || description_.lens_corrections.empty())
        enabled_ = false;
    else
        active_ = description_.lens_corrections.front();
    build_distortion_vector_locked();
    // A non-empty frame never measures 0 x 0, so this forces the rebuild.
    width_ = height_ = 0;
}

void base::build_distortion_vector_locked() {
    const lens_correction& c = active_;
    distortion_ =
        (cv::Mat_<double>(12, 1) << c.distort_factor_k1, c.distort_factor_k2, c.distort_factor_p1, c.distort_factor_p2,
         c.distort_factor_k3, c.distort_factor_k4, c.distort_factor_k5, c.distort_factor_k6, c.distort_factor_s1,
         c.distort_factor_s2, c.distort_factor_s3, c.distort_factor_s4);
}

// For a 1920 x 1080 frame, fractions fx 0.8, fy 1.4 and centre 0.5, 0.5 give focal lengths 1536
// and 1512 and the centre 960, 540.
void base::build_camera_matrix_locked(int width, int height) {
    if (width == width_ && height == height_) return;
    camera_ = cv::Mat::eye(3, 3, CV_64F);
    camera_.at<double>(0, 0) = width * active_.focal_length_x;
    camera_.at<double>(1, 1) = height * active_.focal_length_y;
    camera_.at<double>(0, 2) = width * active_.optical_center_x;
    camera_.at<double>(1, 2) = height * active_.optical_center_y;
    width_ = width;
    height_ = height;
    ++camera_builds_;
}

}  // namespace kelvora::kvostd::camera::lens
