/*
 * Exercises the common camera device base through recording_device, whose answers come from a
 * device_script and whose actions are written back to it. Operations such as open() and init()
 * queue tasks for the device's worker, which ask the script for the device's state, act and emit
 * events; a test calls drain() before it compares the outcome. Further tests cover the frame tick,
 * the lens list, frames that are corrected or developed on demand, and use from several threads.
 * The last two deal with destruction while the worker is busy, where the order of steps matters
 * most.
 */
#include "kvostd/camera/device/base.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kvostd/camera/lens/factories.h"
#include "kvostd/util/random_uuid.h"
#include "recording_device.h"
#include "support/case_name.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/thread_state.h"

namespace {

using namespace camera_device_test;
using cam::event_reason;
namespace util = kelvora::kvostd::util;
using actions = std::vector<std::string>;
using reasons = std::vector<event_reason>;

// The default index 3 is what shows up in "start_live at index 3" and in the construction and
// destruction log lines.
cam::camera_info camera(std::int32_t index = 3) {
    cam::camera_info info;
    info.state = event_reason::connected;
    info.index = index;
    info.name = "DMK 33UX264";
    info.device_path = "/dev/video3";
    info.category = cam::camera_device_category::overview;
    return info;
}

// Event reasons as the device emitted them, from whichever thread.
class event_log {
public:
    // Slots run on the thread that emits, often the device's worker, so the list is written under
    // the lock that seen() takes on the test's thread.
    explicit event_log(recording_device& device)
        : connection_(device.signals().events->connect([this](const event_reason& r) {
              std::lock_guard lock(mutex_);
              seen_.push_back(r);
          })) {}

    reasons seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    reasons seen_;
    // Declared last because members are built in this order: the slot may run as soon as it is
    // connected, and by then the mutex and the list must exist.
    tolvo::sigslot_connection connection_;
};

// Members are built in the order script, device, events and destroyed in reverse, so the log
// always has a device to refer to.
struct device_fixture {
    explicit device_fixture(cam::camera_info info = camera())
        : script(std::make_shared<device_script>()),
          device(std::make_shared<recording_device>(info, script)),
          events(*device) {}

    std::shared_ptr<device_script> script;
    std::shared_ptr<recording_device> device;
    event_log events;
};

// ------------------------------------------------------------------ events

struct event_case {
    std::string what;
    // What the scripted device answers when asked whether it is open, live and connected, as set
    // before the operation.
    bool open, live, connected;
    void (*operation)(recording_device&);
    reasons expected_events;
    actions expected_actions;
    event_reason expected_state;  // the camera starts `connected`
};

class device_events : public ::testing::TestWithParam<event_case> {};

TEST_P(device_events, follow_the_answers_of_the_device) {
    const auto& c = GetParam();
    device_fixture f;
    f.device->set_video_formats({"640x480", "1024x768", "2048x1536"});
    // Index 1 lies within the three formats, which is why the cases that set a format expect
    // "video_format 1".
    f.device->set_video_format_index(1);
    f.script->open = c.open;
    f.script->live = c.live;
    f.script->connected = c.connected;

    c.operation(*f.device);
    // The operations are queued for the worker, so events, actions and state are compared only
    // once the queue has run empty.
    ASSERT_TRUE(f.device->drain());

    EXPECT_EQ(f.events.seen(), c.expected_events);
    EXPECT_EQ(f.script->actions(), c.expected_actions);
    EXPECT_EQ(f.device->info().state, c.expected_state);
}

// The answers decide what an operation does. For example, open() on a live device only reports
// opened, on an open but idle one it sets the format and starts the stream between opening and
// opened, and on a closed one it does nothing. Stopping a live stream reports disconnected twice.
// Among these cases, only disconnect() leaves the camera in another state than connected.
const event_case event_cases[] = {
    {"open_on_a_live_device", true, true, true, [](recording_device& d) { d.open(); }, {event_reason::opened}, {},
     event_reason::connected},
    {"open_on_an_open_connected_idle_device", true, false, true, [](recording_device& d) { d.open(); },
     {event_reason::opening, event_reason::opened}, {"video_format 1", "start_live at index 3"},
     event_reason::connected},
    {"open_on_a_closed_device", false, false, true, [](recording_device& d) { d.open(); }, {}, {},
     event_reason::connected},
    {"stop_live_when_not_live", true, false, true, [](recording_device& d) { d.stop_live(); }, {}, {},
     event_reason::connected},
    {"stop_live_when_live", true, true, true, [](recording_device& d) { d.stop_live(); },
     {event_reason::disconnected, event_reason::disconnected}, {"stop_live"}, event_reason::connected},
    {"prepare_connection_when_live_and_connected", true, true, true,
     [](recording_device& d) { d.prepare_connection(); }, {}, {}, event_reason::connected},
    {"prepare_connection_when_only_connected", true, false, true, [](recording_device& d) { d.prepare_connection(); },
     {event_reason::opening}, {"prepare_connection"}, event_reason::connected},
    {"prepare_disconnect_when_neither_live_nor_connected", true, false, false,
     [](recording_device& d) { d.prepare_disconnect(); }, {}, {}, event_reason::connected},
    {"prepare_disconnect_when_connected", true, false, true, [](recording_device& d) { d.prepare_disconnect(); },
     {event_reason::disconnected}, {"prepare_disconnect"}, event_reason::connected},
    {"disconnect_when_neither_live_nor_connected", true, false, false, [](recording_device& d) { d.disconnect(); },
     {}, {}, event_reason::connected},
    {"disconnect_when_live", true, true, false, [](recording_device& d) { d.disconnect(); }, {event_reason::closed},
     {"close"}, event_reason::disconnected},
    {"connect_when_live_and_connected", true, true, true, [](recording_device& d) { d.connect(); }, {}, {},
     event_reason::connected},
    {"connect_when_not_live", true, false, false,
     [](recording_device& d) {
         // Starts from disconnected, so the connected state expected afterwards can only come from
         // connect().
         auto info = camera();
         info.state = event_reason::disconnected;
         d.set_camera_info(info);
         d.connect();
     },
     {}, {"connect"}, event_reason::connected},
    {"init_of_a_device_that_opens", true, false, true, [](recording_device& d) { d.init(camera(5)); },
     {event_reason::opened}, {"init", "video_format 1"}, event_reason::connected},
    {"init_of_a_device_that_fails_to_open", false, false, true, [](recording_device& d) { d.init(camera(5)); },
     {event_reason::open_failed}, {"init", "video_format 1"}, event_reason::connected},
};

INSTANTIATE_TEST_SUITE_P(cases, device_events, ::testing::ValuesIn(event_cases), ozu_test::case_name_from_what);

TEST(device_base, open_selects_no_format_past_the_end_of_the_list) {
    device_fixture f;
    f.device->set_video_formats({"640x480"});
    // The only valid index is 0, so 1 is just past the end. Both open() and init() must skip the
    // format and still carry on with the rest.
    f.device->set_video_format_index(1);
    f.script->live = false;
    f.device->open();
    f.device->init(camera());
    ASSERT_TRUE(f.device->drain());
    EXPECT_EQ(f.script->actions(), (actions{"start_live at index 3", "init"}));
}

TEST(device_base, shutdown_drops_event_and_frame_slots_before_closing) {
    device_fixture f;
    f.script->live = true;
    int frames = 0;
    auto frame_connection = f.device->signals().new_frame->connect([&] { ++frames; });

    // Nothing is drained afterwards: closing must be complete when this call returns.
    f.device->shutdown();

    EXPECT_EQ(f.script->actions(), actions{"close"});
    EXPECT_EQ(f.device->info().state, event_reason::disconnected);
    // The state did change to disconnected, so the empty log shows that the slots were dropped
    // before anything could be reported.
    EXPECT_TRUE(f.events.seen().empty());
    EXPECT_EQ(f.device->signals().events->connected_slot_count(), 0u);
    EXPECT_EQ(f.device->signals().new_frame->connected_slot_count(), 0u);
    // Listening again is possible.
    auto again = f.device->signals().new_frame->connect([&] { ++frames; });
    f.device->signals().new_frame->emit();
    // Both slots add to the same counter. Had the first one survived the shutdown, the single emit
    // would give 2.
    EXPECT_EQ(frames, 1);
}

TEST(device_base, set_camera_index_restarts_a_live_stream_at_the_new_index) {
    device_fixture f;
    // With no live stream the index is only stored, and no action follows.
    f.device->set_camera_index(7);
    ASSERT_TRUE(f.device->drain());
    EXPECT_TRUE(f.script->actions().empty());
    EXPECT_EQ(f.device->info().index, 7);

    f.script->live = true;
    f.device->set_camera_index(9);
    ASSERT_TRUE(f.device->drain());
    EXPECT_EQ(f.script->actions(), (actions{"stop_live", "start_live at index 9"}));
    // The first two events come from stopping the stream and the last two from opening it again,
    // the same pairs that stop_live() and open() give on their own.
    EXPECT_EQ(f.events.seen(), (reasons{event_reason::disconnected, event_reason::disconnected,
                                         event_reason::opening, event_reason::opened}));
}

TEST(device_base, a_failing_task_is_logged_and_the_worker_goes_on) {
    device_fixture f;
    // Thrown inside the task after "init" has been recorded, so the action appears even though the
    // task fails.
    f.script->on_init = [] { throw std::runtime_error("driver gone"); };
    const auto records = ozu_test::records_logged_while("camera::device::base::ato", util::log_level::error, [&] {
        f.device->init(camera());
        f.device->stop_live();
        f.script->live = true;
        f.device->stop_live();
        ASSERT_TRUE(f.device->drain());
    });
    ASSERT_EQ(records.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with "Exception: ".
    EXPECT_EQ(records[0].message.rfind("Exception: ", 0), 0u) << records[0].message;
    EXPECT_NE(records[0].message.find("driver gone"), std::string::npos) << records[0].message;
    EXPECT_EQ(f.script->actions(), (actions{"init", "stop_live"}));
}

TEST(device_base, logs_construction_opening_and_destruction_with_the_camera) {
    // The fixture lives inside the lambda, so the device is destroyed, and its last line logged,
    // while records are still being collected.
    const auto records = ozu_test::records_logged_while("camera::device::base", util::log_level::debug, [] {
        device_fixture f;
        f.device->open();
        ASSERT_TRUE(f.device->drain());
    });
    std::vector<std::string> messages;
    for (const auto& r : records) messages.push_back(r.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"base() 3", "open() DMK 33UX264", "~base() 3"}));
}

// ------------------------------------------------------------- frame tick

TEST(device_base, frame_tick_grabs_every_quotient_of_rate_and_fps_while_listened_to) {
    device_fixture f;
    f.script->live = true;
    f.script->fps = 5;
    // The slot writes into the same list as the grabs, which shows that each frame is announced
    // after its grab.
    auto connection = f.device->signals().new_frame->connect([&] { f.script->record("frame"); });
    std::vector<std::string> order;
    for (int tick = 1; tick <= 20; ++tick) {
        const auto before = f.script->actions().size();
        // The actions are read right after the call without a drain, so the grab and its
        // announcement must have happened by the time it returns.
        f.device->frame_tick(25);
        const auto after = f.script->actions();
        for (auto i = before; i < after.size(); ++i) order.push_back(after[i] + " " + std::to_string(tick));
    }
    // The quotient is 25 / 5 = 5 and the first grab comes on tick 5. The ones after it are
    // expected four ticks apart, on 9, 13 and 17.
    EXPECT_EQ(order, (std::vector<std::string>{"grab 5", "frame 5", "grab 9", "frame 9", "grab 13", "frame 13",
                                               "grab 17", "frame 17"}));
}

struct tick_case {
    std::string what;
    // The first flag says whether the device works with the tick at all; listened decides whether
    // a slot is connected to new_frame.
    bool uses_frame_tick, listened, live, connected;
    std::int32_t fps;
    int ticks;
    actions expected;
};

class frame_tick : public ::testing::TestWithParam<tick_case> {};

TEST_P(frame_tick, opens_stops_or_grabs) {
    const auto& c = GetParam();
    device_fixture f;
    f.script->uses_frame_tick = c.uses_frame_tick;
    f.script->live = c.live;
    f.script->connected = c.connected;
    f.script->fps = c.fps;
    int frames = 0;
    tolvo::sigslot_connection connection;
    if (c.listened) connection = f.device->signals().new_frame->connect([&] { ++frames; });
    for (int i = 0; i < c.ticks; ++i) f.device->frame_tick(25);
    ASSERT_TRUE(f.device->drain());
    EXPECT_EQ(f.script->actions(), c.expected);
    // No case combines a listener, a live stream, a positive rate and use of the tick, so no frame
    // may be announced in any of them.
    EXPECT_EQ(frames, 0);
}

// The cases that expect nothing mostly run 30 ticks, well beyond the quotient of 5, so a grab that
// is merely late would still be caught. Rates of 0 and -1 give no usable quotient and must not
// grab.
const tick_case tick_cases[] = {
    {"listened_connected_not_live_opens", true, true, false, true, 5, 1, {"start_live at index 3"}},
    {"unlistened_live_stops", true, false, true, true, 5, 1, {"stop_live"}},
    {"unlistened_idle_does_nothing", true, false, false, true, 5, 30, {}},
    {"listened_not_live_not_connected_does_nothing", true, true, false, false, 5, 30, {}},
    {"listened_live_at_fps_0_grabs_nothing", true, true, true, true, 0, 30, {}},
    {"listened_live_at_negative_fps_grabs_nothing", true, true, true, true, -1, 30, {}},
    {"without_the_tick_nothing_even_when_listened_and_live", false, true, true, true, 5, 30, {}},
    {"without_the_tick_nothing_even_when_unlistened_and_live", false, false, true, true, 5, 30, {}},
    {"without_the_tick_nothing_even_when_listened_and_connected", false, true, false, true, 5, 30, {}},
};

INSTANTIATE_TEST_SUITE_P(cases, frame_tick, ::testing::ValuesIn(tick_cases), ozu_test::case_name_from_what);

// ------------------------------------------------------------------ lenses

cam::lens_correction calibrated_correction() {
    cam::lens_correction c;
    // A fresh uid on each call, so two corrections made here never pass for the same one.
    c.uid = util::random_uuid<cam::lens_correction_tag_key>();
    c.name = "calibration";
    c.focal_length_x = 0.5;
    c.focal_length_y = 0.6;
    c.optical_center_x = 0.5;
    c.optical_center_y = 0.45;
    c.distort_factor_k1 = -0.3;
    c.projection_error = 0.4;
    return c;
}

// Each lens gets its own random uid, and the device tells lenses apart by uid, so equal names do
// not make two of them the same.
cam::camera_lens lens(const std::string& name, std::vector<cam::lens_correction> corrections = {}) {
    return cam::lens::create(cam::camera_lens_config{util::random_uuid<kelvora::kvostd::core::system_tag_key>(),
                                                     cam::camera_device_category::overview, name,
                                                     std::move(corrections)});
}

std::vector<std::string> names(const std::vector<cam::camera_lens>& lenses) {
    std::vector<std::string> out;
    for (const auto& l : lenses) out.push_back(l.name());
    return out;
}

TEST(device_base, lens_list_and_current_lens) {
    device_fixture f;
    int changes = 0;
    auto connection = f.device->connect_lens_changed([&] { ++changes; });
    const auto a = lens("12 mm");
    const auto b = lens("16 mm");

    // The first lens becomes current by itself. The second is only appended, but it signals a
    // change too, hence the count of 2.
    f.device->add_lens(a);
    EXPECT_EQ(f.device->current_lens().uid(), a.uid());
    f.device->add_lens(b);
    EXPECT_EQ(f.device->current_lens().uid(), a.uid());
    EXPECT_EQ(changes, 2);

    // The same uid again only brings its corrections up to date.
    const auto correction = calibrated_correction();
    // The list keeps its length and the old name, and no change is signalled. The correction shows
    // up through a, which shares its data with the lens in the list.
    f.device->add_lens(cam::lens::create(cam::camera_lens_config{a.uid(), cam::camera_device_category::overview,
                                                                 "12 mm again", {correction}}));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(names(f.device->lenses()), (std::vector<std::string>{"12 mm", "16 mm"}));
    ASSERT_EQ(a.corrections().size(), 1u);
    EXPECT_EQ(a.corrections()[0], correction);

    // A uid that is not in the list leaves the current lens alone and signals nothing.
    f.device->select_lens(util::random_uuid<kelvora::kvostd::core::system_tag_key>());
    EXPECT_EQ(f.device->current_lens().uid(), a.uid());
    EXPECT_EQ(changes, 2);
    f.device->select_lens(b.uid());
    EXPECT_EQ(f.device->current_lens().uid(), b.uid());
    EXPECT_EQ(changes, 3);

    // This lens was never added, so there is nothing to remove and no signal.
    f.device->remove_lens(cam::lens::create_default(cam::camera_device_category::overview));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(f.device->lenses().size(), 2u);

    // The current lens goes, and the device does not move on to the remaining "12 mm". It falls
    // back to a default lens with an empty uid and the camera's own category.
    f.device->remove_lens(b);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(names(f.device->lenses()), std::vector<std::string>{"12 mm"});
    const auto fallback = f.device->current_lens();
    EXPECT_TRUE(fallback);
    EXPECT_EQ(fallback.uid(), cam::lens_uid{});
    EXPECT_EQ(fallback.description().camera_category, cam::camera_device_category::overview);
}

// ------------------------------------------------------------------ frames

cv::Mat grid_frame(int shade) {
    cv::Mat frame(96, 128, CV_8UC3, cv::Scalar::all(shade));
    for (int x = 0; x < frame.cols; x += 16) cv::line(frame, {x, 0}, {x, frame.rows - 1}, cv::Scalar::all(255));
    return frame;
}

TEST(device_base, set_frame_corrects_with_the_current_lens_and_publish_frame_does_not) {
    device_fixture f;
    auto corrected = lens("corrected", {calibrated_correction()});
    corrected.correction_enabled(true);
    ASSERT_TRUE(corrected.correction_enabled());
    f.device->add_lens(corrected);

    cv::Mat expected = grid_frame(40);
    corrected.undistort(expected);
    // Makes sure the correction really changes this picture. If it did not, the comparison below
    // would pass even when set_frame() corrected nothing.
    ASSERT_GT(cv::norm(expected, grid_frame(40), cv::NORM_INF), 0);
    f.device->set_frame(grid_frame(40));
    EXPECT_EQ(cv::norm(f.device->last_frame(), expected, cv::NORM_INF), 0);

    // Goes past the lens although its correction is still switched on.
    f.device->publish_frame(grid_frame(40));
    EXPECT_EQ(cv::norm(f.device->last_frame(), grid_frame(40), cv::NORM_INF), 0);
}

// A frame kept undeveloped costs nothing until somebody reads it; then it is
// developed once, corrected by the lens current when it came, and a newer
// frame of either kind passes over it for good.
TEST(device_base, an_undeveloped_frame_is_developed_once_by_its_first_reader) {
    device_fixture f;
    auto corrected = lens("corrected", {calibrated_correction()});
    corrected.correction_enabled(true);
    f.device->add_lens(corrected);
    f.device->add_lens(lens("plain"));
    cv::Mat expected = grid_frame(40);
    corrected.undistort(expected);

    std::vector<int> developed;
    // Guarded by the mutex below, because whichever reader comes first runs the development on its
    // own thread.
    std::mutex mutex;
    const auto undeveloped = [&](int shade) {
        // The shade is captured by value because the outer call, and its parameter, are gone when
        // the device runs this function.
        return [&, shade] {
            std::lock_guard lock(mutex);
            developed.push_back(shade);
            return grid_frame(shade);
        };
    };
    f.device->set_undeveloped_frame(undeveloped(40));
    // Only frames that come afterwards meet the plain lens.
    f.device->select_lens(f.device->lenses()[1].uid());
    EXPECT_TRUE(developed.empty());
    // Readers on several threads at once all get the one development.
    std::vector<std::future<cv::Mat>> readers;
    for (int i = 0; i < 4; ++i)
        readers.push_back(std::async(std::launch::async, [&] { return f.device->last_frame(); }));
    for (auto& reader : readers) EXPECT_EQ(cv::norm(reader.get(), expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(f.device->last_frame(), expected, cv::NORM_INF), 0);
    // Four concurrent reads and a later one led to a single development.
    EXPECT_EQ(developed, std::vector<int>{40});

    f.device->set_undeveloped_frame(undeveloped(50));
    // Replaces shade 50 before anybody read it, so 50 is never developed. In the same way 70 gives
    // way to a published frame and 90 to a set one, which leaves only 40 and 60 on the list.
    f.device->set_undeveloped_frame(undeveloped(60));
    EXPECT_EQ(cv::norm(f.device->last_frame(), grid_frame(60), cv::NORM_INF), 0);
    f.device->set_undeveloped_frame(undeveloped(70));
    f.device->publish_frame(grid_frame(80));
    EXPECT_EQ(cv::norm(f.device->last_frame(), grid_frame(80), cv::NORM_INF), 0);
    f.device->set_undeveloped_frame(undeveloped(90));
    f.device->set_frame(grid_frame(100));
    EXPECT_EQ(cv::norm(f.device->last_frame(), grid_frame(100), cv::NORM_INF), 0);
    EXPECT_EQ(developed, (std::vector<int>{40, 60}));

    // A frame that cannot be developed is lost and logged; the reader gets
    // the one before it, and the next frame is developed as usual.
    f.device->set_undeveloped_frame([]() -> cv::Mat { throw std::runtime_error("odd frame"); });
    cv::Mat after_failure;
    const auto records = ozu_test::records_logged_while("camera::device::base", util::log_level::error,
                                                        [&] { after_failure = f.device->last_frame(); });
    // The last good frame, shade 100, stays available after the failure.
    EXPECT_EQ(cv::norm(after_failure, grid_frame(100), cv::NORM_INF), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].message.find("odd frame"), std::string::npos) << records[0].message;
    f.device->set_undeveloped_frame(undeveloped(110));
    EXPECT_EQ(cv::norm(f.device->last_frame(), grid_frame(110), cv::NORM_INF), 0);
    EXPECT_EQ(developed, (std::vector<int>{40, 60, 110}));
}

// The frame thread publishes while another thread switches lenses and a
// third reads: a frame once read never changes under its reader.
TEST(device_base, frames_lenses_and_readers_on_three_threads) {
    device_fixture f;
    auto first = lens("first", {calibrated_correction()});
    auto second = lens("second");
    first.correction_enabled(true);
    f.device->add_lens(first);
    f.device->add_lens(second);
    std::atomic<bool> done{false};
    std::atomic<int> checked{0};

    // Goes on until the reader has had its share, however the threads are
    // scheduled.
    std::thread frames([&] {
        // Runs at least 300 frames and then on until the reader has checked 50. The shade stays at
        // 199 or below, apart from the white of the lines.
        for (int i = 0; i < 300 || checked < 50; ++i) f.device->set_frame(grid_frame(i % 200));
        done = true;
    });
    std::thread lenses([&] {
        int i = 0;
        while (!done) {
            // Odd rounds pick the second lens and even rounds the first, so frames arrive under
            // changing corrections while the list itself grows and shrinks.
            f.device->select_lens(++i % 2 ? second.uid() : first.uid());
            auto extra = lens("extra");
            f.device->add_lens(extra);
            f.device->remove_lens(extra);
        }
    });
    while (!done) {
        const cv::Mat frame = f.device->last_frame();
        // The reader may get here before the first frame has been set.
        if (frame.empty()) continue;
        // A device that wrote new pixels into a buffer already handed out would change this sum
        // between the two readings.
        const cv::Scalar before = cv::sum(frame);
        std::this_thread::yield();
        EXPECT_EQ(cv::sum(frame), before);
        // Counts only real comparisons; the frame thread waits for this number, so the loop is
        // sure to do its share before done is set.
        ++checked;
    }
    frames.join();
    lenses.join();
    EXPECT_EQ(f.device->last_frame().size(), cv::Size(128, 96));
}

// ------------------------------------------------------------- destruction

TEST(device_base, destruction_waits_for_the_running_task_and_drops_the_queued_ones) {
    auto script = std::make_shared<device_script>();
    auto device = std::make_shared<recording_device>(camera(), script);
    std::promise<void> running;
    // A plain pointer, because a shared one captured by the hook would keep the device alive and
    // destruction would never begin.
    auto* raw = device.get();
    // The running task lets go only once destruction has begun, so the two
    // tasks behind it are still queued when it does.
    script->on_init = [&] {
        running.set_value();
        while (!raw->is_stopping()) std::this_thread::yield();
    };
    device->init(camera());
    // The first task must be running before the others are queued and the device is let go, or it
    // could be dropped along with them.
    running.get_future().wait();
    script->live = true;
    device->open();
    device->stop_live();

    // Destruction runs on another thread so that the wait for it can be given a limit.
    auto destroyed = std::async(std::launch::async, [&] { device.reset(); });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // With live set, stop_live() would have left an action had it run, so the missing entry shows
    // that the queued tasks were dropped.
    EXPECT_EQ(script->actions(), actions{"init"});
}


// The camera's last owner lets go in a slot of the device's own event, on
// the device's worker: the device goes once that task has returned, and the
// worker is stopped from outside it.
TEST(device_base, a_device_whose_last_owner_lets_go_inside_its_own_task_is_destroyed_after_it) {
    auto script = std::make_shared<device_script>();
    auto device = cam::device::base::make<recording_device>(camera(), script);
    std::weak_ptr<recording_device> watched = device;
    std::mutex mutex;
    std::shared_ptr<recording_device> owner = device;
    // From here owner is the only strong reference, so letting go of it in the slot ends the
    // device.
    device.reset();
    std::atomic<bool> slot_returned{false};
    auto connection = owner->signals().events->connect([&](const event_reason& r) {
        if (r != event_reason::opened) return;
        std::shared_ptr<recording_device> last;
        {
            std::lock_guard lock(mutex);
            // Moved out under the lock but released after it, so no destruction can run while the
            // mutex is held.
            last = std::move(owner);
        }
        last.reset();
        // Reached only if the release returned on the worker's own thread, that is, if it did not
        // wait for the very task it runs in.
        slot_returned = true;
    });
    script->live = true;
    {
        // The worker may reach the slot while this thread is still between the two calls. The slot
        // needs the same lock to take the owner, so the pointer stays valid until open() has been
        // queued.
        std::lock_guard lock(mutex);
        owner->init(camera());
        owner->open();  // queued behind the init: never runs
    }

    ASSERT_TRUE(ozu_test::eventually([&] { return slot_returned.load() && watched.expired(); }));
    // The script is held by the test as well, so its flag can still be read once the device is
    // gone.
    ASSERT_TRUE(ozu_test::eventually([&] { return script->destroyed.load(); }));
    EXPECT_EQ(script->actions(), actions{"init"});
    // The worker goes on destroying the base after the flag, and a thread of
    // its own joins it: both end before the test does, or they would run
    // into the program's exit.
    EXPECT_TRUE(ozu_test::eventually([] { return ozu_test::threads_named("camera::device:") == 0; }));
}

}  // namespace
