/*
 * Checks how a capture device's path and property bag become a camera_info. The path parser is
 * tested alone first, then describe_video_input() runs on a moniker whose bag is built in memory,
 * so that binding and the two property reads can be made to fail separately. The parts meet in the
 * vendor id: the parser throws on a "vid_" without digits, while the description of such a path
 * stays connected and carries 0.
 */
#include "kvostd/camera/device/video_input.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/camera_grabber/video_input_moniker.h"
#include "support/thrown_text.h"

namespace {

namespace cam = kelvora::kvostd::camera;
namespace dev = kelvora::kvostd::camera::device;
namespace cg = kelvora::platform::camera_grabber;

// Prefix and digits are matched in either case. A path without the prefix is no error: it gives 0,
// as the empty path does.
TEST(ParseVendorIdTest, ReadsTheHexadecimalDigitsAfterTheFirstVid) {
    const struct {
        std::string path;
        int id;
    } cases[] = {
        {"usb#VID_1A2B&PID_0001#7&2", 0x1A2B},
        {"vid_1a2b", 0x1A2B},
        {"\\\\?\\usb#vid_199e&pid_9012#5&1#{65e8773d}", 0x199E},
        {"usb#vid_12&pid_0001", 0x12},          // stops at the first other character
        {"usb#vid_12345", 0x1234},              // four digits at most
        {"vid_0001 and vid_ffff", 0x0001},      // the first one counts
        {"/dev/video0", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dev::parse_vendor_id(c.path), c.id) << c.path;
}

TEST(ParseVendorIdTest, AVidWithoutDigitsIsAnInvalidArgument) {
    for (const std::string path : {"usb#pid_0001#vid_", "usb#vid_&pid"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(dev::parse_vendor_id(path), std::invalid_argument);
        // The text is compared as well as the type, so an invalid_argument with other wording
        // fails too.
        EXPECT_EQ(ozu_test::thrown_text([&] { dev::parse_vendor_id(path); }), "invalid stoul argument");
    }
}

// A device whose bag gives the two texts, unless binding or a read fails.
cg::video_input_moniker moniker_of(std::wstring name, std::wstring path, bool fail_bind, bool fail_name,
                                   bool fail_path) {
    // Captures by copy, because the bag is read after this function's parameters are gone.
    auto bag = std::make_shared<cg::property_bag>([=](std::wstring_view property) -> std::optional<std::wstring> {
        if (property == L"FriendlyName" && !fail_name) return name;
        if (property == L"DevicePath" && !fail_path) return path;
        return std::nullopt;
    });
    // A null bag is how the moniker reports a failed bind.
    return cg::video_input_moniker([=]() { return fail_bind ? nullptr : bag; });
}

TEST(DescribeVideoInputTest, BothTextsReadMakeAConnectedCameraAndFailuresADisconnectedOne) {
    // Both vendor-id fields carry the path's vendor id; a path without one,
    // or whose "vid_" has no digits, gives 0.
    using E = cam::event_reason;
    const std::wstring usb = L"usb#vid_1a2b#cam";
    // The wide name given below ends in U+0416, which is expected back as '?', while the a-umlaut
    // before it is kept.
    const std::string name = "Kamera \u00e4 ?";
    const struct {
        std::string case_name;
        std::wstring path;
        bool fail_bind, fail_name, fail_path;
        E state;
        std::string name, path_read;
        std::int32_t vendor_id;
    } cases[] = {
        {"both read", usb, false, false, false, E::connected, name, "usb#vid_1a2b#cam", 0x1A2B},
        {"upper-case vendor part", L"USB#VID_199E&PID_9012#5", false, false, false, E::connected, name,
         "USB#VID_199E&PID_9012#5", 0x199E},
        {"no vendor part", L"/dev/video0", false, false, false, E::connected, name, "/dev/video0", 0},
        {"a vendor part without digits", L"usb#vid_&pid_0001", false, false, false, E::connected, name,
         "usb#vid_&pid_0001", 0},
        {"bind fails", usb, true, false, false, E::disconnected, "unknown", "unknown", 0},
        {"name fails", usb, false, true, false, E::disconnected, "", "", 0},
        {"path fails", usb, false, false, true, E::disconnected, name, "", 0},
    };
    // The failures differ in what they leave: no bag gives "unknown" twice, an unread name blanks
    // the path too although the bag has it, and an unread path keeps the name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.case_name);
        const auto moniker = moniker_of(L"Kamera \u00e4 \u0416", c.path, c.fail_bind, c.fail_name, c.fail_path);
        const cam::camera_info expected{
            c.state, 1, c.name, c.path_read, cam::camera_device_category::unknown, c.vendor_id, c.vendor_id};
        EXPECT_EQ(dev::describe_video_input(1, moniker), expected);
    }
}

}  // namespace
