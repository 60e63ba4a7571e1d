/*
 * Draws the frames of simulated cameras into buffers owned by the caller. Both sources keep a
 * picture prepared for the last frame size under a mutex and rebuild it when the size changes, so
 * alternating sizes rebuild it on every switch.
 */
#include "platform/camera_grabber/frame_source.h"

#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kelvora::platform::camera_grabber {

void test_pattern_source::render(const frame_request& request, cv::Mat& target) {
    std::lock_guard lock(mutex_);
    if (blue_green_.size() != target.size()) {
        blue_green_.create(target.size(), CV_8UC3);
        for (int y = 0; y < target.rows; ++y) {
            auto* pixel = blue_green_.ptr<std::uint8_t>(y);
            // The values wrap at 256: row 300 gets green 44.
            const auto green = static_cast<std::uint8_t>(y % 256);
            for (int x = 0; x < target.cols; ++x) {
                *pixel++ = static_cast<std::uint8_t>(x % 256);
                *pixel++ = green;
                *pixel++ = 0;
            }
        }
    }
    // Red is 0 in the kept part, so adding it cannot saturate.
    cv::add(blue_green_, cv::Scalar(0, 0, static_cast<double>(request.number % 256)), target);
}

void supplied_frame_source::supply(const cv::Mat& picture) {
    if (picture.type() != CV_8UC3) throw std::invalid_argument("a supplied frame must be 8-bit BGR");
    // Cloned before the lock, so a large copy does not hold up a render.
    cv::Mat copy = picture.clone();
    std::lock_guard lock(mutex_);
    picture_ = std::move(copy);
    // `render` compares only sizes, so without this it would go on showing the old picture at the
    // scaled size.
    scaled_.release();
}

void supplied_frame_source::render(const frame_request&, cv::Mat& target) {
    std::lock_guard lock(mutex_);
    if (picture_.empty()) {
        target.setTo(cv::Scalar::all(0));
    } else if (picture_.size() == target.size()) {
        picture_.copyTo(target);
    } else {
        if (scaled_.size() != target.size()) cv::resize(picture_, scaled_, target.size());
        // `target` wraps a buffer that must not move: copied into.
        scaled_.copyTo(target);
    }
}

}  // namespace kelvora::platform::camera_grabber
