/*
 * Runs the focus motor class against a simulated device bus and checks it by what it leaves
 * behind: recorded driver calls, recorded sleeps and log lines. An attached focus module ties the
 * motor to world_, so a written byte can also be checked by a camera's position there. Two clocks
 * are at work: the instant time source takes the waits between device listings, while clock_
 * drives the simulated world. Tests attach a module before init and clear the call record wherever
 * earlier calls would blur a check.
 */
#include "kvostd/camera/property/focus_vexa_vizo_head_impl.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/hw/ftdi_error.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/kvo_exception.h"
#include "platform/d2xx/device_bus_fixture.h"
#include "simulator/focus.h"
#include "simulator/instrument/manual_clock.h"
#include "support/logged_records.h"

namespace d2 = kelvora::platform::d2xx;
namespace sim = kelvora::simulator::instrument;
namespace hw = kelvora::kvostd::hw;
namespace mt = kelvora::kvostd::mt;
namespace util = kelvora::kvostd::util;
using kelvora::kvostd::camera::property::focus_vexa_vizo_head_impl;

namespace {

const std::string module_serial = "4b564f00001234";
const std::string motor_logger = "focus_vexa_vizo_head_impl";

class FocusMotorTest : public d2xx_test::device_bus_test {
protected:
    FocusMotorTest() : world_(1, sim::default_sample(), clock_.function()) {}

    // The time source goes in after the base set-up and comes out before the base tear-down, so
    // the two nest. It must be in place before a test calls init, whose one-second waits are
    // recorded there instead of being spent in real time.
    void SetUp() override {
        device_bus_test::SetUp();
        time_ = std::make_shared<mt::instant_time_source>();
        scoped_time_ = std::make_unique<mt::scoped_time_source>(time_);
    }
    void TearDown() override {
        scoped_time_.reset();
        device_bus_test::TearDown();
    }

    // The module is built over world_, so bytes written to it act on the focus positions the tests
    // read. The last parameter is the number of the list call from which the device shows up; 1
    // makes it visible at once. The returned pointer lets a test script failures on the module
    // later.
    std::shared_ptr<d2::attached_device> attach_module(std::uint32_t location,
                                                       const std::string& serial = module_serial,
                                                       std::uint32_t type = d2::device_type_ft232r,
                                                       int appears_at_list_call = 1) {
        auto description = kelvora::simulator::focus::focus_module_description_of(serial, location);
        description.type = type;
        return d2::device_bus::instance().attach(
            description, std::make_shared<kelvora::simulator::focus::focus_module>(world_), appears_at_list_call);
    }

    static std::vector<std::string> call_names() {
        std::vector<std::string> names;
        for (const auto& r : d2::device_bus::instance().calls().records()) names.push_back(r.call);
        return names;
    }
    // Cuts the middle out of each recorded FT_Write, between the first and the last separator.
    // Arguments recorded as "h, 01, 1" would give "01", so neither the handle nor the last
    // argument matters to the checks.
    static std::vector<std::string> written_bytes() {
        std::vector<std::string> bytes;
        for (const auto& r : d2::device_bus::instance().calls().records_of("FT_Write")) {
            const auto first = r.arguments.find(", ");
            const auto last = r.arguments.rfind(", ");
            bytes.push_back(r.arguments.substr(first + 2, last - first - 2));
        }
        return bytes;
    }
    static void clear_calls() { d2::device_bus::instance().calls().clear(); }

    // Counts the waits of exactly one second, the pause between two listings, so that a sleep of
    // another length does not disturb the count.
    std::size_t list_retry_sleeps() const {
        std::size_t n = 0;
        for (const auto& s : time_->sleeps())
            if (s.length == std::chrono::seconds(1)) ++n;
        return n;
    }

    // Must stay above world_: members are initialised in the order of their declaration, and the
    // constructor hands this clock's function to world_.
    ozu_test::manual_clock clock_;
    sim::world world_;
    std::shared_ptr<mt::instant_time_source> time_;
    std::unique_ptr<mt::scoped_time_source> scoped_time_;
};

// Keeps the messages of the motor's own logger at one level, in order, so that lines from other
// loggers during the same action do not upset an exact comparison.
std::vector<std::string> motor_lines(const std::vector<ozu_test::log_record>& records, util::log_level level) {
    std::vector<std::string> lines;
    for (const auto& r : records)
        if (r.logger_name == motor_logger && r.level == level) lines.push_back(r.message);
    return lines;
}

TEST_F(FocusMotorTest, InitFindsOpensAndConfiguresTheModuleOfThatSerial) {
    attach_module(0x2131);
    focus_vexa_vizo_head_impl motor;
    motor.init(module_serial);
    EXPECT_TRUE(motor.is_connected());

    const auto records = d2::device_bus::instance().calls().records();
    // Stops the test here on a wrong count, since records[3] and the loop below index into the
    // list.
    ASSERT_EQ(records.size(), 6u);
    // The handle is chosen by the bus and not known beforehand. It is taken from the first
    // argument of the event call, the first call after the open, and then expected again in the
    // two calls that follow.
    const std::string h = records[3].arguments.substr(0, records[3].arguments.find(','));
    // The order is part of the check: list, open, then settings on the open handle. The open is
    // given the module's location and not its serial, so 0x2131 is expected as the decimal text
    // 8497.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"FT_CreateDeviceInfoList", ""},
        {"FT_GetDeviceInfoList", "1"},
        {"FT_OpenEx", std::to_string(0x2131) + ", 4"},
        {"FT_SetEventNotification", h + ", 1, event"},
        {"FT_SetBitMode", h + ", 255, 1"},
        {"FT_SetBaudRate", h + ", 57600"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[i].call, expected[i].first);
        EXPECT_EQ(records[i].arguments, expected[i].second);
        EXPECT_EQ(records[i].result, "0");
    }
    // The module was in the first listing, so there was no reason to wait.
    EXPECT_TRUE(time_->sleeps().empty());

    // With the record emptied, the check after the catch shows that the second init is refused
    // before it makes a driver call, which leaves the open module undisturbed.
    clear_calls();
    try {
        motor.init(module_serial);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Already connected to Vexa Camera Focus Module");
    }
    EXPECT_TRUE(call_names().empty());

    motor.disconnect();
    EXPECT_FALSE(motor.is_connected());
    EXPECT_EQ(call_names(), std::vector<std::string>{"FT_Close"});
    EXPECT_EQ(d2::device_bus::instance().open_handle_count(), 0u);
}

TEST_F(FocusMotorTest, InitCountsOnlyFt232rEntriesWhoseSerialIsTheName) {
    struct init_case {
        const char* name;
        std::string wanted;
        std::vector<std::pair<std::string, std::uint32_t>> devices;  // serial, type
        std::string expected_error;                                  // empty: connects
        std::size_t expected_listings;
    };
    // In the first case just the third device counts: the first has another type and the second a
    // longer serial, so part of a serial is not enough. Two matches fail at the first listing,
    // because waiting could not make them unique. No match is retried up to ten listings, which
    // gives nine sleeps.
    const std::vector<init_case> cases{
        {"one match among others",
         module_serial,
         {{module_serial, 8}, {module_serial + "0", 5}, {module_serial, 5}, {"", 5}},
         "",
         1},
        {"two matches",
         module_serial,
         {{module_serial, 5}, {module_serial, 5}},
         "Multiple Vexa Camera Focus Modules found with name: " + module_serial,
         1},
        {"other type only",
         module_serial,
         {{module_serial, 8}},
         "No Vexa Camera Focus Module found with name: " + module_serial,
         10},
        {"empty name", "", {{"", 5}}, "No Vexa Camera Focus Module found with name: ", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with a new bus session and a new time source, as both listings and
        // sleeps are counted per case. The motor is local to the loop body, so it is gone before
        // the next round tears down.
        TearDown();
        SetUp();
        std::uint32_t location = 1;
        // Each device gets a location of its own, which keeps two devices with the same serial
        // apart on the bus.
        for (const auto& [serial, type] : c.devices) attach_module(location++, serial, type);
        focus_vexa_vizo_head_impl motor;
        std::string error;
        try {
            motor.init(c.wanted);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.expected_error);
        EXPECT_EQ(motor.is_connected(), c.expected_error.empty());
        std::size_t listings = 0;
        for (const auto& name : call_names()) listings += name == "FT_CreateDeviceInfoList";
        EXPECT_EQ(listings, c.expected_listings);
        // One second between two listings, none after the last.
        EXPECT_EQ(list_retry_sleeps(), c.expected_listings - 1);
    }
}

TEST_F(FocusMotorTest, InitWaitsForAModuleThatAppearsLateAndKeepsAModuleThatFailedToOpen) {
    attach_module(1, module_serial, d2::device_type_ft232r, 4);  // seen from the fourth list call on
    focus_vexa_vizo_head_impl motor;
    motor.init(module_serial);
    EXPECT_TRUE(motor.is_connected());
    // Listings one to three miss the module and each is followed by a wait; the fourth finds it.
    EXPECT_EQ(list_retry_sleeps(), 3u);

    TearDown();
    SetUp();
    auto module = attach_module(1);
    // The failure is scripted for a call that comes after the open, so init throws while the
    // handle is already held.
    module->script_status("FT_SetBitMode", d2::status::io_error);
    focus_vexa_vizo_head_impl configured_badly;
    EXPECT_THROW(configured_badly.init(module_serial), util::kvo_exception<hw::expl_ft_command_failed>);
    // Held and open, so connected: the settings failed after the open.
    EXPECT_TRUE(configured_badly.is_connected());
    // The same module serves the next part, so this motor has to let go of it first.
    configured_badly.disconnect();

    // A scripted status is used up by one call: the first init below fails at the open and the
    // second, on the same module, succeeds.
    module->script_status("FT_OpenEx", d2::status::io_error);
    focus_vexa_vizo_head_impl unopened;
    EXPECT_THROW(unopened.init(module_serial), util::kvo_exception<hw::expl_ft_command_failed>);
    EXPECT_FALSE(unopened.is_connected());
    // The held module is replaced by the next unique match.
    EXPECT_NO_THROW(unopened.init(module_serial));
    EXPECT_TRUE(unopened.is_connected());
}

// Each motor has one bit for in and one for out: in is 1 shifted left by twice the motor number
// and out is the bit above it. Motor 1 therefore gives 04 and 08.
TEST_F(FocusMotorTest, MotionCommandsSendOneByteAndRecordWhatWasCommanded) {
    attach_module(1);
    focus_vexa_vizo_head_impl motor;
    motor.init(module_serial);
    struct command_case {
        const char* name;
        void (focus_vexa_vizo_head_impl::*operation)(int);
        int motor;
        std::string byte;
    };
    const command_case cases[] = {
        {"in 0", &focus_vexa_vizo_head_impl::focus_in, 0, "01"},
        {"out 0", &focus_vexa_vizo_head_impl::focus_out, 0, "02"},
        {"in 1", &focus_vexa_vizo_head_impl::focus_in, 1, "04"},
        {"out 1", &focus_vexa_vizo_head_impl::focus_out, 1, "08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the flags left by the case before, without which the other motor would still read
        // as moving. The 00 byte this writes is dropped by the next line.
        motor.stop();
        clear_calls();
        (motor.*c.operation)(c.motor);
        EXPECT_EQ(written_bytes(), std::vector<std::string>{c.byte});
        EXPECT_TRUE(motor.is_moving(c.motor));
        EXPECT_FALSE(motor.is_moving(1 - c.motor));
    }

    // A command for one motor stops the other on the module, but its flag stays.
    motor.focus_in(0);
    motor.focus_out(1);
    EXPECT_TRUE(motor.is_moving(0));
    EXPECT_TRUE(motor.is_moving(1));
    // No simulated time passes between the two commands. If the 08 byte had left motor 0 running,
    // the side camera would move during the second advance; an equal position proves it stands
    // still.
    clock_.advance(1.0);
    const double side = world_.focus(sim::focus_camera::side).position;
    clock_.advance(1.0);
    EXPECT_DOUBLE_EQ(world_.focus(sim::focus_camera::side).position, side);

    clear_calls();
    motor.stop();
    EXPECT_EQ(written_bytes(), std::vector<std::string>{"00"});
    EXPECT_FALSE(motor.is_moving(0));
    EXPECT_FALSE(motor.is_moving(1));
    EXPECT_FALSE(motor.is_moving(2));
    EXPECT_FALSE(motor.is_moving(-1));

    // A motor number other than 0 or 1 is ignored without a driver call or a log line, and the
    // flag queries above answer false for it.
    clear_calls();
    const auto logged = ozu_test::everything_logged_while([&] {
        motor.focus_in(2);
        motor.focus_out(-1);
    });
    EXPECT_TRUE(call_names().empty());
    EXPECT_TRUE(logged.empty());
}

// The flag stands for what was commanded, not for what the module confirmed. The caller gets no
// exception; the failed write shows up as a debug line alone.
TEST_F(FocusMotorTest, AFailedWriteIsLoggedAndTheFlagStaysSet) {
    auto module = attach_module(1);
    focus_vexa_vizo_head_impl motor;
    motor.init(module_serial);
    module->script_status("FT_Write", d2::status::io_error);
    const auto logged = ozu_test::everything_logged_while([&] { EXPECT_NO_THROW(motor.focus_out(1)); });
    EXPECT_EQ(motor_lines(logged, util::log_level::debug), std::vector<std::string>{"send_command() Exception"});
    EXPECT_TRUE(motor.is_moving(1));
}

TEST_F(FocusMotorTest, WithoutAConnectionCommandsOnlyLogAndStopClearsTheFlags) {
    focus_vexa_vizo_head_impl motor;
    const auto logged = ozu_test::everything_logged_while([&] {
        motor.focus_in(0);
        motor.focus_out(1);
        motor.stop();
    });
    // The flags are read after stop, so this test fixes their state after a stop, not whether
    // focus_in or focus_out sets them without a connection.
    EXPECT_EQ(motor_lines(logged, util::log_level::debug),
              (std::vector<std::string>{"focus_in() module: 0 No connection", "focus_out() module: 1 No connection",
                                        "stop() No connection"}));
    EXPECT_FALSE(motor.is_moving(0));
    EXPECT_FALSE(motor.is_moving(1));
    EXPECT_TRUE(call_names().empty());
    EXPECT_NO_THROW(motor.disconnect());
}

TEST_F(FocusMotorTest, DestroyingAConnectedMotorClosesTheModuleAndSwallowsAFailure) {
    auto module = attach_module(1);
    {
        focus_vexa_vizo_head_impl motor;
        motor.init(module_serial);
        module->script_status("FT_Close", d2::status::io_error);
        clear_calls();
    }
    EXPECT_EQ(call_names(), std::vector<std::string>{"FT_Close"});
}

}  // namespace
