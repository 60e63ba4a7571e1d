/*
 * Drives the FTDI device wrapper against a simulated D2XX bus that records driver calls and
 * returns scripted failures. A typical test attaches a device, takes its entry from device_list(),
 * builds an ftdi_device from that entry and compares the recorded calls, log lines and exceptions
 * with the expected ones. Fetching an entry makes driver calls too, so the record has to be
 * cleared before the calls under test are counted. Sleeps go to a probing time source, so retries
 * cost no real time. Many tests end by checking that the FTDI call lock is free, because a lock
 * kept after an exception would block later driver calls.
 */
#include "kvostd/hw/ftdi_device.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/hw/ftdi_error.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_exception.h"
#include "platform/d2xx/device_bus_fixture.h"
#include "probing_time_source.h"
#include "support/logged_records.h"

namespace d2 = kelvora::platform::d2xx;
namespace hw = kelvora::kvostd::hw;
namespace util = kelvora::kvostd::util;
namespace mt = kelvora::kvostd::mt;

namespace {

using ozu_test::messages;

// The time source is installed after the base set-up and removed before the base tear-down, so the
// two nest. The write test also runs the pair by hand between its cases, so TearDown() followed by
// SetUp() must leave a fixture that is ready for use again.
class FtdiDeviceTest : public d2xx_test::device_bus_test {
protected:
    void SetUp() override {
        device_bus_test::SetUp();
        time_ = std::make_shared<ftdi_test::probing_time_source>();
        scoped_time_ = std::make_unique<mt::scoped_time_source>(time_);
    }
    void TearDown() override {
        scoped_time_.reset();
        device_bus_test::TearDown();
    }

    static std::shared_ptr<d2::attached_device> attach(std::uint32_t location, const std::string& serial = "FM0001") {
        auto d = plain_device(location, serial, "Focus Module");
        // Type and id differ from those of plain_device(), which the list test sees as 8 and
        // 0x04036014, so mixed-up entries show.
        d.type = 5;
        d.id = 0x1a2b0010;
        return d2::device_bus::instance().attach(d);
    }
    // Asks the driver for the whole list, which adds calls to the record, so tests that count
    // calls use clear_calls() afterwards. An unknown location is reported as a non-fatal failure
    // and the test goes on with a default entry.
    static hw::ftdi_device_info entry(std::uint32_t location) {
        for (const auto& e : hw::ftdi_device::device_list())
            if (e.location_id == location) return e;
        ADD_FAILURE() << "no device at location " << location;
        return {};
    }
    // The records are returned by value, so a result that was stored earlier stays intact when
    // clear_calls() empties the log.
    static std::vector<d2::call_record> calls() { return d2::device_bus::instance().calls().records(); }
    static std::vector<std::string> call_names() {
        std::vector<std::string> names;
        for (const auto& r : calls()) names.push_back(r.call);
        return names;
    }
    static void clear_calls() { d2::device_bus::instance().calls().clear(); }
    static bool call_lock_free() {
        // With try_to_lock a held mutex gives false instead of a hanging test, and a lock that was
        // obtained is released again on return.
        std::unique_lock lock(hw::ftdi_call_mutex(), std::try_to_lock);
        return lock.owns_lock();
    }

    std::shared_ptr<ftdi_test::probing_time_source> time_;
    std::unique_ptr<mt::scoped_time_source> scoped_time_;
};

// The texts run without a gap from 0 to 18. The case 19 pins the first status past the table and
// 0xffffffff the largest one, and both must give the fallback text.
TEST(FtdiStatusTest, EveryStatusHasItsTextAndZeroPassesTheCheck) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases{
        {0, "FT_OK"},
        {1, "FT_INVALID_HANDLE"},
        {2, "FT_DEVICE_NOT_FOUND"},
        {3, "FT_DEVICE_NOT_OPENED"},
        {4, "FT_IO_ERROR"},
        {5, "FT_INSUFFICIENT_RESOURCES"},
        {6, "FT_INVALID_PARAMETER"},
        {7, "FT_INVALID_BAUD_RATE"},
        {8, "FT_DEVICE_NOT_OPENED_FOR_ERASE"},
        {9, "FT_DEVICE_NOT_OPENED_FOR_WRITE"},
        {10, "FT_FAILED_TO_WRITE_DEVICE"},
        {11, "FT_EEPROM_READ_FAILED"},
        {12, "FT_EEPROM_WRITE_FAILED"},
        {13, "FT_EEPROM_ERASE_FAILED"},
        {14, "FT_EEPROM_NOT_PRESENT"},
        {15, "FT_EEPROM_NOT_PROGRAMMED"},
        {16, "FT_INVALID_ARGS"},
        {17, "FT_NOT_SUPPORTED"},
        {18, "FT_OTHER_ERROR"},
        {19, "Unknown Error Code"},
        {0xffffffffu, "Unknown Error Code"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(hw::ftdi_error_code_string(status), text) << status;
    // Listens to all loggers, not just "FTDI", so a success message under another name would fail
    // the test too. An exception for status 0 would also end it as a failure.
    const auto logged = ozu_test::everything_logged_while([] { hw::ftdi_api_call_wrapper_check_error("FT_Close", 0); });
    EXPECT_TRUE(logged.empty());
}

TEST_F(FtdiDeviceTest, AFailingStatusIsLoggedOnceAndThrownWithItsCallAndText) {
    auto device_on_bus = attach(1);
    hw::ftdi_device device(entry(1));
    device.open();
    // Scripted only after open(), so the device is already open and the failure meets the baud
    // rate call. The status io_error arrives as code 4 in the exception and in the log line.
    device_on_bus->script_status("FT_SetBaudRate", d2::status::io_error);
    // The checks in the handler run only if the exception arrives, so the flag is what turns a
    // missing exception into a failure.
    bool thrown = false;
    const auto logged = ozu_test::records_logged_while("FTDI", util::log_level::error, [&] {
        try {
            device.set_baud_rate(57600);
        } catch (const util::kvo_exception<hw::expl_ft_command_failed>& e) {
            thrown = true;
            EXPECT_EQ(e.api_func_name, "FT_SetBaudRate");
            EXPECT_EQ(e.err, 4u);
            EXPECT_EQ(e.str_err, "FT_IO_ERROR");
            EXPECT_STREQ(e.what(), "ftdi_api_call_wrapper_check_error api: FT_SetBaudRate; error: FT_IO_ERROR");
        }
    });
    EXPECT_TRUE(thrown);
    EXPECT_EQ(messages(logged),
              std::vector<std::string>{"FTDI command \"FT_SetBaudRate\" failed with status code: 4, msg: FT_IO_ERROR"});
    EXPECT_TRUE(call_lock_free());
    EXPECT_NO_THROW(device.set_baud_rate(57600));  // once only
}

TEST_F(FtdiDeviceTest, DeviceListDescribesEveryDeviceAndNeverReadsAnEmptyList) {
    EXPECT_TRUE(hw::ftdi_device::device_list().empty());
    // With a count of zero the list call must be left out altogether, so the counting call is the
    // only one recorded.
    EXPECT_EQ(call_names(), std::vector<std::string>{"FT_CreateDeviceInfoList"});

    d2::device_bus::instance().attach(plain_device(0x0110, "FT0001", "USB Serial"));
    attach(0x2131, "4b564f00001234");
    const auto list = hw::ftdi_device::device_list();
    ASSERT_EQ(list.size(), 2u);
    // Entries come in the order of attachment, and index is the position in the list: 0 for the
    // device at 0x0110 and 1 for the one at 0x2131.
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].flags, 2u);
    EXPECT_EQ(list[0].type, 8u);
    EXPECT_EQ(list[0].id, 0x04036014u);
    EXPECT_EQ(list[0].location_id, 0x0110u);
    EXPECT_EQ(list[0].serial_number, "FT0001");
    EXPECT_EQ(list[0].description, "USB Serial");
    EXPECT_EQ(list[1].index, 1);
    EXPECT_EQ(list[1].type, 5u);
    EXPECT_EQ(list[1].location_id, 0x2131u);
    EXPECT_EQ(list[1].serial_number, "4b564f00001234");
    EXPECT_EQ(list[1].description, "Focus Module");
    for (const auto& e : list) {
        // A fresh entry opens by location, has no on_open callback and holds no handle. The open
        // tests start from these defaults and change only what they need.
        EXPECT_EQ(e.open_by, hw::ftdi_open_by::location_id);
        EXPECT_FALSE(e.on_open);
        EXPECT_EQ(e.handle, nullptr);
    }

    // A device that arrives between counting and listing.
    d2::device_bus::instance().attach(plain_device(0x0120, "LATE"), {}, 2);
    // When the driver has more devices than were counted, the caller gets out_of_range instead of
    // a shortened list, and the lock must be released on that path as well.
    try {
        hw::ftdi_device::device_list();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    EXPECT_TRUE(call_lock_free());

    d2::device_bus::instance().script_status("FT_GetDeviceInfoList", d2::status::other_error);
    EXPECT_THROW(hw::ftdi_device::device_list(), util::kvo_exception<hw::expl_ft_command_failed>);
    EXPECT_TRUE(call_lock_free());
}

TEST_F(FtdiDeviceTest, OpenNamesTheDeviceAsItsEntrySaysAndRegistersTheEvent) {
    struct open_case {
        hw::ftdi_open_by open_by;
        std::string arguments;
    };
    // The second argument is the D2XX open flag: 4 for location, 1 for serial number and 2 for
    // description. The location is expected in decimal, so 0x2131 gives "8497, 4".
    const open_case cases[] = {
        {hw::ftdi_open_by::location_id, std::to_string(0x2131) + ", 4"},
        {hw::ftdi_open_by::serial_number, "4b564f00001234, 1"},
        {hw::ftdi_open_by::description, "Focus Module, 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        reset();
        attach(0x2131, "4b564f00001234");
        hw::ftdi_device_info info = entry(0x2131);
        info.open_by = c.open_by;
        int opened_calls = 0;
        // The callback must see a device that already reports itself open, and it must run once
        // per successful open.
        info.on_open = [&opened_calls](hw::ftdi_device& opened) {
            ++opened_calls;
            EXPECT_TRUE(opened.is_open());
        };
        hw::ftdi_device device(info);
        // Drops the calls made by entry(), so that exactly the open call and the event
        // registration remain to be counted below.
        clear_calls();
        device.open();
        EXPECT_TRUE(device.is_open());
        EXPECT_EQ(opened_calls, 1);
        const d2::ft_handle handle = device.info().handle;
        ASSERT_NE(handle, nullptr);
        const auto records = calls();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].call, "FT_OpenEx");
        EXPECT_EQ(records[0].arguments, c.arguments);
        EXPECT_EQ(records[1].call, "FT_SetEventNotification");
        // The 1 is the D2XX mask for received characters. The handle is compared as a decimal
        // number and must be the one that info() reports after the open.
        EXPECT_EQ(records[1].arguments, std::to_string(reinterpret_cast<std::uintptr_t>(handle)) + ", 1, event");
        EXPECT_NE(d2::device_bus::instance().notification_event(handle), nullptr);

        clear_calls();
        // Opening an open device does nothing: no second handle is requested and the event is not
        // registered again.
        device.open();
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(FtdiDeviceTest, OpenRefusalsLeaveTheDeviceClosed) {
    auto on_bus = attach(1);
    const hw::ftdi_device_info listed = entry(1);
    clear_calls();

    hw::ftdi_device_info unknown = listed;
    // The value 7 matches none of the three ways to open. It must be refused before the driver is
    // called, which the empty call record further down confirms.
    unknown.open_by = static_cast<hw::ftdi_open_by>(7);
    hw::ftdi_device unknown_device(unknown);
    try {
        unknown_device.open();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown ftdi open identifier");
    }
    EXPECT_TRUE(call_lock_free());

    hw::ftdi_device borrowed(listed);
    // A device that does not own its handle must not open one. This refusal has its own exception
    // type, so a caller can tell it from a failed driver command.
    borrowed.implementation().set_owning(false);
    try {
        borrowed.open();
        ADD_FAILURE() << "no exception";
    } catch (const util::kvo_exception<hw::ft_non_owning_handler_pl>& e) {
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_TRUE(calls().empty());

    on_bus->script_status("FT_OpenEx", d2::status::device_not_found);
    hw::ftdi_device missing(listed);
    EXPECT_THROW(missing.open(), util::kvo_exception<hw::expl_ft_command_failed>);
    EXPECT_FALSE(missing.is_open());

    // A handle the driver opened is not left behind when the event cannot be registered.
    on_bus->script_status("FT_SetEventNotification", d2::status::io_error);
    hw::ftdi_device half_open(listed);
    EXPECT_THROW(half_open.open(), util::kvo_exception<hw::expl_ft_command_failed>);
    EXPECT_FALSE(half_open.is_open());
    EXPECT_EQ(d2::device_bus::instance().open_handle_count(), 0u);
    // The scripted failure applied once, so the same object can be opened now. A failed attempt
    // must leave nothing in it that prevents a retry.
    EXPECT_NO_THROW(half_open.open());
    EXPECT_TRUE(half_open.is_open());
    EXPECT_TRUE(call_lock_free());
}

TEST_F(FtdiDeviceTest, SettingsOnAClosedDeviceAndCloseCallOnlyWhatTheStateNeeds) {
    auto on_bus = attach(1);
    const hw::ftdi_device_info listed = entry(1);
    clear_calls();
    {
        hw::ftdi_device never_opened(listed);
        // On a closed device the setters return quietly instead of throwing, so a caller gets no
        // sign that the setting was not applied.
        EXPECT_NO_THROW(never_opened.set_baud_rate(57600));
        EXPECT_NO_THROW(never_opened.set_bit_mode(0xff, 1));
        EXPECT_NO_THROW(never_opened.close());
    }
    EXPECT_TRUE(calls().empty());

    hw::ftdi_device device(listed);
    device.open();
    const d2::ft_handle handle = device.info().handle;
    device.set_bit_mode(0xff, 1);
    device.set_baud_rate(57600);
    clear_calls();
    device.close();
    device.close();
    EXPECT_FALSE(device.is_open());
    // close() keeps the old handle value in info(). A handle that is not null therefore does not
    // mean an open device, and only is_open() tells.
    EXPECT_EQ(device.info().handle, handle);
    EXPECT_EQ(call_names(), std::vector<std::string>{"FT_Close"});
    clear_calls();
    device.set_baud_rate(57600);
    EXPECT_TRUE(calls().empty());

    // The destructor closes an open device and swallows the failure.
    on_bus->script_status("FT_Close", d2::status::io_error, d2::status_script::always);
    {
        hw::ftdi_device failing(listed);
        failing.open();
        // Cleared just before the scope ends, so the one FT_Close recorded comes from the
        // destructor. It is not repeated after the failure, and an exception leaving the
        // destructor would end the program.
        clear_calls();
    }
    EXPECT_EQ(call_names(), std::vector<std::string>{"FT_Close"});
    EXPECT_TRUE(call_lock_free());
}

TEST_F(FtdiDeviceTest, WriteRetriesWhatWasNotTakenAndGivesUpAfterSixIdleAttempts) {
    using std::chrono::milliseconds;
    // An empty accepted_per_write sets no limit on what the driver takes, and an empty status
    // scripts no failure. expected_error decides whether write() has to throw at all.
    struct write_case {
        const char* name;
        std::uint64_t size;
        std::optional<std::uint32_t> accepted_per_write;
        std::optional<std::uint32_t> status;
        std::size_t expected_calls;
        std::size_t expected_sleeps;  // of 500 ms each
        std::vector<std::pair<util::log_level, std::string>> expected_log;
        std::optional<hw::expl_ft_io_error> expected_error;
        std::string expected_what;
    };
    const std::string id = "FTDI device with id: " + std::to_string(0x1a2b0010) + ", command \"FT_Write\"";
    // Progress decides about sleeping. With one byte per call, three calls write 1, 2 and 3 bytes,
    // with two warnings and no sleep. A driver that takes nothing gets six calls and six sleeps,
    // 3000 ms in all, and the error then carries status 0 because the driver itself reported
    // success. A failing status is not retried: one call, one sleep, one error line.
    const std::vector<write_case> cases{
        {"nothing to write", 0, std::nullopt, std::nullopt, 0, 0, {}, std::nullopt, ""},
        {"all at once", 3, std::nullopt, std::nullopt, 1, 0, {}, std::nullopt, ""},
        {"one byte per call",
         3,
         1u,
         std::nullopt,
         3,
         0,
         {{util::log_level::warning, id + ", not all data written, retrying. Data size: 3, bytes written: 1"},
          {util::log_level::warning, id + ", not all data written, retrying. Data size: 3, bytes written: 2"}},
         std::nullopt,
         ""},
        {"nothing accepted", 3, 0u, std::nullopt, 6, 6,
         [&] {
             std::vector<std::pair<util::log_level, std::string>> log;
             // Five warnings for six calls: the last idle attempt logs the final error in place of
             // another retry message.
             for (int written = 0; written < 5; ++written)
                 log.emplace_back(util::log_level::warning,
                                  id + ", not all data written, retrying. Data size: 3, bytes written: 0");
             log.emplace_back(util::log_level::error, id + " failed because not all data could be written");
             return log;
         }(),
         hw::expl_ft_io_error{"FT_Write", 0, "FT_OK"}, "Datasize != bytes written"},
        {"driver failure",
         3,
         std::nullopt,
         10u,
         1,
         1,
         {{util::log_level::error, id + " failed with status code: 10"}},
         hw::expl_ft_io_error{"FT_Write", 10, "FT_FAILED_TO_WRITE_DEVICE"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new bus and a new time source, so sleeps and scripted behaviour do not
        // carry over. GoogleTest's own SetUp() and TearDown() enclose the loop, which keeps the
        // pairs balanced.
        TearDown();
        SetUp();
        auto on_bus = attach(1);
        on_bus->accept_bytes_per_write(c.accepted_per_write);
        if (c.status) on_bus->script_status("FT_Write", *c.status);
        hw::ftdi_device device(entry(1));
        device.open();
        clear_calls();
        const unsigned char data[] = {0x01, 0x02, 0x03};
        std::optional<hw::expl_ft_io_error> error;
        std::string what;
        const auto logged = ozu_test::everything_logged_while([&] {
            try {
                device.write(data, c.size);
            } catch (const util::kvo_exception<hw::expl_ft_io_error>& e) {
                // Only the expl_ft_io_error part is kept here, so the text of what() has to be
                // saved separately.
                error = e;
                what = e.what();
            }
        });
        std::vector<std::pair<util::log_level, std::string>> ftdi_lines;
        for (const auto& r : logged)
            if (r.logger_name == "FTDI") ftdi_lines.emplace_back(r.level, r.message);
        EXPECT_EQ(ftdi_lines, c.expected_log);
        // Builds a vector of expected_calls copies of the name, so zero calls compare with an
        // empty vector and any other driver call during the write shows as well.
        EXPECT_EQ(call_names(), std::vector<std::string>(c.expected_calls, "FT_Write"));
        const auto sleeps = time_->sleeps();
        ASSERT_EQ(sleeps.size(), c.expected_sleeps);
        for (const auto& s : sleeps) {
            EXPECT_EQ(s.length, milliseconds(500));
            // The wait must not hold the call lock, otherwise a stalled write would keep other
            // threads from the driver for each 500 ms.
            EXPECT_TRUE(s.call_lock_free);
        }
        // Stops the test on a mismatch, because the block below dereferences expected_error
        // whenever an error was caught.
        ASSERT_EQ(error.has_value(), c.expected_error.has_value());
        if (error) {
            EXPECT_EQ(error->api_func_name, c.expected_error->api_func_name);
            EXPECT_EQ(error->err, c.expected_error->err);
            EXPECT_EQ(error->str_err, c.expected_error->str_err);
            EXPECT_EQ(what, c.expected_what);
        }
        EXPECT_TRUE(call_lock_free());
    }
}

}  // namespace
