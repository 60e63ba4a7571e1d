/*
 * Runs the generic camera device against a fake cv::VideoCapture and checks what it asks of the
 * capture, logs and delivers. The fixture installs a factory that hands out fakes, and each fake
 * shares one script with the test: the test sets the answers there and reads back the recorded
 * calls. The tests that open a camera connect a new_frame listener, then call frame_tick, which
 * starts the open on a worker thread. Results are therefore polled for or awaited in the log, not
 * checked straight after a tick.
 */
#include "kvostd/camera/device/generic.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "platform/camera_grabber/video_capture.h"
#include "support/log_watch.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace {

namespace cam = kelvora::kvostd::camera;
namespace dev = kelvora::kvostd::camera::device;
namespace cg = kelvora::platform::camera_grabber;
using kelvora::kvostd::util::log_level;

// What the fake capture was asked, and what it answers.
struct capture_script {
    // Guards calls and values. The fake reads opens, width and height without it, so a test has to
    // set those before its first tick.
    std::mutex mutex;
    bool opens = true;
    std::vector<std::string> calls;
    // Keyed by OpenCV property id: 3 is frame width, 4 frame height, 5 fps. The fractions are
    // there so that truncation shows when they are read back.
    std::map<int, double> values{{3, 640.9}, {4, 480.5}, {5, 29.97}};
    int width = 200;
    int height = 100;

    // Takes the lock itself, so a caller must not already hold the mutex.
    void record(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
};

// Frames coded B = x, G = y, R = 7.
class fake_capture final : public cv::VideoCapture {
public:
    explicit fake_capture(std::shared_ptr<capture_script> script) : script_(std::move(script)) {}

    bool open(int index, int api) override {
        // Recorded before the answer is given, so a refused open shows up in calls too.
        script_->record("open " + std::to_string(index) + " " + std::to_string(api));
        opened_ = script_->opens;
        return opened_;
    }
    bool isOpened() const override { return opened_; }
    void release() override {
        script_->record("release");
        opened_ = false;
    }
    bool read(cv::OutputArray image) override {
        cv::Mat frame(script_->height, script_->width, CV_8UC3);
        // At the default 200 by 100 neither coordinate reaches 256, so nothing wraps and a pixel's
        // colour names its exact source position.
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) frame.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, 7);
        frame.copyTo(image);
        return true;
    }
    bool set(int property, double value) override {
        script_->record("set " + std::to_string(property) + " " + std::to_string(static_cast<int>(value)));
        return true;
    }
    // Reads are not recorded, so the expected call lists hold only open, set and release.
    double get(int property) const override {
        std::lock_guard lock(script_->mutex);
        const auto found = script_->values.find(property);
        return found == script_->values.end() ? 0 : found->second;
    }

private:
    std::shared_ptr<capture_script> script_;
    bool opened_ = false;
};

cam::camera_info info_of(std::int32_t index = 2) {
    return {cam::event_reason::connected, index, "USB Camera", "\\\\?\\usb#vid_046d#x", cam::camera_device_category::unknown};
}

class GenericDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds its own shared_ptr to the script, so a fake stays valid even if it
        // outlives the fixture.
        previous_ = cg::install_video_capture_factory(
            [script = script_] { return std::make_unique<fake_capture>(script); });
    }
    void TearDown() override { cg::install_video_capture_factory(previous_); }

    std::vector<std::string> calls() {
        std::lock_guard lock(script_->mutex);
        return script_->calls;
    }

    // Ticks until the device is live (the tick opens it on the worker).
    static bool tick_until_live(dev::generic& device) {
        return ozu_test::eventually([&] {
            device.frame_tick(5);
            return device.is_live();
        });
    }

    std::shared_ptr<capture_script> script_ = std::make_shared<capture_script>();
    cg::video_capture_factory previous_;
};

TEST_F(GenericDeviceTest, TheTickOpensAListenedCameraByIndexAndDeliversFrames) {
    std::vector<std::string> texts;
    for (const auto& r : ozu_test::everything_logged_while([&] {
             dev::generic device(info_of());
             // Atomic because the listener may run on another thread than the one polling the
             // count.
             std::atomic<int> frames{0};
             auto connection = device.signals().new_frame->connect([&] { ++frames; });
             ASSERT_TRUE(tick_until_live(device));
             EXPECT_EQ(calls(), (std::vector<std::string>{"open 2 0", "set 3 1024", "set 4 768", "set 5 5"}));
             ASSERT_TRUE(ozu_test::eventually([&] {
                 device.frame_tick(5);
                 return frames.load() >= 2;
             }));
             // The size is what the fake delivers, not the 1024 by 768 that was requested.
             EXPECT_EQ(device.last_frame().size(), cv::Size(200, 100));
             // The counter is destroyed before the device, so the listener has to be cut off while
             // the counter still exists.
             connection.disconnect();
         }))
        if (r.logger_name == "camera::device::generic" && r.level == log_level::debug) texts.push_back(r.message);
    EXPECT_EQ(texts, (std::vector<std::string>{"generic() 2", "~generic() 2"}));
}

TEST_F(GenericDeviceTest, AFailedOpenOnlyLogs) {
    script_->opens = false;
    const auto lines = ozu_test::records_logged_while("camera::device::generic", log_level::debug, [&] {
        dev::generic device(info_of(4));
        auto connection = device.signals().new_frame->connect([] {});
        device.frame_tick(5);
        // Without this wait, is_live could be false merely because the worker had not tried to
        // open yet.
        ASSERT_TRUE(ozu_test::eventually([&] { return calls().size() == 1; }));
        EXPECT_FALSE(device.is_live());
    });
    std::vector<std::string> texts;
    for (const auto& r : lines) texts.push_back(r.message);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "ERROR failed to open camera generic id 4"), texts.end());
}

TEST_F(GenericDeviceTest, WithoutAnInstalledCaptureItOpensNoCameraAndItsPropertiesGiveTheirDefaults) {
    // Replaces the fixture's fake factory with an empty one; TearDown still restores the factory
    // saved in SetUp.
    cg::install_video_capture_factory({});
    ozu_test::log_watch watch;
    dev::generic device(info_of(4));
    auto connection = device.signals().new_frame->connect([] {});
    device.frame_tick(5);
    // No fake exists to record an open, so the log line is the only sign that the attempt was
    // made.
    ASSERT_TRUE(watch.wait_for("camera::device::generic", log_level::debug, "ERROR failed to open camera generic id 4"));
    EXPECT_FALSE(device.is_live());
    device.set_video_settings({10, 800, 600, 0, 0, 0, 0, 1});
    EXPECT_FALSE(device.is_live());
    EXPECT_EQ(device.exposure().get()->device_value(), -5);
    EXPECT_EQ(device.gain().get()->device_value(), 1);
    EXPECT_EQ(device.focus().get()->device_value(), 5);
    device.focus().move_in();
    device.focus().stop();
    EXPECT_EQ(device.focus().get()->device_value(), 5);
    connection.disconnect();
}

TEST_F(GenericDeviceTest, GrabsFlipThenConvertAndCutOnlyARegionInsideTheFrame) {
    // Output pixel (col, row) holds R = 7, G = source y, B = source x.
    const struct {
        std::string name;
        std::int32_t flip;
        cv::Rect region;
        cv::Size size;
        cv::Point offset;  // where the output's origin lies in the flipped frame
    } cases[] = {
        {"no region", 0, {}, {200, 100}, {0, 0}},
        {"region", 0, {10, 10, 100, 80}, {100, 80}, {10, 10}},
        {"region at x 0", 0, {0, 10, 100, 80}, {200, 100}, {0, 0}},
        {"region as wide as the frame", 0, {10, 10, 200, 80}, {200, 100}, {0, 0}},
        {"region reaching past the frame", 0, {150, 10, 100, 80}, {200, 100}, {0, 0}},
        {"mirrored", 1, {}, {200, 100}, {0, 0}},
        {"upside down", 2, {}, {200, 100}, {0, 0}},
        {"both, with a region", 3, {10, 10, 100, 80}, {100, 80}, {10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dev::generic device(info_of());
        auto connection = device.signals().new_frame->connect([] {});
        dev::video_settings settings{5, 1024, 768, c.region.x, c.region.y, c.region.width, c.region.height, c.flip};
        // Set before the first tick, so no frame is grabbed with the default flip and region.
        device.set_video_settings(settings);
        ASSERT_TRUE(tick_until_live(device));
        ASSERT_TRUE(ozu_test::eventually([&] {
            device.frame_tick(5);
            return !device.last_frame().empty();
        }));
        const cv::Mat frame = device.last_frame();
        ASSERT_EQ(frame.size(), c.size);
        for (const cv::Point at : {cv::Point(0, 0), cv::Point(c.size.width - 1, 3), cv::Point(4, c.size.height - 1)}) {
            // Maps an output pixel back to its source. With both flips and the region, output (0,
            // 0) is flipped (10, 10), so x = 199 - 10 = 189 and y = 99 - 10 = 89. Cutting before
            // flipping would give x = 109 instead, which is how this case pins the order.
            const cv::Point flipped = at + c.offset;
            const int x = c.flip == 1 || c.flip == 3 ? 199 - flipped.x : flipped.x;
            const int y = c.flip == 2 || c.flip == 3 ? 99 - flipped.y : flipped.y;
            EXPECT_EQ(frame.at<cv::Vec3b>(at), cv::Vec3b(7, y, x)) << at;
        }
    }
}

TEST_F(GenericDeviceTest, LiveSettingsGoToTheCaptureAndComeBackTruncated) {
    // Reads the settings as the base does.
    struct readable_generic final : dev::generic {
        using generic::generic;
        dev::video_settings settings() {
            // The result is returned by value, so the copy is finished before the lock is
            // released.
            std::lock_guard lock(mutex_);
            return do_video_settings();
        }
    };
    readable_generic device(info_of());
    EXPECT_EQ(device.settings(), (dev::video_settings{5, 1024, 768, 0, 0, 0, 0, 0}));
    auto connection = device.signals().new_frame->connect([] {});
    ASSERT_TRUE(tick_until_live(device));
    {
        std::lock_guard lock(script_->mutex);
        // Drops the calls made while opening, so the next check sees only those caused by the new
        // settings.
        script_->calls.clear();
    }
    device.set_video_settings({10, 800, 600, 1, 2, 3, 4, 1});
    EXPECT_EQ(calls(), (std::vector<std::string>{"set 3 800", "set 4 600", "set 5 10"}));
    // Fps and size come from the capture, which ignores what was set: 29.97 gives 29, 640.9 gives
    // 640 and 480.5 gives 480. Region and flip come back as they were set.
    EXPECT_EQ(device.settings(), (dev::video_settings{29, 640, 480, 1, 2, 3, 4, 1}));
    connection.disconnect();
}

TEST_F(GenericDeviceTest, HasNoLensesAndNoLensCorrection) {
    // Never ticked, so these answers must not depend on an open camera.
    dev::generic device(info_of());
    EXPECT_TRUE(device.lenses().empty());
    EXPECT_FALSE(device.supports_lens_correction());
    EXPECT_TRUE(device.video_formats().empty());
}

}  // namespace
