/*
 * Checks the camera_device handle from outside: what it answers with no device behind it, what it
 * passes on to a device, how it selects lenses and how long it keeps the device alive. The
 * recording_device stands in for hardware, taking its answers from a shared device_script and
 * writing the actions it performs there. Work such as open() is done by the device's worker, so a
 * test drains the device before it reads those actions.
 */
#include "kvostd/camera/camera_device.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "device/recording_device.h"
#include "kvostd/camera/lens/factories.h"

namespace {

using namespace camera_device_test;
using cam::camera_device;

cam::camera_info overview_camera() {
    cam::camera_info info;
    info.state = cam::event_reason::connected;
    info.index = 0;
    info.name = "DMK 33UX264";
    info.category = cam::camera_device_category::overview;
    return info;
}

TEST(camera_device, an_empty_handle_answers_for_no_device) {
    const camera_device empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.name(), "No Implementation");
    EXPECT_EQ(static_cast<int>(empty.category()), 0);
    EXPECT_FALSE(empty.is_ready());
    EXPECT_FALSE(empty.is_live());
    EXPECT_FALSE(empty.supports_lens_correction());
    EXPECT_TRUE(empty.lenses().empty());
    EXPECT_FALSE(empty.current_lens());
    EXPECT_TRUE(empty.last_frame().empty());
    EXPECT_FALSE(empty.focus());
    EXPECT_FALSE(empty.exposure());
    EXPECT_FALSE(empty.gain());
    // No device means no lens signal to join, so the connection comes back unconnected, unlike one
    // made on the silent signals further down.
    EXPECT_FALSE(empty.connect_lens_changed([] {}).connected());

    // Doing nothing, and the silent signals accept listeners and never call them.
    const auto lens = cam::lens::create("12 mm", cam::camera_device_category::overview);
    empty.open();
    empty.video_format(0);
    empty.fps(5);
    empty.add_lens(lens);
    empty.select_lens(lens);
    empty.select_lens("12 mm");
    empty.remove_lens(lens);
    EXPECT_TRUE(empty.lenses().empty());
    const auto& silent = empty.signals();
    // The three signals are pointers and must be set even without a device, so that callers can
    // connect without checking first.
    ASSERT_TRUE(silent.events && silent.new_frame && silent.lens_changed);
    auto connection = silent.new_frame->connect([] { FAIL() << "a silent signal fired"; });
    EXPECT_TRUE(connection.connected());
    // All empty handles share one set of signals, so the address stays comparable after the
    // temporary handle is gone.
    EXPECT_EQ(&camera_device{}.signals(), &silent);
}

TEST(camera_device, forwards_to_the_device) {
    auto script = std::make_shared<device_script>();
    auto device = std::make_shared<recording_device>(overview_camera(), script);
    device->set_video_formats({"640x480", "1024x768"});
    const camera_device handle(device);

    EXPECT_EQ(handle.name(), "DMK 33UX264");
    EXPECT_EQ(handle.category(), cam::camera_device_category::overview);
    EXPECT_EQ(&handle.signals(), &device->signals());
    EXPECT_TRUE(handle.supports_lens_correction());
    EXPECT_TRUE(handle.is_ready());
    EXPECT_FALSE(handle.is_live());
    script->live = true;
    EXPECT_TRUE(handle.is_live());
    // Leaves live at true, so the two checks below show that a device that is not open counts as
    // neither ready nor live.
    script->open = false;
    EXPECT_FALSE(handle.is_ready());
    EXPECT_FALSE(handle.is_live());

    handle.fps(3);
    EXPECT_EQ(script->fps, 3);
    handle.video_format(2);  // one past the list
    // The list holds two formats, so 1 is the last valid index, and only this call reaches the
    // device.
    handle.video_format(1);
    EXPECT_EQ(script->actions(), std::vector<std::string>{"video_format 1"});

    // The stored format index stays: opening returns to it.
    script->open = true;
    script->live = false;
    handle.open();
    // Waits for the worker to finish the opening; the actions would otherwise be read too early.
    ASSERT_TRUE(device->drain());
    EXPECT_EQ(script->actions(),
              (std::vector<std::string>{"video_format 1", "video_format 0", "start_live at index 0"}));

    cv::Mat frame(4, 6, CV_8UC1, cv::Scalar(9));
    // The device gets its own pixels, so the comparison below does not simply look at one buffer
    // twice.
    device->set_frame(frame.clone());
    EXPECT_EQ(cv::norm(handle.last_frame(), frame, cv::NORM_INF), 0);
}

TEST(camera_device, selects_lenses_by_name_uid_or_lens_the_first_match_winning) {
    auto device = std::make_shared<recording_device>(overview_camera(), std::make_shared<device_script>());
    const camera_device handle(device);
    const auto first = cam::lens::create("16 mm", cam::camera_device_category::overview);
    const auto other = cam::lens::create("8 mm", cam::camera_device_category::overview);
    const auto namesake = cam::lens::create("16 mm", cam::camera_device_category::overview);
    int changes = 0;
    auto connection = handle.connect_lens_changed([&] { ++changes; });
    // The first lens added becomes the current one, and those that follow leave it so.
    handle.add_lens(other);
    handle.add_lens(first);
    handle.add_lens(namesake);
    ASSERT_EQ(handle.lenses().size(), 3u);
    EXPECT_EQ(handle.current_lens().uid(), other.uid());

    // Two lenses carry this name; first was added before namesake and therefore wins. Passing the
    // lens itself, as below, reaches namesake.
    handle.select_lens("16 mm");
    EXPECT_EQ(handle.current_lens().uid(), first.uid());
    handle.select_lens(namesake);
    EXPECT_EQ(handle.current_lens().uid(), namesake.uid());
    handle.select_lens(other.uid());
    EXPECT_EQ(handle.current_lens().uid(), other.uid());
    handle.select_lens("50 mm");
    EXPECT_EQ(handle.current_lens().uid(), other.uid());
    // Three additions and three selections that changed the lens make six; "50 mm" matches nothing
    // and signals nothing.
    EXPECT_EQ(changes, 6);

    handle.remove_lens(first);
    EXPECT_EQ(handle.lenses().size(), 2u);
}

TEST(camera_device, a_copied_handle_keeps_the_device_alive) {
    auto module_owned = std::make_shared<recording_device>(overview_camera(), std::make_shared<device_script>());
    // Observes the device without owning it, so it expires exactly when the last handle lets go.
    const std::weak_ptr<recording_device> watch = module_owned;
    auto kept = std::make_unique<camera_device>(module_owned);
    camera_device copy = *kept;
    // With this handle and the module's pointer gone, the copy is the only owner left.
    kept.reset();
    module_owned.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(copy.name(), "DMK 33UX264");
    camera_device moved_to = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_FALSE(watch.expired());
    // Assigning an empty handle releases the device that the move had handed over, and with it the
    // last reference.
    moved_to = camera_device{};
    EXPECT_TRUE(watch.expired());
}

}  // namespace
