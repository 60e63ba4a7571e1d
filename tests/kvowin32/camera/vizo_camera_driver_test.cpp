/*
 * Tests the Vizo camera driver and its frame listener against a simulated grabber library, whose
 * attached devices can be scripted to refuse or throw. Most driver tests put devices in the shared
 * table, run a driver operation and compare three traces: the library calls recorded, the log
 * lines written and the sleeps requested. The listener tests skip the driver and feed a buffer
 * straight to frameReady or ask frameWanted. The device table, the call record and the time source
 * outlive a single table row, so looping tests detach devices, clear the calls or subtract an
 * earlier sleep count before judging the next row.
 */
#include "kvowin32/camera/vizo_camera_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "kvostd/mt/time_source.h"
#include "platform/camera_grabber/camera_table_fixture.h"
#include "platform/camera_grabber/grabber.h"
#include "platform/camera_grabber/identifiers.h"
#include "support/logged_records.h"
#include "support/thrown_text.h"
#include "support/ticked_loop.h"

namespace {

namespace cg = kelvora::platform::camera_grabber;
namespace mt = kelvora::kvostd::mt;
using kelvora::kvostd::camera::driver::vizo_binary_frame;
using kelvora::kvostd::camera::driver::vizo_camera;
using kelvora::kvostd::util::log_level;
using kelvora::kvowin32::camera::frame_listener;
using kelvora::kvowin32::camera::vizo_camera_driver;
using namespace std::chrono_literals;

// Records from other loggers are dropped by this name, which keeps exact line counts independent
// of what the library or the fixture logs.
const std::string driver_logger = "win32::driver::vizo_camera";

// Equality covers the level as well as the text, so a message logged at the wrong level does not
// match.
struct line {
    log_level level;
    std::string message;
    bool operator==(const line&) const = default;
};

// GoogleTest prints lines through this operator when a comparison fails; the level appears as its
// number.
std::ostream& operator<<(std::ostream& out, const line& l) {
    return out << static_cast<int>(l.level) << " " << l.message;
}

// The driver's log lines written while body ran.
std::vector<line> driver_lines(const std::function<void()>& body) {
    std::vector<line> lines;
    for (const auto& r : ozu_test::everything_logged_while(body))
        if (r.logger_name == driver_logger) lines.push_back({r.level, r.message});
    return lines;
}

bool logged(const std::vector<line>& lines, const line& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Matches on the text alone and ignores the level, unlike logged().
std::size_t count_of(const std::vector<line>& lines, const std::string& message) {
    return std::count_if(lines.begin(), lines.end(), [&](const line& l) { return l.message == message; });
}

// Returns what follows the first ", " of each recorded argument text, in call order. "g, a, b"
// gives "a, b", since only the first separator is cut, and a text without a separator gives an
// empty string because substr starts at its end.
std::vector<std::string> arguments_of(const std::string& call) {
    std::vector<std::string> arguments;
    for (const auto& r : cg::grabber::calls().records_of(call))
        arguments.push_back(r.arguments.substr(
            r.arguments.find(", ") == std::string::npos ? r.arguments.size() : r.arguments.find(", ") + 2));
    return arguments;
}

// The same text is expected twice, as the exception's message and as a debug log line, and both
// are compared whole, so it must match the driver character for character.
std::string connect_failure(const std::string& name) {
    return "kelvora::kvowin32::camera::vizo_camera_driver::do_connect() canot connect to camera: " + name;
}

class VizoCameraDriverTest : public camera_test::camera_table_test {
protected:
    // The record is cleared after the base set-up, so calls made there cannot count towards a
    // test.
    void SetUp() override {
        camera_table_test::SetUp();
        cg::grabber::calls().clear();
    }

    // The unique name and the serial number are set separately so that a test can make them
    // disagree. The path is widened character by character, which is correct for plain ASCII paths
    // only.
    static std::shared_ptr<cg::attached_device> attach_named(const std::string& path, const std::wstring& unique_name,
                                                             std::optional<std::int64_t> serial = std::nullopt) {
        auto description = device(path, L"Camera " + std::wstring(path.begin(), path.end()));
        description.unique_name = unique_name;
        description.serial_number = serial;
        return kelvora::simulator::cameras::device_table::instance().attach(
            description, std::make_shared<cg::test_pattern_source>());
    }

    // Counts sleeps of exactly this length since the fixture was built. The count keeps growing
    // over table rows, so callers compare the difference between two readings.
    std::size_t sleeps_of(mt::time_source::duration length) const {
        const auto sleeps = time_->sleeps();
        return std::count_if(sleeps.begin(), sleeps.end(), [&](const auto& s) { return s.length == length; });
    }

    // Must stay declared before scoped_time_, which is initialised from it; members are built in
    // declaration order and destroyed in reverse.
    std::shared_ptr<mt::instant_time_source> time_ = std::make_shared<mt::instant_time_source>();
    mt::scoped_time_source scoped_time_{time_};
};

TEST_F(VizoCameraDriverTest, ParsesTheSerialFromTheFirstCharacterOnly) {
    // Two shapes yield a serial: the service prefix followed by a number, or three characters, a
    // space, a longer block and a number. "ABC 1234567 89X" gives 89 because text after the digits
    // is ignored, while a leading "x " or a fourth character in the first group spoils the match.
    // Zero stands for failure, so a number below 1 or one too large for 64 bits also ends as 0.
    const struct {
        std::string text;
        std::int64_t serial;
    } cases[] = {
        {"dshowdeviceservice:123", 123},
        {"ABC 72AUC02 45678901", 45678901},
        {"ABC 1234567890 12", 12},
        {"DFK 72AUC02-F 123", 0},
        {"ABCD 1234567 5", 0},
        {"ABC 123456 5", 0},
        {"dshowdeviceservice:+00042", 42},
        {"dshowdeviceservice:0", 0},
        {"dshowdeviceservice:-5", 0},
        {"dshowdeviceservice:", 0},
        {"x dshowdeviceservice:5", 0},
        {"dshowdeviceservice:99999999999999999999", 0},
        {"dshowdeviceservice:9223372036854775807", 9223372036854775807},
        {"ABC 1234567 89X", 89},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -1, so a result that was never assigned cannot pass for the failure value
        // 0.
        std::int64_t serial = -1;
        const auto lines = driver_lines([&] { serial = vizo_camera_driver::parse_name_to_serial(c.text); });
        EXPECT_EQ(serial, c.serial);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), (line{log_level::debug, "parse_name_to_serial() str [" + c.text + "]"}));
        // A successful parse logs only the input; a failed one adds the FAIL line checked below.
        EXPECT_EQ(lines.size(), c.serial == 0 ? 2u : 1u);
    }
    // The FAIL line tells a non-match from a match below 1.
    EXPECT_EQ(driver_lines([] { vizo_camera_driver::parse_name_to_serial("dshowdeviceservice:-5"); }).back().message,
              "parse_name_to_serial() FAIL success true   result -5");
    EXPECT_EQ(driver_lines([] { vizo_camera_driver::parse_name_to_serial("DFK 72AUC02-F 123"); }).back().message,
              "parse_name_to_serial() FAIL success false   result 0");
}

TEST_F(VizoCameraDriverTest, OpensByPathRetryingEveryTwoSecondsUpToTenAttempts) {
    const std::string path = "usb#vid_1234";
    const std::string display_name = "@device:pnp:" + path;
    using o = cg::open_outcome;
    // The opens list scripts the outcome of successive open calls, and once it is used up the
    // device opens normally. The third row therefore holds exactly ten failures: an eleventh
    // attempt would succeed and show up as a wrong result.
    const struct {
        std::string what;
        bool attached;
        std::vector<o> opens;
        bool connects;
        std::size_t attempts;
    } cases[] = {
        {"first attempt", true, {}, true, 1},
        {"third attempt", true, {o::fail, o::throw_std_exception}, true, 3},
        {"ten refusals and throws",
         true,
         {o::fail, o::throw_std_exception, o::throw_other, o::fail, o::fail, o::fail, o::fail, o::fail, o::fail,
          o::fail},
         false,
         10},
        {"no such device", false, {}, false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kelvora::simulator::cameras::device_table::instance().detach_all();
        cg::grabber::calls().clear();
        if (c.attached) attach(path)->script_opens(c.opens);
        // Read per row because the time source is shared by the whole test.
        const auto sleeps_before = sleeps_of(2s);

        vizo_camera_driver driver;
        std::string thrown;
        const auto lines = driver_lines([&] { thrown = ozu_test::thrown_text([&] { driver.do_connect(path); }); });

        EXPECT_EQ(thrown, c.connects ? "(nothing thrown)" : connect_failure(path));
        // The name is expected on failing rows too, so it does not show that a device is open;
        // is_open() does.
        EXPECT_EQ(driver.device_name(), display_name);
        EXPECT_EQ(driver.is_open(), c.connects);
        EXPECT_FALSE(driver.is_live());
        EXPECT_EQ(arguments_of("openDevByDisplayName"), std::vector<std::string>(c.attempts, display_name));
        // The sleep follows every failed attempt, the tenth included.
        EXPECT_EQ(sleeps_of(2s) - sleeps_before, c.connects ? c.attempts - 1 : c.attempts);
        // Each attempt passes once through connect_impl() and once through
        // connect_by_device_path(), hence equal counts.
        EXPECT_EQ(count_of(lines, "connect_impl() " + path), c.attempts);
        EXPECT_EQ(count_of(lines, "connect_by_device_path() " + path), c.attempts);
        // Refusals and exceptions both count as failures here. In the "third attempt" row, one
        // refusal and one throw give 2 failure lines for 3 attempts.
        const auto failures = c.connects ? c.attempts - 1 : c.attempts;
        EXPECT_EQ(count_of(lines, "connect_by_device_path() failed to open " + path), failures);
        EXPECT_EQ(logged(lines, {log_level::debug, "do_connect() done 1"}), c.connects);
        EXPECT_EQ(logged(lines, {log_level::debug, connect_failure(path)}), !c.connects);
    }
}

TEST_F(VizoCameraDriverTest, LogsWhatTheLibraryThrowsWhenOpeningByPath) {
    const std::string path = "usb#vid_1234";
    attach(path)->script_opens({cg::open_outcome::throw_std_exception, cg::open_outcome::throw_other});
    vizo_camera_driver driver;
    const auto lines = driver_lines([&] { driver.do_connect(path); });
    EXPECT_TRUE(logged(lines, {log_level::error,
                               "connect_by_device_path() Failed to open usb#vid_1234 by exception e "
                               "simulated open failure"}));
    EXPECT_TRUE(logged(
        lines, {log_level::error, "connect_by_device_path() Failed to open usb#vid_1234 by unknown exception e"}));
    // The general failure line comes in addition to the error line that names the exception, once
    // for each of the two throwing attempts. The third attempt finds the script used up and
    // succeeds.
    EXPECT_EQ(count_of(lines, "connect_by_device_path() failed to open usb#vid_1234"), 2u);
    EXPECT_TRUE(driver.is_open());
}

TEST_F(VizoCameraDriverTest, ConnectingALiveDriverStopsStreamingFirst) {
    attach("usb#vid_1");
    attach("usb#vid_2");
    vizo_camera_driver driver;
    driver.do_connect("usb#vid_1");
    driver.start_live();
    ASSERT_TRUE(driver.is_live());
    // Forgets the first connection, so the order below holds only what the second do_connect()
    // caused.
    cg::grabber::calls().clear();

    driver.do_connect("usb#vid_2");

    std::vector<std::string> order;
    for (const auto& r : cg::grabber::calls().records())
        if (r.call == "stopLive" || r.call == "openDevByDisplayName") order.push_back(r.call + " " + r.result);
    EXPECT_EQ(order, (std::vector<std::string>{"stopLive true", "openDevByDisplayName true"}));
    EXPECT_EQ(driver.device_name(), "@device:pnp:usb#vid_2");
    EXPECT_FALSE(driver.gain()->available());  // unbound by the close
}

TEST_F(VizoCameraDriverTest, SearchesEveryListedDeviceForTheSerialInItsUniqueName) {
    const std::string name = "dshowdeviceservice:42";
    using o = cg::open_outcome;
    // The search does not stop at its first match: both matching devices are opened, and the last
    // open that returned decides the result. If the second refuses, true is overwritten by false;
    // if the second throws, the true from the first one stands.
    const struct {
        std::string what;
        std::vector<o> first_opens;
        std::vector<o> second_opens;
        bool result;
        std::vector<std::string> opened;  // openDev results in order
        bool error_logged;
    } cases[] = {
        {"both open", {}, {}, true, {"true", "true"}, false},
        {"the second refuses", {}, {o::fail}, false, {"true", "false"}, false},
        {"the first throws", {o::throw_std_exception}, {}, true, {"throws", "true"}, true},
        {"the second throws", {}, {o::throw_other}, true, {"true", "throws"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kelvora::simulator::cameras::device_table::instance().detach_all();
        cg::grabber::calls().clear();
        attach_named("usb#a", L"ABC 1234567 42")->script_opens(c.first_opens);
        // Its reported serial is 7, yet it must be opened for 42, because the match is made on the
        // number in the unique name.
        attach_named("usb#b", L"DEF 7654321 42", 7)->script_opens(c.second_opens);
        // Reports the serial asked for, but its name never parses.
        attach_named("usb#c", L"DFK 72AUC02-F 42", 42);

        vizo_camera_driver driver;
        // Starts as the opposite of the expected value, so a call that never assigned it would
        // fail the check.
        bool result = !c.result;
        const auto lines = driver_lines([&] { result = driver.connect_by_device_name(name); });

        EXPECT_EQ(result, c.result);
        std::vector<std::string> opened;
        for (const auto& r : cg::grabber::calls().records_of("openDev")) opened.push_back(r.result);
        EXPECT_EQ(opened, c.opened);
        // The third device is missing here although it reports serial 42, since its unique name
        // does not parse.
        EXPECT_EQ(arguments_of("openDev"), (std::vector<std::string>{"ABC 1234567 42", "DEF 7654321 42"}));
        EXPECT_TRUE(logged(lines, {log_level::debug, "connect_by_device_name() device_path [" + name + "]"}));
        EXPECT_TRUE(logged(lines, {log_level::debug, "connect_by_device_name() sevice_id [42]"}));
        EXPECT_TRUE(logged(lines, {log_level::debug, "connect_by_device_name() uname DFK 72AUC02-F 42 NOT FOUND "}));
        EXPECT_TRUE(logged(lines, {log_level::debug, "connect_by_device_name() serial [42]"}));
        EXPECT_TRUE(logged(lines, {log_level::debug, "connect_by_device_name() success [true]"}));
        EXPECT_TRUE(logged(lines, {log_level::debug, "connect_by_device_name() success [false]"}));
        EXPECT_TRUE(logged(lines, {log_level::debug, "connect_by_device_name() cd.toString [Camera usb#b]"}));
        EXPECT_TRUE(logged(lines, {log_level::debug, "connect_by_device_name() open [Camera usb#a]"}));
        // Only an exception is logged as an error; a plain refusal leaves no error line.
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(), [](const line& l) { return l.level == log_level::error; }),
                  c.error_logged);
        if (c.result) {
            EXPECT_EQ(driver.device_name(), name);
        }
    }
}

TEST_F(VizoCameraDriverTest, ASerialSearchWithoutAMatchEndsInTheException) {
    attach_named("usb#a", L"ABC 1234567 41");
    // The first name asks for a serial that no attached device has. The second contains the right
    // serial 41, but the prefix does not start at the first character, so it is not accepted as a
    // serial search and the connection fails as well.
    for (const std::string name : {"dshowdeviceservice:42", "x dshowdeviceservice:41"}) {
        SCOPED_TRACE(name);
        vizo_camera_driver driver;
        EXPECT_EQ(ozu_test::thrown_text([&] { driver.do_connect(name); }), connect_failure(name));
    }
    kelvora::simulator::cameras::device_table::instance().detach_all();
    vizo_camera_driver driver;
    // With an empty device table the search itself returns false without throwing; the exception
    // comes from do_connect().
    EXPECT_FALSE(driver.connect_by_device_name("dshowdeviceservice:41"));
    EXPECT_TRUE(cg::grabber::calls().records_of("openDev").empty());
}

TEST_F(VizoCameraDriverTest, CloseAndDisconnectRetryARefusingLibraryWithinABound) {
    // Each refusal costs one wait of 200 ms, and the driver gives up after 50 of them, 10 seconds
    // in total. The last row refuses exactly 50 times, so one further try would succeed and turn
    // the expected false into true.
    const struct {
        std::string what;
        int refusals;
        bool result;
        std::size_t waits;
    } cases[] = {
        {"stops at once", 0, true, 0},
        {"stops after three refusals", 3, true, 3},
        {"refuses for good", 50, false, 50},
    };
    for (const bool closing : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(closing ? "do_close " : "do_disconnect ") + c.what);
            kelvora::simulator::cameras::device_table::instance().detach_all();
            auto device = attach("usb#vid_1");
            vizo_camera_driver driver;
            driver.do_connect("usb#vid_1");
            driver.start_live();
            // Establishes that the property is bound, otherwise the later check that it is
            // unavailable would prove nothing.
            ASSERT_TRUE(driver.gain()->available());
            // do_close() depends on stopLive and do_disconnect() on closing the device, so the
            // refusals go to the call under test.
            if (closing)
                device->refuse_stop_live(c.refusals);
            else
                device->refuse_close(c.refusals);
            const auto before = sleeps_of(200ms);

            bool result = !c.result;
            const auto lines = driver_lines([&] { result = closing ? driver.do_close() : driver.do_disconnect(); });

            EXPECT_EQ(result, c.result);
            // The properties are unbound even when the library refuses for good.
            EXPECT_FALSE(driver.gain()->available());
            EXPECT_EQ(sleeps_of(200ms) - before, c.waits);
            const std::string waiting =
                closing ? "do_close() waiting for grabber to stop" : "do_disconnect() waiting for device to be closed";
            EXPECT_EQ(count_of(lines, waiting), c.waits);
            const line given_up = closing ? line{log_level::error, "do_close() grabber did not stop"}
                                          : line{log_level::error, "do_disconnect() device did not close"};
            EXPECT_EQ(logged(lines, given_up), !c.result);
            // A refused do_close() leaves the stream running. A refused do_disconnect() does not,
            // because streaming has already been stopped by the time the device refuses to close.
            EXPECT_EQ(driver.is_live(), closing && !c.result);
            EXPECT_EQ(driver.is_open(), closing || !c.result);
            // The driver is destroyed at the end of this loop pass and stops and closes the device
            // itself, so leftover refusals must not reach its destructor.
            device->refuse_stop_live(0);
            device->refuse_close(0);
        }
    }
}

TEST_F(VizoCameraDriverTest, CloseAndDisconnectWithNothingToStopAnswerFalse) {
    attach("usb#vid_1");
    vizo_camera_driver driver;
    // False here means there was nothing to do, the same answer as for giving up. do_close() needs
    // a live stream and do_disconnect() an open device.
    EXPECT_FALSE(driver.do_close());
    EXPECT_FALSE(driver.do_disconnect());
    driver.do_connect("usb#vid_1");
    EXPECT_FALSE(driver.do_close());  // open, not live
    EXPECT_TRUE(driver.is_open());
    EXPECT_TRUE(driver.do_disconnect());
    EXPECT_FALSE(driver.is_open());
    EXPECT_FALSE(driver.do_disconnect());
    // The device was opened but never streamed, so even the successful disconnect must not ask the
    // library to stop.
    EXPECT_TRUE(cg::grabber::calls().records_of("stopLive").empty());
}

TEST_F(VizoCameraDriverTest, PropertiesLiveAsLongAsTheDriverAndAreBoundWhileStreaming) {
    attach("usb#vid_1");
    vizo_camera_driver driver;
    // These handles are kept over connecting, streaming and disconnecting, and compared with the
    // driver's at the end: callers may hold them while the binding underneath changes.
    const auto gain = driver.gain();
    const auto exposure = driver.exposure();
    const auto focus = driver.focus();
    EXPECT_NE(gain, exposure);
    EXPECT_NE(exposure, focus);
    EXPECT_EQ(gain->name(), "gain");
    EXPECT_EQ(exposure->name(), "exposure");
    EXPECT_EQ(focus->name(), "focus");

    // Without a device the binding asks for items and marks bound all the same.
    cg::grabber::calls().clear();
    driver.start_live();
    EXPECT_EQ(arguments_of("startLive"), std::vector<std::string>{"false"});
    EXPECT_EQ(cg::grabber::calls().records_of("getAvailableVCDProperties").size(), 1u);
    EXPECT_FALSE(gain->available());

    driver.do_connect("usb#vid_1");
    // The earlier start without a device must not keep this one from binding the properties to the
    // camera now open.
    driver.start_live();
    EXPECT_TRUE(driver.is_live());
    EXPECT_TRUE(gain->available());
    EXPECT_FALSE(exposure->available());  // the camera has no exposure element
    EXPECT_EQ(gain->device_value(), 34.0);
    // Closing ends the binding although the device stays open; availability follows streaming, not
    // the connection.
    EXPECT_TRUE(driver.do_close());
    EXPECT_FALSE(gain->available());
    EXPECT_TRUE(driver.is_open());
    EXPECT_TRUE(driver.do_disconnect());
    EXPECT_EQ(driver.gain(), gain);
    EXPECT_EQ(driver.exposure(), exposure);
    EXPECT_EQ(driver.focus(), focus);
}

TEST_F(VizoCameraDriverTest, PassesFormatAndRateToTheGrabberAndDisconnectsWhenDestroyed) {
    attach("usb#vid_1");
    auto driver = vizo_camera::create();
    ASSERT_NE(dynamic_cast<vizo_camera_driver*>(driver.get()), nullptr);
    // Each create() call gives a separate driver rather than a shared instance.
    EXPECT_NE(vizo_camera::create().get(), driver.get());
    driver->do_connect("usb#vid_1");
    driver->set_video_format("RGB24 (1920x1200)");
    EXPECT_TRUE(driver->set_fps(25));
    // The rate 0 still reaches the grabber, as the recorded arguments show, and false is returned
    // to the caller.
    EXPECT_FALSE(driver->set_fps(0));
    EXPECT_EQ(arguments_of("setVideoFormat"), std::vector<std::string>{"RGB24 (1920x1200)"});
    EXPECT_EQ(arguments_of("setFPS"), (std::vector<std::string>{"25", "0"}));
    driver->start_live();
    ASSERT_TRUE(driver->is_live());
    cg::grabber::calls().clear();
    // Destruction has to stop the stream before it closes the device, and the recorded order below
    // checks this.
    driver.reset();
    std::vector<std::string> calls;
    for (const auto& r : cg::grabber::calls().records())
        if (r.call == "stopLive" || r.call == "closeDev") calls.push_back(r.call + " " + r.result);
    EXPECT_EQ(calls, (std::vector<std::string>{"stopLive true", "closeDev true"}));
}

TEST_F(VizoCameraDriverTest, HandsEachFrameToTheHandlerWhileItsBufferIsLocked) {
    // The listener alone, over a buffer of the library.
    frame_listener listener;
    cg::grabber grabber;
    auto buffer = std::make_shared<cg::mem_buffer>(cg::frame_type_info{cg::media_subtype_rgb24(), 640, 480});
    // A marker byte that lets the handler's view of the pixels be recognised.
    buffer->getPtr()[0] = 7;

    listener.frameReady(grabber, buffer, 0);  // no handler: described, then dropped
    // 640 x 480 pixels at 3 bytes each make 921600 bytes. The frame is described even though no
    // handler is there to take it.
    EXPECT_EQ(listener.frame.size, 921600);
    EXPECT_FALSE(buffer->isLocked());

    std::vector<std::string> seen;
    // The frame points into the library's own buffer, which is locked only while the handler runs.
    // A handler that needs the pixels later has to copy them before it returns.
    listener.set_handler([&](const vizo_binary_frame& frame) {
        seen.push_back(std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                       std::to_string(frame.size) + " " + std::to_string(frame.data[0]) +
                       (buffer->isLocked() ? " locked" : " unlocked") +
                       (frame.data == buffer->getPtr() ? " in place" : " copied"));
    });
    listener.frameReady(grabber, buffer, 1);
    EXPECT_EQ(seen, std::vector<std::string>{"640x480 921600 7 locked in place"});
    EXPECT_FALSE(buffer->isLocked());

    // A handler that throws still leaves the buffer unlocked.
    listener.set_handler([](const vizo_binary_frame&) { throw std::runtime_error("handler failed"); });
    // The exception travels on to the caller of frameReady(), so the unlock has to happen during
    // unwinding as well.
    EXPECT_THROW(listener.frameReady(grabber, buffer, 2), std::runtime_error);
    EXPECT_FALSE(buffer->isLocked());
}

// Before each frame the library asks whether it is wanted: only with a
// handler to take it, and only as far as the device's demand wants it.
TEST_F(VizoCameraDriverTest, AFrameIsWantedWhenAHandlerTakesItAndTheDemandAgrees) {
    const struct {
        bool handler;
        std::optional<bool> demand;  // none: no demand set
        bool wanted;
    } cases[] = {
        {false, std::nullopt, false}, {false, true, false}, {true, std::nullopt, true},
        {true, true, true},           {true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.handler) + " " + (c.demand ? std::to_string(*c.demand) : "none"));
        frame_listener listener;
        cg::grabber grabber;
        if (c.handler) listener.set_handler([](const vizo_binary_frame&) {});
        // Counts the calls to the demand, to show that it is not consulted when the missing
        // handler has already settled the answer.
        int asked = 0;
        if (c.demand)
            listener.set_demand([&asked, wants = *c.demand] {
                ++asked;
                return wants;
            });
        // Without a demand the handler alone decides, so the row with a handler and no demand
        // wants the frame.
        EXPECT_EQ(listener.frameWanted(grabber), c.wanted);
        EXPECT_EQ(asked, c.handler && c.demand ? 1 : 0);
    }
}

// The device replaces (or drops) the handler on its worker while frames
// arrive on the grabber's thread: once set_handler returns, the old handler
// never runs again.
TEST_F(VizoCameraDriverTest, AReplacedHandlerIsNeverCalledAfterTheReplacementReturned) {
    frame_listener listener;
    cg::grabber grabber;
    auto buffer = std::make_shared<cg::mem_buffer>(cg::frame_type_info{cg::media_subtype_rgb24(), 64, 48});
    std::atomic<bool> stop{false};
    // Atomic because the frame thread increments it. The total is not checked, since a round may
    // pass without any frame reaching its handler.
    std::atomic<int> calls{0};
    std::thread frames([&] {
        while (!stop.load()) listener.frameReady(grabber, buffer, 0);
    });
    for (int round = 0; round < 200; ++round) {
        // Each round gets its own flag, owned jointly with the handler, so a late call would read
        // false from valid memory instead of touching a dead object.
        auto alive = std::make_shared<std::atomic<bool>>(true);
        listener.set_handler([alive, &calls](const vizo_binary_frame&) {
            EXPECT_TRUE(alive->load());
            ++calls;
        });
        // The flag is lowered only after this returns. A handler still running or starting after
        // that point could see false and fail its expectation.
        listener.set_handler({});
        alive->store(false);
    }
    // The thread uses the listener, the buffer and the counter by reference, so it is joined
    // before they go out of scope. Only then can the buffer's lock be checked without a frame in
    // progress.
    stop = true;
    frames.join();
    EXPECT_FALSE(buffer->isLocked());
}

TEST_F(VizoCameraDriverTest, StreamsTheCameraFramesToTheLastHandlerSet) {
    auto source = std::make_shared<cg::supplied_frame_source>();
    // cv::Mat takes rows before columns, so this is a frame 640 wide and 480 high. The three
    // channel values are expected as its first bytes, 10, 20 and 30.
    source->supply(cv::Mat(480, 640, CV_8UC3, cv::Scalar(10, 20, 30)));
    kelvora::simulator::cameras::device_table::instance().attach(device("usb#vid_1"), source);

    // Guards frames, which the handler fills on another thread. Both are declared before the
    // driver and so outlive it and its handler.
    std::mutex mutex;
    std::vector<std::string> frames;
    const auto test_thread = std::this_thread::get_id();
    vizo_camera_driver driver;
    driver.do_connect("usb#vid_1");
    // Replaced before streaming starts, so its text must not appear among the frames.
    driver.set_frame_handler([&](const vizo_binary_frame&) {
        std::lock_guard lock(mutex);
        frames.push_back("replaced");
    });
    driver.set_frame_handler([&](const vizo_binary_frame& frame) {
        std::lock_guard lock(mutex);
        frames.push_back(std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                         std::to_string(frame.size) + " " + std::to_string(frame.data[0]) + "," +
                         std::to_string(frame.data[1]) + "," + std::to_string(frame.data[2]) +
                         (std::this_thread::get_id() == test_thread ? " caller" : " frame thread"));
    });
    driver.start_live();
    // Each poll takes the lock only briefly, which lets the frame thread add its entry in between.
    ASSERT_TRUE(ozu_test::eventually([&] {
        std::lock_guard lock(mutex);
        return !frames.empty();
    }));
    // Stops the stream before the test takes the mutex for good; holding it here could block a
    // handler that the stop has to wait for.
    EXPECT_TRUE(driver.do_close());
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames.front(), "640x480 921600 10,20,30 frame thread");
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "replaced"), 0);
}

}  // namespace
