/*
 * Checks the two sources that draw a camera frame into a buffer supplied by the caller. One shows
 * the last supplied picture scaled to the frame, the other a pattern computed from pixel position
 * and frame number. In both, the target's data pointer must stay the same, since drawing may not
 * replace the buffer.
 */
#include "platform/camera_grabber/frame_source.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>

namespace cg = kelvora::platform::camera_grabber;

namespace {

TEST(SuppliedFrameSourceTest, ShowsTheLastSuppliedPictureAtTheFramesSize) {
    cg::supplied_frame_source source;
    // Filled with 9 so that a pixel left undrawn cannot pass for black.
    cv::Mat target(4, 6, CV_8UC3, cv::Scalar(9, 9, 9));
    const auto* const pixels = target.data;

    source.render({0, {}}, target);
    // countNonZero() takes single-channel data, so the three channels are laid out as one.
    EXPECT_EQ(cv::countNonZero(target.reshape(1)), 0) << "black before the first picture";

    // Left half blue, right half red, at twice the frame's size.
    cv::Mat picture(8, 12, CV_8UC3, cv::Scalar(255, 0, 0));
    picture.colRange(6, 12).setTo(cv::Scalar(0, 0, 255));
    source.supply(picture);
    picture.setTo(cv::Scalar(0, 255, 0));  // the source kept a copy
    source.render({1, {}}, target);
    EXPECT_EQ(target.data, pixels) << "drawn into the buffer it was given";
    EXPECT_EQ(target.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(target.at<cv::Vec3b>(3, 5), cv::Vec3b(0, 0, 255));

    // Another picture of the same size replaces the scaled one.
    source.supply(cv::Mat(8, 12, CV_8UC3, cv::Scalar(0, 255, 0)));
    source.render({2, {}}, target);
    EXPECT_EQ(target.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(target.at<cv::Vec3b>(3, 5), cv::Vec3b(0, 255, 0));

    cv::Mat same_size(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
    source.supply(same_size);
    source.render({2, {}}, target);
    // Comparing two matrices marks each differing element as non-zero, so a count of 0 means they
    // are equal.
    EXPECT_EQ(cv::countNonZero(target.reshape(1) != same_size.reshape(1)), 0);

    EXPECT_THROW(source.supply(cv::Mat(4, 6, CV_8UC1)), std::invalid_argument);
}

TEST(TestPatternSourceTest, EveryPixelTellsItsPositionAndTheFrameNumberAcrossSizes) {
    cg::test_pattern_source source;
    struct frame_case {
        int rows, cols;
        std::uint64_t number;
    };
    // One source draws all of these in turn, so a size change must not leave old content behind.
    // Numbers and positions wrap at 256: frame 300 gives red 44, and row 299 gives green 43.
    const frame_case frames[] = {{4, 6, 0}, {4, 6, 300}, {300, 2, 7}, {4, 6, 255}};
    for (const frame_case& f : frames) {
        SCOPED_TRACE(testing::Message() << f.rows << " x " << f.cols << ", frame " << f.number);
        cv::Mat target(f.rows, f.cols, CV_8UC3, cv::Scalar(9, 9, 9));
        const auto* const pixels = target.data;
        source.render({f.number, {}}, target);
        EXPECT_EQ(target.data, pixels);
        for (int y = 0; y < f.rows; ++y)
            for (int x = 0; x < f.cols; ++x)
                ASSERT_EQ(target.at<cv::Vec3b>(y, x), cv::Vec3b(x % 256, y % 256, f.number % 256)) << x << ", " << y;
    }
}

}  // namespace
