/*
 * Runs the grabber against simulated devices in the process-wide table and checks the frames its
 * listeners get, the results of opening, starting, stopping and closing, and the effects of
 * refusals and of a lost device. Frames arrive on the grabber's own thread, so recorders store
 * them under a mutex and the tests wait for a count before they look. The fixture runs time 1000
 * times faster, while the two tests about frame timing install a source that they advance by hand.
 * Results of calls are also read back from the call log that all grabbers share.
 */
#include "platform/camera_grabber/grabber.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera_table_fixture.h"
#include "kvostd/mt/current_thread_id.h"
#include "kvostd/mt/time_source.h"
#include "platform/camera_grabber/identifiers.h"
#include "support/ticked_loop.h"

namespace cg = kelvora::platform::camera_grabber;
namespace mt = kelvora::kvostd::mt;

namespace {

using namespace std::chrono_literals;

const std::string camera_path = "\\\\?\\usb#vid_1a2b&pid_0002#27910002#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
// openDevByDisplayName() takes the device path with this prefix in front and refuses the bare
// path.
const std::string display_name = "@device:pnp:" + camera_path;

// What a frame callback saw, sampled while the buffer was in its hands.
struct seen_frame {
    std::uint32_t number = 0;
    std::uint32_t thread = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bit_count = 0;
    std::size_t size = 0;
    // True when the buffer was locked both on entry to the callback and after a yield near its
    // end.
    bool locked_throughout = false;
    std::array<std::uint8_t, 3> probe{};  // B, G, R of the probed pixel
    // Kept only to tell buffers apart. A later frame may fill the same memory, so it is not read
    // after the callback.
    const std::uint8_t* pixels = nullptr;
};

// Samples each frame inside the callback, on the grabber's thread, and passes the samples to the
// test thread under `mutex_`.
class frame_recorder : public cg::grabber_listener {
public:
    // The default pixel lies inside every format the tests select, the smallest being 640 x 480. A
    // pixel outside the frame would leave the probe at zero.
    explicit frame_recorder(int probe_x = 160, int probe_y = 3) : probe_x_(probe_x), probe_y_(probe_y) {}

    void frameReady(cg::grabber&, std::shared_ptr<cg::mem_buffer> buffer, std::uint32_t number) override {
        // Raised before anything else and lowered after the frame is stored, so a 0 read after a
        // stop means that no callback is still at work.
        ++running_;
        seen_frame frame;
        frame.number = number;
        frame.thread = mt::current_thread_id();
        bool locked = buffer->isLocked();
        const auto header = cg::createBitmapInfoHeader(buffer->getFrameType());
        frame.width = header->width;
        frame.height = header->height;
        frame.bit_count = header->bit_count;
        frame.size = buffer->getBufferSize();
        frame.pixels = buffer->getPtr();
        if (probe_x_ < frame.width && probe_y_ < frame.height) {
            // Rows follow each other without padding, three bytes to a pixel. At a width of 1920
            // the default pixel starts at (3 * 1920 + 160) * 3 = 17760.
            const std::uint8_t* pixel = buffer->getPtr() + (static_cast<std::size_t>(probe_y_) * frame.width + probe_x_) * 3;
            frame.probe = {pixel[0], pixel[1], pixel[2]};
        }
        // This lock outlasts the callback and is given back only by release_one_buffer().
        if (keep_locked_) buffer->lock();
        // Gives other threads a chance to run between the two looks at the lock.
        std::this_thread::yield();
        frame.locked_throughout = locked && buffer->isLocked();
        {
            // The sample and the kept buffer are added under one lock, so a test that has seen n
            // frames also finds their buffers in `kept_`.
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            if (keep_locked_) kept_.push_back(buffer);
        }
        --running_;
        arrived_.notify_all();
    }

    // Waits (real time, generous) until `count` frames have arrived.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, so frames that came earlier count as well. After
        // 20 s without enough of them the result is false.
        return arrived_.wait_for(lock, 20s, [&] { return frames_.size() >= count; });
    }

    std::vector<seen_frame> frames() {
        // Returns a copy, so the caller can go through it while the grabber's thread adds more.
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    int running() const { return running_; }

    // Holds every delivered buffer locked, as a slow consumer would.
    void keep_buffers_locked() { keep_locked_ = true; }
    std::shared_ptr<cg::mem_buffer> release_one_buffer() {
        std::lock_guard lock(mutex_);
        // Takes the oldest buffer. At least one must have been kept, as front() on an empty vector
        // is undefined.
        auto buffer = kept_.front();
        kept_.erase(kept_.begin());
        buffer->unlock();
        return buffer;
    }

private:
    const int probe_x_;
    const int probe_y_;
    std::atomic<int> running_{0};
    // Atomic because the test thread sets it and the grabber's thread reads it in the callback.
    std::atomic<bool> keep_locked_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<seen_frame> frames_;
    std::vector<std::shared_ptr<cg::mem_buffer>> kept_;
};

// Remembers on which time line each frame was drawn.
class timed_pattern_source : public cg::test_pattern_source {
public:
    void render(const cg::frame_request& request, cv::Mat& target) override {
        {
            // Held only while the time is stored and not while the picture is drawn, so times()
            // does not have to wait for a whole frame.
            std::lock_guard lock(mutex_);
            times_.push_back(request.time);
        }
        cg::test_pattern_source::render(request, target);
    }
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

// A recorder that is asked before each frame and answers as told.
class choosy_recorder : public frame_recorder {
public:
    bool frameWanted(cg::grabber&) override {
        // Counts refusals too, which lets a test follow the stream while no frame is delivered.
        ++asked;
        return wants.load();
    }

    // Set by the test while the stream is running and read on the grabber's thread, hence atomic.
    std::atomic<bool> wants{false};
    std::atomic<std::size_t> asked{0};
};

class GrabberTest : public camera_test::camera_table_test {
protected:
    // A grabber set up as the camera driver sets up its own.
    void prepare(cg::grabber& grabber, frame_recorder& recorder) {
        // The number of buffers matters to the tests: with three, frame 3 comes back to the buffer
        // of frame 0, and three locked buffers bring delivery to a halt.
        auto sink = cg::frame_handler_sink::create({cg::media_subtype_rgb24(), 0, 0}, 3);
        sink->setSnapMode(false);
        EXPECT_TRUE(grabber.setSinkType(sink));
        EXPECT_TRUE(grabber.addListener(&recorder, cg::all_events));
    }

    // Installed as a member, so it is in place before a test makes its grabber. At this speed the
    // 40 ms between frames at 25 per second take 0.04 ms of real time.
    mt::scoped_time_source fast_{std::make_shared<mt::scaled_time_source>(1000.0)};
};

TEST_F(GrabberTest, LiveGrabberDeliversTestPatternFramesOfTheSelectedFormatOnItsOwnThread) {
    attach(camera_path);
    frame_recorder recorder;  // outlives the grabber's frame thread
    cg::grabber grabber;
    prepare(grabber, recorder);

    ASSERT_TRUE(grabber.openDevByDisplayName(display_name));
    EXPECT_TRUE(grabber.isDevValid());
    EXPECT_TRUE(grabber.isDevOpen());
    EXPECT_FALSE(grabber.isLive());

    EXPECT_TRUE(grabber.setVideoFormat("RGB24 (1920x1200)"));
    EXPECT_TRUE(grabber.setFPS(25.0));
    ASSERT_TRUE(grabber.startLive(false));
    EXPECT_TRUE(grabber.isLive());
    // Four is the smallest number that shows a buffer being used again.
    ASSERT_TRUE(recorder.wait_for(4));
    EXPECT_TRUE(grabber.stopLive());
    EXPECT_FALSE(grabber.isLive());
    EXPECT_TRUE(grabber.isDevOpen());

    const auto frames = recorder.frames();
    for (std::size_t n = 0; n < frames.size(); ++n) {
        SCOPED_TRACE(n);
        const auto& frame = frames[n];
        EXPECT_EQ(frame.number, n);
        // The callback must not run on the thread that called startLive().
        EXPECT_NE(frame.thread, mt::current_thread_id());
        EXPECT_EQ(frame.width, 1920);
        EXPECT_EQ(frame.height, 1200);
        EXPECT_EQ(frame.bit_count, 24);
        // 1920 * 1200 pixels of 3 bytes each.
        EXPECT_EQ(frame.size, 6'912'000u);
        EXPECT_TRUE(frame.locked_throughout);
        // In the test pattern blue is the column, green the row and red the frame number, each
        // modulo 256, so the probe ties the picture to its position and number.
        EXPECT_EQ(frame.probe, (std::array<std::uint8_t, 3>{160, 3, static_cast<std::uint8_t>(n % 256)}));
    }
    // Three buffers take turns.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_NE(frames[0].pixels, frames[1].pixels);
    EXPECT_NE(frames[1].pixels, frames[2].pixels);
    EXPECT_EQ(frames[0].pixels, frames[3].pixels);

    // The format decides the frame size; a text the camera does not offer
    // keeps the previous one, and so does a change while live.
    const struct {
        const char* format;
        bool accepted;
        // The size expected after the call, accepted or not. The three refused texts therefore
        // repeat 1296 x 972 from the row before them.
        int width;
        int height;
    } cases[] = {
        {"RGB24 (1296x972) [Binning 2x]", true, 1296, 972},
        {"RGB24 (800x600)", false, 1296, 972},
        {"RGB24 (640x480) [Binning 2x]", false, 1296, 972},
        {"rgb24 (640x480)", false, 1296, 972},
        {"RGB24 (640x480)", true, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(grabber.setVideoFormat(c.format), c.accepted);
        // The recorder collects over all starts, so the first frame of this run will be found at
        // index `before`.
        const std::size_t before = recorder.count();
        ASSERT_TRUE(grabber.startLive(false));
        // Tried while live with a size none of the cases expects, so the frame checked below would
        // reveal a change that got through.
        EXPECT_FALSE(grabber.setVideoFormat("RGB24 (1920x1200)"));
        ASSERT_TRUE(recorder.wait_for(before + 1));
        ASSERT_TRUE(grabber.stopLive());
        const auto frame = recorder.frames()[before];
        EXPECT_EQ(frame.number, 0u);  // counted from each start
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        EXPECT_EQ(frame.size, static_cast<std::size_t>(c.width) * c.height * 3);
    }
}

TEST_F(GrabberTest, FramesFollowTheSetRateOnTheTimeSourcesLine) {
    const auto instant = std::make_shared<mt::instant_time_source>();
    // Takes the place of the fixture's fast source until the end of the test, and has to be there
    // before the stream starts.
    mt::scoped_time_source scope(instant);
    const auto source = std::make_shared<timed_pattern_source>();
    // Attached directly, because the fixture's attach() brings its own pattern source and the
    // drawing times are needed here.
    kelvora::simulator::cameras::device_table::instance().attach(device(camera_path), source);
    frame_recorder recorder;  // outlives the grabber's frame thread
    cg::grabber grabber;
    prepare(grabber, recorder);
    ASSERT_TRUE(grabber.openDevByDisplayName(display_name));
    // A rate of zero or below is refused, as it gives no usable interval between frames.
    EXPECT_FALSE(grabber.setFPS(0.0));
    EXPECT_FALSE(grabber.setFPS(-25.0));
    ASSERT_TRUE(grabber.setFPS(25.0));

    const auto start = instant->now();
    ASSERT_TRUE(grabber.startLive(false));
    // The first frame comes without any advance. Each step of 40 ms, which is 1 s / 25, then
    // releases one more, so three steps give four frames at 0, 40, 80 and 120 ms.
    for (std::size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(recorder.wait_for(n));
        // Time stands still until the frame thread waits for its next frame.
        while (instant->waiting_threads() == 0) std::this_thread::yield();
        // The frame thread is waiting at this point, so any extra frame would have been drawn
        // ahead of its time.
        EXPECT_EQ(recorder.count(), n);
        instant->advance(40ms);
    }
    ASSERT_TRUE(recorder.wait_for(4));
    EXPECT_TRUE(grabber.stopLive());
    const auto times = source->times();
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t n = 0; n < times.size(); ++n) EXPECT_EQ(times[n] - start, static_cast<int>(n) * 40ms) << n;
}

// A simulated camera draws each frame on the grabber's thread: one that no
// listener takes must cost nothing, and the numbers of the frames that are
// delivered stay those of a stream without the skipped ones.
TEST_F(GrabberTest, AFrameNoListenerWantsIsNeitherDrawnNorDeliveredNorCounted) {
    const auto instant = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source scope(instant);
    const auto source = std::make_shared<timed_pattern_source>();
    kelvora::simulator::cameras::device_table::instance().attach(device(camera_path), source);
    choosy_recorder asking, other;  // outlive the grabber's frame thread
    frame_recorder not_asked;       // wants every frame, but only of other events
    cg::grabber grabber;
    prepare(grabber, asking);
    ASSERT_TRUE(grabber.addListener(&other, cg::all_events));
    // Every event except the frame event, so this listener must be neither asked nor served.
    ASSERT_TRUE(grabber.addListener(&not_asked, cg::all_events & ~cg::frame_ready_event));
    ASSERT_TRUE(grabber.openDevByDisplayName(display_name));
    ASSERT_TRUE(grabber.setFPS(25.0));
    const auto start = instant->now();
    ASSERT_TRUE(grabber.startLive(false));

    // Each step runs the stream until `asking` has been asked `until` times.
    const struct {
        bool asking_wants;
        bool other_wants;
        // Counted from the start of the stream and not from the previous step.
        std::size_t until;
        std::size_t drawn;  // frames drawn so far
    } steps[] = {
        {false, false, 3, 0},
        {false, true, 5, 2},  // one listener that wants a frame is enough
        {false, false, 7, 2},
        {true, false, 8, 3},
    };
    // Ticks 0 to 2 draw nothing, ticks 3 and 4 draw for `other`, 5 and 6 draw nothing, and tick 7
    // draws for `asking`: 3 frames in 8 ticks.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.until);
        // The first tick needs no advance and may come before this line. The first step therefore
        // keeps both flags at false, the value they start with.
        asking.wants = step.asking_wants;
        other.wants = step.other_wants;
        ASSERT_TRUE(ozu_test::tick_until(
            *instant, 40ms, [&] { return asking.asked.load(); }, step.until));
        EXPECT_EQ(other.asked.load(), step.until);  // every listener of frames is asked
        EXPECT_EQ(source->times().size(), step.drawn);
        EXPECT_EQ(asking.count(), step.drawn);  // a frame drawn goes to every listener
        EXPECT_EQ(other.count(), step.drawn);
    }
    EXPECT_TRUE(grabber.stopLive());
    EXPECT_EQ(not_asked.count(), 0u);
    // Drawn at ticks 3, 4 and 7 of the stream's time, numbered on from 0.
    const auto times = source->times();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0] - start, 3 * 40ms);
    EXPECT_EQ(times[1] - start, 4 * 40ms);
    EXPECT_EQ(times[2] - start, 7 * 40ms);
    const auto frames = asking.frames();
    for (std::size_t n = 0; n < frames.size(); ++n) {
        // The delivered frames came at ticks 3, 4 and 7 but carry the numbers 0, 1 and 2.
        EXPECT_EQ(frames[n].number, n);
        EXPECT_EQ(frames[n].probe[2], n);  // the pattern's red is the frame number
    }
}

TEST_F(GrabberTest, RefusedStopsKeepTheStreamAndNoCallbackRunsAfterTheStop) {
    const auto device = attach(camera_path);
    frame_recorder recorder;  // outlives the grabber's frame thread
    cg::grabber grabber;
    prepare(grabber, recorder);
    ASSERT_TRUE(grabber.openDevByDisplayName(display_name));
    ASSERT_TRUE(grabber.startLive(false));
    ASSERT_TRUE(recorder.wait_for(1));

    // The next two attempts to stop fail and the third goes through.
    device->refuse_stop_live(2);
    EXPECT_FALSE(grabber.stopLive());
    EXPECT_FALSE(grabber.stopLive());
    EXPECT_TRUE(grabber.isLive());
    const std::size_t before = recorder.count();
    // Waiting for one frame more than were there after the refusals proves that the stream itself
    // survived them.
    ASSERT_TRUE(recorder.wait_for(before + 1));  // still streaming
    EXPECT_TRUE(grabber.stopLive());
    // Read straight after the stop, with no waiting: stopLive() must not return while a callback
    // is running.
    EXPECT_EQ(recorder.running(), 0);
    const std::size_t stopped_at = recorder.count();
    std::this_thread::sleep_for(20ms);  // 20 s of the grabber's time
    EXPECT_EQ(recorder.count(), stopped_at);
    EXPECT_FALSE(grabber.stopLive());  // not live any more

    device->refuse_close(1);
    EXPECT_FALSE(grabber.closeDev());
    EXPECT_TRUE(grabber.isDevOpen());
    EXPECT_TRUE(grabber.closeDev());
    EXPECT_FALSE(grabber.isDevOpen());
    EXPECT_FALSE(grabber.isDevValid());
    // On a closed grabber, closing and starting return false and the property query returns null;
    // none of them throws.
    EXPECT_FALSE(grabber.closeDev());
    EXPECT_FALSE(grabber.startLive(false));
    EXPECT_EQ(grabber.getAvailableVCDProperties(), nullptr);

    // The log covers all grabbers of the process, so the loop below keeps only the records with
    // this grabber's id.
    const auto stops = cg::grabber::calls().records_of("stopLive");
    std::vector<std::string> results;
    for (const auto& record : stops)
        if (record.arguments == "grabber " + std::to_string(grabber.id())) results.push_back(record.result);
    // In order: two refusals, the stop that worked, and the one made when nothing was live.
    EXPECT_EQ(results, (std::vector<std::string>{"false", "false", "true", "false"}));
}

TEST_F(GrabberTest, ARefusedStartLeavesTheDeviceOpenAndNotStreaming) {
    const auto device = attach(camera_path);
    frame_recorder recorder;  // outlives the grabber's frame thread
    cg::grabber grabber;
    prepare(grabber, recorder);
    ASSERT_TRUE(grabber.openDevByDisplayName(display_name));

    device->refuse_start_live(1);
    EXPECT_FALSE(grabber.startLive(false));
    EXPECT_FALSE(grabber.isLive());
    EXPECT_TRUE(grabber.isDevValid());
    std::this_thread::sleep_for(20ms);  // 20 s of the grabber's time
    EXPECT_EQ(recorder.count(), 0u);

    // Only one refusal was scripted, so this start succeeds, and it does so without opening the
    // device again.
    EXPECT_TRUE(grabber.startLive(false));
    EXPECT_TRUE(grabber.isLive());
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_TRUE(grabber.stopLive());
}

TEST_F(GrabberTest, DetachingTheDeviceStopsItsFramesAndInvalidatesIt) {
    attach(camera_path);
    frame_recorder recorder;  // outlives the grabber's frame thread
    cg::grabber grabber;
    prepare(grabber, recorder);
    ASSERT_TRUE(grabber.openDevByDisplayName(display_name));
    // Shows that the properties are there while the device is attached, so the null after the
    // detach means something.
    ASSERT_NE(grabber.getAvailableVCDProperties(), nullptr);
    ASSERT_TRUE(grabber.startLive(false));
    ASSERT_TRUE(recorder.wait_for(2));

    ASSERT_TRUE(kelvora::simulator::cameras::device_table::instance().detach(camera_path));
    // As with stopLive(), detach() may return only when no callback is running, which makes the
    // count taken next a final one.
    EXPECT_EQ(recorder.running(), 0);
    const std::size_t detached_at = recorder.count();
    EXPECT_FALSE(grabber.isDevValid());
    EXPECT_FALSE(grabber.isLive());
    EXPECT_FALSE(grabber.startLive(false));
    EXPECT_EQ(grabber.getAvailableVCDProperties(), nullptr);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.count(), detached_at);

    // Attached again, it opens afresh.
    attach(camera_path);
    // A well-formed name whose device is not attached.
    EXPECT_FALSE(grabber.openDevByDisplayName("@device:pnp:\\\\?\\usb#vid_1a2b&pid_0009#9#{x}"));
    EXPECT_FALSE(grabber.openDevByDisplayName(camera_path));  // without the prefix
    ASSERT_TRUE(grabber.openDevByDisplayName(display_name));
    ASSERT_TRUE(grabber.startLive(false));
    // The recorder was not added again: listeners and sink survive the loss of the device and the
    // new opening.
    ASSERT_TRUE(recorder.wait_for(detached_at + 1));
}

TEST_F(GrabberTest, AConsumerThatKeepsBuffersLockedMakesTheGrabberDropFramesUntilOneIsFree) {
    attach(camera_path);
    frame_recorder recorder;  // outlives the grabber's frame thread
    cg::grabber grabber;
    // Set before the start, so that the very first buffer is kept as well.
    recorder.keep_buffers_locked();
    prepare(grabber, recorder);
    ASSERT_TRUE(grabber.openDevByDisplayName(display_name));
    ASSERT_TRUE(grabber.startLive(false));
    // After these three frames every buffer of the sink is locked and nothing is left to fill.
    ASSERT_TRUE(recorder.wait_for(3));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.count(), 3u);

    // Only one lock is given back, so the next frame has just one place to go.
    const auto freed = recorder.release_one_buffer();
    ASSERT_TRUE(recorder.wait_for(4));
    grabber.stopLive();
    const auto frames = recorder.frames();
    // The frame after the gap must sit in the buffer that was freed.
    EXPECT_EQ(frames[3].pixels, freed->getPtr());
    EXPECT_EQ(frames[3].number, 3u);  // dropped frames are not counted
}

TEST_F(GrabberTest, DeviceItemsReportNamesAndTheirOwnSerialAndBothOfTwoSimilarOnesOpen) {
    auto first = device(camera_path, L"UMV");
    first.unique_name = L"DFK 33UX249 777";
    first.serial_number = 5;
    // Both names are equal to the first device's, so only the path tells the two apart.
    auto second = device(camera_path + "#2", L"UMV");
    second.unique_name = L"DFK 33UX249 777";
    second.serial_number.reset();
    auto& table = kelvora::simulator::cameras::device_table::instance();
    table.attach(first, std::make_shared<cg::test_pattern_source>());
    table.attach(second, std::make_shared<cg::test_pattern_source>());

    cg::grabber grabber;
    // A snapshot in the order of attachment; its items can still be handed to openDev() after
    // their device is gone.
    const auto items = grabber.getAvailableVideoCaptureDevices();
    ASSERT_EQ(items.size(), 2u);
    std::int64_t serial = -1;
    EXPECT_EQ(items[0].getUniqueName(), L"DFK 33UX249 777");
    EXPECT_EQ(items[0].getFriendlyName(), L"UMV");
    EXPECT_TRUE(items[0].getSerialNumber(serial));
    EXPECT_EQ(serial, 5);
    EXPECT_FALSE(items[1].getSerialNumber(serial));
    // A device without a serial number still has the argument written, so the 5 read from the
    // first one does not linger.
    EXPECT_EQ(serial, 0);

    EXPECT_TRUE(grabber.openDev(items[0]));
    // Opens without a closeDev() in between; the new device replaces the one that was open.
    EXPECT_TRUE(grabber.openDev(items[1]));
    // The second one is open now: losing the first changes nothing.
    table.detach(camera_path);
    EXPECT_TRUE(grabber.isDevValid());
    EXPECT_FALSE(grabber.openDev(items[0]));  // gone
    EXPECT_FALSE(grabber.isDevOpen());        // the open closed the previous device
}

TEST_F(GrabberTest, ScriptedOpensFailOrThrowOneAttemptEach) {
    const auto device = attach(camera_path);
    // Each attempt to open uses up one outcome, in this order, whichever of the two open calls
    // makes it. Once the list is used up, opening succeeds again.
    device->script_opens({cg::open_outcome::fail, cg::open_outcome::throw_std_exception,
                          cg::open_outcome::throw_other, cg::open_outcome::fail});
    cg::grabber grabber;
    EXPECT_FALSE(grabber.openDevByDisplayName(display_name));
    EXPECT_THROW(grabber.openDevByDisplayName(display_name), std::runtime_error);
    // Caught by its own type, apart from the std::runtime_error of the attempt before.
    EXPECT_THROW(grabber.openDevByDisplayName(display_name), cg::simulated_open_fault);
    EXPECT_FALSE(grabber.openDev(grabber.getAvailableVideoCaptureDevices().at(0)));
    EXPECT_FALSE(grabber.isDevOpen());
    EXPECT_TRUE(grabber.openDevByDisplayName(display_name));

    std::vector<std::string> results;
    // The comma after the id is part of the match, so that grabber 1 does not pick up the records
    // of grabber 12.
    for (const auto& record : cg::grabber::calls().records())
        if (record.arguments.starts_with("grabber " + std::to_string(grabber.id()) + ", ") &&
            record.call.starts_with("openDev"))
            results.push_back(record.call + " " + record.result);
    // An attempt that throws is logged too, with "throws" as its result.
    EXPECT_EQ(results, (std::vector<std::string>{"openDevByDisplayName false", "openDevByDisplayName throws",
                                                 "openDevByDisplayName throws", "openDev false",
                                                 "openDevByDisplayName true"}));
}

TEST_F(GrabberTest, SinksDeliverRgb24Only) {
    // Both arguments are checked when the sink is created: an identifier other than the RGB24 one
    // is refused, and so is a sink with no buffers.
    EXPECT_THROW(cg::frame_handler_sink::create({cg::vcd_interface_range(), 0, 0}, 3), std::invalid_argument);
    EXPECT_THROW(cg::frame_handler_sink::create({cg::media_subtype_rgb24(), 0, 0}, 0), std::invalid_argument);
}

}  // namespace
