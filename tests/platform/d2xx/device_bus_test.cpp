/*
 * Drives the D2XX functions against device_bus, a process-wide bus that the tests fill with
 * devices and then list, open, write to and close as a caller of the driver would. Devices are
 * attached to the bus, the FT_ functions find them there, and their calls end up in the bus's call
 * log. Tests change the course of a call by delaying when a device appears, scripting the status a
 * function returns, or limiting the bytes a write accepts. Because the bus is shared, the fixture
 * has to empty it around each test, or locations and counts would carry over.
 */
#include "platform/d2xx/device_bus.h"

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_bus_fixture.h"
#include "kvostd/mt/current_thread_id.h"
#include "simulator/focus.h"

namespace d2 = kelvora::platform::d2xx;

namespace {

class DeviceBusTest : public d2xx_test::device_bus_test {};

// Starts from 99 so that a call that returns ok without writing the count is noticed. Each use is
// itself a list call and so brings late devices closer to appearing.
std::uint32_t count_devices() {
    std::uint32_t count = 99;
    EXPECT_EQ(d2::FT_CreateDeviceInfoList(&count), d2::status::ok);
    return count;
}

TEST_F(DeviceBusTest, ListsAttachedDevicesInAttachOrderAndFillsOnlyTheNodesGiven) {
    EXPECT_EQ(count_devices(), 0u);

    d2::device_bus::instance().attach(kelvora::simulator::focus::focus_module_description_of("4b564f00001234", 0x2131));
    d2::device_bus::instance().attach(plain_device(0x0110));
    ASSERT_EQ(count_devices(), 2u);

    std::array<d2::ft_device_list_info_node, 2> nodes{};
    // The count goes both ways: the room in the array on the way in, the number of listed devices
    // on the way out.
    std::uint32_t count = 2;
    ASSERT_EQ(d2::FT_GetDeviceInfoList(nodes.data(), &count), d2::status::ok);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(nodes[0].type, 5u);
    EXPECT_EQ(nodes[0].location_id, 0x2131u);
    EXPECT_STREQ(nodes[0].serial_number, "4b564f00001234");
    EXPECT_STREQ(nodes[0].description, "Focus Module");
    EXPECT_EQ(nodes[0].handle, nullptr);
    EXPECT_EQ(nodes[1].flags, 2u);
    EXPECT_EQ(nodes[1].type, 8u);
    EXPECT_EQ(nodes[1].id, 0x04036014u);
    EXPECT_STREQ(nodes[1].serial_number, "FT0001");
    EXPECT_STREQ(nodes[1].description, "USB Serial");

    // Room for one: one node filled, the real count reported, nothing beyond touched.
    std::array<d2::ft_device_list_info_node, 2> one{};
    // A mark in the second node: it must still read "Z" after a call that was given room for one
    // node only.
    one[1].serial_number[0] = 'Z';
    count = 1;
    ASSERT_EQ(d2::FT_GetDeviceInfoList(one.data(), &count), d2::status::ok);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(one[0].serial_number, "4b564f00001234");
    EXPECT_STREQ(one[1].serial_number, "Z");

    // An open device's node carries its handle.
    const d2::ft_handle handle = open_by_location(0x0110);
    count = 2;
    ASSERT_EQ(d2::FT_GetDeviceInfoList(nodes.data(), &count), d2::status::ok);
    EXPECT_EQ(nodes[1].handle, handle);
}

TEST_F(DeviceBusTest, AttachRefusesTextsThatDoNotFitANodeAndRepeatedLocations) {
    auto& bus = d2::device_bus::instance();
    // The longest texts a node can hold: one character less than the field, which leaves room for
    // the terminating zero.
    bus.attach(
        plain_device(1, std::string(d2::serial_number_size - 1, 's'), std::string(d2::description_size - 1, 'd')));
    // Locations 2 and 3 are new, so only the text length can be the reason for these two refusals.
    // The third attach has a short, new serial number and repeats location 1, so there only the
    // location can be.
    EXPECT_THROW(bus.attach(plain_device(2, std::string(d2::serial_number_size, 's'))), std::invalid_argument);
    EXPECT_THROW(bus.attach(plain_device(3, "S", std::string(d2::description_size, 'd'))), std::invalid_argument);
    EXPECT_THROW(bus.attach(plain_device(1, "other")), std::invalid_argument);

    d2::ft_device_list_info_node node{};
    std::uint32_t count = 1;
    ASSERT_EQ(d2::FT_GetDeviceInfoList(&node, &count), d2::status::ok);
    // The refused devices left nothing behind; the first one is still the only one listed.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::strlen(node.serial_number), d2::serial_number_size - 1);
    EXPECT_EQ(std::strlen(node.description), d2::description_size - 1);
}

TEST_F(DeviceBusTest, ALateDeviceAppearsAtItsListCallWhicheverListFunctionMakesIt) {
    auto& bus = d2::device_bus::instance();
    bus.attach(plain_device(1));
    // The 4 is the number of the list call at which the device appears, counted from here: calls
    // one to three still see one device, the fourth sees two.
    bus.attach(plain_device(2, "LATE"), {}, 4);
    EXPECT_EQ(count_devices(), 1u);
    EXPECT_EQ(count_devices(), 1u);
    EXPECT_EQ(count_devices(), 1u);
    EXPECT_EQ(count_devices(), 2u);

    // Not there yet at the listing's first call, there at its second.
    bus.attach(plain_device(3, "BETWEEN"), {}, 2);
    // Counting starts anew for each attach. Four list calls have already been made, yet this
    // device, due at 2, is missing from this one and present in the next.
    const std::uint32_t counted = count_devices();
    std::vector<d2::ft_device_list_info_node> nodes(counted);
    std::uint32_t count = counted;
    // The array has room for the 2 devices counted before, but 3 are reported. A caller must not
    // take the returned count as the number of nodes filled.
    ASSERT_EQ(d2::FT_GetDeviceInfoList(nodes.data(), &count), d2::status::ok);
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(count, 3u);

    // A device that has not appeared cannot be opened.
    bus.attach(plain_device(4, "HIDDEN"), {}, 10);
    d2::ft_handle handle = nullptr;
    EXPECT_EQ(d2::FT_OpenEx("HIDDEN", d2::open_by_serial_number, &handle), d2::status::device_not_found);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(DeviceBusTest, OpensBySerialDescriptionOrLocationOncePerDevice) {
    d2::device_bus::instance().attach(kelvora::simulator::focus::focus_module_description_of("4b564f00001234", 0x2131));
    d2::device_bus::instance().attach(plain_device(0x0110));
    struct open_case {
        const char* name;
        // Text for a serial number or description; for a location, the number itself is carried in
        // the pointer and is never an address to read from.
        const void* argument;
        std::uint32_t flags;
        std::uint32_t expected;
    };
    // The flag decides which field is compared: a serial number that exists is not found when it
    // is passed as a description. Null text and an unknown flag are invalid parameters, not
    // missing devices.
    const open_case cases[] = {
        {"serial", "4b564f00001234", d2::open_by_serial_number, d2::status::ok},
        {"description", "Focus Module", d2::open_by_description, d2::status::ok},
        {"location", reinterpret_cast<const void*>(std::uintptr_t{0x2131}), d2::open_by_location, d2::status::ok},
        {"unknown serial", "4b564f00009999", d2::open_by_serial_number, d2::status::device_not_found},
        {"serial given as description", "4b564f00001234", d2::open_by_description, d2::status::device_not_found},
        {"unknown location", reinterpret_cast<const void*>(std::uintptr_t{0x9999}), d2::open_by_location,
         d2::status::device_not_found},
        {"no text", nullptr, d2::open_by_serial_number, d2::status::invalid_parameter},
        {"unknown flag", "4b564f00001234", 8, d2::status::invalid_parameter},
    };
    // The first three rows open the same focus module in three ways, so each has to close it
    // again; otherwise the next row would get device_not_opened.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d2::ft_handle handle = nullptr;
        ASSERT_EQ(d2::FT_OpenEx(c.argument, c.flags, &handle), c.expected);
        if (c.expected != d2::status::ok) {
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        ASSERT_NE(handle, nullptr);
        // One handle per device at a time.
        d2::ft_handle second = nullptr;
        EXPECT_EQ(d2::FT_OpenEx(c.argument, c.flags, &second), d2::status::device_not_opened);
        EXPECT_EQ(d2::FT_SetBaudRate(handle, 57600), d2::status::ok);
        EXPECT_EQ(d2::FT_SetBitMode(handle, 0xff, 1), d2::status::ok);
        EXPECT_EQ(d2::FT_Close(handle), d2::status::ok);
        // Closing ends the handle's validity at once, for a second close as well as for any
        // setting made through it.
        EXPECT_EQ(d2::FT_Close(handle), d2::status::invalid_handle);
        EXPECT_EQ(d2::FT_SetBaudRate(handle, 57600), d2::status::invalid_handle);
    }
    // The refused second opens must not have left handles behind either.
    EXPECT_EQ(d2::device_bus::instance().open_handle_count(), 0u);
    EXPECT_EQ(d2::SPI_Close(7), d2::status::invalid_handle);
}

TEST_F(DeviceBusTest, ScriptedStatusesAnswerOnceNTimesOrAlwaysAndChangeNothing) {
    auto& bus = d2::device_bus::instance();
    auto device = bus.attach(plain_device(1));
    bus.attach(plain_device(2, "OTHER"));
    const d2::ft_handle handle = open_by_location(1);
    const d2::ft_handle other = open_by_location(2);

    // Without a count the scripted status answers one call. The call on the other device in
    // between does not use it up.
    device->script_status("FT_SetBaudRate", d2::status::io_error);
    EXPECT_EQ(d2::FT_SetBaudRate(other, 57600), d2::status::ok);  // another device's calls are not meant
    EXPECT_EQ(d2::FT_SetBaudRate(handle, 57600), d2::status::io_error);
    EXPECT_EQ(d2::FT_SetBaudRate(handle, 57600), d2::status::ok);

    device->script_status("FT_SetBitMode", d2::status::other_error, 2);
    EXPECT_EQ(d2::FT_SetBitMode(handle, 0xff, 1), d2::status::other_error);
    EXPECT_EQ(d2::FT_SetBitMode(handle, 0xff, 1), d2::status::other_error);
    EXPECT_EQ(d2::FT_SetBitMode(handle, 0xff, 1), d2::status::ok);

    // Stays in force until it is replaced; the later script with a count of 0 withdraws it, and
    // only then does the close take effect.
    device->script_status("FT_Close", d2::status::io_error, d2::status_script::always);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d2::FT_Close(handle), d2::status::io_error);
    EXPECT_EQ(bus.open_handle_count(), 2u);  // a failed close keeps the handle open
    device->script_status("FT_Close", d2::status::io_error, 0);
    EXPECT_EQ(d2::FT_Close(handle), d2::status::ok);

    // Bus-wide plans meet every device, and the listing too.
    bus.script_status("FT_CreateDeviceInfoList", d2::status::insufficient_resources);
    // A failing list call leaves the caller's count alone, hence the 42 that must survive.
    std::uint32_t count = 42;
    EXPECT_EQ(d2::FT_CreateDeviceInfoList(&count), d2::status::insufficient_resources);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(count_devices(), 2u);
    bus.script_status("FT_OpenEx", d2::status::device_not_found);
    EXPECT_EQ(d2::FT_Close(other), d2::status::ok);
    d2::ft_handle reopened = nullptr;
    // OTHER is attached and closed by now, so this open would succeed without the plan;
    // device_not_found comes from the script.
    EXPECT_EQ(d2::FT_OpenEx("OTHER", d2::open_by_serial_number, &reopened), d2::status::device_not_found);
    EXPECT_EQ(reopened, nullptr);
}

TEST_F(DeviceBusTest, WriteReportsTheBytesTheDeviceAccepted) {
    struct write_case {
        const char* name;
        // No value means no limit, whereas 0 means that the device takes nothing.
        std::optional<std::uint32_t> accepted_per_write;
        std::optional<std::uint32_t> scripted;
        std::uint32_t expected_status;
        std::uint32_t expected_written;
    };
    // A short write still returns ok: of 3 bytes, 1 or 0 may be accepted. Callers have to compare
    // the written count with the length, as the status does not tell them.
    const write_case cases[] = {
        {"all", std::nullopt, std::nullopt, d2::status::ok, 3},
        {"one per call", 1u, std::nullopt, d2::status::ok, 1},
        {"none", 0u, std::nullopt, d2::status::ok, 0},
        {"scripted failure", std::nullopt, d2::status::io_error, d2::status::io_error, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row attaches a device at location 1, which would be refused as a repeat, and
        // expects exactly one FT_Write in the log.
        reset();
        auto device = d2::device_bus::instance().attach(plain_device(1));
        device->accept_bytes_per_write(c.accepted_per_write);
        if (c.scripted) device->script_status("FT_Write", *c.scripted);
        const d2::ft_handle handle = open_by_location(1);
        const std::uint8_t bytes[] = {0x01, 0x00, 0xff};
        // Neither 77 here nor the 5 further down may survive: the written count is set on failure
        // too, to 0.
        std::uint32_t written = 77;
        EXPECT_EQ(d2::FT_Write(handle, bytes, 3, &written), c.expected_status);
        EXPECT_EQ(written, c.expected_written);
        const auto writes = d2::device_bus::instance().calls().records_of("FT_Write");
        ASSERT_EQ(writes.size(), 1u);
        // The log holds the bytes as two-digit hex and the length asked for, so it shows 3 even
        // where the device accepted 1 or 0.
        EXPECT_TRUE(writes[0].arguments.ends_with(", 01 00 ff, 3")) << writes[0].arguments;
        EXPECT_EQ(writes[0].result, std::to_string(c.expected_status));
    }
    std::uint32_t written = 5;
    EXPECT_EQ(d2::FT_Write(nullptr, "x", 1, &written), d2::status::invalid_handle);
    EXPECT_EQ(written, 0u);
}

TEST_F(DeviceBusTest, CallLogNamesFunctionArgumentsStatusAndThread) {
    d2::device_bus::instance().attach(kelvora::simulator::focus::focus_module_description_of("4b564f00001234", 0x2131));
    kelvora::kvowin32::mt::event event;
    std::uint32_t thread = 0;
    d2::ft_handle handle = nullptr;
    // The calls come from a thread of their own, so that a log that noted the id of the test's
    // main thread would fail.
    std::thread caller([&] {
        thread = kelvora::kvostd::mt::current_thread_id();
        std::uint32_t count = 0;
        d2::FT_CreateDeviceInfoList(&count);
        d2::FT_OpenEx("4b564f00001234", d2::open_by_serial_number, &handle);
        d2::FT_SetEventNotification(handle, d2::event_rx_char, event.native_handle());
        d2::FT_SetBitMode(handle, 0xff, 1);
        d2::FT_SetBaudRate(handle, 57600);
    });
    // The handle and thread id are written by the other thread and may only be read after the
    // join.
    caller.join();
    const std::string h = std::to_string(reinterpret_cast<std::uintptr_t>(handle));
    // Numbers are logged in decimal, so the mask 0xff reads 255. The event appears as the word
    // "event" in place of its handle value, and the count pointer is not logged at all.
    const std::vector<std::array<std::string, 3>> expected{
        {"FT_CreateDeviceInfoList", "", "0"},
        {"FT_OpenEx", "4b564f00001234, 1", "0"},
        {"FT_SetEventNotification", h + ", 1, event", "0"},
        {"FT_SetBitMode", h + ", 255, 1", "0"},
        {"FT_SetBaudRate", h + ", 57600", "0"},
    };
    const auto records = d2::device_bus::instance().calls().records();
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[i].call, expected[i][0]);
        EXPECT_EQ(records[i].arguments, expected[i][1]);
        EXPECT_EQ(records[i].result, expected[i][2]);
        EXPECT_EQ(records[i].thread, thread);
    }
    // The event is kept for the handle, never signalled.
    EXPECT_EQ(d2::device_bus::instance().notification_event(handle), event.native_handle());
    // A wait of zero only asks for the state and does not hold up the test.
    EXPECT_FALSE(event.wait_for(std::chrono::milliseconds(0)));
}

}  // namespace
