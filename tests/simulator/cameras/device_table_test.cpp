/*
 * Exercises the camera device table from both ends: devices are attached and detached on one side,
 * and read back through a discovery source and monikers on the other. A source keeps the paths of
 * changed devices in order and hands them out one per wait until it is stopped. Names and paths
 * are read through a moniker's property bag, where the attached device can be told to fail. The
 * last test checks that attach() refuses unusable input and leaves the table as it was.
 */
#include "simulator/cameras/device_table.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/camera/device/video_input.h"
#include "platform/camera_grabber/camera_table_fixture.h"

namespace cg = kelvora::platform::camera_grabber;
namespace cam = kelvora::kvostd::camera;

namespace {

using namespace std::chrono_literals;

class DeviceTableTest : public camera_test::camera_table_test {};

// Two different paths, because the table knows a device by its path: detach() looks for it and
// attach() refuses one that is already there.
const std::string first_path = "\\\\?\\usb#vid_1a2b&pid_0001#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
const std::string second_path = "\\\\?\\usb#vid_1a2b&pid_0002#2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";

// The source's enumeration as discovery describes it.
std::vector<cam::camera_info> described(cg::discovery_source& source) {
    std::vector<cam::camera_info> cameras;
    for (const auto& input : source.enumerate())
        cameras.push_back(cam::device::describe_video_input(input.index, input.moniker));
    return cameras;
}

// Both paths name the vendor 0x1A2B; discovery puts it in both vendor-id
// fields, and 0 for a path it could not read.
cam::camera_info camera(std::int32_t index, std::string name, std::string path, cam::event_reason state,
                        std::int32_t vendor_id) {
    // The struct begins with the state, while the helper takes it after the texts, so the
    // arguments change places here.
    return {state, index, std::move(name), std::move(path), cam::camera_device_category::unknown, vendor_id, vendor_id};
}

TEST_F(DeviceTableTest, DiscoveryHearsEveryAttachAndDetachAndSeesTheEnumerationChange) {
    auto& table = kelvora::simulator::cameras::device_table::instance();
    // Opened before the first attach, so that both arrivals fall within its life.
    const auto discovery = table.open_discovery_source();
    EXPECT_TRUE(described(*discovery).empty());

    // A wait that is already pending wakes with the arriving device's path.
    auto arrival = std::async(std::launch::async, [&] { return discovery->wait_for_change(); });
    attach(first_path, L"First");
    // The 20 s is a ceiling, not a delay: wait_for returns as soon as the path has arrived.
    ASSERT_EQ(arrival.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(arrival.get(), first_path);

    // Changes nobody waited for are kept, in order.
    attach(second_path, L"Second");
    EXPECT_TRUE(table.detach(first_path));
    // The device is gone already, so this must report false and queue nothing; a stray change
    // would end the pending wait further down too early.
    EXPECT_FALSE(table.detach(first_path));
    // Arrival and departure both come as the bare path. A listener has to enumerate again to learn
    // which of the two it was.
    EXPECT_EQ(discovery->wait_for_change(), second_path);
    EXPECT_EQ(discovery->wait_for_change(), first_path);

    // The one left moved up to index 0.
    EXPECT_EQ(described(*discovery),
              std::vector<cam::camera_info>{camera(0, "Second", second_path, cam::event_reason::connected, 0x1A2B)});

    // Stop ends a pending wait, and every later one.
    auto pending = std::async(std::launch::async, [&] { return discovery->wait_for_change(); });
    // The timeout shows that both changes are used up and that the wait really blocks before
    // stop() is called.
    EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
    discovery->stop();
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(pending.get(), std::nullopt);
    // A real change after stop() must not be delivered, though a device has arrived.
    attach(first_path);
    EXPECT_EQ(discovery->wait_for_change(), std::nullopt);
}

TEST_F(DeviceTableTest, MonikersGiveBothNamesUnlessAFailureIsScripted) {
    const auto device = attach(first_path, L"4b564f00001234T");
    auto& table = kelvora::simulator::cameras::device_table::instance();
    ASSERT_EQ(table.monikers().size(), 1u);
    const auto bag = table.monikers()[0].bind_property_bag();
    ASSERT_TRUE(bag);
    EXPECT_EQ(bag->read(L"FriendlyName"), L"4b564f00001234T");
    EXPECT_EQ(bag->read(L"DevicePath"), L"\\\\?\\usb#vid_1a2b&pid_0001#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}");
    // A property the bag does not offer reads as no value.
    EXPECT_EQ(bag->read(L"Description"), std::nullopt);

    // Discovery describes the device through the same bag.
    using E = cam::event_reason;
    // In the failing rows the device is still enumerated at index 0, but as disconnected and with
    // vendor id 0. A failed bind gives "unknown" for both texts, a failed read an empty one.
    const struct {
        bool fail_bind;
        bool fail_name;
        bool fail_path;
        cam::camera_info expected;
    } cases[] = {
        {false, false, false, camera(0, "4b564f00001234T", first_path, E::connected, 0x1A2B)},
        {true, false, false, camera(0, "unknown", "unknown", E::disconnected, 0)},
        {false, false, true, camera(0, "4b564f00001234T", "", E::disconnected, 0)},
        // The path is read only after the name was.
        {false, true, false, camera(0, "", "", E::disconnected, 0)},
    };
    const auto discovery = table.open_discovery_source();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fail_bind << c.fail_name << c.fail_path);
        // All three switches are set for every row, so a failure scripted by one row does not
        // carry over into the next.
        device->fail_bind_property_bag(c.fail_bind);
        device->fail_property_read(L"FriendlyName", c.fail_name);
        device->fail_property_read(L"DevicePath", c.fail_path);
        EXPECT_EQ(table.monikers()[0].bind_property_bag() == nullptr, c.fail_bind);
        EXPECT_EQ(described(*discovery), std::vector<cam::camera_info>{c.expected});
    }

    // A moniker taken before the device left cannot be bound after.
    device->fail_bind_property_bag(false);
    const auto moniker = table.monikers()[0];
    table.detach(first_path);
    EXPECT_EQ(moniker.bind_property_bag(), nullptr);
}

TEST_F(DeviceTableTest, AttachRefusesDescriptionsTheStandInsCouldNotServe) {
    auto& table = kelvora::simulator::cameras::device_table::instance();
    attach(first_path);
    const auto source = std::make_shared<cg::test_pattern_source>();
    // In the rows, 0x480 means a width of 0, and 0xD800 is half of a surrogate pair, which has no
    // UTF-8 form by itself.
    const struct {
        const char* what;
        std::function<void(cg::device_description&)> spoil;
    } cases[] = {
        {"path attached already", [](auto&) {}},
        {"empty path", [](auto& d) { d.device_path.clear(); }},
        {"unknown format", [](auto& d) { d.formats.push_back("Y800 (640x480)"); }},
        {"format with a zero size", [](auto& d) { d.formats.push_back("RGB24 (0x480)"); }},
        {"name no UTF-8 can hold", [](auto& d) { d.friendly_name = std::wstring(1, static_cast<wchar_t>(0xD800)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new description for each row, so that the changes do not add up.
        auto description = device(first_path);
        c.spoil(description);
        EXPECT_THROW(table.attach(description, source), std::invalid_argument);
    }
    // The second path is not attached, so a duplicate cannot be the reason for this refusal.
    EXPECT_THROW(table.attach(device(second_path), nullptr), std::invalid_argument);
    EXPECT_EQ(table.devices().size(), 1u);
}

}  // namespace
