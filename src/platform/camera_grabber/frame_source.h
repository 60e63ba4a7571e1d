#pragma once

// What a simulated camera shows: each frame is drawn on request into the
// buffer that the grabber or the video capture is about to hand out, at the
// frame's size, as 8-bit B, G, R bytes with the top row first.
//
// A source serves every grabber and capture that has its camera open, so
// `render` may run on several threads at once.

#include <chrono>
#include <cstdint>
#include <mutex>

#include <opencv2/core/mat.hpp>

namespace kelvora::platform::camera_grabber {

struct frame_request {
    std::uint64_t number = 0;                          // counts from 0 at the start of a stream
    std::chrono::steady_clock::time_point time{};      // on the time source's line
};

class frame_source {
public:
    virtual ~frame_source() = default;
    // `target` is CV_8UC3 with the frame's rows and columns, already allocated.
    virtual void render(const frame_request& request, cv::Mat& target) = 0;
};

// Pixel (x, y) of frame n holds B = x mod 256, G = y mod 256, R = n mod 256:
// a test can tell position, row order and frame number from any pixel. The
// blue and green part of the last frame size is kept; each frame only adds
// its red.
class test_pattern_source : public frame_source {
public:
    void render(const frame_request& request, cv::Mat& target) override;

private:
    std::mutex mutex_;
    cv::Mat blue_green_;
};

// Shows the last picture a test supplied, scaled to the frame's size when
// sizes differ; black until the first one. The picture scaled to the last
// frame size is kept until another picture or size comes.
class supplied_frame_source : public frame_source {
public:
    // `picture` is 8-bit BGR (CV_8UC3); it is copied.
    void supply(const cv::Mat& picture);
    void render(const frame_request& request, cv::Mat& target) override;

private:
    std::mutex mutex_;
    cv::Mat picture_;
    cv::Mat scaled_;
};

}  // namespace kelvora::platform::camera_grabber
