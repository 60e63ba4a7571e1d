#include "platform/camera_grabber/frame_source.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace kelvora::platform::camera_grabber {

void test_pattern_source::render(const frame_request& request, cv::Mat& target) {
    const auto red = static_cast<std::uint8_t>(request.number % 256);
    for (int y = 0; y < target.rows; ++y) {
        auto* pixel = target.ptr<std::uint8_t>(y);
        const auto green = static_cast<std::uint8_t>(y % 256);
        for (int x = 0; x < target.cols; ++x) {
            *pixel++ = static_cast<std::uint8_t>(x % 256);
            *pixel++ = green;
            *pixel++ = red;
        }
    }
}

void supplied_frame_source::supply(const cv::Mat& picture) {
    if (picture.type() != CV_8UC3) throw std::invalid_argument("a supplied frame must be 8-bit BGR");
    cv::Mat copy = picture.clone();
    std::lock_guard lock(mutex_);
    picture_ = std::move(copy);
}

void supplied_frame_source::render(const frame_request&, cv::Mat& target) {
    std::lock_guard lock(mutex_);
    if (picture_.empty()) {
        target.setTo(cv::Scalar::all(0));
    } else if (picture_.size() == target.size()) {
        picture_.copyTo(target);
    } else {
        // `target` wraps a buffer that must not move: resize into it.
        cv::resize(picture_, target, target.size());
    }
}

}  // namespace kelvora::platform::camera_grabber
