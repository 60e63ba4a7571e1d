/*
 * Covers how video captures are made and how the simulated one behaves. Captures come from a
 * factory installed for the whole process, and the simulated capture reads its frames from a
 * shared device table that the fixture fills. The second test follows one capture through opening,
 * reading, property changes, device removal, release and reopening, so its steps depend on their
 * order.
 */
#include "platform/camera_grabber/simulated_video_capture.h"

#include <memory>

#include <gtest/gtest.h>

#include "camera_table_fixture.h"

namespace cg = kelvora::platform::camera_grabber;

namespace {

class VideoCaptureTest : public camera_test::camera_table_test {
protected:
    // The installed factory outlives a test, so it is removed here; otherwise a later test that
    // expects no capture without a factory could fail.
    void TearDown() override {
        cg::install_video_capture_factory({});
        camera_table_test::TearDown();
    }
};

TEST_F(VideoCaptureTest, EachCaptureComesFromTheInstalledFactoryAndNoneWithoutOne) {
    EXPECT_FALSE(cg::make_video_capture());

    // The result tells whether a factory was installed before the call: false for this first one,
    // true for the replacement and the removal below.
    EXPECT_FALSE(cg::install_video_capture_factory(cg::make_device_video_capture));
    const auto plain = cg::make_video_capture();
    ASSERT_TRUE(plain);
    EXPECT_EQ(dynamic_cast<cg::simulated_video_capture*>(plain.get()), nullptr);
    EXPECT_FALSE(plain->isOpened());

    EXPECT_TRUE(cg::install_video_capture_factory(cg::make_simulated_video_capture));
    EXPECT_NE(dynamic_cast<cg::simulated_video_capture*>(cg::make_video_capture().get()), nullptr);

    // Handing back an empty factory removes it.
    EXPECT_TRUE(cg::install_video_capture_factory({}));
    EXPECT_FALSE(cg::make_video_capture());
}

TEST_F(VideoCaptureTest, OpenedByIndexItReadsTheTableDevicesFramesAndKeepsItsProperties) {
    attach("first");
    attach("second");
    cg::install_video_capture_factory(cg::make_simulated_video_capture);
    const auto capture = cg::make_video_capture();

    // Two devices are attached, so 0 and 1 are the valid indexes and 2 is the first one past the
    // end.
    EXPECT_FALSE(capture->open(2));
    EXPECT_FALSE(capture->open(-1));
    EXPECT_FALSE(capture->isOpened());
    EXPECT_FALSE(capture->set(cv::CAP_PROP_GAIN, 20));
    ASSERT_TRUE(capture->open(0, cv::CAP_ANY));
    EXPECT_TRUE(capture->isOpened());

    // The first format of the device, the test pattern, frame numbers per read.
    EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_WIDTH), 640);
    EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_HEIGHT), 480);
    cv::Mat frame;
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(capture->read(frame));
        ASSERT_EQ(frame.type(), CV_8UC3);
        ASSERT_EQ(frame.size(), cv::Size(640, 480));
        // The pixel at row 3, column 160 holds its column, its row and the read count, so the
        // second read must give 160, 3, 1.
        EXPECT_EQ(frame.at<cv::Vec3b>(3, 160), cv::Vec3b(160, 3, static_cast<std::uint8_t>(n)));
    }

    const struct {
        int property;
        double value;
        bool accepted;
        double reads;
    } cases[] = {
        {cv::CAP_PROP_GAIN, 20, true, 20},
        {cv::CAP_PROP_GAIN, 64, false, 20},
        {cv::CAP_PROP_EXPOSURE, -13, true, -13},
        {cv::CAP_PROP_EXPOSURE, -1, false, -13},
        {cv::CAP_PROP_FOCUS, 675, true, 675},
        {cv::CAP_PROP_FOCUS, -0.5, false, 675},
        {cv::CAP_PROP_AUTOFOCUS, 1, true, 1},
        {cv::CAP_PROP_FPS, 5, true, 5},
        {cv::CAP_PROP_FPS, 0, false, 5},
        {cv::CAP_PROP_FRAME_WIDTH, 320, true, 320},
        {cv::CAP_PROP_FRAME_HEIGHT, 240.7, true, 240},
        {cv::CAP_PROP_FRAME_WIDTH, 5000, false, 320},
        {cv::CAP_PROP_BRIGHTNESS, 1, false, 0},  // not simulated
    };
    // The rows share one capture and must stay in order: a refused value reads back what an
    // earlier row left, as gain 64 still reads 20. The height 240.7 is accepted but reads 240, its
    // fraction dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.value);
        EXPECT_EQ(capture->set(c.property, c.value), c.accepted);
        EXPECT_EQ(capture->get(c.property), c.reads);
    }
    ASSERT_TRUE(capture->read(frame));
    // Width and height were set by separate calls, and the next frame must reflect both.
    EXPECT_EQ(frame.size(), cv::Size(320, 240));

    // A detached device fails every read; a released capture has nothing.
    kelvora::simulator::cameras::device_table::instance().detach("first");
    EXPECT_FALSE(capture->read(frame));
    EXPECT_TRUE(frame.empty());
    capture->release();
    EXPECT_FALSE(capture->isOpened());
    // Gain was 20 before the release, so a reading of 0 shows that the setting is no longer
    // reported.
    EXPECT_EQ(capture->get(cv::CAP_PROP_GAIN), 0);

    // Index 0 is now the device attached second.
    ASSERT_TRUE(capture->open(0));
    *capture >> frame;
    // The frame is back at 640 by 480, so the 320 by 240 set before the release did not carry over
    // to the reopened capture.
    EXPECT_EQ(frame.size(), cv::Size(640, 480));
    EXPECT_FALSE(capture->open("/dev/video0"));
}

}  // namespace
