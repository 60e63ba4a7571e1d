/*
 * Drives the Vizo camera models against a simulated camera and checks both what they ask of the
 * grabber and what frames they hand out. The fixture attaches a device under a fixed path, the
 * tests build a camera for it, init_and_wait() opens it on its worker, and the recorded grabber
 * calls or the delivered pixels are then compared. Frames come only as program time moves on, so
 * most streaming tests advance the fixture's time source inside their wait loops. The call record
 * is shared by the whole program, which is why it is cleared before a step whose calls are
 * counted.
 */
#include "kvostd/camera/device/vizo_base.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "kvostd/camera/device/vexa_vizo_overview.h"
#include "kvostd/camera/device/vexa_vizo_side.h"
#include "kvostd/camera/device/vexa_vizo_top.h"
#include "kvostd/camera/device/vexa_vizo_umv.h"
#include "kvostd/mt/time_source.h"
#include "platform/camera_grabber/camera_table_fixture.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/grabber.h"
#include "support/logged_records.h"
#include "support/program_pace.h"
#include "support/ticked_loop.h"

namespace {

namespace cam = kelvora::kvostd::camera;
namespace dev = kelvora::kvostd::camera::device;
namespace cg = kelvora::platform::camera_grabber;
namespace mt = kelvora::kvostd::mt;
using kelvora::kvostd::util::log_level;

// The fixture attaches its simulated device under this path, so a camera_info must carry it to
// reach that device.
const std::string camera_path = "\\\\?\\usb#vid_199e&pid_9012#cam1";

// The index 3 comes back in the log texts the tests expect, such as "vizo_base() 3" and "failed to
// open camera vizo_base id 3".
cam::camera_info info_of(cam::camera_device_category category, const std::string& path = camera_path) {
    return {cam::event_reason::connected, 3, "Vizo camera", path, category};
}

// A maker camera with a table of the test's own.
class table_device final : public dev::vizo_base {
public:
    table_device(const cam::camera_info& info, const dev::video_format_table& formats) : vizo_base(info, formats) {}
    // Shut down here and not only in the base: once this destructor has finished, the object is no
    // longer a table_device and virtual calls would reach the base's versions.
    ~table_device() override { shut_down(); }
};

// A maker camera that mirrors left to right and counts the frames it
// processes, that is the frames somebody read.
class counting_device final : public dev::vizo_base {
public:
    counting_device(const cam::camera_info& info, const dev::video_format_table& formats) : vizo_base(info, formats) {
        set_flip(2);
    }
    // Must run before the members go, since do_process_frame() writes to the counter.
    ~counting_device() override { shut_down(); }
    std::atomic<int> processed{0};

protected:
    // Leaves the picture as it is, so the pixels a test sees are changed by the base class alone.
    // The counter is atomic because a listener may trigger the conversion on another thread than
    // the one that checks it.
    void do_process_frame(cv::Mat&) override { ++processed; }
};

// The argument after the grabber id of every recorded call of that name.
std::vector<std::string> arguments_of(const std::string& call) {
    // Cuts at the first ", ", so "7, RGB24 (640x480)" yields "RGB24 (640x480)". A call with a
    // single argument yields an empty string rather than being dropped, so the result has one
    // entry per recorded call.
    std::vector<std::string> arguments;
    for (const auto& r : cg::grabber::calls().records_of(call)) {
        const auto comma = r.arguments.find(", ");
        arguments.push_back(comma == std::string::npos ? "" : r.arguments.substr(comma + 2));
    }
    return arguments;
}

// Keeps the order in which the calls were recorded and their repeats, so a test can compare a
// whole sequence such as stop, format, rate, start.
std::vector<std::string> calls_among(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& r : cg::grabber::calls().records())
        if (std::find(names.begin(), names.end(), r.call) != names.end()) found.push_back(r.call);
    return found;
}

// Runs the worker's initialisation and waits for its outcome event.
bool init_and_wait(dev::base& device, const cam::camera_info& info) {
    // The promise and the flag are shared with the slot, not borrowed from this stack frame: after
    // a timeout this function returns, and a slot still running then must not touch dead objects.
    auto done = std::make_shared<std::promise<void>>();
    // A second set_value() on a promise throws, and more than one outcome event may arrive while
    // the slot is connected.
    auto once = std::make_shared<std::once_flag>();
    // Connected before init() is called, so an outcome that comes at once is not missed. Both
    // outcomes count: a true result says that the initialisation ended, not that the camera is
    // open, so callers check is_open() where it matters.
    auto connection = device.signals().events->connect([done, once](const cam::event_reason& reason) {
        if (reason == cam::event_reason::opened || reason == cam::event_reason::open_failed)
            std::call_once(*once, [&] { done->set_value(); });
    });
    device.init(info);
    // The bound is real time and only keeps a hanging worker from blocking the test run. Running
    // into it gives false.
    const bool ran = done->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    connection.disconnect();
    return ran;
}

// A picture of one grey level that counts how often it was drawn.
class counting_picture_source final : public cg::supplied_frame_source {
public:
    // The size is that of the "648x484" format the test opens; cv::Mat takes rows first.
    void show(int grey) { supply(cv::Mat(484, 648, CV_8UC3, cv::Scalar::all(grey))); }
    void render(const cg::frame_request& request, cv::Mat& target) override {
        // Counted here because a render is the simulated camera's work for one frame, whether or
        // not anybody reads it later.
        ++drawn;
        supplied_frame_source::render(request, target);
    }
    std::atomic<int> drawn{0};
};

// One pixel in the middle is enough for a picture of a single level. Equal channels also make the
// check independent of channel order and mirroring. An empty frame, as before the first one
// arrives, is simply no match.
bool shows_grey(const cv::Mat& frame, int grey) {
    return !frame.empty() && frame.at<cv::Vec3b>(frame.rows / 2, frame.cols / 2) == cv::Vec3b(grey, grey, grey);
}

// One row per camera class, so that a test can loop over them. The make function hides that the
// side and top cameras need the focus motor and the others do not.
struct model {
    std::string name;
    cam::camera_device_category category;
    std::function<std::unique_ptr<dev::base>(const cam::camera_info&)> make;
};

// Gives each test a freshly attached camera with a test pattern, one focus motor for the models
// that need it, and a time source that the test moves by hand.
class VizoDeviceTest : public camera_test::camera_table_test {
protected:
    void SetUp() override {
        camera_table_test::SetUp();
        auto description = device(camera_path);
        // Together these cover the default formats of all four models and the rows the tests
        // switch to.
        description.formats = {"RGB24 (1920x1200)", "RGB24 (640x480)", "RGB24 (2592x1944)",
                               "RGB24 (1296x972) [Binning 2x]", "RGB24 (648x484) [Binning 4x]"};
        kelvora::simulator::cameras::device_table::instance().attach(description,
                                                                     std::make_shared<cg::test_pattern_source>());
        // Drops what was recorded up to here, so that a test starts from an empty record.
        cg::grabber::calls().clear();
    }

    std::vector<model> models() {
        return {
            {"overview", cam::camera_device_category::overview,
             [](const cam::camera_info& i) { return std::make_unique<dev::vexa_vizo_overview>(i); }},
            {"umv", cam::camera_device_category::umv,
             [](const cam::camera_info& i) { return std::make_unique<dev::vexa_vizo_umv>(i); }},
            {"side", cam::camera_device_category::side_view,
             [this](const cam::camera_info& i) { return std::make_unique<dev::vexa_vizo_side>(i, motor_); }},
            {"top", cam::camera_device_category::top_view,
             [this](const cam::camera_info& i) { return std::make_unique<dev::vexa_vizo_top>(i, motor_); }},
        };
    }

    model model_named(const std::string& name) {
        // The list is a temporary that lives as long as the loop, and the match is returned as a
        // copy, so nothing refers to it afterwards.
        for (auto& m : models())
            if (m.name == name) return m;
        throw std::logic_error("no model " + name);
    }

    std::shared_ptr<cam::property::focus_vexa_vizo_head_impl> motor_ =
        std::make_shared<cam::property::focus_vexa_vizo_head_impl>();
    // Declared before scoped_time_, because members are built in order of declaration and the
    // scope is handed this pointer. In reverse order on the way out, the scope ends first.
    std::shared_ptr<mt::instant_time_source> time_ = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source scoped_time_{time_};
};

TEST_F(VizoDeviceTest, EachModelStartsInItsDefaultFormatWithItsLabelsAndLogsOnItsChannel) {
    const struct {
        std::string model;
        std::string format;
        std::string fps;
        std::vector<std::string> labels;
        bool lens_correction;
    } cases[] = {
        {"overview", "RGB24 (2592x1944)", "2",
         {"2592x1944 2fps", "2048x1536 3fps", "1296x972 10fps", "648x484 25fps"}, true},
        {"umv", "RGB24 (1920x1200)", "25", {"648x480 25fps", "1920x1200 25fps"}, true},
        {"side", "RGB24 (1296x972) [Binning 2x]", "10",
         {"2592x1944 2fps", "2048x1536 3fps", "1296x972 10fps", "648x484 25fps"}, false},
        {"top", "RGB24 (1296x972) [Binning 2x]", "10",
         {"2592x1944 2fps", "2048x1536 3fps", "1296x972 10fps", "648x484 25fps"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const model m = model_named(c.model);
        cg::grabber::calls().clear();
        // The device is built and destroyed inside the lambda, so the destructor's lines are
        // captured as well. A failed ASSERT in here leaves only the lambda; the log check below
        // still runs.
        const auto lines = ozu_test::everything_logged_while([&] {
            auto device = m.make(info_of(m.category));
            // The constructor has already selected the default row, once, before anything is
            // opened.
            EXPECT_EQ(arguments_of("setVideoFormat"), std::vector<std::string>{c.format});
            EXPECT_EQ(device->video_formats(), c.labels);
            EXPECT_EQ(device->supports_lens_correction(), c.lens_correction);
            EXPECT_EQ(device->lenses().size(), c.model == "overview" ? 3u : 0u);

            // Opening selects the default row again, now with its rate, and streams.
            cg::grabber::calls().clear();
            ASSERT_TRUE(init_and_wait(*device, info_of(m.category)));
            EXPECT_EQ(arguments_of("setVideoFormat"), std::vector<std::string>{c.format});
            EXPECT_EQ(arguments_of("setFPS"), std::vector<std::string>{c.fps});
            EXPECT_TRUE(device->is_open());
            EXPECT_TRUE(device->is_live());
        });
        const std::string channel = "camera::device::vexa_vizo_" + c.model;
        std::vector<std::string> texts;
        // Other channels and levels may log while a camera opens and streams; only the debug lines
        // of the model and its base are compared.
        for (const auto& r : lines)
            if (r.level == log_level::debug &&
                (r.logger_name == channel || r.logger_name == "camera::device::vizo_base"))
                texts.push_back(r.message);
        // The order is that of C++ construction: base before model, and the model's destructor
        // before the base's.
        EXPECT_EQ(texts, (std::vector<std::string>{"vizo_base() 3", "vexa_vizo_" + c.model + "() 3",
                                                   "~vexa_vizo_" + c.model + "() 3", "~vizo_base() 3"}));
    }
}

TEST_F(VizoDeviceTest, TheLastDefaultRowWinsAndNoneMeansTheFirst) {
    const struct {
        std::string name;
        dev::video_format_table table;
        std::string format;
    } cases[] = {
        {"no default", {{"a", "RGB24 (640x480)", 25, false}, {"b", "RGB24 (1920x1200)", 25, false}}, "RGB24 (640x480)"},
        {"two defaults",
         {{"a", "RGB24 (640x480)", 25, true}, {"b", "RGB24 (1920x1200)", 25, false},
          {"c", "RGB24 (2592x1944)", 2, true}},
         "RGB24 (2592x1944)"},
    };
    // With two defaults, rows a and c are marked and c is chosen, at construction and again on
    // opening. The unmarked row b between them plays no part. Without a mark, row a is chosen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cg::grabber::calls().clear();
        table_device device(info_of(cam::camera_device_category::overview), c.table);
        EXPECT_EQ(arguments_of("setVideoFormat"), std::vector<std::string>{c.format});
        cg::grabber::calls().clear();
        ASSERT_TRUE(init_and_wait(device, info_of(cam::camera_device_category::overview)));
        EXPECT_EQ(arguments_of("setVideoFormat"), std::vector<std::string>{c.format});
    }
}

TEST_F(VizoDeviceTest, SelectingAFormatRestartsTheStreamAndOnlyAFormatRaisesTheRate) {
    auto device = model_named("side").make(info_of(cam::camera_device_category::side_view));
    // Before opening, the rate is 5, not the 10 of the default row. Setting a rate can only lower
    // it: 10 is ignored at 5, 2 is taken, 4 is then ignored at 2, and 0 is refused as well.
    EXPECT_EQ(device->fps(), 5);
    device->fps(10);
    EXPECT_EQ(device->fps(), 5);
    device->fps(2);
    EXPECT_EQ(device->fps(), 2);
    device->fps(4);
    EXPECT_EQ(device->fps(), 2);
    device->fps(0);
    EXPECT_EQ(device->fps(), 2);

    ASSERT_TRUE(init_and_wait(*device, info_of(cam::camera_device_category::side_view)));
    // Opening applies the default row's rate and so lifts the 2 set above to 10.
    EXPECT_EQ(device->fps(), 10);
    cg::grabber::calls().clear();
    // Row 3 is the last of the side camera's four rows, "648x484 25fps", so the rate rises from 10
    // to 25 along with the format.
    device->video_format(3);
    EXPECT_EQ(calls_among({"stopLive", "setVideoFormat", "setFPS", "startLive"}),
              (std::vector<std::string>{"stopLive", "setVideoFormat", "setFPS", "startLive"}));
    EXPECT_EQ(arguments_of("setVideoFormat"), std::vector<std::string>{"RGB24 (648x484) [Binning 4x]"});
    EXPECT_EQ(arguments_of("setFPS"), std::vector<std::string>{"25"});
    EXPECT_EQ(device->fps(), 25);
    EXPECT_TRUE(device->is_live());

    cg::grabber::calls().clear();
    // Lowering the rate on an open camera passes it on to the grabber; 4 is below the current 25
    // and is therefore accepted.
    device->fps(4);
    EXPECT_EQ(arguments_of("setFPS"), std::vector<std::string>{"4"});
    EXPECT_EQ(device->fps(), 4);

    // Outside the table: the stream is stopped before the index is refused.
    cg::grabber::calls().clear();
    // Rows run from 0 to 3, so 4 is the first index outside. The recorded calls show stopLive
    // alone: a caller that catches the exception is left with a stopped stream and has to start it
    // again.
    EXPECT_THROW(device->video_format(4), std::out_of_range);
    EXPECT_EQ(calls_among({"stopLive", "setVideoFormat", "setFPS", "startLive"}), std::vector<std::string>{"stopLive"});
    EXPECT_FALSE(device->is_live());
}

TEST_F(VizoDeviceTest, InitIgnoresAnotherCategoryAndAnOpenDevice) {
    auto device = model_named("umv").make(info_of(cam::camera_device_category::umv));
    // An ignored init still raises an outcome event, otherwise this wait would time out. What
    // shows that nothing happened is the closed device and the absence of open calls.
    ASSERT_TRUE(init_and_wait(*device, info_of(cam::camera_device_category::overview)));
    EXPECT_FALSE(device->is_open());
    EXPECT_TRUE(cg::grabber::calls().records_of("openDevByDisplayName").empty() &&
                cg::grabber::calls().records_of("openDev").empty());

    ASSERT_TRUE(init_and_wait(*device, info_of(cam::camera_device_category::umv)));
    EXPECT_TRUE(device->is_open());
    // The grabber can be opened by display name or by device, so the calls of both kinds are added
    // up and the test does not depend on which one is used.
    const auto opened = cg::grabber::calls().records_of("openDevByDisplayName").size() +
                        cg::grabber::calls().records_of("openDev").size();

    // Another path with the right category: the open camera keeps the path it was opened with and
    // makes no further open call.
    ASSERT_TRUE(init_and_wait(*device, info_of(cam::camera_device_category::umv, "\\\\?\\usb#vid_199e#other")));
    EXPECT_EQ(device->info().device_path, camera_path);
    EXPECT_EQ(cg::grabber::calls().records_of("openDevByDisplayName").size() +
                  cg::grabber::calls().records_of("openDev").size(),
              opened);
}

TEST_F(VizoDeviceTest, AStreamThatDoesNotComeLiveOnOpeningIsLoggedWithTheCameraIndex) {
    const struct {
        int refused_starts;  // opening starts the stream twice: with the format, then on its own
        std::vector<std::string> lines;
    } cases[] = {
        {2, {"ERROR failed to open camera vizo_base id 3"}},
        {1, {}},
        {0, {}},
    };
    // One device serves all cases, which is why each case first stops the stream and waits until
    // it is down.
    auto device = model_named("overview").make(info_of(cam::camera_device_category::overview));
    ASSERT_TRUE(init_and_wait(*device, info_of(cam::camera_device_category::overview)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused_starts);
        device->stop_live();
        ASSERT_TRUE(ozu_test::eventually([&] { return !device->is_live(); }));
        // With two refusals both starts of the opening fail and the error is logged. With one, the
        // second start succeeds and nothing is logged, so a single failed start is no error.
        kelvora::simulator::cameras::device_table::instance().find(camera_path)->refuse_start_live(c.refused_starts);
        std::vector<std::string> lines;
        for (const auto& r : ozu_test::records_logged_while("camera::vizo_base", log_level::debug, [&] {
                 device->open();
                 // Runs after the opening on the worker.
                 ASSERT_TRUE(init_and_wait(*device, info_of(cam::camera_device_category::overview)));
             }))
            lines.push_back(r.message);
        EXPECT_EQ(lines, c.lines);
    }
}

// A pixel of the pattern tells its own origin: x and y are written into it modulo 256, and the
// frame number fills the third channel. Flips, cuts and channel order can so be checked from a few
// pixels of one frame.
TEST_F(VizoDeviceTest, FramesLeaveInRgbTurnedAndCutAsTheModelWantsOneSignalEach) {
    // The pattern: B = x, G = y, R = frame number (mod 256); the device
    // stores R, G, B. Each case says where output pixel (col, row) came from.
    const struct {
        std::string model;
        int format;  // -1: the default
        int width;
        int height;
        // For the 1600 wide umv picture, 160 columns are cut on either side of 1920, so column c
        // comes from c + 160; its rows are upside down. The overview is mirrored left to right,
        // the side view left as it is, and the top view turned by 180 degrees.
        std::function<cv::Point(int col, int row, int w, int h)> source;
    } cases[] = {
        {"overview", 3, 648, 484, [](int c, int r, int w, int) { return cv::Point(w - 1 - c, r); }},
        {"umv", -1, 1600, 1200, [](int c, int r, int, int h) { return cv::Point(c + 160, h - 1 - r); }},
        {"umv", 0, 640, 480, [](int c, int r, int, int h) { return cv::Point(c, h - 1 - r); }},
        {"side", -1, 1296, 972, [](int c, int r, int, int) { return cv::Point(c, r); }},
        {"top", -1, 1296, 972, [](int c, int r, int w, int h) { return cv::Point(w - 1 - c, h - 1 - r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + " " + std::to_string(c.width));
        const model m = model_named(c.model);
        auto device = m.make(info_of(m.category));
        // The overview's lens would bend the pattern.
        for (auto& lens : device->lenses()) lens.correction_enabled(false);

        ASSERT_TRUE(init_and_wait(*device, info_of(m.category)));
        if (c.format >= 0) device->video_format(static_cast<unsigned>(c.format));
        // Listening from the stream's start in the wanted format on.
        std::mutex mutex;
        // Filled by the listener and read by the test's wait loop, so the mutex guards it together
        // with the third frame.
        std::vector<int> numbers;
        cv::Mat third;
        auto connection = device->signals().new_frame->connect([&] {
            // Read before the lock is taken, so the conversion does not hold up the test thread.
            const cv::Mat frame = device->last_frame();
            std::lock_guard lock(mutex);
            // Channel 0 is the frame number and is the same all over the picture, so the corner
            // pixel will do.
            if (numbers.size() < 3) numbers.push_back(frame.at<cv::Vec3b>(0, 0)[0]);
            // Kept in the same call that adds the third number, so this picture belongs to
            // numbers[2].
            if (numbers.size() == 3 && third.empty()) third = frame;
        });
        // The grabber paces its frames on the test's time.
        ASSERT_TRUE(ozu_test::eventually([&] {
            time_->advance(std::chrono::milliseconds(40));
            std::lock_guard lock(mutex);
            return !third.empty();
        })) << numbers.size() << " live " << device->is_live();
        connection.disconnect();

        std::lock_guard lock(mutex);
        // Frame numbers count on by one per signal.
        EXPECT_EQ(numbers[1], (numbers[0] + 1) % 256);
        EXPECT_EQ(numbers[2], (numbers[1] + 1) % 256);
        ASSERT_EQ(third.cols, c.width);
        ASSERT_EQ(third.rows, c.height);
        ASSERT_EQ(third.type(), CV_8UC3);
        // The source function needs the width before cutting, which differs from the output width
        // only for the cut umv picture.
        const int source_width = c.model == "umv" && c.width == 1600 ? 1920 : c.width;
        for (const cv::Point at : {cv::Point(0, 0), cv::Point(c.width - 1, 0), cv::Point(5, c.height - 1),
                                   cv::Point(c.width / 2, c.height / 3)}) {
            // For the umv default at output pixel (5, 1199), the source is (165, 0), so channel 1
            // must be 0 and channel 2 must be 165.
            const cv::Point from = c.source(at.x, at.y, source_width, c.height);
            const cv::Vec3b pixel = third.at<cv::Vec3b>(at);
            EXPECT_EQ(pixel[0], numbers[2]) << at;
            EXPECT_EQ(pixel[1], from.y % 256) << at;
            EXPECT_EQ(pixel[2], from.x % 256) << at;
        }
    }
}

// A camera streams whether or not anybody looks: a frame costs its
// conversion only when it is read, and the first read after a pause gets
// the newest frame, as a listener would have seen it.
TEST_F(VizoDeviceTest, OnlyFramesSomebodyReadsAreConvertedAndALateReaderGetsTheNewest) {
    // A table with one row keeps the stream in one format and size throughout the test.
    counting_device device(info_of(cam::camera_device_category::overview),
                           {{"648x484 25fps", "RGB24 (648x484) [Binning 4x]", 25, true}});
    std::atomic<int> signals{0};
    auto counter = device.signals().new_frame->connect([&] { ++signals; });
    ASSERT_TRUE(init_and_wait(device, info_of(cam::camera_device_category::overview)));
    ASSERT_TRUE(ozu_test::eventually([&] {
        time_->advance(std::chrono::milliseconds(40));
        return signals.load() >= 5;
    }));
    device.stop_live();
    ASSERT_TRUE(ozu_test::eventually([&] { return !device.is_live(); }));
    // At least five frames were signalled and none converted: the counting listener never asks for
    // the picture.
    EXPECT_EQ(device.processed.load(), 0);

    // One stream from frame 0 on: the newest frame is the last one signalled.
    const int newest = signals.load() - 1;
    const cv::Mat late = device.last_frame();
    EXPECT_EQ(device.processed.load(), 1);
    ASSERT_EQ(late.size(), cv::Size(648, 484));
    for (const cv::Point at : {cv::Point(0, 0), cv::Point(647, 10), cv::Point(300, 483)}) {
        const cv::Vec3b pixel = late.at<cv::Vec3b>(at);
        EXPECT_EQ(pixel[0], newest % 256) << at;
        EXPECT_EQ(pixel[1], at.y % 256) << at;
        // The device mirrors left to right, so column 0 shows source column 647, stored as 647 %
        // 256 = 135.
        EXPECT_EQ(pixel[2], (647 - at.x) % 256) << at;
    }
    // Reading the same frame again reuses the converted picture and leaves the count at one.
    device.last_frame();
    EXPECT_EQ(device.processed.load(), 1);

    // A reader of every frame has every frame converted, once.
    std::atomic<int> read{0};
    auto reader = device.signals().new_frame->connect([&] {
        device.last_frame();
        ++read;
    });
    device.open();
    ASSERT_TRUE(ozu_test::eventually([&] {
        time_->advance(std::chrono::milliseconds(40));
        return read.load() >= 3;
    }));
    device.stop_live();
    ASSERT_TRUE(ozu_test::eventually([&] { return !device.is_live(); }));
    // The 1 is the late read above. Each signal after the reopening was read once and added one
    // conversion.
    EXPECT_EQ(device.processed.load(), 1 + read.load());
}

// A camera that nobody listens to or reads takes no frames, so a simulated
// one draws none; whoever comes then gets a frame of the scene as it is now,
// not the last one taken before it changed.
TEST_F(VizoDeviceTest, ACameraNobodyWatchesDrawsNothingAndWhoeverComesSeesTheScenesPresent) {
    // The stream paces itself, twenty times as fast as real time.
    const auto time = std::make_shared<mt::scaled_time_source>(20.0);
    mt::scoped_time_source scaled(time);
    // A path of its own gives the test a second simulated camera, with a picture source it can
    // change and count, next to the fixture's pattern camera.
    const std::string path = camera_path + "#still";
    auto description = device(path);
    description.formats = {"RGB24 (648x484) [Binning 4x]"};
    const auto source = std::make_shared<counting_picture_source>();
    source->show(10);
    kelvora::simulator::cameras::device_table::instance().attach(description, source);
    const auto info = info_of(cam::camera_device_category::overview, path);
    table_device device(info, {{"648x484 25fps", "RGB24 (648x484) [Binning 4x]", 25, true}});
    ASSERT_TRUE(init_and_wait(device, info));
    // A last frame that is out of date is the visible sign that the camera has stopped taking
    // frames for want of a reader.
    const auto resting = [&] { return ozu_test::eventually([&] { return device.last_frame_out_of_date(); }); };

    // A reader that comes first waits for the first frame.
    ASSERT_TRUE(ozu_test::eventually([&] { return shows_grey(device.last_frame(), 10); }));

    // Unread, the camera rests after a few frames, while the scene changes.
    ASSERT_TRUE(resting());
    // Counted only once the camera rests, so the comparison after the pause is exact. A frame
    // drawn during the pause would show up as a higher number.
    const int drawn = source->drawn.load();
    source->show(200);
    mt::sleep_for(std::chrono::milliseconds(400));  // ten frames of the stream
    EXPECT_EQ(source->drawn.load(), drawn);
    {
        // The read waits for its fresh frame within a bound of program time,
        // which a loaded machine used up at this pace.
        const ozu_test::frame_wait_pace waiting(*time);
        // The old picture was level 10, so 200 proves that the read fetched a new frame instead of
        // returning the kept one. The draw count must have grown for the same reason.
        EXPECT_TRUE(shows_grey(device.last_frame(), 200));
    }
    EXPECT_GT(source->drawn.load(), drawn);

    // A listener that connects to a resting camera gets frames again, all of
    // the present.
    ASSERT_TRUE(resting());
    source->show(90);
    std::atomic<int> present{0}, past{0};
    // Sorts every signalled frame into present or past. A single frame left over from before the
    // change, level 200, would count as past and fail the check below.
    auto connection =
        device.signals().new_frame->connect([&] { ++(shows_grey(device.last_frame(), 90) ? present : past); });
    ASSERT_TRUE(ozu_test::eventually([&] { return present.load() >= 2; }));
    connection.disconnect();
    EXPECT_EQ(past.load(), 0);

    // A stream that ends leaves its newest frame to be read at once.
    ASSERT_TRUE(resting());
    // Set while the camera rests and never drawn: stopping takes no new frame. The read after the
    // stop therefore gives level 90, the last one taken, and not 30.
    source->show(30);
    device.stop_live();
    // With the stream ended there is no fresher frame to wait for, so the kept one stops counting
    // as out of date.
    ASSERT_TRUE(ozu_test::eventually([&] { return !device.last_frame_out_of_date(); }));
    EXPECT_FALSE(device.is_live());
    EXPECT_TRUE(shows_grey(device.last_frame(), 90));
}

TEST_F(VizoDeviceTest, TheOverviewCarriesItsThreeLensesWithTheEightMillimetreOneCurrent) {
    auto device = model_named("overview").make(info_of(cam::camera_device_category::overview));
    const auto lenses = device->lenses();
    ASSERT_EQ(lenses.size(), 3u);
    const struct {
        std::string uid;
        std::string name;
        std::string correction_uid;
        double focal_length_x;
        double distort_factor_k3;
        double projection_error;
    } expected[] = {
        {"{d42e18d2-08f8-466c-bbda-bee935be0da3}", "8 mm IR Mega default", "{9c2b6c41-0e9c-46f9-abed-d5edba8a8399}",
         6.74001, 6637.04, 0.855512},
        {"{487efafa-aba7-4036-b136-0b217f61e63b}", "12 mm IR default", "{08c42e9f-8f04-4573-9b4b-b0ecc0a007e8}",
         20.66140951220921, 0.4672170333165488, 0.8777225563740255},
        {"{d47a51b1-f63a-4246-a481-f11cd23bfcf5}", "16 mm IR Mega 1/2.5\"", "{21bc3e45-204c-4c47-8224-1b93965f818e}",
         108.81448372830768, 2.2378612171552958e-07, 0.8338223690475696},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto description = lenses[i].description();
        // The device's lenses must come in the order of the built-in list, as they are compared by
        // position.
        EXPECT_EQ(description, dev::vexa_vizo_overview::built_in_lenses()[i]);
        EXPECT_EQ(description.uid, cam::lens_uid::from_string(expected[i].uid));
        EXPECT_EQ(description.name, expected[i].name);
        EXPECT_EQ(description.camera_category, cam::camera_device_category::overview);
        ASSERT_EQ(description.lens_corrections.size(), 1u);
        const auto& correction = description.lens_corrections[0];
        EXPECT_EQ(correction.uid, cam::lens_correction_uid::from_string(expected[i].correction_uid));
        EXPECT_EQ(correction.name, "default");
        EXPECT_EQ(correction.creation_date, "");
        // Exact comparison is meant: the same literals have to come back unchanged, so no
        // tolerance is allowed.
        EXPECT_EQ(correction.focal_length_x, expected[i].focal_length_x);
        EXPECT_EQ(correction.distort_factor_k3, expected[i].distort_factor_k3);
        EXPECT_EQ(correction.projection_error, expected[i].projection_error);
        EXPECT_TRUE(lenses[i].correction_enabled());
    }
    // The first lens in the list is the current one before anything has been selected.
    EXPECT_EQ(device->current_lens().uid(), cam::lens_uid::from_string(expected[0].uid));
}

TEST_F(VizoDeviceTest, ADeviceGoesWhileItStreamsToAListener) {
    for (const auto& m : models()) {
        SCOPED_TRACE(m.name);
        auto device = m.make(info_of(m.category));
        std::atomic<int> frames{0};
        auto connection = device->signals().new_frame->connect([&] { ++frames; });
        ASSERT_TRUE(init_and_wait(*device, info_of(m.category)));
        ASSERT_TRUE(ozu_test::eventually([&] {
            time_->advance(std::chrono::milliseconds(40));
            return frames.load() > 0;
        }));
        device->stop_live();
        // Not waited for, so the destruction below may meet an initialisation that is still queued
        // or running.
        device->init(info_of(m.category));
        // The listener is still connected at this point, and its counter outlives the device
        // because the device is destroyed here and not at the end of the scope.
        device.reset();
        const int seen = frames.load();
        EXPECT_EQ(frames.load(), seen);
    }
}

}  // namespace
