/*
 * Forwards calls to the lens implementation behind the pointer and substitutes a neutral answer
 * when there is none. Handles made from the same pointer act on one lens, so a correction changed
 * through one is changed for the others. Without a lens, changes are dropped and `undistort`
 * leaves the frame as it is.
 */
#include "kvostd/camera/camera_lens.h"

#include <utility>

#include "kvostd/camera/lens/base.h"

namespace kelvora::kvostd::camera {

namespace {
// `uid()` returns a reference, so the nil value needs static storage; a temporary would dangle.
const lens_uid nil_lens_uid{};
}

camera_lens::camera_lens(std::shared_ptr<lens::base> lens) : lens_(std::move(lens)) {}

const lens_uid& camera_lens::uid() const {
    return lens_ ? lens_->uid() : nil_lens_uid;
}

std::string camera_lens::name() const {
    return lens_ ? lens_->name() : "default";
}

camera_lens_config camera_lens::description() const {
    return lens_ ? lens_->description() : camera_lens_config{};
}

std::vector<lens_correction> camera_lens::corrections() const {
    return lens_ ? lens_->corrections() : std::vector<lens_correction>{};
}

lens_correction camera_lens::current_correction() const {
    return lens_ ? lens_->current_correction() : lens_correction{};
}

void camera_lens::update_correction(const lens_correction& correction) {
    if (lens_) lens_->update_correction(correction);
}

void camera_lens::select_correction(const lens_correction& correction) {
    if (lens_) lens_->select_correction(correction);
}

void camera_lens::select_correction(const lens_correction_uid& uid) {
    if (lens_) lens_->select_correction(uid);
}

void camera_lens::remove_correction(const lens_correction& correction) {
    if (lens_) lens_->remove_correction(correction);
}

// Without a lens the caller gets a copy of its own argument back, and nothing is stored.
lens_correction camera_lens::new_correction(const lens_correction& correction) const {
    return lens_ ? lens_->new_correction(correction) : correction;
}

void camera_lens::correction_enabled(bool enabled) {
    if (lens_) lens_->correction_enabled(enabled);
}

bool camera_lens::correction_enabled() const {
    return lens_ && lens_->correction_enabled();
}

void camera_lens::undistort(cv::Mat& frame) {
    if (lens_) lens_->undistort(frame);
}

}  // namespace kelvora::kvostd::camera
